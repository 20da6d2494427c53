#include "link/link.h"

namespace morva {

namespace {
// A line that takes nothing for this long while bytes wait to go is gone,
// and is treated as lost from then on: a byte the transmit ring refuses
// is offered again until then, and every wait of the link looks.
// The bound is one of time, so that it holds whatever a wait for room
// costs on the line at hand.
constexpr int64_t kSendGiveUpMs = 10000;
// Each refusal waits for room as long as the port's wait for room says
// (a line that keeps up is looked at again within tens of microseconds,
// a slow one less often), and at least this long (room wakes it sooner).
constexpr int kSendRetryMicroseconds = 100;
// A purge, or a run of take_waiting calls, that drops this much input or
// goes on this long without the line running dry has met a line that
// never runs dry.
constexpr int64_t kFloodBytes = int64_t{16} << 20;
constexpr int64_t kFloodMs = 500;
// How often (in bytes) a purge looks at the clock.
constexpr int64_t kFloodClockBytes = 1024;
// From the operator's ESC (or a stop signal) on, the waits for room and
// for the line to take its bytes go on this long at most: bytes that move
// still go (the cancel sequence behind the rest of a block), a line that
// takes nothing holds the run no longer.
constexpr int64_t kEscapeGraceMs = 200;
// Longest wait of drain_output for a line that keeps taking bytes.
constexpr int64_t kDrainMs = 5000;
}  // namespace

int16_t Link::byte_waiting() {
  if (given_up_) return 0;
  return com_.com_receive_empty(port()) ? 0 : 1;
}

ReceivedByte Link::receive_byte(int16_t seconds) {
  unbroken_input_ = purged_run_ = 0;
  if (byte_waiting() == 0) {
    clock_.start_timer();
    for (;;) {
      if (byte_waiting() != 0) break;
      if (clock_.seconds_elapsed(seconds) != 0) {
        report_.wait_timed_out();
        return {kNoByte, last_byte_};
      }
      if (escape_pressed()) return {kEscPressed, last_byte_};
      if (carrier_present() == 0) return {kNoByte, last_byte_};
      idle();
    }
  }
  last_byte_ = static_cast<uint8_t>(com_.com_get_byte(port()) & 0xFF);
  return {kByteReceived, last_byte_};
}

int16_t Link::send_byte(int byte) {
  if (carrier_present() == 0) return -1;
  if (com_.com_put_byte(port(), byte & 0xFF) == 0) {
    ++queued_;
    return 1;
  }
  for (;;) {
    // The operator's ESC (or a stop signal) is not kept waiting for room
    // beyond its grace, nor is a line that went, nor an engine that saw
    // the other side's cancel come meanwhile.
    if (escape_grace_over() || carrier_present() == 0) return -1;
    if (watch_ != nullptr && byte_waiting() != 0 && watch_->ends_wait(*this)) return -1;
    // The line's ten seconds run from the last byte it took, not from this
    // byte's first offer.
    if (stalled(true)) return -1;
    const int room_us = com_.com_transmit_wait_us(port());
    com_.com_idle(port(), room_us > kSendRetryMicroseconds ? room_us : kSendRetryMicroseconds);
    if (com_.com_put_byte(port(), byte & 0xFF) == 0) {
      ++queued_;
      return 1;
    }
  }
}

bool Link::stalled(bool holding) {
  if (given_up_) return true;
  const int64_t now = clock_.now_ms();
  const int64_t taken = com_.com_transmit_taken(port());
  if (taken >= 0 && counted_ && taken != taken_count_) {
    // The line took bytes since the last look: nothing more to look at.
    taken_count_ = taken;
    taken_ms_ = now;
    was_pending_ = taken - taken_offset_ < queued_;
    return false;
  }
  const bool idle = com_.com_transmit_idle(port());
  // What the line took is counted against what the link queued from the
  // first look on, and again whenever the line holds nothing: bytes that
  // others put on the line (a framing's own answers) are not the engine's.
  if (taken >= 0 && (idle || !counted_)) {
    taken_offset_ = taken - queued_;
    counted_ = true;
  }
  // Services that cannot tell what the line took leave the wait for room
  // as the only sign.
  const bool pending = holding || (taken >= 0 && taken - taken_offset_ < queued_);
  // The first look that finds bytes waiting counts from now: they came
  // since the last one.
  if (!pending || !was_pending_ || taken != taken_count_) {
    taken_count_ = taken;
    taken_ms_ = now;
    was_pending_ = pending;
    return false;
  }
  if (now - taken_ms_ < kSendGiveUpMs) return false;
  given_up_ = true;
  // Nobody takes what is queued: the close waits for none of it.
  com_.com_flush(port(), kFlushTransmit);
  report_.line_stalled();
  return true;
}

bool Link::drain_output() {
  const int64_t give_up_ms = clock_.now_ms() + kDrainMs;
  for (;;) {
    if (given_up_ || carrier_present() == 0) return false;
    if (com_.com_transmit_idle(port())) return true;
    if (escape_grace_over() || stalled(false) || clock_.now_ms() >= give_up_ms) return false;
    idle_for_transmit();
  }
}

int Link::take_waiting(uint8_t* out, int max) {
  if (given_up_ || max <= 0) return 0;
  if (unbroken_input_ == 0) unbroken_since_ms_ = clock_.now_ms();
  const int n = get_bytes(out, max);
  if (n < max) {
    unbroken_input_ = 0;  // the line ran dry
  } else {
    unbroken_input_ += n;
    if (floods(unbroken_input_, unbroken_since_ms_)) note_flooded();
  }
  return n;
}

int Link::take_stream(uint8_t* out, int max) {
  if (given_up_ || max <= 0) return 0;
  unbroken_input_ = 0;
  return get_bytes(out, max);
}

int Link::get_bytes(uint8_t* out, int max) {
  const int n = com_.com_get_bytes(port(), out, max);
  if (n > 0) last_byte_ = out[n - 1];
  return n;
}

int16_t Link::send_bytes(const uint8_t* bytes, int count) {
  int sent = 0;
  while (sent < count) {
    if (carrier_present() == 0) return -1;
    const int queued = com_.com_put_bytes(port(), bytes + sent, count - sent);
    queued_ += queued;
    sent += queued;
    if (sent == count) break;
    // Refused: the byte is offered again after a wait for room, as long
    // as send_byte offers it.
    if (send_byte(bytes[sent]) != 1) return -1;
    ++sent;
  }
  return 1;
}

void Link::purge_input() {
  const int64_t start_ms = clock_.now_ms();
  for (int64_t dropped = 0; !given_up_ && !com_.com_receive_empty(port());) {
    com_.com_get_byte(port());
    if (++purged_run_ >= kFloodBytes ||
        (++dropped % kFloodClockBytes == 0 && floods(dropped, start_ms))) {
      note_flooded();
    }
  }
  // What was queued before the purge (an answer, a block) may go now: its
  // reply can no longer be taken for old input and dropped.
  com_.com_push(port());
}

void Link::purge_output() {
  com_.com_flush(port(), kFlushTransmit);
  // The bytes dropped will never be taken: the count starts again.
  const int64_t taken = com_.com_transmit_taken(port());
  if (taken >= 0) {
    taken_offset_ = taken - queued_;
    counted_ = true;
  }
}

int16_t Link::carrier_present() {
  if (given_up_) return 0;
  const int status = com_.com_status(port());
  return (status != -1 && (status & kCarrierDetect) != 0) ? 1 : 0;
}

LinkWait Link::wait_for_byte(int64_t deadline_ms) {
  for (;;) {
    if (byte_waiting() != 0) return LinkWait::kByte;
    if (carrier_present() == 0) return LinkWait::kCarrierLost;
    if (escape_pressed()) return LinkWait::kEscape;
    if (clock_.now_ms() >= deadline_ms) return LinkWait::kDeadline;
    idle();
  }
}

bool Link::escape_pressed() {
  if (escape_pending_) {
    escape_pending_ = false;
    return true;
  }
  if (!keyboard_.key_waiting() || keyboard_.read_key() != kEscKey) return false;
  note_escape();
  return true;
}

bool Link::transmit_idle() {
  return com_.com_transmit_idle(port()) || escape_grace_over();
}

void Link::idle() {
  unbroken_input_ = purged_run_ = 0;
  report_.line_idle();
  if (stalled(false)) return;
  com_.com_idle(port(), kIdleMicroseconds);
}

void Link::idle_for_transmit() {
  report_.line_idle();
  if (stalled(false)) return;
  com_.com_idle(port(), com_.com_transmit_wait_us(port()));
}

bool Link::escape_grace_over() {
  if (!escape_pending_ && keyboard_.key_waiting() && keyboard_.read_key() == kEscKey) {
    escape_pending_ = true;
    note_escape();
  }
  return escape_end_ms_ >= 0 && clock_.now_ms() >= escape_end_ms_;
}

void Link::note_escape() {
  if (escape_end_ms_ < 0) escape_end_ms_ = clock_.now_ms() + kEscapeGraceMs;
}

bool Link::floods(int64_t bytes, int64_t since_ms) {
  return bytes >= kFloodBytes || clock_.now_ms() - since_ms >= kFloodMs;
}

void Link::note_flooded() {
  given_up_ = true;
  report_.line_flooded();
}

}  // namespace morva
