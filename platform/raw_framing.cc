// Raw framing: every ring byte is a line byte, both ways.
#include "platform/line_framing.h"

namespace morva {

namespace {

// Line bytes read and dropped at a time, and at most in all, by a flush.
constexpr int kDropRun = 1024;
constexpr int kDropLimit = 1 << 20;

class RawFraming : public LineFraming {
 public:
  RawFraming(LineIo& io, LineControl& control) : io_(io), control_(control) {}

  // Both runs of the ring in one system call.
  void write(ByteRing& tx) override {
    while (!tx.empty() && !io_.hung_up()) {
      const int all = tx.count();
      const int n = io_.write_runs(tx.used_start(), tx.used_run(), tx.used_wrapped_start(),
                                   tx.used_wrapped_run());
      if (n == 0) return;
      tx.removed(n);
      if (n < all) return;  // the device is full for now
    }
  }

  bool read(ByteRing& rx) override {
    while (rx.room() > 0) {
      const int room = rx.room();
      int got = 0;
      if (!io_.read_runs(rx.free_start(), rx.free_run(), rx.free_wrapped_start(),
                         rx.free_wrapped_run(), &got)) {
        return true;
      }
      rx.added(got);
      if (got < room) return true;  // nothing more waits
    }
    return false;  // the ring is full; more may wait
  }

  bool wants_read(const ByteRing& rx) const override { return rx.room() > 0; }

  bool has_output(const ByteRing& tx) const override { return !tx.empty(); }
  bool wants_write(const ByteRing& tx) const override { return !tx.empty(); }
  bool writing_run() const override { return false; }
  void after_wait(ByteRing& /*tx*/) override {}

  void drop_input() override {
    if (control_.is_terminal()) {
      control_.flush_input();
      return;
    }
    uint8_t scratch[kDropRun];
    int got = 0;
    for (int dropped = 0; dropped < kDropLimit; dropped += got) {
      if (!io_.read_run(scratch, kDropRun, &got)) return;
    }
  }

  void drop_output() override {}

 private:
  LineIo& io_;
  LineControl& control_;
};

}  // namespace

std::unique_ptr<LineFraming> make_raw_framing(LineIo& io, LineControl& control) {
  return std::make_unique<RawFraming>(io, control);
}

}  // namespace morva
