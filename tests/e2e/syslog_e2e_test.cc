// --syslog as built: a Zmodem batch sent with the options form leaves one
// line per file in the system log, with the fields of its MORVA_LOG line.
// The program writes to /dev/log; the test runs it in a mount namespace of
// its own (unshare, as root) whose /dev is a scratch folder holding the
// test's socket, and skips where that cannot be made.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "testing/harness.h"
#include "testing/process.h"
#include "testing/socket_pair.h"

namespace morva {
namespace {

constexpr int kRunLimitMs = 60000;

// True when this test may run a program in a mount namespace with a /dev
// of its own.
bool can_replace_dev_log() {
  if (geteuid() != 0) return false;
  ScratchDir dir;
  ProcessOptions o;
  o.argv = {"/usr/bin/unshare", "--mount", "/bin/sh", "-c", "mount --bind \"$0\" /dev", dir.path()};
  Process p(o);
  return p.wait(10000) && p.exit_status() == 0;
}

TEST(SyslogEndToEndTest, EachFileOfABatchHasItsLineInTheSystemLog) {
  if (!can_replace_dev_log()) GTEST_SKIP() << "no mount namespace to put a /dev/log in";
  ScratchDir dir;
  ASSERT_EQ(mkdir(dir.file("dev").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.file("in").c_str(), 0755), 0);
  const int daemon = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(daemon, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  snprintf(address.sun_path, sizeof address.sun_path, "%s", dir.file("dev/log").c_str());
  ASSERT_EQ(bind(daemon, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  write_file(dir.file("one.txt"), random_bytes(3000, 7));
  write_file(dir.file("two.txt"), random_bytes(5000, 8));
  SocketPair line;
  ProcessOptions r;
  r.argv = {MORVA_XFER_PATH, "--receive", "-l", "fd:3", "-d", dir.file("in")};
  r.inherit = {{3, line.fd[1]}};
  r.cwd = dir.path();
  Process receiver(r);
  ProcessOptions s;
  s.argv = {"/usr/bin/unshare",
            "--mount",
            "/bin/sh",
            "-c",
            "mount --bind \"$0\" /dev && exec \"$@\"",
            dir.file("dev"),
            MORVA_XFER_PATH,
            "--send",
            "--syslog",
            "-l",
            "fd:3",
            "one.txt",
            "two.txt"};
  s.env["MORVA_LOG"] = dir.file("s.log");
  s.inherit = {{3, line.fd[0]}};
  s.cwd = dir.path();
  Process sender(s);
  line.close_both();
  ASSERT_TRUE(sender.wait(kRunLimitMs));
  ASSERT_TRUE(receiver.wait(kRunLimitMs));
  EXPECT_EQ(sender.exit_status(), 0) << sender.captured_stderr();
  EXPECT_EQ(receiver.exit_status(), 0) << receiver.captured_stderr();
  std::vector<std::string> messages;
  char buffer[4096];
  pollfd p{daemon, POLLIN, 0};
  while (poll(&p, 1, 200) == 1) {
    const ssize_t got = recv(daemon, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    messages.emplace_back(buffer, static_cast<size_t>(got));
  }
  close(daemon);
  const std::vector<std::string> log = record_lines(read_file(dir.file("s.log")));
  ASSERT_EQ(log.size(), 2u);
  ASSERT_EQ(messages.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    // <14>: the facility user, severity info. The pid of the log line's is
    // the one of the system log's header.
    EXPECT_EQ(messages[i].substr(0, 4), "<14>") << messages[i];
    const size_t pid_at = log[i].find(" pid=");
    const size_t fields_at = log[i].find(' ', pid_at + 1);
    ASSERT_NE(fields_at, std::string::npos) << log[i];
    const std::string pid = log[i].substr(pid_at + 5, fields_at - pid_at - 5);
    const std::string tail = " morva-xfer[" + pid + "]: " + log[i].substr(fields_at + 1);
    ASSERT_GT(messages[i].size(), tail.size());
    EXPECT_EQ(messages[i].substr(messages[i].size() - tail.size()), tail) << messages[i];
  }
  EXPECT_NE(messages[0].find("file=\"one.txt\" outcome=completed"), std::string::npos);
  EXPECT_NE(messages[1].find("file=\"two.txt\" outcome=completed"), std::string::npos);
}

}  // namespace
}  // namespace morva
