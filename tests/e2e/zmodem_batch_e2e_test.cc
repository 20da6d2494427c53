// Zmodem batches as built: three files in one session over a socket pair,
// sz into our --receive with an upload folder, our --send into rz, and our
// two sides; every file arrives whole under its name, each side records
// one line per file, and both exit 0.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "testing/harness.h"
#include "testing/process.h"

namespace morva {
namespace {

constexpr int kRunLimitMs = 60000;

bool have(const char* path) {
  return access(path, X_OK) == 0;
}

struct BatchCase {
  const char* name;
  bool sender_ours;
  bool receiver_ours;
};

void PrintTo(const BatchCase& c, std::ostream* os) {
  *os << c.name;
}

class ZmodemBatchTest : public ::testing::TestWithParam<BatchCase> {};

TEST_P(ZmodemBatchTest, ThreeFilesArriveInOneSession) {
  const BatchCase& c = GetParam();
  if ((!c.sender_ours && !have("/usr/bin/sz")) || (!c.receiver_ours && !have("/usr/bin/rz"))) {
    GTEST_SKIP() << "lrzsz is not installed";
  }
  ScratchDir from;
  ScratchDir to;
  const std::vector<std::string> names = {"first.bin", "second file.txt", "third.dat"};
  const std::vector<std::string> contents = {random_bytes(70000, 1), random_bytes(1, 2),
                                             random_bytes(300000, 3)};
  for (size_t i = 0; i < names.size(); ++i) write_file(from.file(names[i]), contents[i]);
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);

  ProcessOptions receive;
  receive.cwd = to.path();
  if (c.receiver_ours) {
    receive.argv = {MORVA_XFER_PATH, "--receive", "-l", "fd:3", "-d", to.path()};
    receive.env["MORVA_LOG"] = from.file("r.log");
    receive.env["DSZLOG"] = from.file("r.dsz");
    receive.inherit = {{3, fds[1]}};
  } else {
    receive.argv = {"/usr/bin/rz", "-q"};
    receive.inherit = {{0, fds[1]}, {1, fds[1]}};
  }
  ProcessOptions send;
  send.cwd = from.path();
  if (c.sender_ours) {
    send.argv = {MORVA_XFER_PATH, "--send", "-l", "fd:3"};
    send.env["MORVA_LOG"] = from.file("s.log");
    send.env["DSZLOG"] = from.file("s.dsz");
    send.inherit = {{3, fds[0]}};
  } else {
    send.argv = {"/usr/bin/sz", "-q"};
    send.inherit = {{0, fds[0]}, {1, fds[0]}};
  }
  send.argv.insert(send.argv.end(), names.begin(), names.end());
  Process receiver(receive);
  Process sender(send);
  close(fds[0]);
  close(fds[1]);
  ASSERT_TRUE(sender.wait(kRunLimitMs)) << "the send did not end";
  ASSERT_TRUE(receiver.wait(kRunLimitMs)) << "the receive did not end";
  EXPECT_EQ(sender.exit_status(), 0) << sender.captured_stderr();
  EXPECT_EQ(receiver.exit_status(), 0) << receiver.captured_stderr();
  for (size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_TRUE(read_file(to.file(names[i])) == contents[i]);
  }
  // One record line per file on each side of ours.
  for (const char* side : {"s", "r"}) {
    if ((side[0] == 's' && !c.sender_ours) || (side[0] == 'r' && !c.receiver_ours)) continue;
    const std::string dsz = read_file(from.file(std::string(side) + ".dsz"));
    EXPECT_EQ(std::count(dsz.begin(), dsz.end(), '\n'), 3) << dsz;
    const std::string log = read_file(from.file(std::string(side) + ".log"));
    size_t completed = 0;
    for (size_t at = log.find("outcome=completed"); at != std::string::npos;
         at = log.find("outcome=completed", at + 1)) {
      ++completed;
    }
    EXPECT_EQ(completed, 3u) << log;
  }
}

INSTANTIATE_TEST_SUITE_P(Batches, ZmodemBatchTest,
                         ::testing::Values(BatchCase{"sz_to_ours", false, true},
                                           BatchCase{"ours_to_rz", true, false},
                                           BatchCase{"ours_to_ours", true, true}),
                         [](const ::testing::TestParamInfo<BatchCase>& param_info) {
                           return std::string(param_info.param.name);
                         });

}  // namespace
}  // namespace morva
