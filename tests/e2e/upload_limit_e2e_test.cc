// The upload limit as built, against lrzsz's sz over a socket pair: a
// batch of a file over the limit and one at it into --receive --max-bytes
// stores the small one, skips the big one with its reason in both records,
// and exits 1; sb's batch (Ymodem, which cannot skip) is refused with the
// cancel at its big file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/harness.h"
#include "testing/process.h"
#include "testing/socket_pair.h"

namespace morva {
namespace {

constexpr int kRunLimitMs = 60000;

TEST(UploadLimitE2eTest, SzsFileOverTheLimitIsSkippedAndRecordedTheSmallOneStored) {
  if (!is_program("/usr/bin/sz")) GTEST_SKIP() << "sz is not installed";
  ScratchDir from;
  ScratchDir to;
  ScratchDir records;
  const std::string big = random_bytes(10001, 11);
  const std::string small = random_bytes(10000, 12);
  write_file(from.file("big.bin"), big);
  write_file(from.file("small.bin"), small);
  SocketPair pair;
  ProcessOptions receive;
  receive.cwd = to.path();
  receive.argv = {MORVA_XFER_PATH, "--receive", "--max-bytes", "10000",
                  "--dir",         to.path(),   "-l",          "fd:3"};
  receive.env["MORVA_LOG"] = records.file("r.log");
  receive.env["DSZLOG"] = records.file("r.dsz");
  receive.inherit = {{3, pair.fd[1]}};
  ProcessOptions send;
  send.cwd = from.path();
  send.argv = {"/usr/bin/sz", "-q", "big.bin", "small.bin"};
  send.inherit = {{0, pair.fd[0]}, {1, pair.fd[0]}};
  Process receiver(receive);
  Process sender(send);
  pair.close_both();
  ASSERT_TRUE(sender.wait(kRunLimitMs)) << "sz did not end";
  ASSERT_TRUE(receiver.wait(kRunLimitMs)) << "the receive did not end";
  EXPECT_EQ(receiver.exit_status(), 1) << receiver.captured_stderr();
  EXPECT_TRUE(read_file(to.file("small.bin")) == small);
  EXPECT_FALSE(file_exists(to.file("big.bin")));
  const std::string log = read_file(records.file("r.log"));
  EXPECT_NE(log.find("file=\"big.bin\" outcome=skipped reason=\"it is bigger than the upload "
                     "limit of 10000 bytes\""),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("/small.bin\" outcome=completed"), std::string::npos) << log;
  const std::string dsz = read_file(records.file("r.dsz"));
  EXPECT_EQ(dsz.substr(0, 2), "E ") << dsz;
  EXPECT_NE(dsz.find("\nZ  10000 "), std::string::npos) << dsz;
}

// Ymodem cannot skip: sb's file over the limit is refused with the cancel
// at once, which ends its batch; the record says why, nothing is stored,
// and both sides end at once.
TEST(UploadLimitE2eTest, SbsFileOverTheLimitIsRefusedWithTheCancel) {
  if (!is_program("/usr/bin/sb")) GTEST_SKIP() << "sb is not installed";
  ScratchDir from;
  ScratchDir to;
  ScratchDir records;
  write_file(from.file("big.bin"), random_bytes(10001, 13));
  write_file(from.file("small.bin"), random_bytes(100, 14));
  SocketPair pair;
  ProcessOptions receive;
  receive.cwd = to.path();
  receive.argv = {MORVA_XFER_PATH, "--receive", "-p",      "ymodem", "--max-bytes",
                  "10000",         "--dir",     to.path(), "-l",     "fd:3"};
  receive.env["MORVA_LOG"] = records.file("r.log");
  receive.inherit = {{3, pair.fd[1]}};
  ProcessOptions send;
  send.cwd = from.path();
  send.argv = {"/usr/bin/sb", "-q", "big.bin", "small.bin"};
  send.inherit = {{0, pair.fd[0]}, {1, pair.fd[0]}};
  const int64_t start = now_ms();
  Process receiver(receive);
  Process sender(send);
  pair.close_both();
  ASSERT_TRUE(sender.wait(kRunLimitMs)) << "sb did not end";
  ASSERT_TRUE(receiver.wait(kRunLimitMs)) << "the receive did not end";
  EXPECT_LT(now_ms() - start, 15000);
  EXPECT_NE(sender.exit_status(), 0);
  EXPECT_EQ(receiver.exit_status(), 1) << receiver.captured_stderr();
  EXPECT_FALSE(file_exists(to.file("big.bin")));
  EXPECT_FALSE(file_exists(to.file("small.bin")));
  const std::string log = read_file(records.file("r.log"));
  EXPECT_NE(log.find("file=\"big.bin\" outcome=skipped reason=\"it is bigger than the upload "
                     "limit of 10000 bytes\""),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("small.bin"), std::string::npos) << log;
}

}  // namespace
}  // namespace morva
