// The serial port services on lines that are not terminal devices: an
// inherited socket (fd:N), standard input and output, a TCP connection,
// raw and with telnet framing. The far end is the test's end of a socket.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "platform/serial_port.h"
#include "testing/loopback.h"

namespace morva {
namespace {

constexpr int kRing = 1040;

std::string cmd(uint8_t verb, uint8_t option) {
  return std::string{static_cast<char>(0xFF), static_cast<char>(verb), static_cast<char>(option)};
}

const std::string kOurRequests = cmd(0xFB, 0) + cmd(0xFD, 0);  // WILL BINARY, DO BINARY
const std::string kAgree = cmd(0xFD, 0) + cmd(0xFB, 0);        // DO BINARY, WILL BINARY

bool write_all(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    pollfd pfd{fd, POLLOUT, 0};
    poll(&pfd, 1, 1000);
    const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// What arrives on `fd` until nothing more comes for `quiet_ms`.
std::string read_quiet(int fd, int quiet_ms = 50) {
  std::string got;
  char buffer[4096];
  for (;;) {
    pollfd pfd{fd, POLLIN, 0};
    if (poll(&pfd, 1, quiet_ms) <= 0 || (pfd.revents & POLLIN) == 0) break;
    const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n <= 0) break;
    got.append(buffer, static_cast<size_t>(n));
  }
  return got;
}

// The port's end of a line and the test's far end.
class LineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_), 0);
    far_ = fds_[1];
  }
  void TearDown() override {
    com_.com_close(0);
    for (int fd : fds_) {
      if (fd >= 0) close(fd);
    }
    unsetenv("MORVA_COM1");
  }
  // Opens COM1 as `kind` followed by the port's socket number.
  int open_as(const std::string& prefix) {
    setenv("MORVA_COM1", (prefix + std::to_string(fds_[0])).c_str(), 1);
    const int result =
        com_.com_open(0, kReceiveEightBits, kTransmitEightBits, rx_, kRing, tx_, kRing);
    if (result == 0) fds_[0] = -1;  // the port owns it now
    return result;
  }
  void close_far() {
    close(far_);
    fds_[1] = far_ = -1;
  }

  std::string receive(size_t count) {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
      if (com_.com_receive_empty(0)) com_.com_idle(0, 1000);
      for (int byte = com_.com_get_byte(0); byte >= 0; byte = com_.com_get_byte(0)) {
        got.push_back(static_cast<char>(byte));
      }
    }
    return got;
  }
  void queue(const std::string& bytes) {
    for (char byte : bytes) {
      while (com_.com_put_byte(0, static_cast<unsigned char>(byte)) != 0) com_.com_idle(0, 1000);
    }
  }
  void idle_a_while(int times = 20) {
    for (int i = 0; i < times; ++i) com_.com_idle(0, 1000);
  }
  bool carrier() { return (com_.com_status(0) & kCarrierDetect) != 0; }

  int fds_[2] = {-1, -1};
  int far_ = -1;
  uint8_t rx_[kRing]{};
  uint8_t tx_[kRing]{};
  PosixComServices com_;
};

