// Whether a descriptor is, or may be, a line: what the program asks of
// standard error before it writes a reason there.
#include "platform/line_descriptors.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/line_address.h"
#include "tests/unit/platform_pty.h"

namespace morva {
namespace {

class DescriptorMayBeLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty_.ok());
    ASSERT_GE(pty_.slave(), 0);
    other_ = open(pty_.slave_path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(other_, 0);
    shared_ = dup(pty_.slave());
    ASSERT_GE(shared_, 0);
    input_ = dup(STDIN_FILENO);
  }
  void TearDown() override {
    for (const int fd : {other_, shared_, input_}) {
      if (fd >= 0) close(fd);
    }
  }

  PtyPair pty_;
  int other_ = -1;   // the same device, opened again
  int shared_ = -1;  // the same open file as the slave
  int input_ = -1;   // the same open file as standard input
};

TEST_F(DescriptorMayBeLineTest, EachKindOfLineByWhatItsDescriptorsAre) {
  const std::string device = pty_.slave_path();
  const std::string slave = std::to_string(pty_.slave());
  struct Case {
    std::string line;
    int fd;
    bool may_be;
  };
  const Case cases[] = {
      {"fd:" + slave, pty_.slave(), true},
      {"fd:" + slave, shared_, true},
      {"telnet:fd:" + slave, shared_, true},
      {"fd:" + slave, other_, true},  // the same device
      {device, other_, true},
      {device, shared_, true},
      {"/nonexistent/morva/ttyS9", shared_, false},
      {"/dev/null", shared_, false},
      {"tcp:localhost:23", shared_, false},
      {"tcp:localhost:23", pty_.slave(), false},
      {"stdio", input_, input_ >= 0},
      {"telnet:stdio", STDIN_FILENO, true},
      {"stdio", other_, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line + " fd " + std::to_string(c.fd));
    LineAddress address;
    ASSERT_TRUE(parse_line_address(c.line, &address));
    EXPECT_EQ(descriptor_may_be_line(c.fd, address), c.may_be);
  }
}

}  // namespace
}  // namespace morva
