/*
 * Splits the bytes a sender puts on a simulated line into units and lets a script answer them.
 * on_byte() opens a frame at a start byte and collects until the expected length is reached;
 * inside a frame every value, kEotByte included, is content. Outside one, any other byte is a unit
 * by itself. finish() numbers and times the unit, stores it, then delivers the script's reply, if
 * there is one.
 */
#include "testing/scripted_receiver.h"

#include "transfer/frame.h"

namespace morva {

namespace {
constexpr uint8_t kSohByte = 1, kStxByte = 2, kEotByte = 4;
}

std::vector<SeenUnit> ScriptedReceiver::of_kind(SeenUnit::Kind kind) const {
  std::vector<SeenUnit> out;
  for (const SeenUnit& u : units_) {
    if (u.kind == kind) out.push_back(u);
  }
  return out;
}

std::vector<uint8_t> ScriptedReceiver::trailing_bytes() const {
  std::vector<uint8_t> out;
  for (const SeenUnit& u : units_) {
    if (u.kind == SeenUnit::kByte) {
      out.push_back(u.byte);
    } else {
      // A frame or end-of-file unit empties the list, so only the bytes after the last of them
      // remain.
      out.clear();
    }
  }
  return out;
}

void ScriptedReceiver::finish(SimLine& line, SeenUnit unit) {
  unit.ordinal = counts_[unit.kind]++;
  unit.time_ms = line.clock().now_ms();
  units_.push_back(unit);
  if (!script_) return;
  const PeerReply reply = script_(units_.back());
  if (!reply.bytes.empty()) line.deliver(reply.bytes, reply.delay_ms);
}

void ScriptedReceiver::on_byte(SimLine& line, uint8_t byte) {
  if (expected_ == 0) {
    if (byte == kSohByte || byte == kStxByte) {
      const size_t data = byte == kStxByte ? 1024 : 128;
      // Three leading bytes, the data and the check: 3 + 128 + 2 = 133 for a short frame with CRC,
      // 3 + 1024 + 1 = 1028 for a long one with a checksum.
      expected_ = 3 + data + (crc_ ? 2 : 1);
      collecting_.assign(1, byte);
      return;
    }
    SeenUnit unit;
    unit.kind = byte == kEotByte ? SeenUnit::kEndOfFile : SeenUnit::kByte;
    unit.byte = byte;
    unit.wire_length = 1;
    finish(line, unit);
    return;
  }
  collecting_.push_back(byte);
  if (collecting_.size() < expected_) return;
  SeenUnit unit;
  unit.kind = SeenUnit::kFrame;
  unit.byte = collecting_[0];
  unit.number = collecting_[1];
  unit.complement = collecting_[2];
  const size_t data = collecting_[0] == kStxByte ? 1024 : 128;
  unit.data.assign(collecting_.begin() + 3, collecting_.begin() + 3 + static_cast<long>(data));
  unit.wire_length = collecting_.size();
  if (crc_) {
    const uint16_t crc = crc16(unit.data.data(), unit.data.size());
    // The high byte of the CRC comes first: 0x1234 is expected as 0x12, then 0x34.
    unit.check_ok = collecting_[3 + data] == crc / 256 && collecting_[4 + data] == crc % 256;
  } else {
    unsigned sum = 0;
    for (uint8_t b : unit.data) sum += b;
    unit.check_ok = collecting_[3 + data] == (sum & 0xFF);
  }
  expected_ = 0;
  collecting_.clear();
  finish(line, unit);
}

}  // namespace morva
