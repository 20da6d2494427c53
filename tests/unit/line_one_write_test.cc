// What is queued as one piece (a 1K block, an answer) reaches the line in
// one write, on a raw line and through the telnet framing, whose escaping
// makes the piece longer than the ring bytes it carries. The far end is a
// sequenced-packet socket, which keeps every write a message of its own:
// one receive is one write of the port.
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/serial_port.h"
#include "platform/telnet.h"
#include "testing/process.h"

namespace morva {
namespace {

constexpr int kRing = 1040;

std::string cmd(uint8_t verb, uint8_t option) {
  return std::string{static_cast<char>(kTelnetIac), static_cast<char>(verb),
                     static_cast<char>(option)};
}

// DO BINARY, WILL BINARY: the far end agrees to binary both ways.
const std::string kAgree = cmd(0xFD, 0) + cmd(0xFB, 0);

// The writes that came on `fd` until none came for 50 ms, one a message.
std::vector<std::string> writes_on(int fd) {
  std::vector<std::string> got;
  std::string buffer(1 << 16, '\0');
  for (;;) {
    pollfd pfd{fd, POLLIN, 0};
    if (poll(&pfd, 1, 50) <= 0 || (pfd.revents & POLLIN) == 0) break;
    const ssize_t n = recv(fd, &buffer[0], buffer.size(), MSG_DONTWAIT);
    if (n <= 0) break;
    got.push_back(buffer.substr(0, static_cast<size_t>(n)));
  }
  return got;
}

// A block of `size` bytes, every fourth one an IAC that the telnet
// framing doubles.
std::string block(size_t size, uint32_t seed) {
  std::string bytes = random_bytes(size, seed);
  for (size_t i = 0; i < bytes.size(); i += 4) bytes[i] = static_cast<char>(kTelnetIac);
  return bytes;
}

std::string doubled_iacs(const std::string& bytes) {
  std::string out;
  for (char byte : bytes) {
    out.push_back(byte);
    if (static_cast<uint8_t>(byte) == kTelnetIac) out.push_back(byte);
  }
  return out;
}

struct OneWriteCase {
  const char* name;
  bool telnet;
  size_t before;  // bytes sent before the piece, so that it wraps the ring
  size_t size;    // the piece
};

void PrintTo(const OneWriteCase& c, std::ostream* os) {
  *os << c.name;
}

class OneWriteTest : public ::testing::TestWithParam<OneWriteCase> {
 protected:
  void SetUp() override {
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds_), 0);
    const std::string prefix = GetParam().telnet ? "telnet:fd:" : "fd:";
    setenv("MORVA_COM1", (prefix + std::to_string(fds_[0])).c_str(), 1);
    ASSERT_EQ(com_.com_open(0, kReceiveEightBits, kTransmitEightBits, rx_, kRing, tx_, kRing), 0);
    fds_[0] = -1;  // the port owns it now
  }
  void TearDown() override {
    com_.com_close(0);
    for (int fd : fds_) {
      if (fd >= 0) close(fd);
    }
    unsetenv("MORVA_COM1");
  }
  // Queues `bytes` as the link does and hands them to the line.
  void send(const std::string& bytes) {
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    ASSERT_EQ(com_.com_put_bytes(0, data, static_cast<int>(bytes.size())),
              static_cast<int>(bytes.size()));
    com_.com_push(0);
  }
  std::string on_the_line(const std::string& bytes) const {
    return GetParam().telnet ? doubled_iacs(bytes) : bytes;
  }

  int fds_[2] = {-1, -1};
  uint8_t rx_[kRing]{};
  uint8_t tx_[kRing]{};
  PosixComServices com_;
};

TEST_P(OneWriteTest, APieceQueuedAtOnceLeavesInOneWrite) {
  const OneWriteCase& c = GetParam();
  const int far = fds_[1];
  if (c.telnet) {  // our requests, and the far end's agreement
    ASSERT_EQ(::send(far, kAgree.data(), kAgree.size(), 0), static_cast<ssize_t>(kAgree.size()));
    for (int i = 0; i < 10; ++i) com_.com_idle(0, 1000);
    ASSERT_FALSE(writes_on(far).empty());
  }
  if (c.before > 0) {
    const std::string first = block(c.before, 5);
    send(first);
    EXPECT_EQ(writes_on(far), std::vector<std::string>{on_the_line(first)});
  }
  const std::string piece = block(c.size, 9);
  send(piece);
  EXPECT_EQ(writes_on(far), std::vector<std::string>{on_the_line(piece)});
}

INSTANTIATE_TEST_SUITE_P(
    Lines, OneWriteTest,
    ::testing::Values(OneWriteCase{"raw_block", false, 0, 1029},
                      OneWriteCase{"raw_block_across_the_ring_end", false, 600, 1029},
                      OneWriteCase{"telnet_block", true, 0, 1029},
                      OneWriteCase{"telnet_block_across_the_ring_end", true, 600, 1029},
                      OneWriteCase{"telnet_whole_ring", true, 0, kRing},
                      OneWriteCase{"telnet_answer", true, 0, 1}),
    [](const ::testing::TestParamInfo<OneWriteCase>& param_info) {
      return std::string(param_info.param.name);
    });

}  // namespace
}  // namespace morva