TEST_F(LineTest, InheritedSocketCarriesAllBytesBothWays) {
  const int fd = fds_[0];
  ASSERT_EQ(open_as("fd:"), 0);
  EXPECT_NE(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
  std::string all(5000, '\0');
  for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<char>(i * 7 + i / 256);
  ASSERT_TRUE(write_all(far_, all));  // more than the ring holds: the rest waits in the kernel
  EXPECT_EQ(receive(all.size()), all);
  queue(all);
  std::string got;
  for (int i = 0; i < 200 && got.size() < all.size(); ++i) {
    com_.com_idle(0, 1000);
    got += read_quiet(far_, 1);
  }
  EXPECT_EQ(got, all);
  EXPECT_TRUE(carrier());
}

TEST_F(LineTest, SettingsAreAcceptedAndChangeNothing) {
  ASSERT_EQ(open_as("fd:"), 0);
  const int status = com_.com_set_line(kCom1Address, 9600, 0x03);  // 9600 8N1
  ASSERT_GE(status, 0);
  EXPECT_NE(status & kCarrierDetect, 0);
  EXPECT_EQ(com_.com_open_error(0), "");
  EXPECT_EQ(com_.com_set_line(kCom1Address, 0, 0x03), -1);  // no speed is still no speed
  EXPECT_EQ(com_.com_set_line(kCom1Address, 14400, 0x03), -1);
  // A refused setting is told as an open that failed is, by the line's name.
  EXPECT_EQ(com_.com_open_error(0), std::string(getenv("MORVA_COM1")) +
                                        ": the line does not take 14400 bits a second with this "
                                        "framing");
  EXPECT_GE(com_.com_set_line(kCom1Address, 4000000, 0x03), 0);
  EXPECT_EQ(com_.com_set_dtr(0, 1), 0);
  EXPECT_EQ(com_.com_set_rts(0, 0), 0);
  EXPECT_EQ(com_.com_set_option(0, kOptionCtsFlow, 1), 0);
  EXPECT_EQ(com_.com_enable(0, kEnableReceiveTransmit), 0);
  EXPECT_EQ(com_.com_flush(0, kFlushBoth), 0);
}

TEST_F(LineTest, CarrierIsLostWhenTheFarEndCloses) {
  ASSERT_EQ(open_as("fd:"), 0);
  ASSERT_TRUE(write_all(far_, "last"));
  EXPECT_TRUE(carrier());
  close_far();
  com_.com_idle(0, 100000);
  EXPECT_FALSE(carrier());
  EXPECT_EQ(receive(4), "last");  // what came before the close is still there
  com_.com_idle(0, 1000);
  EXPECT_FALSE(carrier());  // and it stays lost
}

// Queued bytes wait in the ring while the input is looked at, and leave
// with a push, which waits for nothing; the input stays where it was.
TEST_F(LineTest, PushHandsTheQueuedBytesToTheLine) {
  ASSERT_EQ(open_as("fd:"), 0);
  ASSERT_TRUE(write_all(far_, "in"));
  queue("out");
  EXPECT_FALSE(com_.com_receive_empty(0));
  EXPECT_EQ(read_quiet(far_, 20), "");  // looking at the input sent nothing
  com_.com_push(0);
  EXPECT_EQ(read_quiet(far_), "out");
  EXPECT_EQ(receive(2), "in");
}

// Bytes taken and queued in runs keep their order across the ends of the
// rings, as they do one at a time.
TEST_F(LineTest, RunsOfBytesKeepTheirOrderAcrossTheRingsEnds) {
  ASSERT_EQ(open_as("fd:"), 0);
  std::string in;
  for (int i = 0; i < 5000; ++i) in.push_back(static_cast<char>(i * 7 % 251));
  std::string got;
  uint8_t buffer[700];
  for (size_t at = 0; at < in.size(); at += 600) {
    ASSERT_TRUE(write_all(far_, in.substr(at, 600)));
    for (int looks = 0; looks < 100 && got.size() < std::min(in.size(), at + 600); ++looks) {
      const int n = com_.com_get_bytes(0, buffer, static_cast<int>(sizeof buffer));
      got.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(n));
      if (n == 0) com_.com_idle(0, 1000);
    }
  }
  EXPECT_TRUE(got == in);
  std::string out_got;
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(in.data());
  for (size_t at = 0; at < in.size();) {
    const int n =
        com_.com_put_bytes(0, bytes + at, static_cast<int>(std::min<size_t>(700, in.size() - at)));
    at += static_cast<size_t>(n);
    com_.com_push(0);
    out_got += read_quiet(far_, 5);
  }
  com_.com_push(0);
  out_got += read_quiet(far_);
  EXPECT_TRUE(out_got == in);
}

