// Telnet floods on a real socket. A far end that sends commands without end
// (NOPs, a subnegotiation never closed, requests for options whose refusals
// it never reads) gives the engine no data, and must keep a wait for a byte
// neither from its timeout, nor from the operator's ESC, nor from seeing
// the line go. The far end is a thread that writes the flood for as long
// as the wait runs; the wait runs on a virtual clock, moved on by the
// port's idle calls.
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "link/line_clock.h"
#include "link/link.h"
#include "link/link_report.h"
#include "platform/serial_port.h"
#include "testing/sim_line.h"

namespace morva {
namespace {

constexpr int kRing = 1040;
constexpr int16_t kWaitSeconds = 10;
// When the ESC and the hang-up of their rows come, virtual.
constexpr int64_t kEventMs = 3000;
// Longest real time a wait may take before the writer stops by itself: a
// guard against a hang, far beyond what a sound port needs.
constexpr auto kHangGuard = std::chrono::seconds(60);

std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s.push_back(static_cast<char>(b));
  return s;
}

std::string repeat(const std::string& unit, size_t size) {
  std::string s;
  while (s.size() < size) s += unit;
  return s;
}

// The real port, its idle calls moving the virtual clock on by the time
// they were given; at `event_ms` (virtual) it runs `event` once.
class VirtualTimePort : public ComServices {
 public:
  explicit VirtualTimePort(VirtualClock& clock) : clock_(clock) {}

  int com_open(int port, int rx_mode, int tx_mode, uint8_t* rx_ring, int rx_size, uint8_t* tx_ring,
               int tx_size) override {
    return real_.com_open(port, rx_mode, tx_mode, rx_ring, rx_size, tx_ring, tx_size);
  }
  int com_set_dtr(int port, int on) override { return real_.com_set_dtr(port, on); }
  int com_set_rts(int port, int on) override { return real_.com_set_rts(port, on); }
  int com_set_line(int address, int64_t bits_per_second, int lcr) override {
    return real_.com_set_line(address, bits_per_second, lcr);
  }
  int com_enable(int port, int mode) override { return real_.com_enable(port, mode); }
  int com_set_option(int port, int option, int value) override {
    return real_.com_set_option(port, option, value);
  }
  int com_flush(int port, int which) override { return real_.com_flush(port, which); }
  int com_close(int port) override { return real_.com_close(port); }
  bool com_receive_empty(int port) override { return real_.com_receive_empty(port); }
  int com_get_byte(int port) override { return real_.com_get_byte(port); }
  int com_put_byte(int port, int byte) override { return real_.com_put_byte(port, byte); }
  int com_status(int port) override { return real_.com_status(port); }
  bool com_transmit_idle(int port) override { return real_.com_transmit_idle(port); }
  void com_idle(int port, int max_us) override {
    real_.com_idle(port, std::min(max_us, 1000));
    clock_.advance_us(max_us);
    if (event_ && clock_.now_ms() >= event_ms_) {
      event_();
      event_ = nullptr;
    }
  }

  void at(int64_t ms, std::function<void()> event) {
    event_ms_ = ms;
    event_ = std::move(event);
  }

 private:
  VirtualClock& clock_;
  PosixComServices real_;
  int64_t event_ms_ = 0;
  std::function<void()> event_;
};

class CountingReport : public LinkReport {
 public:
  void wait_timed_out() override { ++timeouts; }
  int timeouts = 0;
};

// Writes `unit` over and over to `fd` until told to stop (or the guard
// runs out), counting what the kernel took; first the rest of a unit of
// which the first `part_sent` bytes went before.
class FloodWriter {
 public:
  FloodWriter(int fd, const std::string& unit, size_t part_sent)
      : fd_(fd), rest_(unit.substr(part_sent)), chunk_(repeat(unit, 4096)) {
    thread_ = std::thread([this] { run(); });
  }
  ~FloodWriter() { stop(); }
  // Stops the flood; true when it was still running (the guard had not
  // stopped it).
  bool stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return !guard_ran_out_;
  }
  size_t written() const { return written_; }

 private:
  void run() {
    const auto guard = std::chrono::steady_clock::now() + kHangGuard;
    while (!stop_) {
      if (std::chrono::steady_clock::now() > guard) {
        guard_ran_out_ = true;
        return;
      }
      pollfd pfd{fd_, POLLOUT, 0};
      if (poll(&pfd, 1, 10) <= 0) continue;
      const std::string& what = rest_.empty() ? chunk_ : rest_;
      const ssize_t n = send(fd_, what.data(), what.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n < 0 && errno != EAGAIN) return;
      if (n <= 0) continue;
      written_ += static_cast<size_t>(n);
      if (!rest_.empty()) {
        rest_.erase(0, static_cast<size_t>(n));
      } else if (static_cast<size_t>(n) < chunk_.size()) {
        rest_ = chunk_.substr(static_cast<size_t>(n));  // the chunk's end comes first
      }
    }
  }

  int fd_;
  std::string rest_;
  std::string chunk_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> guard_ran_out_{false};
  std::atomic<size_t> written_{0};
  std::thread thread_;
};

enum class End { kTimeout, kEscape, kHangUp };

