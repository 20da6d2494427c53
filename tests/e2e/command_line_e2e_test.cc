// The command line as a board calls it, run as built: our --send against
// our --receive over a socket pair inherited as fd:3, in every protocol;
// the exit statuses and the records (MORVA_LOG and DSZLOG) a board reads.
#include <gtest/gtest.h>
#include <sys/socket.h>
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

// Our program with `args` after its name, its records in `dir`, the line
// (when `line_fd` is not -1) inherited as fd:3, its standard error on
// `stderr_path` when given.
std::unique_ptr<Process> ours(const ScratchDir& dir, const std::string& tag,
                              const std::vector<std::string>& args, int line_fd,
                              const std::string& stderr_path = "") {
  ProcessOptions o;
  o.stderr_path = stderr_path;
  o.argv = {MORVA_XFER_PATH};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.env["MORVA_LOG"] = dir.file(tag + ".log");
  o.env["DSZLOG"] = dir.file(tag + ".dsz");
  // The command line's --line counts, not the environment's.
  o.env["MORVA_COM1"] = "/nonexistent/com1";
  o.cwd = dir.path();
  if (line_fd >= 0) o.inherit = {{3, line_fd}};
  return std::make_unique<Process>(o);
}

struct ProtocolCase {
  const char* protocol;
  const char* letter;  // the parameter file's letter, for expected_received
  char sent_code;      // the DSZLOG letter of the send
  char received_code;  // ... and of the receive
};

void PrintTo(const ProtocolCase& c, std::ostream* os) {
  *os << c.protocol;
}

class CommandLinePairTest : public ::testing::TestWithParam<ProtocolCase> {};

// One file each way: our send's FILE arrives in our receive's FILE, both
// exit 0, and each leaves one log line and one DSZLOG line for the file.
TEST_P(CommandLinePairTest, AFileArrivesAndEachSideRecordsIt) {
  const ProtocolCase& c = GetParam();
  ScratchDir dir;
  SocketPair line;
  const std::string data = random_bytes(5000, 18);
  write_file(dir.file("source.bin"), data);
  std::unique_ptr<Process> receiver =
      ours(dir, "r", {"--receive", "-p", c.protocol, "--line", "fd:3", "target.bin"}, line.fd[1]);
  std::unique_ptr<Process> sender = ours(
      dir, "s", {"--send", "--protocol=" + std::string(c.protocol), "-l", "fd:3", "source.bin"},
      line.fd[0]);
  line.close_both();
  ASSERT_TRUE(sender->wait(kRunLimitMs));
  ASSERT_TRUE(receiver->wait(kRunLimitMs));
  EXPECT_EQ(sender->exit_status(), 0) << sender->captured_stderr();
  EXPECT_EQ(receiver->exit_status(), 0) << receiver->captured_stderr();
  const std::string expected =
      std::string(c.protocol) == "zmodem" ? data : expected_received(data, c.letter);
  EXPECT_TRUE(read_file(dir.file("target.bin")) == expected);
  EXPECT_FALSE(file_exists(dir.file("param.txt")));
  for (const char* side : {"s", "r"}) {
    const std::vector<std::string> log =
        record_lines(read_file(dir.file(std::string(side) + ".log")));
    const std::vector<std::string> dsz =
        record_lines(read_file(dir.file(std::string(side) + ".dsz")));
    ASSERT_EQ(log.size(), 1u) << side;
    ASSERT_EQ(dsz.size(), 1u) << side;
    EXPECT_TRUE(has(log[0], "outcome=completed")) << log[0];
    EXPECT_TRUE(has(log[0], "line=\"fd:3\"")) << log[0];
    const char code = side[0] == 's' ? c.sent_code : c.received_code;
    EXPECT_EQ(dsz[0][0], code) << dsz[0];
    EXPECT_TRUE(has(dsz[0], side[0] == 's' ? "source.bin -1\r" : "target.bin -1\r")) << dsz[0];
  }
}

INSTANTIATE_TEST_SUITE_P(Protocols, CommandLinePairTest,
                         ::testing::Values(ProtocolCase{"xmodem", nullptr, 'S', 'R'},
                                           ProtocolCase{"xmodem-crc", "C", 'S', 'R'},
                                           ProtocolCase{"xmodem-1k", "C", 'S', 'R'},
                                           ProtocolCase{"ymodem", "Y", 'S', 'R'},
                                           ProtocolCase{"ymodem-g", "G", 'S', 'R'},
                                           ProtocolCase{"gmodem", "G", 'S', 'R'},
                                           ProtocolCase{"zmodem", nullptr, 'z', 'Z'}),
                         [](const ::testing::TestParamInfo<ProtocolCase>& p) {
                           std::string name = p.param.protocol;
                           for (char& ch : name) {
                             if (ch == '-') ch = '_';
                           }
                           return name;
                         });

// A send whose only file cannot be opened sends nothing, exits 1, and its
// records say why, with the E of DSZLOG.
TEST(CommandLineStatusTest, AFileThatCannotBeOpenedEndsWithStatusOne) {
  ScratchDir dir;
  SocketPair line;
  std::unique_ptr<Process> sender =
      ours(dir, "s", {"--send", "-l", "fd:3", "missing.bin"}, line.fd[0]);
  close(line.fd[0]);
  line.fd[0] = -1;
  ASSERT_TRUE(sender->wait(kRunLimitMs));
  EXPECT_EQ(sender->exit_status(), 1);
  const std::string log = read_file(dir.file("s.log"));
  EXPECT_TRUE(has(log, "file=\"missing.bin\" outcome=no-transfer")) << log;
  EXPECT_TRUE(has(log, "No such file or directory")) << log;
  const std::string dsz = read_file(dir.file("s.dsz"));
  EXPECT_EQ(dsz.substr(0, 2), "E ") << dsz;
  EXPECT_TRUE(has(sender->captured_stderr(), "missing.bin")) << sender->captured_stderr();
  // Nothing went on the line.
  char byte = 0;
  EXPECT_EQ(recv(line.fd[1], &byte, 1, MSG_DONTWAIT), 0);
}

