#include "platform/serial_port.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "link/line_settings.h"
#include "link/port_setup.h"
#include "platform/line_control.h"
#include "tests/unit/platform_pty.h"

namespace morva {
namespace {

constexpr int kRing = 1040;

// A byte sequence that does not repeat every 256 bytes, so that a lost or
// doubled run of the ring shows.
std::string pattern(size_t size) {
  std::string bytes(size, '\0');
  uint32_t state = 12345;
  for (char& byte : bytes) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<char>(state >> 16);
  }
  return bytes;
}

class SerialPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty_.ok());
    setenv("MORVA_COM1", pty_.slave_path().c_str(), 1);
  }
  void TearDown() override { unsetenv("MORVA_COM1"); }

  int open_port() {
    return com_.com_open(0, kReceiveEightBits, kTransmitEightBits, rx_, kRing, tx_, kRing);
  }

  // Takes received bytes until `count` are in or two seconds have passed.
  std::string receive(size_t count) {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
      if (com_.com_receive_empty(0)) com_.com_idle(0, 1000);
      for (int byte = com_.com_get_byte(0); byte >= 0; byte = com_.com_get_byte(0)) {
        got.push_back(static_cast<char>(byte));
      }
    }
    return got;
  }

  // Queues `bytes` and lets them go out.
  void send(const std::string& bytes) {
    for (char byte : bytes) {
      while (com_.com_put_byte(0, static_cast<unsigned char>(byte)) != 0) com_.com_idle(0, 1000);
    }
    for (int i = 0; i < 1000 && !com_.com_transmit_idle(0); ++i) com_.com_idle(0, 1000);
  }

  // The slave's modes as the device has them now.
  termios slave_modes() {
    termios modes{};
    EXPECT_EQ(tcgetattr(pty_.slave(), &modes), 0);
    return modes;
  }

  bool carrier() { return (com_.com_status(0) & kCarrierDetect) != 0; }

  PtyPair pty_;
  uint8_t rx_[kRing]{};
  uint8_t tx_[kRing]{};
  PosixComServices com_;  // declared last: closes the port before the pty goes
};

TEST_F(SerialPortTest, OpenRefusesWhatIsNotATerminal) {
  char regular[] = "/tmp/morva_not_a_tty_XXXXXX";
  const int fd = mkstemp(regular);
  ASSERT_GE(fd, 0);
  close(fd);
  for (const char* path : {static_cast<const char*>(regular), "/nonexistent/morva/ttyS9"}) {
    SCOPED_TRACE(path);
    setenv("MORVA_COM1", path, 1);
    EXPECT_EQ(open_port(), -1);
    EXPECT_EQ(com_.com_close(0), -1);
  }
  unlink(regular);
}

TEST_F(SerialPortTest, DevicePathComesFromTheEnvironment) {
  EXPECT_EQ(com_device_path(0), pty_.slave_path());
  unsetenv("MORVA_COM1");
  unsetenv("MORVA_COM2");
  EXPECT_EQ(com_device_path(0), "/dev/ttyS0");
  EXPECT_EQ(com_device_path(1), "/dev/ttyS1");
}

