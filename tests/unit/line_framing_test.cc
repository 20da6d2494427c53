// The framing of a line, as the one factory picks it by the line's name:
// raw puts the ring bytes on the line as they are, telnet asks for BINARY
// first and doubles IAC in the data.
#include "platform/line_framing.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "platform/line_address.h"
#include "platform/line_control.h"
#include "platform/line_descriptors.h"
#include "platform/line_io.h"

namespace morva {
namespace {

// What the far end of `fd` can read within a tenth of a second.
std::string read_far(int fd) {
  std::string got;
  char buffer[256];
  pollfd p{fd, POLLIN, 0};
  while (poll(&p, 1, 100) == 1) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, static_cast<size_t>(n));
  }
  return got;
}

TEST(LineFramingTest, TheLinesNamePicksItsFraming) {
  struct Case {
    const char* prefix;
    std::string on_the_line;
  };
  // IAC WILL BINARY, IAC DO BINARY, then the data with its IAC doubled.
  const Case cases[] = {
      {"fd:", std::string("a\xFF", 2)},
      {"telnet:fd:", std::string("\xFF\xFB\x00\xFF\xFD\x00"
                                 "a\xFF\xFF",
                                 9)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix);
    int fds[2] = {-1, -1};
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    LineAddress address;
    ASSERT_TRUE(parse_line_address(c.prefix + std::to_string(fds[0]), &address));
    LineDescriptors descriptors;
    ASSERT_TRUE(open_line_descriptors(address, &descriptors));
    {
      LineIo io(descriptors);
      LineControl control(io);
      const std::unique_ptr<LineFraming> framing = make_framing(address.framing, io, control);
      ASSERT_NE(framing, nullptr);
      uint8_t memory[64];
      ByteRing tx;
      tx.attach(memory, static_cast<int>(sizeof memory));
      tx.push('a');
      tx.push(0xFF);
      framing->write(tx);
      EXPECT_TRUE(tx.empty());
      EXPECT_EQ(read_far(fds[1]), c.on_the_line);
    }
    close(fds[1]);
  }
}

}  // namespace
}  // namespace morva
