// The records a run of the built program leaves: the transfer log
// (MORVA_LOG), the DSZLOG status line, and the reason on standard error of a
// run that ended without a transfer, which never goes onto the line.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "testing/harness.h"
#include "testing/loopback.h"
#include "testing/null_modem.h"
#include "testing/process.h"
#include "testing/socket_pair.h"

namespace morva {
namespace {

constexpr int kRunLimitMs = 90000;

// A speed that no serial line takes, refused with the list of those it does.
constexpr char kRefused14400[] =
    "speed 14400 is not accepted (50, 75, 110, 134, 150, 200, 300, 600, 1200, 1800, 2400, 4800, "
    "9600, 19200, 38400, 57600, "
    "115200, 230400, 460800, 500000, 576000, 921600, 1000000, 1152000, 1500000, 2000000, "
    "2500000, 3000000, 3500000, 4000000)";

struct NoTransferCase {
  const char* name;
  const char* line;  // the parameter line, "%s" a file in the scratch folder; nullptr: no file
  const char* letter;
  bool use_pty;        // false: COM1 names a device that is no terminal
  const char* reason;  // "%s" the scratch folder
  const char* dszlog;  // "%s" the scratch folder
  const char* direction;
  const char* protocol;
};

void PrintTo(const NoTransferCase& c, std::ostream* os) {
  *os << c.name;
}

std::string with_folder(std::string text, const std::string& folder) {
  for (size_t at = text.find("%s"); at != std::string::npos; at = text.find("%s")) {
    text.replace(at, 2, folder);
  }
  return text;
}

// `text` with every '%' doubled, to stand for itself in a shape.
std::string literal(std::string text) {
  for (size_t at = text.find('%'); at != std::string::npos; at = text.find('%', at + 2)) {
    text.insert(at, 1, '%');
  }
  return text;
}

// True when `character` may go on a run of `kind` that holds `run_so_far`.
bool run_goes_on(char kind, const std::string& run_so_far, char character) {
  const bool digit = character >= '0' && character <= '9';
  switch (kind) {
    case 'd':
      return digit;
    case 'n':
      return digit || (character == ' ' && run_so_far.find_first_not_of(' ') == std::string::npos);
    case 's':
      return character != '"' && character != '\n';
    default:
      return false;
  }
}

bool run_is_whole(char kind, const std::string& run) {
  if (kind == 's') return true;
  return !run.empty() && run.back() >= '0' && run.back() <= '9';
}

// A number takes all the digits there are; "%s" the shortest run that lets
// the rest fit.
bool fits_from(const std::string& text, size_t t, const std::string& shape, size_t s,
               std::vector<std::string>* fields) {
  if (s == shape.size()) return t == text.size();
  if (shape[s] != '%' || (s + 1 < shape.size() && shape[s + 1] == '%')) {
    const size_t step = shape[s] == '%' ? 2 : 1;
    return t < text.size() && text[t] == shape[s] &&
           fits_from(text, t + 1, shape, s + step, fields);
  }
  const char kind = s + 1 < shape.size() ? shape[s + 1] : '\0';
  const bool number = kind != 's';
  std::string run;
  for (size_t end = t;; ++end) {
    const bool longest = end == text.size() || !run_goes_on(kind, run, text[end]);
    if ((longest || !number) && run_is_whole(kind, run)) {
      fields->push_back(run);
      if (fits_from(text, end, shape, s + 2, fields)) return true;
      fields->pop_back();
    }
    if (longest) return false;
    run += text[end];
  }
}

// True when all of `text` has the form of `shape`, in which "%d" stands for
// one or more digits, "%n" for a number set right in spaces (spaces, then
// one or more digits), "%s" for any run, empty too, of characters but '"'
// and line ends, and "%%" for '%'; every other character for itself. The
// runs that the "%" stood for, in order, go to `fields`.
bool fits_shape(const std::string& text, const std::string& shape,
                std::vector<std::string>* fields = nullptr) {
  std::vector<std::string> found;
  if (!fits_from(text, 0, shape, 0, &found)) return false;
  if (fields != nullptr) *fields = found;
  return true;
}

TEST(FitsShapeTest, RunsOfEachKind) {
  std::vector<std::string> fields;
  EXPECT_TRUE(fits_shape("a=12 b=\"x y\" c=  7%", "a=%d b=\"%s\" c=%n%%", &fields));
  EXPECT_EQ(fields, (std::vector<std::string>{"12", "x y", "  7"}));
  EXPECT_TRUE(fits_shape("b=\"\"", "b=\"%s\""));
  EXPECT_FALSE(fits_shape("a=", "a=%d"));
  EXPECT_FALSE(fits_shape("a=1x", "a=%d"));
  EXPECT_FALSE(fits_shape("c=  ", "c=%n"));
  EXPECT_FALSE(fits_shape("c=7 ", "c=%n"));
  EXPECT_FALSE(fits_shape("b=\"a\"b\"", "b=\"%s\""));
  EXPECT_FALSE(fits_shape("50", "50%%"));
  EXPECT_FALSE(fits_shape("x\n", "%s"));
  EXPECT_FALSE(fits_shape("abc", "ab"));
  // A number takes all its digits: "16+00" is no "%d%s%d" of "1", "6+", "00".
  EXPECT_TRUE(fits_shape("16+00", "%d%s%d", &fields));
  EXPECT_EQ(fields, (std::vector<std::string>{"16", "+", "00"}));
  EXPECT_FALSE(fits_shape("123", "%d3"));
}

class NoTransferTest : public ::testing::TestWithParam<NoTransferCase> {};

TEST_P(NoTransferTest, ReasonOnStandardErrorInTheLogAndAnEInDszlog) {
  const NoTransferCase& c = GetParam();
  Pty pty;
  ScratchDir dir;
  const std::string param = dir.file("param.txt");
  if (c.line != nullptr) write_file(param, with_folder(c.line, dir.path()));
  write_file(dir.file("data.bin"), "payload");
  ProcessOptions o;
  o.argv = {MORVA_XFER_PATH, param};
  if (c.letter != nullptr) o.argv.push_back(c.letter);
  const std::string device = c.use_pty ? pty.slave_path() : dir.file("data.bin");
  o.env["MORVA_COM1"] = device;
  o.env["MORVA_COM2"] = "/nonexistent/com2";
  o.env["MORVA_LOG"] = dir.file("transfer.log");
  o.env["DSZLOG"] = dir.file("dsz.log");
  Process p(o);
  ASSERT_TRUE(p.wait(10000));
  EXPECT_EQ(p.exit_status(), 0);
  const std::string reason = with_folder(c.reason, dir.path());
  EXPECT_EQ(p.captured_stderr(), "morva-xfer: " + reason + "\n");
  EXPECT_EQ(p.captured_stdout(), "");
  EXPECT_EQ(read_file(dir.file("dsz.log")), with_folder(c.dszlog, dir.path()));
  const std::string log = read_file(dir.file("transfer.log"));
  const std::string shape = "%d-%d-%dT%d:%d:%d%s%d:%d pid=" + std::to_string(p.pid()) +
                            " direction=" + c.direction + " protocol=" + c.protocol +
                            " line=\"%s\" file=\"%s\" outcome=no-transfer reason=\"" +
                            literal(reason) + "\" bytes=0 seconds=0.0 cps=0 errors=0 check=-\n";
  std::vector<std::string> fields;
  ASSERT_TRUE(fits_shape(log, shape, &fields)) << log;
  // The date and time: 2026-12-24T15:37:16+00:00.
  const std::vector<size_t> widths = {4, 2, 2, 2, 2, 2, 1, 2, 2};
  for (size_t i = 0; i < widths.size(); ++i) EXPECT_EQ(fields[i].size(), widths[i]) << log;
  EXPECT_TRUE(fields[6] == "+" || fields[6] == "-") << log;
}

INSTANTIATE_TEST_SUITE_P(
    Paths, NoTransferTest,
    ::testing::Values(
        NoTransferCase{"missing_parameter_file", nullptr, "C", true,
                       "parameter file %s/param.txt: No such file or directory",
                       "E      0     0 bps    0 cps   0 errors     0  128 - -1\r\n", "none",
                       "Xmodem"},
        NoTransferCase{
            "empty_parameter_file", "", "Y", true, "parameter file %s/param.txt: the file is empty",
            "E      0     0 bps    0 cps   0 errors     0 1024 - -1\r\n", "none", "Ymodem"},
        NoTransferCase{"seven_fields", "s %s/data.bin COM1 2400 none 1 31\n", "G", true,
                       "parameter file %s/param.txt: field 8 (share) is missing",
                       "E      0     0 bps    0 cps   0 errors     0 1024 - -1\r\n", "none",
                       "Gmodem"},
        NoTransferCase{"speed_14400", "s %s/data.bin COM1 14400 none 0 31 0\n", nullptr, true,
                       kRefused14400,
                       "E      0 14400 bps    0 cps   0 errors     0  128 %s/data.bin -1\r\n",
                       "send", "Xmodem"},
        NoTransferCase{"direction_x", "x %s/data.bin COM1 2400 none 0 31 0\n", "C", true,
                       "direction x is neither s nor r",
                       "E      0  2400 bps    0 cps   0 errors     0  128 %s/data.bin -1\r\n",
                       "none", "Xmodem"},
        NoTransferCase{"send_missing_file", "s %s/missing.bin COM1 2400 none 0 31 0\n", "Y", true,
                       "file to send %s/missing.bin: No such file or directory",
                       "E      0  2400 bps    0 cps   0 errors     0 1024 %s/missing.bin -1\r\n",
                       "send", "Ymodem"},
        NoTransferCase{
            "receive_into_missing_folder", "r %s/no/such/new.bin COM1 9600 none 0 31 0\n", nullptr,
            true, "file to receive into %s/no/such/new.bin: No such file or directory",
            "E      0  9600 bps    0 cps   0 errors     0  128 %s/no/such/new.bin -1\r\n",
            "receive", "Xmodem"},
        NoTransferCase{"seven_bits", "r %s/new.bin COM1 300 even 0 31 0\n", "Y", true,
                       "caller turned away: parity even means 7 data bits",
                       "E      0   300 bps    0 cps   0 errors     0 1024 %s/new.bin -1\r\n",
                       "receive", "Ymodem"}),
    [](const ::testing::TestParamInfo<NoTransferCase>& test) { return test.param.name; });

// A line that cannot be opened: its name and the system's reason.
TEST(RecordsE2eTest, LineThatCannotBeOpenedIsNamedWithTheReason) {
  // A port that refuses: bound, never listened on.
  const LoopbackSocket refusing(-1);
  const std::string refused = refusing.line_name();
  ScratchDir dir;
  write_file(dir.file("plain"), "x");
  const struct {
    std::string com1;
    std::string reason;
  } cases[] = {
      {"/nonexistent/tty", "COM1 /nonexistent/tty: No such file or directory"},
      {dir.file("plain"), "COM1 " + dir.file("plain") + ": not a terminal device"},
      {"fd:9", "COM1 fd:9: Bad file descriptor"},
      {"telnet:fd:9", "COM1 telnet:fd:9: Bad file descriptor"},
      {"fd:x", "COM1 fd:x: not a line name"},
      {"foo:bar", "COM1 foo:bar: No such file or directory"},
      {refused, "COM1 " + refused + ": Connection refused"},
  };
  for (const auto& c : cases) {
    const std::string param = dir.file("param.txt");
    write_file(param, "s " + dir.file("plain") + " COM1 2400 none 0 31 0\n");
    ProcessOptions o;
    o.argv = {MORVA_XFER_PATH, param, "Y"};
    o.env["MORVA_COM1"] = c.com1;
    o.env["MORVA_LOG"] = dir.file("log");
    o.env["DSZLOG"] = dir.file("dsz");
    Process p(o);
    ASSERT_TRUE(p.wait(20000)) << c.com1;
    EXPECT_EQ(p.exit_status(), 0);
    EXPECT_EQ(p.captured_stderr(), "morva-xfer: " + c.reason + "\n");
    const std::string log = read_file(dir.file("log"));
    EXPECT_NE(log.find(" line=\"COM1 " + c.com1 + "\" "), std::string::npos) << log;
    EXPECT_NE(log.find(" outcome=no-transfer reason=\"" + c.reason + "\" "), std::string::npos)
        << log;
    EXPECT_EQ(read_file(dir.file("dsz")),
              "E      0  2400 bps    0 cps   0 errors     0 1024 " + dir.file("plain") + " -1\r\n");
    unlink(dir.file("log").c_str());
    unlink(dir.file("dsz").c_str());
  }
}

// A run whose parameter file in `dir` names the direction x, which ends it
// without a transfer; COM1 and the rest are the caller's to set.
ProcessOptions direction_x_run(const ScratchDir& dir) {
  write_file(dir.file("param.txt"), "x " + dir.file("data.bin") + " COM1 2400 none 0 31 0\n");
  ProcessOptions o;
  o.argv = {MORVA_XFER_PATH, dir.file("param.txt"), "C"};
  return o;
}

// A log file that cannot be written changes nothing else.
TEST(RecordsE2eTest, UnwritableLogsChangeNothing) {
  Pty pty;
  ScratchDir dir;
  ProcessOptions o = direction_x_run(dir);
  o.env["MORVA_COM1"] = pty.slave_path();
  o.env["MORVA_LOG"] = dir.file("no/such/folder/log");
  o.env["DSZLOG"] = "/dev/full";
  Process p(o);
  ASSERT_TRUE(p.wait(10000));
  EXPECT_EQ(p.exit_status(), 0);
  EXPECT_EQ(p.captured_stderr(), "morva-xfer: direction x is neither s nor r\n");
  EXPECT_FALSE(file_exists(dir.file("no")));
}

// A line that is stdio, or a descriptor that is standard error, never gets
// the reason.
TEST(RecordsE2eTest, NoReasonOntoTheLine) {
  {
    Pty pty;
    ScratchDir dir;
    ProcessOptions o = direction_x_run(dir);
    o.env["MORVA_COM1"] = "stdio";
    o.env["MORVA_LOG"] = dir.file("log");
    o.stdin_path = o.stdout_path = o.stderr_path = pty.slave_path();
    Process p(o);
    ASSERT_TRUE(p.wait(10000));
    EXPECT_EQ(pty.read(300, 1000), "");
    EXPECT_NE(read_file(dir.file("log")).find("reason=\"direction x is neither s nor r\""),
              std::string::npos);
  }
  {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    ScratchDir dir;
    ProcessOptions o = direction_x_run(dir);
    o.env["MORVA_COM1"] = "telnet:fd:5";
    o.inherit[5] = pair[1];
    o.inherit[2] = pair[1];
    Process p(o);
    close(pair[1]);
    ASSERT_TRUE(p.wait(10000));
    std::string got;
    char buffer[256];
    for (;;) {
      const ssize_t n = read(pair[0], buffer, sizeof buffer);
      if (n <= 0) break;
      got.append(buffer, static_cast<size_t>(n));
    }
    // Only the telnet request for BINARY, no text.
    EXPECT_EQ(got.find("morva-xfer"), std::string::npos) << got;
    close(pair[0]);
  }
}

// A transfer the caller cancels, and one whose carrier goes: the screen's
// words in the log, E and L in DSZLOG.
TEST(RecordsE2eTest, CancelAndCarrierLossAreLogged) {
  ScratchDir dir;
  write_file(dir.file("out.bin"), random_bytes(3000, 5));
  auto start = [&](Pty& pty, const std::string& line, const std::string& tag) {
    const std::string param = dir.file("param-" + tag);
    write_file(param, line);
    ProcessOptions o;
    o.argv = {MORVA_XFER_PATH, param, "C"};
    o.env["MORVA_COM1"] = pty.slave_path();
    o.env["MORVA_LOG"] = dir.file("log-" + tag);
    o.env["DSZLOG"] = dir.file("dsz-" + tag);
    return std::make_unique<Process>(o);
  };
  {
    Pty pty;
    auto sender = start(pty, "s " + dir.file("out.bin") + " COM1 2400 none 0 31 0\n", "cancel");
    ASSERT_TRUE(pty.wait_opened(5000));
    // The sender empties its input before it waits for a start character,
    // and nothing on the line says when that has happened: the caller's
    // cancel goes again until the sender has ended.
    bool ended = false;
    for (int i = 0; i < 40 && !ended; ++i) {
      pty.write(std::string(2, '\x18'));
      ended = sender->wait(500);
    }
    ASSERT_TRUE(ended);
    EXPECT_EQ(sender->captured_stderr(), "");
    EXPECT_EQ(
        read_file(dir.file("dsz-cancel")),
        "E      0  2400 bps    0 cps   0 errors     0  128 " + dir.file("out.bin") + " -1\r\n");
    EXPECT_NE(read_file(dir.file("log-cancel"))
                  .find(" outcome=cancelled reason=\"Transfer aborted by caller.\" bytes=0 "),
              std::string::npos)
        << read_file(dir.file("log-cancel"));
  }
  {
    Pty pty;
    auto receiver = start(pty, "r " + dir.file("in.bin") + " COM1 2400 none 0 31 0\n", "lost");
    ASSERT_TRUE(pty.wait_opened(5000));
    pty.read(200, 2000);  // its first start character
    pty.close_master();
    ASSERT_TRUE(receiver->wait(20000));
    EXPECT_EQ(receiver->captured_stderr(), "");
    const std::string dsz = read_file(dir.file("dsz-lost"));
    EXPECT_EQ(dsz.substr(0, 2), "L ") << dsz;
    EXPECT_NE(
        read_file(dir.file("log-lost")).find(" outcome=carrier-lost reason=\"carrier lost\" "),
        std::string::npos)
        << read_file(dir.file("log-lost"));
  }
}

// A whole transfer between two of ours: each side logs it completed, and
// DSZLOG gets S and R.
TEST(RecordsE2eTest, CompletedTransferIsLoggedOnBothSides) {
  NullModem cable;
  ScratchDir dir;
  const std::string data = random_bytes(5000, 11);
  write_file(dir.file("out.bin"), data);
  auto side = [&](const std::string& device, char direction, const std::string& file,
                  const std::string& tag) {
    const std::string param = dir.file("param-" + tag);
    write_file(param, std::string(1, direction) + " " + file + " COM1 9600 none 0 31 0\n");
    ProcessOptions o;
    o.argv = {MORVA_XFER_PATH, param, "Y"};
    o.env["MORVA_COM1"] = device;
    o.env["MORVA_LOG"] = dir.file("transfer.log");
    o.env["DSZLOG"] = dir.file("dsz-" + tag);
    return std::make_unique<Process>(o);
  };
  auto receiver = side(cable.b().slave_path(), 'r', dir.file("in.bin"), "r");
  ASSERT_TRUE(cable.b().wait_opened(5000));
  auto sender = side(cable.a().slave_path(), 's', dir.file("out.bin"), "s");
  ASSERT_TRUE(sender->wait(kRunLimitMs));
  ASSERT_TRUE(receiver->wait(kRunLimitMs));
  EXPECT_EQ(read_file(dir.file("in.bin")), data);
  EXPECT_EQ(sender->captured_stderr(), "");
  EXPECT_EQ(receiver->captured_stderr(), "");
  const std::string s_line =
      "S   5000  9600 bps %n cps   0 errors     0 1024 " + literal(dir.file("out.bin")) + " -1\r\n";
  const std::string r_line =
      "R   5000  9600 bps %n cps   0 errors     0 1024 " + literal(dir.file("in.bin")) + " -1\r\n";
  EXPECT_TRUE(fits_shape(read_file(dir.file("dsz-s")), s_line)) << read_file(dir.file("dsz-s"));
  EXPECT_TRUE(fits_shape(read_file(dir.file("dsz-r")), r_line)) << read_file(dir.file("dsz-r"));
  const std::string log = read_file(dir.file("transfer.log"));
  const std::string one_line =
      "%s pid=%d direction=%s protocol=Ymodem line=\"COM1 %s\" file=\"%s\" "
      "outcome=completed reason=\"%s\" bytes=5000 seconds=%d.%d cps=%d errors=0 "
      "check=crc16\n";
  std::vector<std::string> fields;
  ASSERT_TRUE(fits_shape(log, one_line + one_line, &fields)) << log;
  ASSERT_EQ(fields.size(), 18U);
  for (size_t line = 0; line < 2; ++line) {
    const std::string& direction = fields[line * 9 + 2];
    const std::string& reason = fields[line * 9 + 5];
    EXPECT_FALSE(fields[line * 9].empty()) << log;
    EXPECT_FALSE(fields[line * 9 + 3].empty()) << log;
    EXPECT_FALSE(fields[line * 9 + 4].empty()) << log;
    EXPECT_EQ(fields[line * 9 + 7].size(), 1U) << log;
    if (direction == "send") {
      EXPECT_EQ(reason, "Transmission completed properly") << log;
    } else {
      EXPECT_EQ(direction, "receive") << log;
      EXPECT_EQ(reason, "File received properly...") << log;
    }
  }
  EXPECT_NE(log.find("direction=send"), std::string::npos);
  EXPECT_NE(log.find("direction=receive"), std::string::npos);
}

// Xmodem with the checksum and Xmodem with the CRC are told apart in the
// log of both sides by the check field at the end of the line; the
// receiver's protocol letter chooses (none: the checksum).
TEST(RecordsE2eTest, XmodemLogsTheCheckValueTheBlocksCarried) {
  const struct {
    const char* letter;  // nullptr: none
    const char* check;
  } cases[] = {{nullptr, "checksum"}, {"C", "crc16"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.check);
    NullModem cable;
    ScratchDir dir;
    write_file(dir.file("out.bin"), random_bytes(1000, 12));
    auto side = [&](const std::string& device, char direction, const std::string& file) {
      const std::string param = dir.file(std::string("param-") + direction);
      write_file(param, std::string(1, direction) + " " + file + " COM1 9600 none 0 31 0\n");
      ProcessOptions o;
      o.argv = {MORVA_XFER_PATH, param};
      if (c.letter != nullptr) o.argv.push_back(c.letter);
      o.env["MORVA_COM1"] = device;
      o.env["MORVA_LOG"] = dir.file("transfer.log");
      return std::make_unique<Process>(o);
    };
    auto receiver = side(cable.b().slave_path(), 'r', dir.file("in.bin"));
    ASSERT_TRUE(cable.b().wait_opened(5000));
    auto sender = side(cable.a().slave_path(), 's', dir.file("out.bin"));
    ASSERT_TRUE(sender->wait(kRunLimitMs));
    ASSERT_TRUE(receiver->wait(kRunLimitMs));
    const std::string log = read_file(dir.file("transfer.log"));
    const std::string one_line = std::string(
                                     "%s protocol=Xmodem line=\"%s\" file=\"%s\" "
                                     "outcome=completed reason=\"%s\" %s errors=0 check=") +
                                 c.check + "\n";
    EXPECT_TRUE(fits_shape(log, one_line + one_line)) << log;
  }
}

// --- what a receive keeps, the check and the rate of every file, the line's name ---

// The value of `field` ("bytes=") in a log line, up to the next blank.
std::string field_of(const std::string& line, const std::string& field) {
  const size_t at = line.find(" " + field);
  if (at == std::string::npos) return "(no " + field + ")";
  const size_t from = at + 1 + field.size();
  return line.substr(from, line.find_first_of(" \n", from) - from);
}

const char* name_of_signal(int signal_number) {
  return signal_number == SIGTERM ? "SIGTERM" : signal_number == SIGHUP ? "SIGHUP" : "SIGINT";
}

struct KeptCase {
  const char* name;
  bool sz;          // the sender: sz, else ours
  bool parameters;  // the receive of a parameter file, else of the options
  int signal_number;
};

void PrintTo(const KeptCase& c, std::ostream* os) {
  *os << c.name;
}

class KeptPartTest : public ::testing::TestWithParam<KeptCase> {};

// A Zmodem receive stopped by a signal in mid-file keeps what came as a
// part for a resume: the log's bytes= and DSZLOG's count are the bytes
// in that part, and the reason is the signal's own text.
TEST_P(KeptPartTest, TheRecordsCountTheBytesOfThePart) {
  const KeptCase& c = GetParam();
  if (c.sz && !is_program("/usr/bin/sz")) GTEST_SKIP() << "sz is not installed";
  line::LineOptions options = NullModem::usual_options();
  options.speed_bps = 1000000;
  NullModem cable(options);
  ScratchDir dir;
  ScratchDir peer_dir;
  write_file(peer_dir.file("data.bin"), random_bytes(4 << 20, 23));
  const std::string log = dir.file("transfer.log");
  const std::string dsz = dir.file("dsz.log");
  const std::string folder = dir.file("up");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  ProcessOptions receive;
  receive.env["MORVA_LOG"] = log;
  receive.env["DSZLOG"] = dsz;
  if (c.parameters) {
    write_file(dir.file("param.txt"), "r " + folder + "/data.bin COM1 9600 none 0 31 0\n");
    receive.argv = {MORVA_XFER_PATH, dir.file("param.txt"), "Z"};
    receive.env["MORVA_COM1"] = cable.a().slave_path();
  } else {
    receive.argv = {MORVA_XFER_PATH,        "--receive", "-q",  "--line",
                    cable.a().slave_path(), "--dir",     folder};
  }
  Process ours(receive);
  ASSERT_TRUE(cable.a().wait_opened(5000));
  ProcessOptions send;
  if (c.sz) {
    send.argv = {"/usr/bin/sz", "-q", "data.bin"};
    send.stdin_path = cable.b().slave_path();
    send.stdout_path = cable.b().slave_path();
    send.preload.push_back(MORVA_KEEP_OUTPUT_PATH);
  } else {
    send.argv = {MORVA_XFER_PATH, "--send", "-q", "--line", cable.b().slave_path(), "data.bin"};
  }
  send.cwd = peer_dir.path();
  Process peer(send);
  ASSERT_TRUE(
      wait_until([&] { return size_of_file_beside(ours.pid(), folder) >= 128 * 1024; }, 20000));
  ASSERT_FALSE(ours.wait(0)) << "ended before the signal";
  ours.kill(c.signal_number);
  ASSERT_TRUE(ours.wait(5000)) << "still running after the signal";
  EXPECT_TRUE(peer.wait(15000));
  const std::vector<std::string> parts = files_named(folder, ".morva-part-");
  ASSERT_EQ(parts.size(), 1u);
  const int64_t kept = size_of(parts[0]);
  EXPECT_GE(kept, 128 * 1024);
  const std::string line = read_file(log);
  EXPECT_EQ(field_of(line, "bytes="), std::to_string(kept)) << line;
  EXPECT_EQ(field_of(line, "outcome="), "cancelled") << line;
  EXPECT_NE(line.find(std::string(" reason=\"ended by ") + name_of_signal(c.signal_number) + "\" "),
            std::string::npos)
      << line;
  const std::string count = std::to_string(kept);
  EXPECT_EQ(read_file(dsz).substr(0, 8 + count.size() - std::min<size_t>(count.size(), 6)),
            "E " + std::string(6 - std::min<size_t>(count.size(), 6), ' ') + count)
      << read_file(dsz);
}

INSTANTIATE_TEST_SUITE_P(Signals, KeptPartTest,
                         ::testing::Values(KeptCase{"ours_options_term", false, false, SIGTERM},
                                           KeptCase{"ours_options_hup", false, false, SIGHUP},
                                           KeptCase{"ours_parameters_int", false, true, SIGINT},
                                           KeptCase{"sz_options_term", true, false, SIGTERM},
                                           KeptCase{"sz_parameters_term", true, true, SIGTERM}),
                         [](const ::testing::TestParamInfo<KeptCase>& test) {
                           return test.param.name;
                         });

// A Zmodem batch of three, one of 127,893 bytes, over a socket pair at
// full speed: every file's log line has the session's check and a rate
// above 0, and so has every DSZLOG line.
TEST(RecordsE2eTest, EveryFileOfAZmodemBatchHasTheCheckAndARate) {
  for (const bool sz : {false, true}) {
    SCOPED_TRACE(sz ? "from sz" : "from ours");
    if (sz && !is_program("/usr/bin/sz")) continue;
    ScratchDir dir;
    ScratchDir peer_dir;
    write_file(peer_dir.file("a.bin"), random_bytes(127893, 1));
    write_file(peer_dir.file("b.bin"), random_bytes(50000, 2));
    write_file(peer_dir.file("c.bin"), random_bytes(3000, 3));
    SocketPair pair;
    ProcessOptions receive;
    receive.argv = {MORVA_XFER_PATH, "--receive", "-q", "--line", "fd:3", "--dir", dir.path()};
    receive.env["MORVA_LOG"] = dir.file("transfer.log");
    receive.env["DSZLOG"] = dir.file("dsz.log");
    receive.inherit = {{3, pair.fd[0]}};
    ProcessOptions send;
    if (sz) {
      send.argv = {"/usr/bin/sz", "-q", "a.bin", "b.bin", "c.bin"};
      send.inherit = {{0, pair.fd[1]}, {1, pair.fd[1]}};
    } else {
      send.argv = {MORVA_XFER_PATH, "--send", "-q", "--line", "fd:3", "a.bin", "b.bin", "c.bin"};
      send.inherit = {{3, pair.fd[1]}};
    }
    send.cwd = peer_dir.path();
    Process ours(receive);
    Process peer(send);
    pair.close_both();
    ASSERT_TRUE(ours.wait(kRunLimitMs));
    ASSERT_TRUE(peer.wait(kRunLimitMs));
    EXPECT_EQ(ours.exit_status(), 0);
    const std::string log = read_file(dir.file("transfer.log"));
    const std::string one_line =
        "%s line=\"fd:3\" file=\"%s\" outcome=completed reason=\"File received properly...\" "
        "bytes=%d seconds=%d.%d cps=%d errors=0 check=crc32\n";
    std::vector<std::string> fields;
    ASSERT_TRUE(fits_shape(log, one_line + one_line + one_line, &fields)) << log;
    ASSERT_EQ(fields.size(), 18u);
    const char* sizes[] = {"127893", "50000", "3000"};
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(fields[i * 6 + 2], sizes[i]) << log;
      EXPECT_NE(fields[i * 6 + 5], "0") << log;
    }
    const std::string dsz_line = "Z %n  9600 bps %n cps   0 errors     0 %n %s -1\r\n";
    ASSERT_TRUE(fits_shape(read_file(dir.file("dsz.log")), dsz_line + dsz_line + dsz_line, &fields))
        << read_file(dir.file("dsz.log"));
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_NE(fields[i * 4 + 1].substr(fields[i * 4 + 1].find_first_not_of(' ')), "0")
          << read_file(dir.file("dsz.log"));
    }
  }
}