// A speed the line does not take goes through the parameter file's check:
// the run ends before the transfer, with status 1 and the reason.
TEST(CommandLineStatusTest, ASpeedTheLineRefusesEndsWithStatusOne) {
  ScratchDir dir;
  SocketPair line;
  write_file(dir.file("source.bin"), "x");
  std::unique_ptr<Process> sender =
      ours(dir, "s", {"--send", "-l", "fd:3", "-s", "1234", "source.bin"}, line.fd[0]);
  close(line.fd[0]);
  line.fd[0] = -1;
  ASSERT_TRUE(sender->wait(kRunLimitMs));
  EXPECT_EQ(sender->exit_status(), 1);
  EXPECT_TRUE(has(sender->captured_stderr(), "speed 1234 is not accepted"))
      << sender->captured_stderr();
  EXPECT_TRUE(has(read_file(dir.file("s.log")), "outcome=no-transfer"));
}

// Standard error that is the line (stdio, all three on the caller's
// socket) hears nothing, -v or not: the caller would read it.
TEST(CommandLineStatusTest, NothingGoesToAStandardErrorThatIsTheLine) {
  ScratchDir dir;
  SocketPair line;
  ProcessOptions o;
  o.argv = {MORVA_XFER_PATH, "--send", "-v", "--line", "stdio", "missing.bin"};
  o.cwd = dir.path();
  o.env["DSZLOG"] = dir.file("s.dsz");
  o.inherit = {{0, line.fd[0]}, {1, line.fd[0]}, {2, line.fd[0]}};
  Process sender(o);
  close(line.fd[0]);
  line.fd[0] = -1;
  ASSERT_TRUE(sender.wait(kRunLimitMs));
  EXPECT_EQ(sender.exit_status(), 1);
  EXPECT_EQ(read_file(dir.file("s.dsz")).substr(0, 2), "E ");
  char byte = 0;
  EXPECT_EQ(recv(line.fd[1], &byte, 1, MSG_DONTWAIT), 0) << "the caller heard " << byte;
}

// What a board's operator sees on standard error: a terminal gets a line
// that says what the run waits for and the progress line, with -v a line
// per file too; -q leaves it empty.
struct ErrorCase {
  const char* name;
  std::vector<std::string> options;
  bool terminal;  // standard error is a pty, else a file
  std::vector<std::string> shown;
  std::vector<std::string> not_shown;
};

void PrintTo(const ErrorCase& c, std::ostream* os) {
  *os << c.name;
}

class CommandLineErrorTest : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(CommandLineErrorTest, StandardErrorShowsWhatTheOptionsSay) {
  const ErrorCase& c = GetParam();
  ScratchDir dir;
  SocketPair line;
  Pty terminal;
  write_file(dir.file("source.bin"), random_bytes(3000, 5));
  std::unique_ptr<Process> receiver =
      ours(dir, "r", {"--receive", "-l", "fd:3", "target.bin"}, line.fd[1]);
  std::vector<std::string> args = {"--send", "-l", "fd:3", "source.bin"};
  args.insert(args.end(), c.options.begin(), c.options.end());
  std::unique_ptr<Process> sender =
      ours(dir, "s", args, line.fd[0], c.terminal ? terminal.slave_path() : "");
  line.close_both();
  ASSERT_TRUE(sender->wait(kRunLimitMs));
  ASSERT_TRUE(receiver->wait(kRunLimitMs));
  EXPECT_EQ(sender->exit_status(), 0);
  const std::string shown = c.terminal ? terminal.read(100, 500) : sender->captured_stderr();
  for (const std::string& part : c.shown) EXPECT_TRUE(has(shown, part)) << part << " in " << shown;
  for (const std::string& part : c.not_shown) {
    EXPECT_FALSE(has(shown, part)) << part << " in " << shown;
  }
  if (c.shown.empty()) {
    EXPECT_EQ(shown, "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Options, CommandLineErrorTest,
    ::testing::Values(
        ErrorCase{"terminal",
                  {},
                  true,
                  {"morva-xfer: waiting to send (Zmodem); press Ctrl-X five times to cancel\n",
                   "\rsource.bin  3000/3000 bytes  100%", "done"},
                  {"morva-xfer: source.bin"}},
        ErrorCase{"terminal_verbose",
                  {"-v"},
                  true,
                  {"done",
                   "morva-xfer: source.bin: completed, 3000 bytes (Transmission "
                   "completed properly)"},
                  {}},
        ErrorCase{"terminal_quiet", {"-q"}, true, {}, {}}, ErrorCase{"file", {}, false, {}, {}},
        ErrorCase{"file_verbose",
                  {"--verbose"},
                  false,
                  {"morva-xfer: source.bin: completed, 3000 bytes"},
                  {"\r", "done"}}),
    [](const ::testing::TestParamInfo<ErrorCase>& p) { return p.param.name; });

}  // namespace
}  // namespace morva