// The line that an opening names is that opening's alone: the port's own
// line (its environment variable's) is what the next opening without a
// name gets, and an opening's reason names the line it was given.
TEST_F(SerialPortTest, AnOpeningTakesTheLineItNamesAndLeavesThePortsOwnAlone) {
  const std::string pty = pty_.slave_path();
  struct Case {
    std::string address;
    std::string environment;
    int16_t opened;
    std::string error;
  };
  const Case cases[] = {
      {pty, "/nonexistent/morva/ttyS9", 1, ""},
      {"", pty, 1, ""},
      {"/nonexistent/morva/ttyS8", pty, -1, "/nonexistent/morva/ttyS8: No such file or directory"},
      {"", "/nonexistent/morva/ttyS9", -1, "/nonexistent/morva/ttyS9: No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address + " / " + c.environment);
    setenv("MORVA_COM1", c.environment.c_str(), 1);
    LineSettings line;
    line.address = c.address;
    line.baud = 9600;
    auto rings = std::make_unique<LinkRings>();
    EXPECT_EQ(morva::open_port(com_, line, *rings), c.opened);
    EXPECT_EQ(com_.com_open_error(0), c.error);
    com_.com_close(0);
    EXPECT_EQ(com_device_path(0), c.environment);
  }
}

TEST_F(SerialPortTest, OpensOnceAndRefusesAPortNotOpen) {
  ASSERT_EQ(open_port(), 0);
  EXPECT_EQ(open_port(), -1);
  // Port 1 (COM2) is not open: every operation refuses.
  EXPECT_EQ(com_.com_set_dtr(1, 1), -1);
  EXPECT_EQ(com_.com_set_rts(1, 1), -1);
  EXPECT_EQ(com_.com_set_line(kCom2Address, 9600, 0x03), -1);
  EXPECT_EQ(com_.com_enable(1, kEnableReceiveTransmit), -1);
  EXPECT_EQ(com_.com_set_option(1, kOptionCtsFlow, 1), -1);
  EXPECT_EQ(com_.com_flush(1, kFlushBoth), -1);
  EXPECT_EQ(com_.com_status(1), -1);
  EXPECT_EQ(com_.com_get_byte(1), -1);
  EXPECT_EQ(com_.com_put_byte(1, 'x'), -1);
  EXPECT_EQ(com_.com_close(1), -1);
  // The open one takes them; a pty has no modem lines, which is no failure.
  EXPECT_EQ(com_.com_set_dtr(0, 1), 0);
  EXPECT_EQ(com_.com_set_rts(0, 1), 0);
  EXPECT_EQ(com_.com_enable(0, kEnableReceiveTransmit), 0);
  EXPECT_EQ(com_.com_set_option(0, kOptionCtsFlow, 1), 0);
}

TEST_F(SerialPortTest, RawModePassesEveryByteUnchangedBothWays) {
  ASSERT_EQ(open_port(), 0);
  std::string all;
  for (int round = 0; round < 2; ++round) {
    for (int byte = 0; byte < 256; ++byte) all.push_back(static_cast<char>(byte));
  }
  ASSERT_TRUE(pty_.write_master(all));
  EXPECT_EQ(receive(all.size()), all);

  send(all);
  EXPECT_EQ(pty_.read_master(), all);  // also: nothing of the input came back as echo

  const termios modes = slave_modes();
  EXPECT_EQ(modes.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(modes.c_iflag & (IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP), 0u);
  EXPECT_EQ(modes.c_oflag & OPOST, 0u);
  EXPECT_EQ(modes.c_cflag & HUPCL, 0u);
  EXPECT_EQ(modes.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
}

struct LineCase {
  int64_t speed_bps;
  int line_control;
  speed_t speed;
  tcflag_t size;
  tcflag_t parity;  // of PARENB, PARODD, CMSPAR
  bool two_stop_bits;
};

const LineCase kLineCases[] = {
    {9600, 0x03, B9600, CS8, 0, false},                         // 8N1
    {2400, 0x1A, B2400, CS7, PARENB, false},                    // 7E1
    {1200, 0x0A, B1200, CS7, PARENB | PARODD, false},           // 7O1
    {4800, 0x2B, B4800, CS8, PARENB | PARODD | CMSPAR, false},  // 8M1
    {600, 0x3B, B600, CS8, PARENB | CMSPAR, false},             // 8S1
    {300, 0x07, B300, CS8, 0, true},                            // 8N2
    {110, 0x03, B110, CS8, 0, false},
    {150, 0x00, B150, CS5, 0, false},
    {115200, 0x01, B115200, CS6, 0, false},
    {19200, 0x03, B19200, CS8, 0, false},
    {57600, 0x03, B57600, CS8, 0, false},
    {230400, 0x03, B230400, CS8, 0, false},
    {921600, 0x07, B921600, CS8, 0, true},
    {4000000, 0x03, B4000000, CS8, 0, false},
    {9600, 0xC3, B9600, CS8, 0, false},  // bits 6 and 7 do not count
};

constexpr tcflag_t kParityFlags = PARENB | PARODD | CMSPAR;

// How long a serial port's queue takes to leave: what a wait for its
// transmit side to go idle sleeps, instead of looking on a fixed tick.
TEST(LineTimeTest, BytesAtTheLinesSpeedRoundedUp) {
  struct Case {
    int64_t bytes;
    long bytes_per_second;
    int64_t us;
  };
  for (const Case& c :
       {Case{0, 960, 0}, Case{1, 960, 1042}, Case{1030, 960, 1072917}, Case{96, 960, 100000},
        Case{1, 11520, 87}, Case{1029, 11520, 89323}, Case{5, 0, 5000000}}) {
    EXPECT_EQ(line_time_us(c.bytes, c.bytes_per_second), c.us)
        << c.bytes << " bytes at " << c.bytes_per_second;
  }
}

TEST(EncodeLineTermiosTest, SpeedAndFramingFromSpeedAndLineControl) {
  for (const LineCase& c : kLineCases) {
    SCOPED_TRACE(testing::Message() << "speed " << c.speed_bps << " lcr " << c.line_control);
    termios modes{};
    modes.c_cflag = CSIZE | CSTOPB | kParityFlags | CLOCAL | CREAD;  // all to be replaced
    ASSERT_TRUE(encode_line_termios(c.speed_bps, c.line_control, &modes));
    EXPECT_EQ(cfgetospeed(&modes), c.speed);
    EXPECT_EQ(cfgetispeed(&modes), c.speed);
    EXPECT_EQ(modes.c_cflag & CSIZE, c.size);
    EXPECT_EQ(modes.c_cflag & kParityFlags, c.parity);
    EXPECT_EQ((modes.c_cflag & CSTOPB) != 0, c.two_stop_bits);
    EXPECT_EQ(modes.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
  }
}

TEST(EncodeLineTermiosTest, RefusesAnythingButAStandardRate) {
  termios modes{};
  cfsetospeed(&modes, B1200);
  for (int64_t speed : {0, -9600, 9601, 14400, 128000, 4000001}) {
    EXPECT_FALSE(encode_line_termios(speed, 0x03, &modes)) << speed;
  }
  EXPECT_EQ(cfgetospeed(&modes), static_cast<speed_t>(B1200));
}

TEST_F(SerialPortTest, SetLineProgramsTheDevice) {
  ASSERT_EQ(open_port(), 0);
  for (const LineCase& c : kLineCases) {
    SCOPED_TRACE(testing::Message() << "speed " << c.speed_bps << " lcr " << c.line_control);
    const int status = com_.com_set_line(kCom1Address, c.speed_bps, c.line_control);
    ASSERT_NE(status, -1);
    EXPECT_NE(status & kCarrierDetect, 0);
    EXPECT_EQ((status >> 8) & 0x60, 0x60);  // nothing waits to be sent
    const termios modes = slave_modes();
    EXPECT_EQ(cfgetospeed(&modes), c.speed);
    // A pty keeps the stop bits and the parity kind; it forces eight bits
    // and clears PARENB, which encode_line_termios is tested for above.
    EXPECT_EQ((modes.c_cflag & CSTOPB) != 0, c.two_stop_bits);
    EXPECT_EQ(modes.c_cflag & (PARODD | CMSPAR), c.parity & (PARODD | CMSPAR));
    EXPECT_EQ(modes.c_cflag & HUPCL, 0u);
  }
  EXPECT_EQ(com_.com_set_line(kCom2Address, 9600, 0x03), -1);
  EXPECT_EQ(com_.com_set_line(kCom1Address, 0, 0x03), -1);
  EXPECT_EQ(com_.com_set_line(kCom1Address, 14400, 0x03), -1);
}

// A pty keeps eight bits and no parity, and the C library reports that as
// a failure when the speed stays as it was: every framing must still be
// taken a second time at the same speed (a second run on the same pty).
TEST_F(SerialPortTest, SetLineTwiceAtTheSameSpeed) {
  ASSERT_EQ(open_port(), 0);
  for (const LineCase& c : kLineCases) {
    SCOPED_TRACE(testing::Message() << "speed " << c.speed_bps << " lcr " << c.line_control);
    ASSERT_NE(com_.com_set_line(kCom1Address, c.speed_bps, c.line_control), -1);
    ASSERT_NE(com_.com_set_line(kCom1Address, c.speed_bps, c.line_control), -1);
    const termios modes = slave_modes();
    EXPECT_EQ(cfgetospeed(&modes), c.speed);
    EXPECT_EQ((modes.c_cflag & CSTOPB) != 0, c.two_stop_bits);
  }
}

TEST_F(SerialPortTest, CarrierIsLostWhenTheOtherSideHangsUpWhileIdling) {
  ASSERT_EQ(open_port(), 0);
  EXPECT_TRUE(carrier());
  pty_.close_master();
  for (int i = 0; i < 500 && carrier(); ++i) com_.com_idle(0, 1000);
  EXPECT_FALSE(carrier());
  EXPECT_TRUE(com_.com_receive_empty(0));
  EXPECT_FALSE(carrier());  // it stays lost
}

TEST_F(SerialPortTest, CarrierLossIsSeenByTheStatusAlone) {
  ASSERT_EQ(open_port(), 0);
  EXPECT_TRUE(carrier());
  pty_.close_master();
  for (int i = 0; i < 500 && carrier(); ++i)
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  EXPECT_FALSE(carrier());
}

TEST_F(SerialPortTest, LargeBurstArrivesWholeAndInOrderThroughASmallRing) {
  ASSERT_EQ(open_port(), 0);
  const std::string burst = pattern(200 * 1024);
  std::thread writer([&] { EXPECT_TRUE(pty_.write_master(burst)); });
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  int rounds = 0;
  while (got.size() < burst.size() && std::chrono::steady_clock::now() < deadline) {
    if (com_.com_receive_empty(0)) com_.com_idle(0, 1000);
    // Take little at a time, and now and then nothing for a while, so that
    // the ring runs full and the kernel has to hold the rest.
    for (int n = 0; n < 100; ++n) {
      const int byte = com_.com_get_byte(0);
      if (byte < 0) break;
      got.push_back(static_cast<char>(byte));
    }
    if (++rounds % 50 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  writer.join();
  ASSERT_EQ(got.size(), burst.size());
  EXPECT_TRUE(got == burst);
}

TEST_F(SerialPortTest, BytesQueuedBeforeTheCloseReachTheOtherSide) {
  ASSERT_EQ(open_port(), 0);
  const std::string bytes = pattern(kRing - 40);
  for (char byte : bytes) ASSERT_EQ(com_.com_put_byte(0, static_cast<unsigned char>(byte)), 0);
  EXPECT_EQ(com_.com_close(0), 0);
  EXPECT_EQ(pty_.read_master(), bytes);
  EXPECT_EQ(com_.com_close(0), -1);
}

TEST_F(SerialPortTest, TransmitIdleOnlyOnceEverythingHasLeft) {
  ASSERT_EQ(open_port(), 0);
  EXPECT_TRUE(com_.com_transmit_idle(0));
  // The other side reads nothing: fill the device and then the ring. A
  // pty has taken a byte once its kernel accepted it, and its kernel may
  // still pass bytes on inside itself for a moment and take more: fill
  // again until it takes no more.
  size_t accepted = 0;
  bool idle = true;
  for (int round = 0; round < 100 && idle; ++round) {
    while (accepted < 4 * 1024 * 1024 && com_.com_put_byte(0, static_cast<int>(accepted)) == 0) {
      ++accepted;
    }
    idle = com_.com_transmit_idle(0);
  }
  ASSERT_GT(accepted, static_cast<size_t>(kRing));
  EXPECT_FALSE(idle);
  EXPECT_EQ((com_.com_status(0) >> 8) & 0x60, 0);

  size_t read = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!com_.com_transmit_idle(0) && std::chrono::steady_clock::now() < deadline) {
    read += pty_.read_master(1).size();
  }
  read += pty_.read_master(1).size();
  EXPECT_TRUE(com_.com_transmit_idle(0));
  EXPECT_EQ(read, accepted);
}

TEST_F(SerialPortTest, FlushEmptiesTheChosenDirection) {
  ASSERT_EQ(open_port(), 0);
  // More than the ring holds: the rest waits in the device.
  ASSERT_TRUE(pty_.write_master(pattern(2 * kRing)));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_FALSE(com_.com_receive_empty(0));
  EXPECT_EQ(com_.com_flush(0, kFlushReceive), 0);
  EXPECT_TRUE(com_.com_receive_empty(0));
  EXPECT_EQ(com_.com_get_byte(0), -1);

  for (char byte : std::string("xyz")) com_.com_put_byte(0, byte);
  EXPECT_EQ(com_.com_flush(0, kFlushTransmit), 0);
  EXPECT_TRUE(com_.com_transmit_idle(0));
  EXPECT_EQ(pty_.read_master(), "");
}

TEST_F(SerialPortTest, IdleWakesWhenAByteArrives) {
  ASSERT_EQ(open_port(), 0);
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    pty_.write_master("k");
  });
  const auto start = std::chrono::steady_clock::now();
  com_.com_idle(0, 2000000);  // would be two seconds
  const auto waited = std::chrono::steady_clock::now() - start;
  writer.join();
  EXPECT_LT(waited, std::chrono::milliseconds(1500));
  EXPECT_FALSE(com_.com_receive_empty(0));
  EXPECT_EQ(com_.com_get_byte(0), 'k');
}

}  // namespace
}  // namespace morva

namespace morva {

// An answer queued just before the input is purged must not leave while the
// purge runs: a fast peer would reply to it at once, and the purge would
// drop the start of that reply (a block lost, a 10-second stall).
TEST_F(SerialPortTest, PurgeAfterQueuingAnAnswerDoesNotSendIt) {
  ASSERT_EQ(open_port(), 0);
  ASSERT_EQ(com_.com_put_byte(0, 0x06), 0);
  for (int i = 0; i < 100; ++i) {
    while (!com_.com_receive_empty(0)) com_.com_get_byte(0);
  }
  EXPECT_EQ(pty_.read_master(20), "");
  com_.com_idle(0, 1000);
  EXPECT_EQ(pty_.read_master(), "\x06");
}

}  // namespace morva

namespace morva {

// A look that found the line empty lets the tests for a byte right after it
// answer from the ring, but a wait always reads what woke it: a byte that
// comes just then is in the ring when the wait returns.
TEST_F(SerialPortTest, AWaitTakesTheByteThatComesRightAfterAnEmptyLook) {
  ASSERT_EQ(open_port(), 0);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(com_.com_receive_empty(0));
    pty_.write_master("k");
    com_.com_idle(0, 2000000);
    EXPECT_EQ(com_.com_get_byte(0), 'k');
  }
}

}  // namespace morva

