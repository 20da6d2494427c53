// Telnet framing: a TelnetCodec between the line and the rings.
#include <algorithm>
#include <string>

#include "platform/clock.h"
#include "platform/line_framing.h"
#include "platform/telnet.h"

namespace morva {

namespace {

// Line bytes read ahead of the decoder, at most.
constexpr int kPendingSize = 1024;
// Line bytes one read() takes at most: a full receive ring is about two
// runs even when every data byte is doubled, so data never meets the bound.
constexpr int kReadBudget = 4 * kPendingSize;
// Answers waiting unsent beyond which no more line bytes are read.
constexpr size_t kReplyBacklog = 4096;
// How much waiting input a drop reads at most.
constexpr int kDropLimit = 1 << 20;
// How long data waits for the answer to our WILL BINARY.
constexpr int64_t kAnswerWaitMs = 1000;
constexpr uint8_t kCr = 13;

class TelnetFraming : public LineFraming {
 public:
  explicit TelnetFraming(LineIo& io) : io_(io) {
    codec_.start();
    hold_deadline_ms_ = monotonic_ms() + kAnswerWaitMs;
  }

  void write(ByteRing& tx) override {
    while (!io_.hung_up() && write_wire()) {
      fill_wire(tx);
      if (wire_.empty()) return;
    }
  }

  bool read(ByteRing& rx) override {
    int taken = 0;
    for (;;) {
      decode_pending(rx);
      if (pending_len_ > 0 || !wants_read(rx) || taken >= kReadBudget) return false;
      if (!io_.read_run(pending_, kPendingSize, &pending_len_)) return true;
      taken += pending_len_;
    }
  }

  bool wants_read(const ByteRing& rx) const override {
    return rx.room() > 0 && !answers_backed_up();
  }

  // The answer to our WILL BINARY may be waiting.
  void read_while_draining(ByteRing& rx) override { static_cast<void>(read(rx)); }

  bool has_output(const ByteRing& tx) const override {
    return !tx.empty() || !wire_.empty() || !codec_.replies().empty();
  }

  bool wants_write(const ByteRing& tx) const override {
    return !wire_.empty() || !codec_.replies().empty() || (!tx.empty() && !codec_.output_held());
  }

  bool writing_run() const override { return !wire_.empty(); }
  bool has_read_ahead() const override { return pending_len_ > 0; }

  // Held data may go at the deadline.
  int64_t wait_limit_us(const ByteRing& tx, int64_t wait_us) const override {
    if (tx.empty() || !codec_.output_held()) return wait_us;
    return std::max<int64_t>(0, std::min(wait_us, (hold_deadline_ms_ - monotonic_ms()) * 1000));
  }

  void after_wait(ByteRing& tx, bool woke) override {
    // A quiet wait may have ended a hold; answers go at once.
    if (!woke || !codec_.replies().empty()) write(tx);
  }

  // Drops the data but takes the commands among it, so that no
  // negotiation is lost.
  void drop_input() override {
    uint8_t scratch[kPendingSize];
    for (int dropped = 0; dropped < kDropLimit;) {
      if (pending_len_ == 0) {
        if (answers_backed_up()) return;
        if (!io_.read_run(pending_, kPendingSize, &pending_len_)) return;
        dropped += pending_len_;
      }
      while (pending_pos_ < pending_len_) {
        size_t made = 0;
        pending_pos_ += static_cast<int>(
            codec_.decode(pending_ + pending_pos_, static_cast<size_t>(pending_len_ - pending_pos_),
                          scratch, sizeof scratch, &made));
      }
      pending_pos_ = pending_len_ = 0;
    }
  }

  // Keeps the answers not written yet, and the end of a byte's pair of
  // which the first half went (a lone IAC would start a command).
  void drop_output() override {
    if (!wire_data_) return;
    size_t end = wire_data_start_;
    while (end < wire_pos_) {
      const uint8_t byte = static_cast<uint8_t>(wire_[end]);
      end += byte == kTelnetIac || (byte == kCr && !wire_binary_) ? 2 : 1;
    }
    wire_ = wire_.substr(wire_pos_, end - wire_pos_);
    wire_pos_ = 0;
    wire_data_ = false;
  }

 private:
  bool answers_backed_up() const { return codec_.replies().size() > kReplyBacklog; }

  // Writes the rest of the wire run; true when all of it went.
  bool write_wire() {
    while (wire_pos_ < wire_.size() && !io_.hung_up()) {
      const uint8_t* from = reinterpret_cast<const uint8_t*>(wire_.data()) + wire_pos_;
      const int n = io_.write_run(from, static_cast<int>(wire_.size() - wire_pos_));
      if (n == 0) return false;
      wire_pos_ += static_cast<size_t>(n);
    }
    if (wire_pos_ < wire_.size()) return false;
    wire_.clear();
    wire_pos_ = 0;
    wire_data_ = false;
    return true;
  }

  bool data_held() {
    if (codec_.output_held() && monotonic_ms() >= hold_deadline_ms_) codec_.stop_waiting();
    return codec_.output_held();
  }

  // Starts the next wire run: the waiting replies, then every ring byte
  // encoded, so that what was queued as one piece (a block, an answer)
  // goes to the line in one write.
  void fill_wire(ByteRing& tx) {
    wire_.swap(codec_.replies());
    wire_data_start_ = wire_.size();
    if (tx.empty() || data_held()) return;
    wire_data_ = true;
    wire_binary_ = codec_.binary_out();
    wire_.reserve(wire_.size() + 2 * static_cast<size_t>(tx.count()));
    while (!tx.empty()) codec_.encode(tx.pop(), &wire_);
  }

  // Decodes pending bytes into the ring as far as it has room; commands are
  // taken even when it has none.
  void decode_pending(ByteRing& rx) {
    while (pending_pos_ < pending_len_) {
      size_t made = 0;
      const size_t used =
          codec_.decode(pending_ + pending_pos_, static_cast<size_t>(pending_len_ - pending_pos_),
                        rx.free_start(), static_cast<size_t>(rx.free_run()), &made);
      rx.added(static_cast<int>(made));
      pending_pos_ += static_cast<int>(used);
      if (used == 0) break;  // the ring is full
    }
    if (pending_pos_ == pending_len_) pending_pos_ = pending_len_ = 0;
  }

  LineIo& io_;
  TelnetCodec codec_;
  // Line bytes read but not decoded yet, because the receive ring was full.
  uint8_t pending_[kPendingSize]{};
  int pending_pos_ = 0, pending_len_ = 0;
  // Line bytes being written: replies, then (wire_data_) encoded ring
  // bytes from wire_data_start_ on, encoded with CR NUL unless
  // wire_binary_.
  std::string wire_;
  size_t wire_pos_ = 0, wire_data_start_ = 0;
  bool wire_data_ = false, wire_binary_ = false;
  // When data may go although our WILL BINARY is unanswered.
  int64_t hold_deadline_ms_ = 0;
};

}  // namespace

std::unique_ptr<LineFraming> make_telnet_framing(LineIo& io) {
  return std::make_unique<TelnetFraming>(io);
}

}  // namespace morva
