// The system log's socket client: what reaches a socket of the system log's
// kinds, bound in a scratch folder in place of /dev/log, and that a missing
// or full log neither waits nor fails the run.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <regex>
#include <string>

#include "platform/records.h"
#include "testing/harness.h"
#include "testing/process.h"

namespace morva {
namespace {

// A socket of `type` bound at `path`, as a system log daemon binds
// /dev/log; closed with the object.
class LogSocket {
 public:
  LogSocket(const std::string& path, int type) {
    fd_ = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    bound_ =
        fd_ >= 0 && bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    if (bound_ && type == SOCK_STREAM) bound_ = listen(fd_, 4) == 0;
  }
  ~LogSocket() {
    if (fd_ >= 0) close(fd_);
  }
  LogSocket(const LogSocket&) = delete;
  LogSocket& operator=(const LogSocket&) = delete;
  bool bound() const { return bound_; }
  int fd() const { return fd_; }

  // The next datagram, or "" when none comes within a second.
  std::string next_datagram() const {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 1000) != 1) return "";
    char buffer[4096];
    const ssize_t got = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
    return got > 0 ? std::string(buffer, static_cast<size_t>(got)) : "";
  }

 private:
  int fd_ = -1;
  bool bound_ = false;
};

std::string header_pattern(int priority) {
  return "<" + std::to_string(priority) +
         ">(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 1-3][0-9] "
         "[0-2][0-9]:[0-5][0-9]:[0-6][0-9] morva-xfer\\[" +
         std::to_string(getpid()) + "\\]: ";
}

TEST(SystemLogTest, ALineIsOneDatagramOfTheFacilityUserAsSyslogSendsIt) {
  ScratchDir dir;
  LogSocket daemon(dir.file("log"), SOCK_DGRAM);
  ASSERT_TRUE(daemon.bound());
  SyslogSocket log("morva-xfer", dir.file("log"));
  struct Case {
    std::string text;
    bool failure;
    int priority;  // user (1) times 8 plus info (6) or warning (4)
  };
  const Case cases[] = {
      {"direction=send protocol=Zmodem file=\"a b\" outcome=completed", false, 14},
      {"direction=receive outcome=cancelled reason=\"Transfer aborted by caller.\"", true, 12},
  };
  for (const Case& c : cases) {
    log.log_line(c.text, c.failure);
    const std::string got = daemon.next_datagram();
    EXPECT_TRUE(std::regex_match(got, std::regex(header_pattern(c.priority) + ".*"))) << got;
    ASSERT_GE(got.size(), c.text.size());
    EXPECT_EQ(got.substr(got.size() - c.text.size()), c.text) << got;
  }
}

TEST(SystemLogTest, TheMessageHeaderSaysMonthDayAndTimeAsSyslogDoes) {
  struct Case {
    LocalTime time;
    const char* message;
  };
  const Case cases[] = {
      {{2027, 1, 3, 8, 40, 7, 0}, "<14>Jan  3 08:40:07 morva-xfer[42]: x=1"},
      {{2026, 12, 24, 23, 5, 59, 3600}, "<14>Dec 24 23:05:59 morva-xfer[42]: x=1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(syslog_message(14, c.time, "morva-xfer", 42, "x=1"), c.message);
  }
}

// A stream socket (some daemons bind /dev/log so) takes the message ended by
// a NUL, as syslog(3) sends it there.
TEST(SystemLogTest, AStreamLogTakesTheMessageEndedByANul) {
  ScratchDir dir;
  LogSocket daemon(dir.file("log"), SOCK_STREAM);
  ASSERT_TRUE(daemon.bound());
  SyslogSocket("morva-xfer", dir.file("log")).log_line("outcome=completed", false);
  const int connection = accept(daemon.fd(), nullptr, nullptr);
  ASSERT_GE(connection, 0);
  std::string got;
  char buffer[512];
  ssize_t n;
  while ((n = read(connection, buffer, sizeof buffer)) > 0)
    got.append(buffer, static_cast<size_t>(n));
  close(connection);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back(), '\0');
  got.pop_back();
  EXPECT_TRUE(std::regex_match(got, std::regex(header_pattern(14) + "outcome=completed"))) << got;
}

// No daemon, or one that does not read: the line is lost at once, the
// program goes on.
TEST(SystemLogTest, AMissingOrFullLogNeverWaits) {
  ScratchDir dir;
  const int64_t start = now_ms();
  SyslogSocket("morva-xfer", dir.file("nobody")).log_line("outcome=completed", false);
  LogSocket daemon(dir.file("log"), SOCK_DGRAM);
  ASSERT_TRUE(daemon.bound());
  const int small = 4096;
  setsockopt(daemon.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  SyslogSocket log("morva-xfer", dir.file("log"));
  for (int i = 0; i < 2000; ++i) log.log_line(std::string(400, 'x'), false);
  EXPECT_LT(now_ms() - start, 2000);
  EXPECT_FALSE(daemon.next_datagram().empty());
}

}  // namespace
}  // namespace morva