namespace morva {

// A pty may not wake a writer when room comes back, so the wait for room on
// a full one is a short look that grows while nothing moves, and starts
// short again once the line has taken bytes.
TEST_F(SerialPortTest, TheWaitForRoomOnAFullPtyGrowsWhileNothingMoves) {
  ASSERT_EQ(open_port(), 0);
  EXPECT_EQ(com_.com_transmit_wait_us(0), 0);  // nothing queued
  // Fill the device and the ring until the pty has taken nothing more for
  // a few rounds: its kernel passes bytes on inside itself for a moment.
  int rounds_refused = 0;
  for (int round = 0; round < 500 && rounds_refused < 3; ++round) {
    int put = 0;
    while (com_.com_put_byte(0, 'x') == 0) ++put;
    rounds_refused = put == 0 && !com_.com_transmit_idle(0) ? rounds_refused + 1 : 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_EQ(rounds_refused, 3);
  std::vector<int> waits;
  for (int i = 0; i < 10; ++i) waits.push_back(com_.com_transmit_wait_us(0));
  const std::vector<int> growing = {50, 100, 200, 400, 800, 1600, 3200, 6400, 10000, 10000};
  EXPECT_EQ(waits, growing);
  // The other side reads: the line takes bytes, and the next wait is short.
  EXPECT_FALSE(pty_.read_master(20).empty());
  const int after = com_.com_transmit_wait_us(0);
  EXPECT_TRUE(after == 0 || after == 50) << after;
}

}  // namespace morva
