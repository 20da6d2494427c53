/*
 * Encodes Zmodem frames and plays a sender that reacts to what it hears. Incoming bytes go one at
 * a time through the decoder, which calls on_header for a decoded header; that picks the answer by
 * header type and by what went before. eof_sent_ and awaiting_init_ack_ tell apart the meanings a
 * ZRINIT or ZACK can have. Answers are built as whole byte vectors, so faults are put into the
 * encoded bytes before send hands them to the line.
 */
#include "testing/zmodem_scripted_sender.h"

#include <algorithm>

#include "transfer/zmodem_crc.h"
#include "transfer/zmodem_file_info.h"

namespace morva {

std::vector<uint8_t> zmodem_hex(const ZmodemHeader& header) {
  ZmodemEncoder encoder;
  uint8_t out[kZmodemHeaderRoom];
  const size_t n = encoder.hex_header(out, header);
  return std::vector<uint8_t>(out, out + n);
}

std::vector<uint8_t> zmodem_binary(const ZmodemHeader& header, bool crc32, bool escape_controls) {
  ZmodemEncoder encoder(escape_controls);
  uint8_t out[kZmodemHeaderRoom];
  const size_t n = encoder.binary_header(out, header, crc32);
  return std::vector<uint8_t>(out, out + n);
}

std::vector<uint8_t> zmodem_subpacket(const std::string& data, uint8_t end, bool crc32,
                                      bool escape_controls) {
  ZmodemEncoder encoder(escape_controls);
  // The encoder writes into a raw pointer, so the room is allocated first and cut to the n bytes
  // written afterwards.
  std::vector<uint8_t> out(zmodem_subpacket_room(data.size()));
  const size_t n = encoder.subpacket(out.data(), reinterpret_cast<const uint8_t*>(data.data()),
                                     data.size(), end, crc32);
  out.resize(n);
  return out;
}

std::vector<uint8_t> zmodem_file_frame(const std::string& info, bool crc32) {
  std::vector<uint8_t> bytes = zmodem_binary(zmodem_flags_header(kZfile, kZcbin), crc32);
  const std::vector<uint8_t> sub = zmodem_subpacket(info, kZcrcw, crc32);
  bytes.insert(bytes.end(), sub.begin(), sub.end());
  return bytes;
}

std::vector<int> ZmodemScriptedSender::types() const {
  std::vector<int> out;
  for (const ZmodemHeader& h : headers_) out.push_back(h.type);
  return out;
}

void ZmodemScriptedSender::on_byte(SimLine& line, uint8_t byte) {
  // Set before feed, because feeding this byte may complete a header and on_header answers through
  // line_.
  line_ = &line;
  decoder_.feed(&byte, 1);
}

std::vector<uint8_t> ZmodemScriptedSender::header_bytes(const ZmodemHeader& header) const {
  switch (kind) {
    case ZmodemHeaderKind::kHex:
      return zmodem_hex(header);
    case ZmodemHeaderKind::kBinary16:
      return zmodem_binary(header, false, escape_controls);
    case ZmodemHeaderKind::kBinary32:
      break;
  }
  return zmodem_binary(header, true, escape_controls);
}

// The frames from `position`: to the end and ZEOF when `whole_rest`, else
// one subpacket (for the ZCRCW windows).
std::vector<uint8_t> ZmodemScriptedSender::data_from(uint32_t position, bool whole_rest) {
  const bool crc32 = kind == ZmodemHeaderKind::kBinary32;
  std::vector<uint8_t> out = header_bytes(zmodem_position_header(kZdata, position));
  // streams_ counts calls of this function, so with kWaits the answer to a ZACK advances it too. A
  // dropped header leaves its subpackets in place.
  if (spoilt_headers.count(streams_) != 0) out[out.size() - 2] ^= 0x01;
  if (dropped_headers.count(streams_) != 0) out.clear();
  ++streams_;
  // A position past the end is clamped, which keeps the subtraction below from wrapping; the ZDATA
  // header still carries the position as asked.
  size_t at = std::min<size_t>(position, data_.size());
  bool spoilt_one = false;
  // The body runs at least once, so an empty file or a position at the end still yields one empty
  // subpacket. For 3000 bytes in steps of 1024, the pieces are 1024, 1024 and 952, the third being
  // last.
  do {
    const size_t n = std::min(subpacket_size, data_.size() - at);
    const bool last = at + n >= data_.size();
    uint8_t end = kZcrcg;
    switch (ends) {
      case Ends::kStream:
        end = last ? kZcrce : kZcrcg;
        break;
      case Ends::kQueries:
        end = last ? kZcrce : kZcrcq;
        break;
      case Ends::kWaits:
        end = kZcrcw;
        break;
      case Ends::kSingles:
        end = kZcrce;
        break;
    }
    std::vector<uint8_t> sub = zmodem_subpacket(data_.substr(at, n), end, crc32, escape_controls);
    // A restart off the grid rounds down: position 1500 with size 1024 is index 1.
    const size_t index = at / subpacket_size;
    // spoils_ outlives the call, so a resent subpacket goes out intact once its count reaches
    // spoil_times. next_file does not reset it, so a batch shares the counts.
    if (spoilt.count(index) != 0 && !spoilt_one && spoils_[index] < spoil_times) {
      spoilt_one = true;
      ++spoils_[index];
      ++spoilt_sent_;
      sub[sub.size() / 2] = static_cast<uint8_t>(sub[sub.size() / 2] ^ 0x01);
      sub.back() = static_cast<uint8_t>(sub.back() ^ 0x21);
    }
    out.insert(out.end(), sub.begin(), sub.end());
    at += n;
    // Before the last subpacket, return without ZEOF and let the next ZACK ask for more; after the
    // last, ZEOF follows without waiting for its ZACK.
    if (ends == Ends::kWaits) {
      if (last) break;
      return out;
    }
    // ZCRCE ended the frame, so more data needs a new ZDATA header at the new offset.
    if (ends == Ends::kSingles && !last) {
      const std::vector<uint8_t> next =
          header_bytes(zmodem_position_header(kZdata, static_cast<uint32_t>(at)));
      out.insert(out.end(), next.begin(), next.end());
    }
  } while (at < data_.size() && whole_rest);
  const uint32_t eof =
      eof_position >= 0 ? static_cast<uint32_t>(eof_position) : static_cast<uint32_t>(data_.size());
  const std::vector<uint8_t> tail = header_bytes(zmodem_position_header(kZeof, eof));
  out.insert(out.end(), tail.begin(), tail.end());
  eof_sent_ = true;
  return out;
}

void ZmodemScriptedSender::send(const std::vector<uint8_t>& bytes) {
  if (line_ != nullptr) line_->deliver(bytes, delay_ms);
}

void ZmodemScriptedSender::send_file_frame() {
  const bool crc32 = kind == ZmodemHeaderKind::kBinary32;
  std::string info = file_info;
  if (info.empty()) {
    // For 3000 bytes this gives up.bin, NUL, "3000 0 100644 0 1 3000", NUL. The NULs are built by
    // count because a "\0" literal would append nothing.
    info = name_ + std::string(1, '\0') + std::to_string(data_.size()) + " 0 100644 0 1 " +
           std::to_string(data_.size()) + std::string(1, '\0');
  }
  std::vector<uint8_t> bytes = header_bytes(zmodem_flags_header(kZfile, zfile_f0));
  const std::vector<uint8_t> sub = zmodem_subpacket(info, kZcrcw, crc32, escape_controls);
  bytes.insert(bytes.end(), sub.begin(), sub.end());
  send(bytes);
}

void ZmodemScriptedSender::next_file() {
  // Callers check that next_later_ is in range. Clearing eof_sent_ below makes the following ZACK
  // or ZRINIT count for the new file.
  const Later& later = later_files[next_later_++];
  name_ = later.name;
  data_ = later.data;
  file_info = later.file_info;
  eof_sent_ = false;
  send_file_frame();
}

void ZmodemScriptedSender::on_header(const ZmodemHeader& header, ZmodemHeaderKind /*kind*/) {
  // Recorded before the checks below, so headers left unanswered are kept too: with answer_limit
  // 2, the third is stored and ignored.
  headers_.push_back(header);
  if (answer_limit != 0 && headers_.size() > answer_limit) return;
  if (header.type == kZcrc && breaks_on_zcrc) broken_ = true;
  if (broken_) return;
  const bool crc32 = kind == ZmodemHeaderKind::kBinary32;
  switch (header.type) {
    case kZrinit:
      // eof_sent_ is tested first, since a ZRINIT after ZEOF means the file is done, not that it
      // should be offered again.
      if (eof_sent_ && next_later_ < later_files.size()) {
        next_file();
      } else if (eof_sent_) {
        send(zmodem_hex(zmodem_position_header(kZfin, 0)));
      } else if (send_zsinit) {
        std::vector<uint8_t> bytes = header_bytes(zmodem_flags_header(kZsinit, kTescCtl));
        // The subpacket is an empty attention string, just its terminating NUL.
        const std::vector<uint8_t> sub = zmodem_subpacket(std::string(1, '\0'), kZcrcw, crc32);
        bytes.insert(bytes.end(), sub.begin(), sub.end());
        send(bytes);
        awaiting_init_ack_ = true;
      } else {
        send_file_frame();
      }
      return;
    case kZack:
      if (awaiting_init_ack_) {
        awaiting_init_ack_ = false;
        send_file_frame();
      } else if (!eof_sent_ && ends == Ends::kWaits) {
        send(data_from(zmodem_position(header), false));
      }
      return;
    case kZrpos:
      send(data_from(zmodem_position(header), ends != Ends::kWaits));
      return;
    case kZskip:
      if (next_later_ < later_files.size()) {
        next_file();
      } else {
        send(zmodem_hex(zmodem_position_header(kZfin, 0)));
      }
      return;
    case kZfin:
      if (!no_over_and_out) send({'O', 'O'});
      return;
    case kZcrc: {
      if (!answer_crc) return;
      // The header's position field is the byte count here, cut to the file's size; the CRC goes
      // back in the same field.
      const size_t n = std::min<size_t>(zmodem_position(header), data_.size());
      const uint32_t crc = morva::crc32(0, reinterpret_cast<const uint8_t*>(data_.data()), n);
      send(header_bytes(zmodem_position_header(kZcrc, crc)));
      return;
    }
    default:
      return;
  }
}

}  // namespace morva
