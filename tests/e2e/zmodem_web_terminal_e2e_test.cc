// Zmodem with the library of web terminals (zmodem.js, from npm, in the
// cache folder scripts/setup fills) on a socket pair, as a board's caller
// in a browser has it: a batch download in which the caller skips one file
// in mid-transfer and takes the next, and an upload that a hang-up cut,
// tried again.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "testing/harness.h"
#include "testing/process.h"

namespace morva {
namespace {

constexpr int kRunLimitMs = 60000;

const std::string kPeers = std::string(MORVA_SOURCE_DIR) + "/tests/e2e/peers/";

// Our --send of a batch into zmodem.js, whose user skips the first file
// once its first data came: the frame that was on its way is ended before
// the next ZFILE, so the library reads on, takes the second file whole,
// and the session ends; our records say the first was skipped.
TEST(ZmodemWebTerminalTest, AFileSkippedInMidTransferIsPassedOverAndTheNextOneArrives) {
  if (zmodem_js_folder().empty())
    GTEST_SKIP() << "node or zmodem.js is not installed (scripts/setup)";
  ScratchDir from;
  ScratchDir to;
  const std::string big = random_bytes(4 << 20, 41);
  const std::string next = random_bytes(100000, 42);
  write_file(from.file("big.bin"), big);
  write_file(from.file("next.bin"), next);
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  ProcessOptions send;
  send.cwd = from.path();
  send.argv = {MORVA_XFER_PATH, "--send", "-l", "fd:3", "big.bin", "next.bin"};
  send.env["MORVA_LOG"] = from.file("s.log");
  send.inherit = {{3, fds[0]}};
  ProcessOptions js;
  js.argv = {"/usr/bin/node", kPeers + "zmodem_js_receive.js", to.path(), "big.bin"};
  js.env["NODE_PATH"] = npm_modules();
  js.inherit = {{0, fds[1]}};
  Process receiver(js);
  Process sender(send);
  close(fds[0]);
  close(fds[1]);
  ASSERT_TRUE(sender.wait(kRunLimitMs)) << "the send did not end";
  ASSERT_TRUE(receiver.wait(kRunLimitMs)) << "zmodem.js did not end";
  EXPECT_EQ(receiver.exit_status(), 0) << receiver.captured_stderr();
  EXPECT_TRUE(read_file(to.file("next.bin")) == next);
  EXPECT_NE(access(to.file("big.bin").c_str(), F_OK), 0) << "the skipped file was stored";
  const std::string log = read_file(from.file("s.log"));
  EXPECT_NE(log.find("next.bin"), std::string::npos) << log;
  EXPECT_NE(log.find("outcome=completed"), std::string::npos) << log;
  EXPECT_NE(log.find("skipped"), std::string::npos) << log;
  // One file of two did not go.
  EXPECT_EQ(sender.exit_status(), 1) << sender.captured_stderr();
}

// An upload from zmodem.js into our --receive that a hang-up cut leaves a
// part; the library does not implement ZCRC, so the next upload of the
// same file is not asked to check it: it comes from 0, completes, and the
// part is gone.
TEST(ZmodemWebTerminalTest, TheUploadAfterAHangUpCompletes) {
  if (zmodem_js_folder().empty())
    GTEST_SKIP() << "node or zmodem.js is not installed (scripts/setup)";
  ScratchDir from;
  ScratchDir to;
  const std::string data = random_bytes(8 << 20, 43);
  const std::string source = from.file("data.bin");
  write_file(source, data);
  constexpr time_t kTime = 1600000000;
  const struct timeval times[2] = {{kTime, 0}, {kTime, 0}};
  ASSERT_EQ(utimes(source.c_str(), times), 0);
  auto start = [&](const char* tag, std::unique_ptr<Process>* receiver,
                   std::unique_ptr<Process>* sender) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    ProcessOptions receive;
    receive.cwd = to.path();
    receive.argv = {MORVA_XFER_PATH, "--receive", "-q", "-l", "fd:3", "-d", to.path()};
    receive.env["MORVA_LOG"] = from.file(std::string(tag) + ".log");
    receive.inherit = {{3, fds[1]}};
    ProcessOptions js;
    js.argv = {"/usr/bin/node", kPeers + "zmodem_js_peer.js", "send", source};
    js.env["MORVA_ZMODEM_JS"] = zmodem_js_folder();
    js.inherit = {{3, fds[0]}};
    *receiver = std::make_unique<Process>(receive);
    *sender = std::make_unique<Process>(js);
    close(fds[0]);
    close(fds[1]);
  };
  std::string part;
  {
    std::unique_ptr<Process> receiver, sender;
    start("first", &receiver, &sender);
    ASSERT_TRUE(wait_until(
        [&] { return size_of_file_beside(receiver->pid(), to.path()) >= 256 * 1024; }, 20000, 2));
    sender->kill(SIGKILL);  // the caller's browser tab is closed
    ASSERT_TRUE(sender->wait(5000));
    ASSERT_TRUE(receiver->wait(15000)) << "the receive went on after the hang-up";
    EXPECT_NE(receiver->exit_status(), 0);
    for (const auto& entry : std::filesystem::directory_iterator(to.path())) {
      part = entry.path().string();
    }
    ASSERT_NE(part.find("/.morva-part-"), std::string::npos) << "no part was kept: " << part;
    const std::string kept = read_file(part);
    ASSERT_LT(kept.size(), data.size()) << "the first upload was not cut";
    EXPECT_TRUE(kept == data.substr(0, kept.size()));
  }
  {
    std::unique_ptr<Process> receiver, sender;
    start("second", &receiver, &sender);
    ASSERT_TRUE(sender->wait(kRunLimitMs));
    ASSERT_TRUE(receiver->wait(kRunLimitMs));
    EXPECT_EQ(sender->exit_status(), 0) << sender->captured_stderr();
    EXPECT_EQ(receiver->exit_status(), 0) << read_file(from.file("second.log"));
  }
  EXPECT_TRUE(read_file(to.file("data.bin")) == data);
  EXPECT_NE(access(part.c_str(), F_OK), 0) << "the part was left";
}

}  // namespace
}  // namespace morva
