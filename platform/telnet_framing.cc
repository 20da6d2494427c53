// Telnet framing: a TelnetCodec between the line and the rings.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/line_framing.h"
#include "platform/telnet.h"

namespace morva {

namespace {

// Line bytes one read() takes at most: a full receive ring of the port's
// size is less than this even when every data byte is doubled, so data
// never meets the bound.
constexpr int kReadBudget = 4096;
// Line bytes a drop reads and decodes at a time.
constexpr int kDropRun = 1024;
// Answers waiting unsent beyond which no more line bytes are read.
constexpr size_t kReplyBacklog = 4096;
// How much waiting input a drop reads at most.
constexpr int kDropLimit = 1 << 20;
constexpr uint8_t kCr = 13;

class TelnetFraming : public LineFraming {
 public:
  explicit TelnetFraming(LineIo& io) : io_(io) { codec_.start(); }

  void write(ByteRing& tx) override {
    if (tx.empty() && wire_len_ == 0 && codec_.replies().empty()) return;  // the common idle call
    while (!io_.hung_up() && write_wire()) {
      fill_wire(tx);
      if (wire_len_ == 0) return;
    }
  }

  // Reads straight into the receive ring and decodes there: the data
  // bytes never outnumber the line bytes that carry them.
  bool read(ByteRing& rx) override {
    for (int taken = 0; wants_read(rx) && taken < kReadBudget;) {
      uint8_t* const at = rx.free_start();
      const int run = rx.free_run();
      int got = 0;
      if (!io_.read_run(at, run, &got)) return true;
      taken += got;
      size_t made = 0;
      codec_.decode(at, static_cast<size_t>(got), at, static_cast<size_t>(got), &made);
      rx.added(static_cast<int>(made));
      if (got < run) return true;  // nothing more waits
    }
    return false;
  }

  bool wants_read(const ByteRing& rx) const override {
    return rx.room() > 0 && !answers_backed_up();
  }

  bool has_output(const ByteRing& tx) const override {
    return !tx.empty() || wire_len_ > 0 || !codec_.replies().empty();
  }

  bool wants_write(const ByteRing& tx) const override {
    return wire_len_ > 0 || !codec_.replies().empty() || !tx.empty();
  }

  bool writing_run() const override { return wire_len_ > 0; }

  // Answers to what the wait read go at once.
  void after_wait(ByteRing& tx) override {
    if (!codec_.replies().empty()) write(tx);
  }

  // Drops the data but takes the commands among it, so that no
  // negotiation is lost.
  void drop_input() override {
    uint8_t scratch[kDropRun];
    for (int dropped = 0; dropped < kDropLimit && !answers_backed_up();) {
      int got = 0;
      if (!io_.read_run(scratch, kDropRun, &got)) return;
      dropped += got;
      size_t made = 0;
      codec_.decode(scratch, static_cast<size_t>(got), scratch, static_cast<size_t>(got), &made);
    }
  }

  // Keeps the answers not written yet, and the end of a byte's pair of
  // which the first half went (a lone IAC would start a command).
  void drop_output() override {
    if (!wire_data_) return;
    size_t end = wire_data_start_;
    while (end < wire_pos_) {
      const uint8_t byte = wire_[end];
      end += byte == kTelnetIac || (byte == kCr && !wire_binary_) ? 2 : 1;
    }
    std::memmove(wire_.data(), wire_.data() + wire_pos_, end - wire_pos_);
    wire_len_ = end - wire_pos_;
    wire_pos_ = 0;
    wire_data_ = false;
  }

 private:
  bool answers_backed_up() const { return codec_.replies().size() > kReplyBacklog; }

  // Writes the rest of the wire run; true when all of it went.
  bool write_wire() {
    while (wire_pos_ < wire_len_ && !io_.hung_up()) {
      const int n =
          io_.write_run(wire_.data() + wire_pos_, static_cast<int>(wire_len_ - wire_pos_));
      if (n == 0) return false;
      wire_pos_ += static_cast<size_t>(n);
    }
    if (wire_pos_ < wire_len_) return false;
    wire_len_ = wire_pos_ = 0;
    wire_data_ = false;
    return true;
  }

  // Makes the wire buffer hold at least `size` bytes; it keeps its memory
  // from run to run.
  void reserve_wire(size_t size) {
    if (wire_.size() < size) wire_.resize(std::max(size, 2 * wire_.size()));
  }

  // Starts the next wire run: the waiting replies, then every ring byte
  // encoded, so that what was queued as one piece (a block, an answer)
  // goes to the line in one write.
  void fill_wire(ByteRing& tx) {
    std::string& replies = codec_.replies();
    reserve_wire(replies.size());
    if (!replies.empty()) std::memcpy(wire_.data(), replies.data(), replies.size());
    wire_len_ = wire_data_start_ = replies.size();
    wire_pos_ = 0;
    replies.clear();
    if (tx.empty()) return;
    wire_data_ = true;
    wire_binary_ = codec_.binary_out();
    reserve_wire(wire_len_ + 2 * static_cast<size_t>(tx.count()));
    wire_len_ += codec_.encode_run(tx.used_start(), static_cast<size_t>(tx.used_run()),
                                   wire_.data() + wire_len_);
    wire_len_ +=
        codec_.encode_run(tx.used_wrapped_start(), static_cast<size_t>(tx.used_wrapped_run()),
                          wire_.data() + wire_len_);
    tx.removed(tx.count());
  }

  LineIo& io_;
  TelnetCodec codec_;
  // Line bytes being written, the first wire_len_ of wire_: replies, then
  // (wire_data_) encoded ring bytes from wire_data_start_ on, encoded with
  // CR NUL unless wire_binary_; wire_pos_ of them went.
  std::vector<uint8_t> wire_;
  size_t wire_len_ = 0, wire_pos_ = 0, wire_data_start_ = 0;
  bool wire_data_ = false, wire_binary_ = false;
};

}  // namespace

std::unique_ptr<LineFraming> make_telnet_framing(LineIo& io, LineControl& /*control*/) {
  return std::make_unique<TelnetFraming>(io);
}

}  // namespace morva
