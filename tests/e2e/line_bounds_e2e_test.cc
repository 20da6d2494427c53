// Lines that would hold the program for ever: one whose far side stops
// reading while we stream to it and never hangs up, and one whose input
// never runs dry. The built program on a real pty, socket or device: a
// stop signal ends the first within about a second, and the second ends
// by itself at once, with the reason in the transfer log.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>

#include "testing/harness.h"
#include "testing/process.h"

namespace morva {
namespace {

// A stopped program must be gone within this time of the signal (a second,
// and a margin for a loaded machine).
constexpr int64_t kStopEndMs = 1500;
constexpr size_t kFileSize = 4 << 20;

std::string parameter_line(char direction, const std::string& file) {
  return std::string(1, direction) + " " + file + " COM1 9600 none 1 31 0\n";
}

// The far end of a line that the test drives by hand: a pty master, or a
// socket of a pair.
struct FarEnd {
  virtual ~FarEnd() = default;
  virtual std::string line_name() const = 0;
  virtual std::map<int, int> handed() const = 0;
  virtual void write(const std::string& bytes) = 0;
  // Once the program has been started: false when it did not take its end.
  virtual bool program_started() = 0;
};

struct PtyEnd : FarEnd {
  std::string line_name() const override { return pty.slave_path(); }
  std::map<int, int> handed() const override { return {}; }
  void write(const std::string& bytes) override { pty.write(bytes); }
  bool program_started() override { return pty.wait_opened(5000); }
  Pty pty;
};

struct SocketEnd : FarEnd {
  SocketEnd() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fd), 0); }
  ~SocketEnd() override {
    for (int f : fd) {
      if (f >= 0) close(f);
    }
  }
  std::string line_name() const override { return "fd:3"; }
  std::map<int, int> handed() const override { return {{3, fd[1]}}; }
  void write(const std::string& bytes) override {
    EXPECT_EQ(::write(fd[0], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  bool program_started() override {
    close(fd[1]);
    fd[1] = -1;
    return true;
  }
  int fd[2] = {-1, -1};
};

class StalledLineTest : public ::testing::TestWithParam<bool> {};

// Our Gmodem sender streams into a line whose far side asked for the file
// and then stopped reading, without hanging up: the line fills and takes
// nothing more. SIGTERM ends the run within about a second.
TEST_P(StalledLineTest, StopSignalEndsASendIntoAFullLine) {
  const bool on_pty = GetParam();
  ScratchDir dir;
  std::unique_ptr<FarEnd> far;
  if (on_pty) {
    far = std::make_unique<PtyEnd>();
  } else {
    far = std::make_unique<SocketEnd>();
  }
  const std::string source = dir.file("source.bin");
  write_file(source, random_bytes(kFileSize, 11));
  const std::string param = dir.file("param.txt");
  write_file(param, parameter_line('s', source));
  ProcessOptions o;
  o.argv = {MORVA_XFER_PATH, param, "G"};
  o.env["MORVA_COM1"] = far->line_name();
  o.inherit = far->handed();
  Process sender(o);
  ASSERT_TRUE(far->program_started());
  // "G" for the header block and again for the data, then nothing is read.
  for (int i = 0; i < 5; ++i) {
    far->write("G");
    ASSERT_FALSE(sender.wait(200));
  }
  ASSERT_FALSE(sender.wait(1000));  // the line is full by now
  const int64_t signalled = now_ms();
  sender.kill(SIGTERM);
  ASSERT_TRUE(sender.wait(15000));
  const int64_t took = now_ms() - signalled;
  EXPECT_LE(took, kStopEndMs) << "ended " << took << " ms after the signal";
  EXPECT_EQ(sender.exit_status(), 0);
  EXPECT_EQ(read_file(param), parameter_line('s', source));
}

// The same send left alone: the far side stops reading and never hangs up,
// so a socket pair's buffer fills and the line takes nothing more. The run
// ends by itself within eleven seconds of the last byte the line took
// (the bound and the cancel and the close behind it all count), and the
// transfer log says why.
TEST(StalledLineEndTest, ASendIntoALineThatStopsTakingBytesEndsWithinElevenSeconds) {
  ScratchDir dir;
  SocketEnd far;
  const std::string source = dir.file("source.bin");
  write_file(source, random_bytes(kFileSize, 12));
  const std::string param = dir.file("param.txt");
  const std::string log = dir.file("transfer.log");
  write_file(param, parameter_line('s', source));
  ProcessOptions o;
  o.argv = {MORVA_XFER_PATH, param, "G"};
  o.env["MORVA_COM1"] = far.line_name();
  o.env["MORVA_LOG"] = log;
  o.inherit = far.handed();
  Process sender(o);
  ASSERT_TRUE(far.program_started());
  // "G" for the header block and again for the data, then nothing is read.
  for (int i = 0; i < 5; ++i) {
    far.write("G");
    ASSERT_FALSE(sender.wait(200));
  }
  // The stream filled the socket's buffers at once (a few hundred KiB at
  // memory speed): the line took its last byte before this.
  const int64_t streaming = now_ms();
  const bool ended = sender.wait(30000);
  const int64_t took = now_ms() - streaming;
  if (!ended) sender.kill(SIGKILL);
  ASSERT_TRUE(ended);
  EXPECT_LE(took, 11000 + 500) << "ended " << took << " ms after the stream began";
  EXPECT_GE(took, 9000) << "ended " << took << " ms after the stream began";
  EXPECT_EQ(sender.exit_status(), 0);
  EXPECT_NE(read_file(log).find("the line took nothing for ten seconds"), std::string::npos)
      << read_file(log);
}

INSTANTIATE_TEST_SUITE_P(Lines, StalledLineTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param_info) {
                           return std::string(param_info.param ? "pty" : "socket");
                         });

class EndlessInputTest : public ::testing::TestWithParam<char> {};

// A line whose input never runs dry (/dev/zero as fd:5): the run ends by
// itself at once, whichever way it was to go, and the transfer log tells
// why.
TEST_P(EndlessInputTest, ALineThatNeverRunsDryEndsTheRunWithItsReason) {
  const char direction = GetParam();
  ScratchDir dir;
  const std::string file = dir.file(direction == 's' ? "source.bin" : "target.bin");
  if (direction == 's') write_file(file, random_bytes(4096, 3));
  const std::string param = dir.file("param.txt");
  const std::string log = dir.file("transfer.log");
  write_file(param, parameter_line(direction, file));
  ProcessOptions o;
  o.argv = {MORVA_XFER_PATH, param, "Y"};
  o.env["MORVA_COM1"] = "fd:5";
  o.env["MORVA_LOG"] = log;
  const int zero = open("/dev/zero", O_RDWR | O_CLOEXEC);
  ASSERT_GE(zero, 0);
  o.inherit = {{5, zero}};
  const int64_t start = now_ms();
  Process run(o);
  close(zero);
  const bool ended = run.wait(10000);
  if (!ended) run.kill(SIGKILL);
  ASSERT_TRUE(ended);
  EXPECT_LE(now_ms() - start, 3000);
  EXPECT_EQ(run.exit_status(), 0);
  EXPECT_EQ(read_file(param), parameter_line(direction, file));
  EXPECT_NE(read_file(log).find("the line's input never ran dry"), std::string::npos)
      << read_file(log);
}

INSTANTIATE_TEST_SUITE_P(Directions, EndlessInputTest, ::testing::Values('s', 'r'),
                         [](const ::testing::TestParamInfo<char>& param_info) {
                           return std::string(param_info.param == 's' ? "send" : "receive");
                         });

}  // namespace
}  // namespace morva