// A socket has taken a byte once its kernel accepted it: the transmit side
// is idle then, read or not; while the kernel refuses more, it is not, and
// the wait for it is a short look.
TEST_F(LineTest, TransmitIdleOnceTheKernelHasTakenEveryByte) {
  ASSERT_EQ(open_as("fd:"), 0);
  queue("abc");
  EXPECT_TRUE(com_.com_transmit_idle(0));  // handed over, not read yet
  EXPECT_EQ(com_.com_transmit_wait_us(0), 0);
  EXPECT_EQ(read_quiet(far_), "abc");
  // Fill the kernel's buffers and the ring until a byte is refused.
  size_t queued = 0;
  while (com_.com_put_byte(0, static_cast<int>(queued & 0xFF)) == 0) ++queued;
  ASSERT_GT(queued, static_cast<size_t>(kRing));
  EXPECT_FALSE(com_.com_transmit_idle(0));
  EXPECT_GT(com_.com_transmit_wait_us(0), 0);
  // Once the far end reads, the rest goes and the side is idle again.
  size_t got = 0;
  for (int looks = 0; looks < 1000 && !com_.com_transmit_idle(0); ++looks) {
    got += read_quiet(far_, 5).size();
  }
  EXPECT_TRUE(com_.com_transmit_idle(0));
  got += read_quiet(far_).size();
  EXPECT_EQ(got, queued);
}

TEST_F(LineTest, InheritedDescriptorGetsItsFlagsBackAtTheClose) {
  const int fd = fds_[0];
  const int kept = fcntl(fd, F_DUPFD_CLOEXEC, 0);  // the board's copy
  ASSERT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
  ASSERT_EQ(open_as("fd:"), 0);
  EXPECT_NE(fcntl(kept, F_GETFL) & O_NONBLOCK, 0);
  com_.com_close(0);
  EXPECT_EQ(fcntl(kept, F_GETFL) & O_NONBLOCK, 0);
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);  // the port's copy is closed
  close(kept);
}

TEST_F(LineTest, RefusesDescriptorsThatAreNotOpenForReadingAndWriting) {
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  for (int fd : {pipe_fds[0], pipe_fds[1], 999}) {
    setenv("MORVA_COM1", ("fd:" + std::to_string(fd)).c_str(), 1);
    EXPECT_EQ(com_.com_open(0, kReceiveEightBits, kTransmitEightBits, rx_, kRing, tx_, kRing), -1)
        << fd;
  }
  close(pipe_fds[0]);
  close(pipe_fds[1]);
}

// Standard input and output put on the test's socket (or input on `fd`
// and output on `out_fd`) for the length of a test, and back afterwards
// whatever happens.
class StdioOnSocket {
 public:
  explicit StdioOnSocket(int fd, int out_fd = -1) {
    fflush(stdout);
    saved_in_ = dup(STDIN_FILENO);
    saved_out_ = dup(STDOUT_FILENO);
    dup2(fd, STDIN_FILENO);
    dup2(out_fd >= 0 ? out_fd : fd, STDOUT_FILENO);
  }
  ~StdioOnSocket() {
    dup2(saved_in_, STDIN_FILENO);
    dup2(saved_out_, STDOUT_FILENO);
    close(saved_in_);
    close(saved_out_);
  }

 private:
  int saved_in_ = -1, saved_out_ = -1;
};

TEST_F(LineTest, StdioReadsStandardInputWritesStandardOutputAndLeavesThemAsFound) {
  std::string got;
  int flags_open = 0, flags_after = 0;
  {
    StdioOnSocket stdio(fds_[0]);
    setenv("MORVA_COM1", "stdio", 1);
    ASSERT_EQ(com_.com_open(0, kReceiveEightBits, kTransmitEightBits, rx_, kRing, tx_, kRing), 0);
    EXPECT_TRUE(line_is_stdio(com_device_path(0)));
    flags_open = fcntl(STDIN_FILENO, F_GETFL);
    write_all(far_, "ping");
    got = receive(4);
    queue("pong");
    idle_a_while(5);
    com_.com_close(0);
    flags_after = fcntl(STDIN_FILENO, F_GETFL);
  }
  EXPECT_EQ(got, "ping");
  EXPECT_EQ(read_quiet(far_), "pong");
  EXPECT_NE(flags_open & O_NONBLOCK, 0);
  EXPECT_EQ(flags_after & O_NONBLOCK, 0);
}

