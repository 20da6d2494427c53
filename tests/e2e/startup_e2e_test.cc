// The built program on real pseudo-terminals: command line, parameter file,
// port set-up, the refusal of a 7-bit caller, and every failure path.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "testing/harness.h"
#include "testing/process.h"

namespace morva {
namespace {

// Runs the built program as a child process with a chosen command line, then checks its exit
// status, its captured output, what reached the pseudo-terminal and the files left in a scratch
// folder. The launch options map COM1 to a device the test picks, and the program is waited for
// before its files are compared. One parameterised body runs a table of failing set-ups, putting
// the scratch file's name into the parameter line first. Those failures end with status 0, so they
// show in a silent line and an unchanged parameter file, not in the status.
ProcessOptions program(std::vector<std::string> args, const std::string& com1) {
  ProcessOptions o;
  o.argv = {MORVA_XFER_PATH};
  for (std::string& a : args) o.argv.push_back(a);
  o.env["MORVA_COM1"] = com1;
  // The com2_missing_device case relies on this path not existing.
  o.env["MORVA_COM2"] = "/nonexistent/com2";
  return o;
}

TEST(CommandLineTest, NoArgumentPrintsUsageAndExits2) {
  Process p(program({}, "/nonexistent"));
  ASSERT_TRUE(p.wait(5000));
  EXPECT_EQ(p.exit_status(), 2);
  EXPECT_NE(p.captured_stderr().find("usage: morva-xfer"), std::string::npos);
  EXPECT_EQ(p.captured_stdout(), "");
}

TEST(CommandLineTest, HelpAndVersionGoToStandardOutput) {
  for (const char* flag : {"--help", "--version"}) {
    Process p(program({flag}, "/nonexistent"));
    ASSERT_TRUE(p.wait(5000));
    EXPECT_EQ(p.exit_status(), 0) << flag;
    EXPECT_NE(p.captured_stdout().find("morva-xfer"), std::string::npos) << flag;
    EXPECT_EQ(p.captured_stderr(), "") << flag;
  }
}

TEST(RefusalTest, SevenBitCallerGetsTheExactTextThenThePause) {
  for (const char* parity : {"even", "odd", "N", "space"}) {
    Pty pty;
    ScratchDir dir;
    const std::string param = dir.file("param.txt");
    const std::string line =
        std::string("s ") + dir.file("f.txt") + " COM1 2400 " + parity + " 1 31 0\n";
    write_file(param, line);
    // The clock starts before the launch, so process start-up counts too; that is why the pause is
    // checked against a lower bound alone.
    const int64_t start = now_ms();
    Process p(program({param, "Y"}, pty.slave_path()));
    const std::string got = pty.read(1500, 8000);
    ASSERT_TRUE(p.wait(5000));
    const int64_t took = now_ms() - start;
    EXPECT_EQ(p.exit_status(), 0);
    const std::string text = "Sorry, this protocol requires that you dial in using 8 data bits.";
    // The NUL is built as a one-character string because a "\0" inside a literal would end it
    // there and drop the line break after it.
    EXPECT_EQ(got, "\r\n" + text + std::string(1, '\0') + "\r\n") << parity;
    EXPECT_GE(took, 900) << parity;
    EXPECT_EQ(read_file(param), line);
    EXPECT_FALSE(file_exists(dir.file("f.txt")));
  }
}

struct FailureCase {
  const char* name;
  const char* line;     // the parameter line; %s is a file in the scratch folder
  bool use_pty = true;  // false: COM1 names a device that cannot be used
  // When false, the test also checks that the program did not create the file itself.
  bool write_param = true;
};

// GoogleTest finds this overload by argument type and prints the name instead of the struct's raw
// bytes.
void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

class FailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(FailureTest, EndsWithStatusZeroSendsNothingLeavesTheParameterFile) {
  const FailureCase& c = GetParam();
  Pty pty;
  ScratchDir dir;
  const std::string param = dir.file("param.txt");
  std::string line = c.line;
  // A line without %s gives npos, and replace() would throw on that, hence the check.
  const size_t at = line.find("%s");
  if (at != std::string::npos) line.replace(at, 2, dir.file("data.bin"));
  write_file(dir.file("data.bin"), "payload");
  if (c.write_param) write_file(param, line);
  // The unusable device is the data file itself, a regular file, so the "payload" check below also
  // shows that nothing was written to it as a port.
  const std::string device = c.use_pty ? pty.slave_path() : dir.file("data.bin");
  Process p(program({param, "C"}, device));
  ASSERT_TRUE(p.wait(10000)) << c.name;
  EXPECT_EQ(p.exit_status(), 0) << c.name;
  EXPECT_EQ(pty.read(200, 400), "") << c.name;
  if (c.write_param) {
    EXPECT_EQ(read_file(param), line) << c.name;
  } else {
    EXPECT_FALSE(file_exists(param)) << c.name;
  }
  EXPECT_EQ(read_file(dir.file("data.bin")), "payload") << c.name;
  EXPECT_EQ(p.captured_stdout(), "") << c.name;
}

// Flags left out keep their default, true. A full line has eight fields; seven_fields drops the
// last one.
INSTANTIATE_TEST_SUITE_P(
    Paths, FailureTest,
    ::testing::Values(FailureCase{"missing_parameter_file", "", true, false},
                      FailureCase{"seven_fields", "s %s COM1 2400 none 1 31\n"},
                      FailureCase{"word_for_speed", "s %s COM1 fast none 1 31 0\n"},
                      FailureCase{"speed_14400", "s %s COM1 14400 none 1 31 0\n"},
                      FailureCase{"speed_2401", "s %s COM1 2401 none 1 31 0\n"},
                      FailureCase{"speed_0", "s %s COM1 0 none 1 31 0\n"},
                      FailureCase{"direction_upper_case", "S %s COM1 2400 none 1 31 0\n"},
                      FailureCase{"direction_other", "x %s COM1 2400 none 1 31 0\n"},
                      FailureCase{"com2_missing_device", "s %s COM2 2400 none 1 31 0\n"},
                      FailureCase{"device_not_a_terminal", "s %s COM1 2400 none 1 31 0\n", false},
                      FailureCase{"send_missing_file",
                                  "s /nonexistent/file COM1 2400 none 1 31 0\n"},
                      FailureCase{"receive_into_missing_folder",
                                  "r /nonexistent/dir/file COM1 2400 none 1 31 0\n"}),
    [](const ::testing::TestParamInfo<FailureCase>& param_info) { return param_info.param.name; });

TEST(CommandLineTest, OverlongParameterFileNameIsARefusalNotAnOverrun) {
  Pty pty;
  // 5000 characters exceed Linux's 4096-byte path limit, so no such file can be opened.
  Process p(program({std::string(5000, 'p')}, pty.slave_path()));
  ASSERT_TRUE(p.wait(5000));
  EXPECT_EQ(p.exit_status(), 0);
  EXPECT_EQ(pty.read(100, 200), "");
}

}  // namespace
}  // namespace morva