struct FloodCase {
  const char* name;
  std::string opening;  // sent once, before the flood
  std::string unit;     // the flood, repeated
  End end;
  size_t most_taken;  // 0, or the most the flood may get into the kernel and the port
};

void PrintTo(const FloodCase& c, std::ostream* os) {
  *os << c.name;
}

class TelnetFloodTest : public ::testing::TestWithParam<FloodCase> {
 protected:
  void SetUp() override {
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_), 0);
    // Small socket buffers, so that what the port takes shows in what the
    // kernel accepts.
    const int size = 64 * 1024;
    setsockopt(fds_[1], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    setsockopt(fds_[0], SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    setenv("MORVA_COM1", ("telnet:fd:" + std::to_string(fds_[0])).c_str(), 1);
    ASSERT_EQ(port_.com_open(0, kReceiveEightBits, kTransmitEightBits, rx_, kRing, tx_, kRing), 0);
    fds_[0] = -1;  // the port owns it now
  }
  void TearDown() override {
    port_.com_close(0);
    for (int fd : fds_) {
      if (fd >= 0) close(fd);
    }
    unsetenv("MORVA_COM1");
  }
  // Sends what the kernel takes of `data` now; how much that was.
  size_t fill(const std::string& data) {
    size_t done = 0;
    for (;;) {
      const ssize_t n =
          send(fds_[1], data.data() + done, std::min<size_t>(4096, data.size() - done),
               MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n <= 0) return done;
      done += static_cast<size_t>(n);
      if (done == data.size()) return done;
    }
  }

  int fds_[2] = {-1, -1};
  uint8_t rx_[kRing]{};
  uint8_t tx_[kRing]{};
  VirtualClock clock_;
  VirtualTimePort port_{clock_};
};

TEST_P(TelnetFloodTest, WaitEndsAsWithoutTheFlood) {
  const FloodCase& c = GetParam();
  const std::string flood = c.opening + repeat(c.unit, 4 << 20);
  // A socket full of the flood: one look for a byte reports none and
  // leaves most of it in the kernel.
  const size_t full = fill(flood);
  ASSERT_GT(full, 32u * 1024);
  EXPECT_TRUE(port_.com_receive_empty(0));
  const size_t refill = fill(flood.substr(full));
  EXPECT_LT(refill, full / 2) << "one look took the whole flood";

  ScriptedKeyboard keyboard(clock_);
  CountingReport report;
  const int16_t port = 0;
  LineClock line_clock(clock_, port_, port);
  Link link(port_, keyboard, line_clock, report, port);
  FloodWriter writer(fds_[1], c.unit, (full + refill - c.opening.size()) % c.unit.size());
  const int64_t start = clock_.now_ms();
  if (c.end == End::kEscape) keyboard.press(kEscKey, kEventMs);
  if (c.end == End::kHangUp) {
    port_.at(start + kEventMs, [&] {
      writer.stop();
      shutdown(fds_[1], SHUT_RDWR);
    });
  }
  const ReceivedByte got = link.receive_byte(kWaitSeconds);
  const int64_t took = clock_.now_ms() - start;
  EXPECT_TRUE(writer.stop()) << "the wait outlasted the hang guard";

  switch (c.end) {
    case End::kTimeout:
      EXPECT_EQ(got.result, kNoByte);
      EXPECT_EQ(report.timeouts, 1);
      EXPECT_GT(took, kWaitSeconds * 1000);
      EXPECT_LE(took, (kWaitSeconds + 2) * 1000);
      break;
    case End::kEscape:
      EXPECT_EQ(got.result, kEscPressed);
      EXPECT_GE(took, kEventMs);
      EXPECT_LT(took, kEventMs + 100);
      break;
    case End::kHangUp:
      EXPECT_EQ(got.result, kNoByte);
      EXPECT_EQ(report.timeouts, 0);
      EXPECT_GE(took, kEventMs);
      EXPECT_LT(took, kEventMs + 1000);
      break;
  }
  if (c.most_taken > 0) {
    EXPECT_LT(full + refill + writer.written(), c.most_taken);
  }
}

const int kIac = 255, kSb = 250, kNop = 241, kDo = 253, kWill = 251;

INSTANTIATE_TEST_SUITE_P(
    Floods, TelnetFloodTest,
    ::testing::Values(FloodCase{"nops", "", bytes({kIac, kNop}), End::kTimeout, 0},
                      FloodCase{"open_subnegotiation", bytes({kIac, kSb, 24}), "A", End::kTimeout,
                                0},
                      FloodCase{"subnegotiations_of_doubled_iacs", bytes({kIac, kSb, 24}),
                                bytes({kIac, kIac, 'x'}), End::kTimeout, 0},
                      // Refusals pile up while the far end reads none of them: the port
                      // stops reading, and the rest of the flood waits in the kernel.
                      FloodCase{"refused_requests_never_read", "",
                                bytes({kIac, kDo, 3, kIac, kWill, 1}), End::kTimeout, 1 << 20},
                      FloodCase{"nops_then_escape", "", bytes({kIac, kNop}), End::kEscape, 0},
                      FloodCase{"nops_then_hang_up", "", bytes({kIac, kNop}), End::kHangUp, 0}),
    [](const ::testing::TestParamInfo<FloodCase>& param_info) {
      return std::string(param_info.param.name);
    });

}  // namespace
}  // namespace morva