// The options form names its line as --line gave it, in the log's line
// field and in the reason of a line that cannot be opened, on standard
// error too; MORVA_COM1 and the parameter file's COM1 play no part.
TEST(RecordsE2eTest, TheOptionsFormNamesItsLineAsGiven) {
  const LoopbackSocket refusing(-1);
  const std::string refused = refusing.line_name();
  ScratchDir dir;
  write_file(dir.file("plain"), "x");
  const struct {
    std::string line;
    std::string reason;
  } cases[] = {
      {"/nonexistent/tty", "/nonexistent/tty: No such file or directory"},
      {dir.file("plain"), dir.file("plain") + ": not a terminal device"},
      {"fd:9", "fd:9: Bad file descriptor"},
      {"telnet:fd:9", "telnet:fd:9: Bad file descriptor"},
      {refused, refused + ": Connection refused"},
      {"telnet:" + refused, "telnet:" + refused + ": Connection refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    ProcessOptions o;
    o.argv = {MORVA_XFER_PATH, "--send", "--line", c.line, dir.file("plain")};
    o.env["MORVA_COM1"] = "/nonexistent/com1";
    o.env["MORVA_LOG"] = dir.file("log");
    Process p(o);
    ASSERT_TRUE(p.wait(20000));
    EXPECT_EQ(p.exit_status(), 1);
    EXPECT_EQ(p.captured_stderr(), "morva-xfer: " + c.reason + "\n");
    const std::string log = read_file(dir.file("log"));
    EXPECT_NE(log.find(" line=\"" + c.line + "\" "), std::string::npos) << log;
    EXPECT_NE(log.find(" outcome=no-transfer reason=\"" + c.reason + "\" "), std::string::npos)
        << log;
    unlink(dir.file("log").c_str());
  }
}

}  // namespace
}  // namespace morva
