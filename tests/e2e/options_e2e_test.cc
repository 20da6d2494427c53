// The options of both programs, run as built: help and version on standard
// output, a failed write of them, and the usage errors.
#include <dirent.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control/version.h"
#include "testing/harness.h"
#include "testing/process.h"

namespace morva {
namespace {

// Starts the built programs as child processes and compares exit status, standard output and
// standard error with what is expected. Each row of the table near the end becomes one test:
// GetParam() hands it to a single body, which builds the command line, runs it in a scratch folder
// of its own and then looks for leftovers there. A separate test after the table covers the form
// that takes a parameter file. Rows are filled in by position, so a change in the order of these
// fields must be carried into every row.
struct OptionCase {
  // Becomes the last part of the test's name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  const char* name;
  const char* program;  // the binary
  std::vector<std::string> args;
  // /dev/full opens normally but fails each write with ENOSPC, which is how a failed write is
  // provoked.
  bool full_stdout;  // standard output is /dev/full
  int status;
  std::string stdout_text;  // exactly, or a part of it when stdout_exact is false
  // True with an empty stdout_text demands silence; false with an empty one would accept any
  // output.
  bool stdout_exact;
  std::string stderr_part;  // empty: standard error stays empty
};

// googletest finds this through the argument's namespace and prints the row's name in failures, in
// place of the raw bytes of the struct.
void PrintTo(const OptionCase& c, std::ostream* os) {
  *os << c.name;
}

const std::string kXferVersion = std::string("morva-xfer ") + MORVA_VERSION + "\n";
const std::string kLineVersion = std::string("morva-line ") + MORVA_VERSION + "\n";
const std::string kUsage = "usage: morva-xfer PARAMETER-FILE [C|Y|G|Z]\n";
// Follows the program's name and a colon in the message; the last part is the system's text for
// ENOSPC.
const std::string kNoSpace = "cannot write to standard output: No space left on device\n";

class OptionTest : public ::testing::TestWithParam<OptionCase> {};

TEST_P(OptionTest, AnswersAsTheTableSays) {
  const OptionCase& c = GetParam();
  ScratchDir dir;
  ProcessOptions o;
  // The program comes first, then the row's arguments: {"-V", "x", "Y"} gives four entries.
  o.argv = {c.program};
  for (const std::string& a : c.args) o.argv.push_back(a);
  // A line that is never there: an option must not get as far as a port.
  o.env["MORVA_COM1"] = "/nonexistent/com1";
  // A file made under a relative name would land in the scratch folder, where the last check sees
  // it.
  o.cwd = dir.path();
  if (c.full_stdout) o.stdout_path = "/dev/full";
  Process p(o);
  // Stops the test here on a timeout, since a program still running has no exit status to compare.
  ASSERT_TRUE(p.wait(5000));
  EXPECT_EQ(p.exit_status(), c.status);
  // With /dev/full there is nothing to read back, so the row's stdout_text and stdout_exact go
  // unused.
  if (!c.full_stdout) {
    if (c.stdout_exact) {
      EXPECT_EQ(p.captured_stdout(), c.stdout_text);
    } else {
      EXPECT_NE(p.captured_stdout().find(c.stdout_text), std::string::npos) << p.captured_stdout();
    }
  }
  // Needs its own branch: find("") succeeds at position 0 in every string, so a search would let
  // unexpected messages through.
  if (c.stderr_part.empty()) {
    EXPECT_EQ(p.captured_stderr(), "");
  } else {
    EXPECT_NE(p.captured_stderr().find(c.stderr_part), std::string::npos) << p.captured_stderr();
  }
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{}) << "an option made a file";
}

const char* const kXfer = MORVA_XFER_PATH;
const char* const kLine = MORVA_LINE_PATH;

// Status 0 goes with text on standard output and a silent standard error, 2 with a usage error and
// a silent standard output, 1 with a failed write. Version text is compared whole, help only in
// part, so help can grow without touching the rows.
INSTANTIATE_TEST_SUITE_P(
    Options, OptionTest,
    ::testing::Values(
        OptionCase{"XferShortVersion", kXfer, {"-V"}, false, 0, kXferVersion, true, ""},
        OptionCase{"XferLongVersion", kXfer, {"--version"}, false, 0, kXferVersion, true, ""},
        OptionCase{
            "XferVersionIgnoresTheRest", kXfer, {"-V", "x", "Y"}, false, 0, kXferVersion, true, ""},
        OptionCase{"XferShortHelp", kXfer, {"-h"}, false, 0, kUsage, false, ""},
        OptionCase{"XferLongHelp", kXfer, {"--help"}, false, 0, "-V | --version", false, ""},
        OptionCase{"XferUnknownShort",
                   kXfer,
                   {"-x"},
                   false,
                   2,
                   "",
                   true,
                   "morva-xfer: unknown option '-x'\n" + kUsage},
        OptionCase{"XferUnknownLong",
                   kXfer,
                   {"--send", "--bogus", "Y"},
                   false,
                   2,
                   "",
                   true,
                   "unknown option '--bogus'"},
        OptionCase{"XferNoDirection",
                   kXfer,
                   {"--verbose", "Y"},
                   false,
                   2,
                   "",
                   true,
                   "say --send or --receive"},
        OptionCase{"XferJoinedShorts", kXfer, {"-hV"}, false, 0, "--receive [OPTIONS]", false, ""},
        OptionCase{"XferHelpAmongOptions",
                   kXfer,
                   {"--send", "-p", "ymodem", "--help"},
                   false,
                   0,
                   "--receive [OPTIONS]",
                   false,
                   ""},
        OptionCase{"XferLoneDash", kXfer, {"-"}, false, 2, "", true, "say --send or --receive"},
        OptionCase{"XferDoubleDash",
                   kXfer,
                   {"--", "param"},
                   false,
                   2,
                   "",
                   true,
                   "say --send or --receive"},
        OptionCase{"XferBadProtocol",
                   kXfer,
                   {"--send", "-p", "kermit", "f"},
                   false,
                   2,
                   "",
                   true,
                   "no protocol 'kermit'"},
        OptionCase{"XferSendWithoutFile", kXfer, {"--send"}, false, 2, "", true, "name a FILE"},
        OptionCase{"XferNoArgument", kXfer, {}, false, 2, "", true, kUsage},
        OptionCase{"XferVersionToFullOutput",
                   kXfer,
                   {"--version"},
                   true,
                   1,
                   "",
                   true,
                   "morva-xfer: " + kNoSpace},
        OptionCase{"XferShortHelpToFullOutput",
                   kXfer,
                   {"-h"},
                   true,
                   1,
                   "",
                   true,
                   "morva-xfer: " + kNoSpace},
        OptionCase{"XferLongHelpToFullOutput",
                   kXfer,
                   {"--help"},
                   true,
                   1,
                   "",
                   true,
                   "morva-xfer: " + kNoSpace},
        OptionCase{"LineVersion", kLine, {"--version"}, false, 0, kLineVersion, true, ""},
        OptionCase{"LineHelp", kLine, {"--help"}, false, 0, "--version", false, ""},
        OptionCase{"LineVersionToFullOutput",
                   kLine,
                   {"--version"},
                   true,
                   1,
                   "",
                   true,
                   "morva-line: " + kNoSpace},
        OptionCase{"LineHelpToFullOutput",
                   kLine,
                   {"--help"},
                   true,
                   1,
                   "",
                   true,
                   "morva-line: " + kNoSpace}),
    [](const ::testing::TestParamInfo<OptionCase>& param) {
      // Replaces the default index, giving names such as
      // Options/OptionTest.AnswersAsTheTableSays/XferLoneDash.
      return std::string(param.param.name);
    });

// Only the first argument can be an option: a second one that begins with '-'
// is a protocol letter like any other, and the parameter file is read.
TEST(OptionTest, SecondArgumentIsNeverAnOption) {
  ScratchDir dir;
  const std::string param = dir.file("param.txt");
  const std::string line = "x " + dir.file("f.txt") + " COM1 9600 none 0 31 0\n";
  write_file(param, line);
  ProcessOptions o;
  o.argv = {MORVA_XFER_PATH, param, "--help"};
  o.env["MORVA_COM1"] = "/nonexistent/com1";
  Process p(o);
  ASSERT_TRUE(p.wait(5000));
  EXPECT_EQ(p.exit_status(), 0);
  // This tells the two readings apart: help would also exit with 0, but would print its text here.
  EXPECT_EQ(p.captured_stdout(), "");
  // The line must still be there byte for byte, with no result written over it.
  EXPECT_EQ(read_file(param), line);
}

}  // namespace
}  // namespace morva
