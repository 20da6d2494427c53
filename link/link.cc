#include "link/link.h"

namespace morva {

namespace {
// A refused byte is offered again this many times before send_byte gives up.
constexpr int32_t kSendRetries = 100000;
// Each refusal waits this long for room, so the bound is about ten seconds.
constexpr int kSendRetryMicroseconds = 100;
}  // namespace

int16_t Link::byte_waiting() {
  return com_.com_receive_empty(port()) ? 0 : 1;
}

ReceivedByte Link::receive_byte(int16_t seconds) {
  if (byte_waiting() == 0) {
    clock_.start_timer();
    for (;;) {
      if (byte_waiting() != 0) break;
      if (clock_.seconds_elapsed(seconds) != 0) {
        report_.wait_timed_out();
        return {kNoByte, last_byte_};
      }
      if (keyboard_.key_waiting() && keyboard_.read_key() == kEscKey) {
        return {kEscPressed, last_byte_};
      }
      if (carrier_present() == 0) return {kNoByte, last_byte_};
      idle();
    }
  }
  last_byte_ = static_cast<uint8_t>(com_.com_get_byte(port()) & 0xFF);
  return {kByteReceived, last_byte_};
}

int16_t Link::send_byte(int byte) {
  if (carrier_present() == 0) return -1;
  for (int32_t retries = 0;; ++retries) {
    if (com_.com_put_byte(port(), byte & 0xFF) == 0) return 1;
    if (retries > kSendRetries) return -1;
    com_.com_idle(port(), kSendRetryMicroseconds);
  }
}

int Link::take_waiting(uint8_t* out, int max) {
  const int n = max > 0 ? com_.com_get_bytes(port(), out, max) : 0;
  if (n > 0) last_byte_ = out[n - 1];
  return n;
}

int16_t Link::send_bytes(const uint8_t* bytes, int count) {
  int sent = 0;
  while (sent < count) {
    if (carrier_present() == 0) return -1;
    sent += com_.com_put_bytes(port(), bytes + sent, count - sent);
    if (sent == count) break;
    // Refused: the byte is offered again after a wait for room, as often
    // as send_byte offers it.
    if (send_byte(bytes[sent]) != 1) return -1;
    ++sent;
  }
  return 1;
}

void Link::purge_input() {
  while (byte_waiting() != 0) com_.com_get_byte(port());
  // What was queued before the purge (an answer, a block) may go now: its
  // reply can no longer be taken for old input and dropped.
  com_.com_push(port());
}

int16_t Link::carrier_present() {
  const int status = com_.com_status(port());
  return (status != -1 && (status & kCarrierDetect) != 0) ? 1 : 0;
}

bool Link::byte_arrives_by(int64_t deadline_ms) {
  for (;;) {
    if (byte_waiting() != 0) return true;
    if (clock_.now_ms() >= deadline_ms) return false;
    if (carrier_present() == 0) return false;
    if (escape_pressed()) return false;
    idle();
  }
}

bool Link::escape_pressed() {
  return keyboard_.key_waiting() && keyboard_.read_key() == kEscKey;
}

}  // namespace morva
