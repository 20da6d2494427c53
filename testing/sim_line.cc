/*
 * Simulates a two-port serial line in virtual time. Bytes from the far side wait in one queue
 * ordered by time, and the receive calls see them once the clock has reached them. Bytes the
 * program sends are recorded and handed to the attached peer, which may deliver its answer from
 * within that call. Scheduled actions run from the receive check, com_status() and com_idle().
 * Both ports share the queues and settings; only the open flag is kept per port.
 */
#include "testing/sim_line.h"

#include <algorithm>

namespace morva {

void SimLine::deliver(const std::vector<uint8_t>& bytes, int64_t delay_ms) {
  int64_t at = clock_.now_us() + delay_ms * 1000;
  // Keeps the queue sorted by time, which the receive calls rely on when they test only the front:
  // with a byte due in 50 ms, one delivered with a delay of 10 also arrives in 50.
  if (!incoming_.empty()) at = std::max(at, incoming_.back().time_us);
  for (uint8_t b : bytes) incoming_.push_back({at, b});
}

void SimLine::schedule(int64_t delay_ms, std::function<void(SimLine&)> action) {
  events_.emplace(clock_.now_us() + delay_ms * 1000, std::move(action));
}

std::vector<uint8_t> SimLine::sent_bytes() const {
  std::vector<uint8_t> out;
  out.reserve(sent_.size());
  for (const SentByte& s : sent_) out.push_back(s.byte);
  return out;
}

std::vector<uint8_t> SimLine::take_sent() {
  std::vector<uint8_t> out;
  // taken_ stays where the last call ended, and sent_ keeps its bytes for sent_bytes() and
  // com_transmit_taken().
  for (; taken_ < sent_.size(); ++taken_) out.push_back(sent_[taken_].byte);
  return out;
}

void SimLine::run_due_events() {
  // An action may call back into the line, for instance com_idle(). The nested call returns here,
  // and the outer loop, which reads the clock afresh each time round, runs what has become due.
  if (in_event_) return;
  in_event_ = true;
  while (!events_.empty() && events_.begin()->first <= clock_.now_us()) {
    // Taken out of the map before it runs, because the action may schedule others. One scheduled
    // with no delay runs in this same loop, so an action that repeats itself needs a positive
    // delay.
    auto action = std::move(events_.begin()->second);
    events_.erase(events_.begin());
    action(*this);
  }
  in_event_ = false;
}

int64_t SimLine::next_event_us() const {
  int64_t next = INT64_MAX;
  if (!events_.empty()) next = events_.begin()->first;
  if (!incoming_.empty()) next = std::min(next, incoming_.front().time_us);
  return next;
}

int SimLine::com_open(int port, int, int, uint8_t*, int, uint8_t*, int) {
  calls_.push_back("open");
  if (fail_open_ || port < 0 || port > 1) return -1;
  open_[port] = true;
  return 0;
}

int SimLine::com_set_dtr(int port, int on) {
  calls_.push_back(on ? "dtr on" : "dtr off");
  return open_[port & 1] ? 0 : -1;
}

int SimLine::com_set_rts(int port, int on) {
  calls_.push_back(on ? "rts on" : "rts off");
  return open_[port & 1] ? 0 : -1;
}

int SimLine::com_set_line(int io_address, int64_t bits_per_second, int line_control) {
  calls_.push_back("set line");
  // The port is found by its I/O address here, not by its index; an unknown address or a closed
  // port leaves the speed and line control as they were.
  const int port = io_address == kCom1Address ? 0 : io_address == kCom2Address ? 1 : -1;
  if (port == -1 || !open_[port]) return -1;
  speed_ = bits_per_second;
  line_control_ = line_control & 0x3F;
  return 0x60 * 256 + (carrier_ ? kCarrierDetect : 0);
}

int SimLine::com_enable(int port, int) {
  calls_.push_back("enable");
  return (fail_enable_ || !open_[port & 1]) ? -1 : 0;
}

int SimLine::com_set_option(int port, int, int) {
  calls_.push_back("option");
  return open_[port & 1] ? 0 : -1;
}

int SimLine::com_flush(int port, int which) {
  calls_.push_back("flush");
  if (fail_flush_ || !open_[port & 1]) return -1;
  if (which & kFlushTransmit) held_ = 0;
  if (which & kFlushReceive) {
    // Bytes due later are still on their way and survive the flush.
    while (!incoming_.empty() && incoming_.front().time_us <= clock_.now_us())
      incoming_.pop_front();
  }
  return 0;
}

int SimLine::com_close(int port) {
  calls_.push_back("close");
  if (port < 0 || port > 1 || !open_[port]) return -1;
  // A real close waits a bounded time for what the line still holds.
  if (held_ > 0) clock_.advance_us(kCloseDrainMs * 1000);
  open_[port] = false;
  return 0;
}

bool SimLine::com_receive_empty(int) {
  run_due_events();
  return incoming_.empty() || incoming_.front().time_us > clock_.now_us();
}

int SimLine::com_get_byte(int port) {
  if (com_receive_empty(port)) return -1;
  const uint8_t b = incoming_.front().byte;
  incoming_.pop_front();
  return b;
}

int SimLine::com_put_byte(int port, int byte) {
  if (!open_[port & 1]) return -1;
  if (!taking_) {
    if (held_ >= static_cast<size_t>(held_room_)) return -1;
    ++held_;
    return 0;
  }
  if (transmit_room_ == 0) return -1;
  if (transmit_room_ > 0) --transmit_room_;
  const uint8_t b = static_cast<uint8_t>(byte & 0xFF);
  // Recorded before the peer is called, so a peer that reads sent() finds this byte in it.
  sent_.push_back({clock_.now_ms(), b});
  if (peer_ != nullptr) peer_->on_byte(*this, b);
  return 0;
}

int SimLine::com_status(int port) {
  if (!open_[port & 1]) return -1;
  run_due_events();
  return 0x60 * 256 + (carrier_ ? kCarrierDetect : 0);
}

bool SimLine::com_transmit_idle(int) {
  if (!taking_) return held_ == 0;
  return !transmit_busy_;
}

int64_t SimLine::com_transmit_taken(int port) {
  return open_[port & 1] ? static_cast<int64_t>(sent_.size()) : -1;
}

void SimLine::com_idle(int, int max_us) {
  const int64_t now = clock_.now_us();
  // At least 1 us, so a loop that waits with 0 still comes nearer to its timeout.
  int64_t step = std::max<int64_t>(max_us, 1);
  const int64_t next = next_event_us();
  // Stops at the next event instead of passing it: a wait of 10000 us with a byte due in 3000
  // moves the clock by 3000.
  if (next > now && next - now < step) step = next - now;
  clock_.advance_us(step);
  run_due_events();
  if (peer_ != nullptr) peer_->on_tick(*this);
}

// Only the front key is tested, so a key pressed later in the script waits behind it even if its
// own time comes first.
int ScriptedKeyboard::read_key() {
  if (!key_waiting()) return -1;
  const int key = keys_.front().second;
  keys_.pop_front();
  return key;
}

}  // namespace morva