TEST_F(LineTest, TcpConnectsToALoopbackListener) {
  LoopbackSocket listener(1);
  setenv("MORVA_COM1", listener.line_name().c_str(), 1);
  ASSERT_EQ(com_.com_open(0, kReceiveEightBits, kTransmitEightBits, rx_, kRing, tx_, kRing), 0);
  const int peer = accept(listener.fd(), nullptr, nullptr);
  ASSERT_GE(peer, 0);
  listener.close();
  const std::string bytes("\xff\0\r\ndata", 8);
  write_all(peer, bytes);
  EXPECT_EQ(receive(8), bytes);
  queue("back");
  idle_a_while(5);
  EXPECT_EQ(read_quiet(peer), "back");
  EXPECT_TRUE(carrier());
  close(peer);
  com_.com_idle(0, 100000);
  EXPECT_FALSE(carrier());

  // Nobody listens there any more: the connection is refused.
  com_.com_close(0);
  EXPECT_EQ(com_.com_open(0, kReceiveEightBits, kTransmitEightBits, rx_, kRing, tx_, kRing), -1);
}

// A TCP socket handed over, as fd:N or as standard input and output (two
// connections here, so that each descriptor is seen to), sends without
// Nagle's delay: a block cut in two would wait for the other side's
// delayed acknowledgement.
TEST_F(LineTest, HandedTcpSocketsSendWithoutDelay) {
  LoopbackSocket listener(4);
  auto no_delay = [](int fd) {
    int on = 0;
    socklen_t length = sizeof on;
    EXPECT_EQ(getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &length), 0);
    return on != 0;
  };
  int ours[2] = {-1, -1}, theirs[2] = {-1, -1};
  for (int i = 0; i < 2; ++i) {
    theirs[i] = listener.connect_to();
    ours[i] = accept(listener.fd(), nullptr, nullptr);
    ASSERT_GE(ours[i], 0);
    ASSERT_FALSE(no_delay(ours[i]));
  }
  {
    StdioOnSocket stdio(ours[0], ours[1]);
    setenv("MORVA_COM1", "telnet:stdio", 1);
    ASSERT_EQ(com_.com_open(0, kReceiveEightBits, kTransmitEightBits, rx_, kRing, tx_, kRing), 0);
    EXPECT_TRUE(no_delay(STDIN_FILENO));
    EXPECT_TRUE(no_delay(STDOUT_FILENO));
    com_.com_close(0);
  }
  const int handed = dup(ours[0]);
  close(ours[0]);
  ours[0] = -1;
  int on = 0;
  ASSERT_EQ(setsockopt(handed, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on), 0);
  setenv("MORVA_COM1", ("fd:" + std::to_string(handed)).c_str(), 1);
  ASSERT_EQ(com_.com_open(0, kReceiveEightBits, kTransmitEightBits, rx_, kRing, tx_, kRing), 0);
  EXPECT_TRUE(no_delay(handed));
  com_.com_close(0);  // closes `handed`
  for (int fd : {ours[1], theirs[0], theirs[1]}) close(fd);
}

// --- telnet framing on the wire ---

// A far end that a board put in BINARY already and that never answers a
// second request: our data goes at once behind our requests, a CR without
// NUL, and its CR NUL, CR LF and IAC IAC come in as they are.
TEST_F(LineTest, TelnetDataGoesAtOnceInBinaryToAFarEndThatNeverAnswers) {
  ASSERT_EQ(open_as("telnet:fd:"), 0);
  const auto began = std::chrono::steady_clock::now();
  queue(std::string("\r\0\r\n\xff\r", 6));
  idle_a_while();
  EXPECT_EQ(read_quiet(far_), kOurRequests + std::string("\r\0\r\n\xff\xff\r", 7));
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(500));
  EXPECT_TRUE(com_.com_transmit_idle(0));
  ASSERT_TRUE(write_all(far_, std::string("\r\0\r\n\xff\xff\r\0", 8)));
  EXPECT_EQ(receive(7), std::string("\r\0\r\n\xff\r\0", 7));
  queue("\r");
  idle_a_while();
  EXPECT_EQ(read_quiet(far_), "\r");  // no NUL later either
}

