// How a download of the built program ends when the caller goes away or the
// file changes: a caller who hangs up in mid-file, on a pty and on telnet
// over TCP, is a lost carrier in the transfer log and in DSZLOG; a Gmodem
// receiver that cancels in mid-stream and leaves at once is a cancel by the
// caller; a file cut below the size its header block announced cancels the
// send, and the receiver keeps no short file as a whole one.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>

#include "testing/harness.h"
#include "testing/loopback.h"
#include "testing/null_modem.h"
#include "testing/process.h"

namespace morva {
namespace {

constexpr int kRunLimitMs = 90000;

// The caller's end of the line: the test plays the receiver on it.
class CallerEnd {
 public:
  virtual ~CallerEnd() = default;
  // The descriptor the caller reads and writes.
  virtual int fd() const = 0;
  // The hang-up.
  virtual void hang_up() = 0;

  void write(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd(), bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      ASSERT_GT(n, 0) << "the caller's write failed";
      done += static_cast<size_t>(n);
    }
  }
  // Reads until `count` bytes have come since the start, or `limit_ms`
  // passed, and writes `start` every `every_ms` meanwhile: the program
  // empties its input before it waits for a start character, and on telnet
  // its request for BINARY comes first. The count read.
  size_t read_until(size_t count, int limit_ms, const std::string& start = "",
                    int every_ms = 1000) {
    const int64_t end = now_ms() + limit_ms;
    int64_t next_start = now_ms();
    while (read_ < count && now_ms() < end) {
      if (!start.empty() && now_ms() >= next_start) {
        write(start);
        next_start = now_ms() + every_ms;
      }
      pollfd p{fd(), POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(fd(), buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      read_ += static_cast<size_t>(n);
    }
    return read_;
  }

 private:
  size_t read_ = 0;
};

class PtyCaller : public CallerEnd {
 public:
  int fd() const override { return pty_.master(); }
  void hang_up() override { pty_.close_master(); }
  const std::string& device() const { return pty_.slave_path(); }
  bool wait_opened() const { return pty_.wait_opened(5000); }

 private:
  Pty pty_;
};

class TcpCaller : public CallerEnd {
 public:
  TcpCaller() : listener_(1) {}
  ~TcpCaller() override { hang_up(); }
  int fd() const override { return fd_; }
  void hang_up() override {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  std::string line_name() const { return "telnet:" + listener_.line_name(); }
  bool accept_call() {
    pollfd p{listener_.fd(), POLLIN, 0};
    if (poll(&p, 1, 5000) != 1) return false;
    fd_ = accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
    return fd_ >= 0;
  }

 private:
  LoopbackSocket listener_;
  int fd_ = -1;
};

enum class LineKind { kPty, kTelnetTcp };

// One download to a caller on a line of `kind`: the program, its records
// and the caller's end.
struct Download {
  Download(LineKind kind, const char* letter, size_t size) {
    write_file(dir.file("out.bin"), random_bytes(size, 19));
    write_file(dir.file("param"), "s " + dir.file("out.bin") + " COM1 9600 none 0 31 0\n");
    ProcessOptions o;
    o.argv = {MORVA_XFER_PATH, dir.file("param"), letter};
    o.env["MORVA_LOG"] = dir.file("log");
    o.env["DSZLOG"] = dir.file("dsz");
    if (kind == LineKind::kPty) {
      auto pty = std::make_unique<PtyCaller>();
      o.env["MORVA_COM1"] = pty->device();
      program = std::make_unique<Process>(o);
      opened = pty->wait_opened();
      caller = std::move(pty);
    } else {
      auto tcp = std::make_unique<TcpCaller>();
      o.env["MORVA_COM1"] = tcp->line_name();
      program = std::make_unique<Process>(o);
      opened = tcp->accept_call();
      caller = std::move(tcp);
    }
  }
  std::string log() const { return read_file(dir.file("log")); }
  std::string dszlog() const { return read_file(dir.file("dsz")); }

  ScratchDir dir;
  std::unique_ptr<Process> program;
  std::unique_ptr<CallerEnd> caller;
  bool opened = false;
};

struct HangUpCase {
  const char* name;
  LineKind kind;
  const char* letter;
};

void PrintTo(const HangUpCase& c, std::ostream* os) {
  *os << c.name;
}

class HangUpTest : public ::testing::TestWithParam<HangUpCase> {};

// The caller starts the download, takes the header block and some data,
// then hangs up: Ymodem while the sender waits for the answer to block 1,
// Gmodem while it streams.
TEST_P(HangUpTest, ACallerWhoHangsUpInMidFileIsACarrierLoss) {
  const HangUpCase& c = GetParam();
  const bool gmodem = c.letter[0] == 'G';
  Download d(c.kind, c.letter, 256 * 1024);
  ASSERT_TRUE(d.opened);
  const std::string start = gmodem ? "G" : "C";
  ASSERT_GE(d.caller->read_until(133, 10000, start), 133u);
  d.caller->write(gmodem ? "G"
                         : "\x06"
                           "C");
  const size_t data = gmodem ? 5000 : 1029;  // Ymodem: block 1, then the wait for its answer
  ASSERT_GE(d.caller->read_until(133 + data, 10000), 133 + data);
  d.caller->hang_up();
  const int64_t hung_up_at = now_ms();
  ASSERT_TRUE(d.program->wait(kRunLimitMs));
  // At the hang-up, not after a wait for an answer that cannot come.
  EXPECT_LT(now_ms() - hung_up_at, 10000);
  EXPECT_EQ(d.program->captured_stderr(), "");
  const std::string dsz = d.dszlog();
  EXPECT_EQ(dsz.substr(0, 2), "L ") << dsz;
  EXPECT_NE(d.log().find(" direction=send "), std::string::npos) << d.log();
  EXPECT_NE(d.log().find(" outcome=carrier-lost reason=\"carrier lost\" "), std::string::npos)
      << d.log();
}

INSTANTIATE_TEST_SUITE_P(Lines, HangUpTest,
                         ::testing::Values(HangUpCase{"PtyYmodem", LineKind::kPty, "Y"},
                                           HangUpCase{"PtyGmodem", LineKind::kPty, "G"},
                                           HangUpCase{"TelnetYmodem", LineKind::kTelnetTcp, "Y"},
                                           HangUpCase{"TelnetGmodem", LineKind::kTelnetTcp, "G"}),
                         [](const ::testing::TestParamInfo<HangUpCase>& param) {
                           return std::string(param.param.name);
                         });

// A Gmodem receiver that finds a bad block sends 8 CAN and 10 BS and
// leaves; the pty is gone soon after.
TEST(GmodemCancelTest, AReceiverThatCancelsInMidStreamAndLeavesIsACancelByTheCaller) {
  Download d(LineKind::kPty, "G", 1024 * 1024);
  ASSERT_TRUE(d.opened);
  ASSERT_GE(d.caller->read_until(133, 10000, "G"), 133u);
  d.caller->write("G");
  const size_t before = d.caller->read_until(133 + 20000, 10000);
  ASSERT_GE(before, 133u + 20000u);
  d.caller->write(std::string(8, '\x18') + std::string(10, '\x08'));
  const int64_t cancelled_at = now_ms();
  // What the sender still had on its way is taken, then the line goes.
  d.caller->read_until(before + 1024 * 1024, 300);
  d.caller->hang_up();
  ASSERT_TRUE(d.program->wait(kRunLimitMs));
  EXPECT_LT(now_ms() - cancelled_at, 10000);
  EXPECT_EQ(d.program->captured_stderr(), "");
  EXPECT_EQ(d.dszlog().substr(0, 2), "E ") << d.dszlog();
  EXPECT_NE(d.log().find(" outcome=cancelled reason=\"Transfer aborted by caller.\" "),
            std::string::npos)
      << d.log();
}

struct CutCase {
  const char* name;
  bool to_rb;  // else to our own receiver
};

void PrintTo(const CutCase& c, std::ostream* os) {
  *os << c.name;
}

class FileCutTest : public ::testing::TestWithParam<CutCase> {};

// A Ymodem send of 30000 bytes at 9600 bit/s whose file is cut to 5000
// bytes two seconds in, while the first blocks go: the sender cancels when
// it finds the end of the file before the announced size, and no receiver
// takes the transfer for complete.
TEST_P(FileCutTest, AFileCutWhileItIsSentCancelsTheSend) {
  const CutCase& c = GetParam();
  if (c.to_rb && access("/usr/bin/rb", X_OK) != 0) GTEST_SKIP() << "rb is not installed";
  line::LineOptions options = NullModem::usual_options();
  options.speed_bps = 9600;
  NullModem cable(options);
  ScratchDir dir;
  ScratchDir peer_dir;
  const std::string file = dir.file("data.bin");
  write_file(file, random_bytes(30000, 23));
  std::unique_ptr<Process> receiver;
  const std::string receiver_param = dir.file("param-r");
  const std::string receiver_line = "r " + peer_dir.file("data.bin") + " COM1 9600 none 0 31 0\n";
  if (c.to_rb) {
    ProcessOptions o;
    o.argv = {"/usr/bin/rb", "-q"};
    o.stdin_path = o.stdout_path = cable.b().slave_path();
    o.cwd = peer_dir.path();
    o.preload.push_back(MORVA_KEEP_OUTPUT_PATH);
    receiver = std::make_unique<Process>(o);
  } else {
    write_file(receiver_param, receiver_line);
    ProcessOptions o;
    o.argv = {MORVA_XFER_PATH, receiver_param, "Y"};
    o.env["MORVA_COM1"] = cable.b().slave_path();
    receiver = std::make_unique<Process>(o);
  }
  ASSERT_TRUE(cable.b().wait_opened(5000));
  const std::string param = dir.file("param-s");
  const std::string line = "s " + file + " COM1 9600 none 0 31 0\n";
  write_file(param, line);
  ProcessOptions o;
  o.argv = {MORVA_XFER_PATH, param, "Y"};
  o.env["MORVA_COM1"] = cable.a().slave_path();
  o.env["MORVA_LOG"] = dir.file("log");
  o.env["DSZLOG"] = dir.file("dsz");
  Process sender(o);
  usleep(2000000);
  std::filesystem::resize_file(file, 5000);
  ASSERT_TRUE(sender.wait(kRunLimitMs));
  if (!c.to_rb && !receiver->wait(3000)) {
    // A receiver that missed the cancel waits for the next block; what
    // matters here is that it never completes: the line goes.
    cable.hang_up();
  }
  ASSERT_TRUE(receiver->wait(kRunLimitMs));
  EXPECT_EQ(sender.captured_stderr(), "");
  EXPECT_EQ(read_file(param), line);
  EXPECT_NE(read_file(dir.file("log"))
                .find(" outcome=cancelled reason=\"Transfer aborted because the file changed.\" "),
            std::string::npos)
      << read_file(dir.file("log"));
  EXPECT_EQ(read_file(dir.file("dsz")).substr(0, 2), "E ") << read_file(dir.file("dsz"));
  if (c.to_rb) {
    EXPECT_NE(receiver->exit_status(), 0);
    EXPECT_FALSE(file_exists(peer_dir.file("data.bin")));
  } else {
    // No result line: the receive did not complete.
    EXPECT_EQ(read_file(receiver_param), receiver_line);
  }
}

INSTANTIATE_TEST_SUITE_P(Receivers, FileCutTest,
                         ::testing::Values(CutCase{"rb", true}, CutCase{"ours", false}),
                         [](const ::testing::TestParamInfo<CutCase>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
}  // namespace morva