// Agreement keeps both directions binary; a refusal makes its own direction
// a network virtual terminal from then on, the other one staying binary.
TEST_F(LineTest, TelnetRefusalOfOneDirectionMakesOnlyThatOneANetworkTerminal) {
  ASSERT_EQ(open_as("telnet:fd:"), 0);
  ASSERT_TRUE(write_all(far_, kAgree + cmd(0xFD, 1)));  // and DO ECHO, to be refused
  idle_a_while();
  EXPECT_EQ(read_quiet(far_), kOurRequests + cmd(0xFC, 1));
  queue(
      "\r\xff"
      "a");
  idle_a_while();
  EXPECT_EQ(read_quiet(far_),
            "\r\xff\xff"
            "a");
  // DONT BINARY after the agreement: confirmed, and what we send is NVT.
  ASSERT_TRUE(write_all(far_, cmd(0xFE, 0) + std::string("\r\0", 2)));
  EXPECT_EQ(receive(2), std::string("\r\0", 2));  // what we receive is still binary
  queue("\r\n\r");
  idle_a_while();
  EXPECT_EQ(read_quiet(far_), cmd(0xFC, 0) + std::string("\r\0\n\r\0", 5));
  // WONT BINARY: confirmed, and a received CR NUL is one CR.
  ASSERT_TRUE(write_all(far_, cmd(0xFC, 0) + std::string("\r\0z", 3)));
  EXPECT_EQ(receive(2), "\rz");
  idle_a_while();
  EXPECT_EQ(read_quiet(far_), cmd(0xFE, 0));
}

TEST_F(LineTest, TelnetInputNeverOverflowsTheRing) {
  ASSERT_EQ(open_as("telnet:fd:"), 0);
  // 3000 data bytes of 0xFF are 6000 bytes on the wire, commands among them.
  std::string wire = kAgree;
  for (int i = 0; i < 3000; ++i) {
    wire += "\xff\xff";
    if (i % 500 == 0) wire += cmd(0xFB, 3) + "\xff\xf1";  // WILL SGA, NOP
  }
  ASSERT_TRUE(write_all(far_, wire.substr(0, 2000)));
  idle_a_while();
  std::string got;
  for (int byte = com_.com_get_byte(0); byte >= 0; byte = com_.com_get_byte(0)) {
    got.push_back(static_cast<char>(byte));
  }
  EXPECT_LE(got.size(), static_cast<size_t>(kRing));
  ASSERT_TRUE(write_all(far_, wire.substr(2000)));
  got += receive(3000 - got.size());
  EXPECT_EQ(got, std::string(3000, '\xff'));
  idle_a_while();
  std::string refusals;
  for (int i = 0; i < 6; ++i) refusals += cmd(0xFE, 3);
  EXPECT_EQ(read_quiet(far_), kOurRequests + refusals);
}

TEST_F(LineTest, TelnetFlushDropsDataButAnswersTheCommandsAmongIt) {
  ASSERT_EQ(open_as("telnet:fd:"), 0);
  ASSERT_TRUE(write_all(far_, kAgree + "stale" + cmd(0xFD, 24) + "more"));
  read_quiet(far_, 20);  // let it arrive
  EXPECT_EQ(com_.com_flush(0, kFlushReceive), 0);
  EXPECT_TRUE(com_.com_receive_empty(0));
  idle_a_while();
  EXPECT_EQ(read_quiet(far_), kOurRequests + cmd(0xFC, 24));
  ASSERT_TRUE(write_all(far_, "new"));
  EXPECT_EQ(receive(3), "new");
}

}  // namespace
}  // namespace morva
