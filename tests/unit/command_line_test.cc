// The command line's parser: every option in its forms, and the usage
// errors, each with its reason.
#include "control/command_line.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace morva {
namespace {

// Puts a program name ahead of the arguments and hands the result to parse_command_line as main
// would, so a case lists only what a user types after the command. The pointers in argv borrow the
// text of args, so args must stay alive and unchanged through the call.
bool parse(const std::vector<std::string>& args, CommandLine* out, std::string* error) {
  // The parser gets a program name at index 0, which leaves the first real argument at index 1.
  std::vector<const char*> argv = {"morva-xfer"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  // The count includes the program name: two arguments give an argc of 3. Unlike main's argv, this
  // one has no null pointer after the last entry, so the count alone marks the end.
  return parse_command_line(static_cast<int>(argv.size()), argv.data(), out, error);
}

// One command line that must be accepted. The name becomes part of the gtest test name, so it has
// to be unique in the suite and made of letters, digits and underscores.
struct GoodCase {
  const char* name;
  std::vector<std::string> args;
  // Looks only at the fields its case is about and returns a plain bool, so a failure shows which
  // case broke but not which field.
  std::function<bool(const CommandLine&)> holds;
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of GoodCase.
// Without it, a failing case would be printed as the raw bytes of the struct.
void PrintTo(const GoodCase& c, std::ostream* os) {
  *os << c.name;
}

// Empty because the cases share no set-up; it only ties the parameter type to the suite.
class CommandLineGoodTest : public ::testing::TestWithParam<GoodCase> {};

TEST_P(CommandLineGoodTest, ReadsWhatItSays) {
  const GoodCase& c = GetParam();
  CommandLine command;
  std::string error;
  // An ASSERT, since the fields mean nothing for the check below once the parser has refused the
  // line; its reason is printed instead.
  ASSERT_TRUE(parse(c.args, &command, &error)) << error;
  EXPECT_TRUE(c.holds(command));
}

using C = const CommandLine&;

// The lambda at the end names each test after its case instead of its index. Some pairs belong
// together: "-qd up" is -q followed by -d with the next argument as its value, while "-s2400"
// carries its value joined. A repeated --rename is accepted. In help_wins_over_checks, --help
// prevails over the -V before it, and the --send without a file raises no error.
INSTANTIATE_TEST_SUITE_P(
    Forms, CommandLineGoodTest,
    ::testing::Values(
        GoodCase{"defaults",
                 {"--send", "a"},
                 [](C c) {
                   // Pins the defaults by giving nothing but a direction and a file. The defaults
                   // of the two limits have cases of their own, no_time_limit and no_max_bytes.
                   return c.direction == Direction::kSend && c.protocol == Protocol::kZmodem &&
                          c.line == "stdio" && c.speed == 9600 && c.dir.empty() &&
                          c.existing == ExistingFile::kSkip && !c.quiet && !c.verbose &&
                          !c.screen && !c.syslog && c.files == std::vector<std::string>{"a"} &&
                          c.answer == CommandLine::Answer::kRun;
                 }},
        GoodCase{"xmodem_checksum",
                 {"--send", "-p", "xmodem", "a"},
                 [](C c) { return c.protocol == Protocol::kXmodem && c.force_checksum; }},
        GoodCase{"xmodem_crc",
                 {"--send", "--protocol", "xmodem-crc", "a"},
                 [](C c) { return c.protocol == Protocol::kXmodem && !c.force_checksum; }},
        GoodCase{"xmodem_1k",
                 {"--send", "-p", "Xmodem-1K", "a"},
                 [](C c) { return c.protocol == Protocol::kXmodem1k && !c.force_checksum; }},
        GoodCase{"xmodem_1k_receive",
                 {"--receive", "-p", "xmodem-1k", "f"},
                 [](C c) { return c.protocol == Protocol::kXmodem1k && c.files.size() == 1; }},
        GoodCase{"ymodem_joined",
                 {"--send", "-pymodem", "a", "b"},
                 [](C c) { return c.protocol == Protocol::kYmodem && c.files.size() == 2; }},
        GoodCase{"ymodem_g",
                 {"--receive", "--protocol=ymodem-g"},
                 [](C c) { return c.protocol == Protocol::kGmodem; }},
        GoodCase{"gmodem_upper_case",
                 {"--receive", "-p", "GModem"},
                 [](C c) { return c.protocol == Protocol::kGmodem; }},
        GoodCase{
            "line_speed_dir",
            {"--receive", "-l", "telnet:fd:3", "--speed=115200", "-d", "/srv/up"},
            [](C c) { return c.line == "telnet:fd:3" && c.speed == 115200 && c.dir == "/srv/up"; }},
        GoodCase{"grouped_shorts",
                 {"--receive", "-qd", "up", "-s2400"},
                 [](C c) { return c.quiet && c.dir == "up" && c.speed == 2400; }},
        GoodCase{"syslog", {"--receive", "--sys", "-v"}, [](C c) { return c.syslog && c.verbose; }},
        GoodCase{"overwrite",
                 {"--receive", "--overwrite"},
                 [](C c) { return c.existing == ExistingFile::kOverwrite; }},
        GoodCase{"rename_twice",
                 {"--receive", "--rename", "--rename"},
                 [](C c) { return c.existing == ExistingFile::kRename; }},
        GoodCase{"prefix_of_a_long_option",
                 {"--rec", "--verb", "--scr", "--over"},
                 [](C c) {
                   // A long option may be cut short as long as one option alone fits: "--scr" can
                   // only be --screen. "--s" also fits --send, --speed and --syslog, and is
                   // refused as ambiguous in the error cases.
                   return c.direction == Direction::kReceive && c.verbose && c.screen &&
                          c.existing == ExistingFile::kOverwrite;
                 }},
        GoodCase{"options_after_files",
                 {"a", "--send", "@list", "-v"},
                 [](C c) {
                   // Files keep their order although options stand between them, and "@list" stays
                   // as typed: the parser does not replace it by the list's contents.
                   return c.files == std::vector<std::string>{"a", "@list"} && c.verbose;
                 }},
        GoodCase{"double_dash_ends_options",
                 {"--send", "--", "-rf", "--help"},
                 [](C c) {
                   // Behind "--" even a known option is a file name. The check of the answer
                   // proves that "--help" was not acted on as well.
                   return c.files == std::vector<std::string>{"-rf", "--help"} &&
                          c.answer == CommandLine::Answer::kRun;
                 }},
        GoodCase{"lone_dash_is_a_file",
                 {"--send", "-"},
                 [](C c) { return c.files == std::vector<std::string>{"-"}; }},
        GoodCase{"xmodem_receive_names_its_file",
                 {"--receive", "-p", "xmodem", "up.bin"},
                 [](C c) { return c.files == std::vector<std::string>{"up.bin"}; }},
        GoodCase{"time_limit_seconds",
                 {"--send", "--time-limit", "90", "a"},
                 [](C c) {
                   // A bare number counts seconds from now; a colon would make it a time of day.
                   return c.time_limit.kind == TimeLimit::Kind::kAfter &&
                          c.time_limit.seconds == 90;
                 }},
        GoodCase{"time_limit_plus_seconds_prefix",
                 {"--receive", "--time=+5"},
                 [](C c) {
                   // The plus sign changes nothing: "+5" gives the same kind and value as "5"
                   // would.
                   return c.time_limit.kind == TimeLimit::Kind::kAfter && c.time_limit.seconds == 5;
                 }},
        GoodCase{"time_limit_clock",
                 {"--receive", "--time-limit", "0:00"},
                 [](C c) {
                   // Midnight is a valid limit, though a plain "0" is refused as a number of
                   // seconds. The hour may have one digit; the minute needs two, as the refused
                   // "12:5" shows.
                   return c.time_limit.kind == TimeLimit::Kind::kAt && c.time_limit.hour == 0 &&
                          c.time_limit.minute == 0;
                 }},
        GoodCase{"no_time_limit",
                 {"--receive"},
                 [](C c) { return c.time_limit.kind == TimeLimit::Kind::kNone; }},
        GoodCase{"max_bytes",
                 {"--receive", "--max-bytes", "10000"},
                 [](C c) { return c.max_bytes == 10000; }},
        GoodCase{"max_bytes_zero_by_prefix",
                 {"--receive", "--max=0"},
                 [](C c) { return c.max_bytes == 0; }},
        GoodCase{"max_bytes_eighteen_digits",
                 {"--receive", "--max-bytes=999999999999999999"},
                 [](C c) { return c.max_bytes == 999999999999999999; }},
        GoodCase{"no_max_bytes", {"--receive"}, [](C c) { return c.max_bytes == -1; }},
        GoodCase{"help_wins_over_checks",
                 {"--send", "-V", "--help"},
                 [](C c) { return c.answer == CommandLine::Answer::kHelp; }},
        GoodCase{"version", {"-V"}, [](C c) { return c.answer == CommandLine::Answer::kVersion; }}),
    [](const ::testing::TestParamInfo<GoodCase>& p) { return p.param.name; });

// One command line that must be refused, under the same naming rules as GoodCase.
struct BadCase {
  const char* name;
  std::vector<std::string> args;
  // The whole message, compared exactly, so rewording an error in the parser means changing it
  // here too.
  const char* error;
};

void PrintTo(const BadCase& c, std::ostream* os) {
  *os << c.name;
}

// A second fixture is needed because a parameterised suite takes a single parameter type.
class CommandLineBadTest : public ::testing::TestWithParam<BadCase> {};

TEST_P(CommandLineBadTest, IsAUsageErrorThatSaysWhy) {
  const BadCase& c = GetParam();
  CommandLine command;
  std::string error;
  // An EXPECT, so that a line accepted by mistake still goes on to show what error text it left.
  EXPECT_FALSE(parse(c.args, &command, &error));
  EXPECT_EQ(error, c.error);
}

// A bad value is reported under the long name even when the short one was typed ("-s fast" gives
// "--speed: ..."), but a missing value names the option as typed ("-l wants a value"). An empty
// value after "=" is not a missing one and gets the message for bad values. For --max-bytes the
// bound is the number of digits: eighteen nines pass above, while 1000000000000000000, with
// nineteen digits, is refused although it would fit in 64 bits.
INSTANTIATE_TEST_SUITE_P(
    Errors, CommandLineBadTest,
    ::testing::Values(
        BadCase{"no_direction", {"-p", "zmodem", "a"}, "say --send or --receive"},
        BadCase{
            "two_directions", {"--send", "--receive", "a"}, "--send and --receive: say one, once"},
        BadCase{"unknown_long", {"--send", "--bogus", "a"}, "unknown option '--bogus'"},
        BadCase{"ambiguous_prefix", {"--send", "--s", "a"}, "ambiguous option '--s'"},
        BadCase{"unknown_short", {"--send", "-x", "a"}, "unknown option '-x'"},
        BadCase{
            "unknown_protocol",
            {"--send", "-p", "kermit", "a"},
            "--protocol: no protocol 'kermit' (xmodem, xmodem-crc, xmodem-1k, ymodem, ymodem-g, "
            "gmodem, zmodem)"},
        BadCase{"xmodem_1k_send_of_two",
                {"--send", "-p", "xmodem-1k", "a", "b"},
                "Xmodem sends one file a run"},
        BadCase{"xmodem_1k_receive_without_file",
                {"--receive", "-p", "xmodem-1k"},
                "--receive: Xmodem gives no file name: name the FILE"},
        BadCase{"value_missing", {"--send", "a", "--protocol"}, "--protocol wants a value"},
        BadCase{"short_value_missing", {"--send", "a", "-l"}, "-l wants a value"},
        BadCase{"flag_with_value", {"--send", "--quiet=yes", "a"}, "--quiet takes no value"},
        BadCase{"speed_not_a_number",
                {"--send", "-s", "fast", "a"},
                "--speed: 'fast' is no speed in bits per second"},
        BadCase{"speed_zero",
                {"--send", "-s", "0", "a"},
                "--speed: '0' is no speed in bits per second"},
        BadCase{"speed_negative",
                {"--send", "--speed=-9600", "a"},
                "--speed: '-9600' is no speed in bits per second"},
        BadCase{"speed_overlong",
                {"--send", "-s", "99999999999", "a"},
                "--speed: '99999999999' is no speed in bits per second"},
        BadCase{"time_limit_zero",
                {"--send", "--time-limit", "0", "a"},
                "--time-limit: '0' is neither SECONDS, +SECONDS nor HH:MM"},
        BadCase{"time_limit_minutes_out_of_range",
                {"--send", "--time-limit=12:60", "a"},
                "--time-limit: '12:60' is neither SECONDS, +SECONDS nor HH:MM"},
        BadCase{"time_limit_one_minute_digit",
                {"--send", "--time-limit=12:5", "a"},
                "--time-limit: '12:5' is neither SECONDS, +SECONDS nor HH:MM"},
        BadCase{"time_limit_words",
                {"--receive", "--time-limit", "soon"},
                "--time-limit: 'soon' is neither SECONDS, +SECONDS nor HH:MM"},
        BadCase{"time_limit_missing", {"--receive", "--time-limit"}, "--time-limit wants a value"},
        BadCase{"max_bytes_with_a_unit",
                {"--receive", "--max-bytes", "10k"},
                "--max-bytes: '10k' is no number of bytes"},
        BadCase{"max_bytes_negative",
                {"--receive", "--max-bytes=-1"},
                "--max-bytes: '-1' is no number of bytes"},
        BadCase{"max_bytes_empty",
                {"--receive", "--max-bytes="},
                "--max-bytes: '' is no number of bytes"},
        BadCase{"max_bytes_overlong",
                {"--receive", "--max-bytes", "1000000000000000000"},
                "--max-bytes: '1000000000000000000' is no number of bytes"},
        BadCase{"max_bytes_missing", {"--receive", "--max-bytes"}, "--max-bytes wants a value"},
        BadCase{"max_bytes_of_a_send",
                {"--send", "--max-bytes", "100", "a"},
                "--max-bytes is for --receive"},
        BadCase{"bad_line", {"--send", "-l", "fd:x", "a"}, "--line: 'fd:x' is no line name"},
        BadCase{"empty_line", {"--send", "--line=", "a"}, "--line: '' is no line name"},
        BadCase{"empty_dir", {"--receive", "--dir="}, "--dir: an empty folder name"},
        BadCase{"overwrite_and_rename",
                {"--receive", "--overwrite", "--rename"},
                "--overwrite and --rename exclude each other"},
        BadCase{"quiet_and_verbose",
                {"--send", "-q", "-v", "a"},
                "--quiet and --verbose exclude each other"},
        BadCase{"send_without_file", {"--send", "-p", "ymodem"}, "--send: name a FILE or an @LIST"},
        BadCase{"xmodem_send_of_two",
                {"--send", "-p", "xmodem-crc", "a", "b"},
                "Xmodem sends one file a run"},
        BadCase{"receive_of_two", {"--receive", "a", "b"}, "--receive: name at most one FILE"},
        BadCase{"receive_of_a_list", {"--receive", "@list"}, "--receive: a list is for --send"},
        BadCase{"xmodem_receive_without_file",
                {"--receive", "-p", "xmodem"},
                "--receive: Xmodem gives no file name: name the FILE"}),
    [](const ::testing::TestParamInfo<BadCase>& p) { return p.param.name; });

// How far off a limit is from a moment of the local clock: a clock time
// that is now or has passed is tomorrow's.
TEST(TimeLimitTest, SecondsToTheLimitFromNow) {
  struct Case {
    // Filled in the order kind, seconds, hour, minute, so {kAfter, 90, 0, 0} is ninety seconds and
    // {kAt, 0, 13, 30} is half past one in the afternoon.
    TimeLimit limit;
    int hour, minute, second;
    // The expected distance; -1 stands for no limit at all.
    int64_t seconds;
  };
  using K = TimeLimit::Kind;
  // For 13:30, a clock at 13:00:00 leaves 1800 seconds and one at 13:29:59 leaves 1. At exactly
  // 13:30:00 the answer is a full day, 86400, not 0. At 14:00:00 it is 86400 - 1800 = 84600. The
  // last case crosses midnight: from 23:59:00 to 0:05 is 60 + 300 = 360. A limit in seconds
  // ignores the clock, so 90 stays 90 one second before midnight.
  const Case cases[] = {
      {{K::kNone, 0, 0, 0}, 12, 0, 0, -1},     {{K::kAfter, 90, 0, 0}, 23, 59, 59, 90},
      {{K::kAt, 0, 13, 30}, 13, 0, 0, 1800},   {{K::kAt, 0, 13, 30}, 13, 29, 59, 1},
      {{K::kAt, 0, 13, 30}, 13, 30, 0, 86400}, {{K::kAt, 0, 13, 30}, 14, 0, 0, 84600},
      {{K::kAt, 0, 0, 5}, 23, 59, 0, 360},
  };
  for (const Case& c : cases) {
    // Only the time of day is filled in; the expected values depend on no date.
    LocalTime now;
    now.hour = c.hour;
    now.minute = c.minute;
    now.second = c.second;
    // The loop has no trace of its own, so the message names the limit and the clock. Limits that
    // are not clock times show up there as 0:0.
    EXPECT_EQ(seconds_to_limit(c.limit, now), c.seconds)
        << c.limit.hour << ":" << c.limit.minute << " at " << c.hour << ":" << c.minute;
  }
}

// The first argument decides: a leading dash, even a lone "-", makes it a command line, while
// "param.txt" does not. Help and version are the exception only when nothing follows them: "-V"
// alone gives false, "-V x" gives true.
TEST(CommandLineKindTest, AFirstOptionMakesACommandLineButHelpOrVersionAloneDoNot) {
  struct Case {
    std::vector<const char*> argv;
    bool command_line;
  };
  // The entry with the program name alone covers a run without arguments, where there is no first
  // argument to look at.
  const std::vector<Case> cases = {
      {{"morva-xfer", "param.txt", "Y"}, false},
      {{"morva-xfer", "--send", "a"}, true},
      {{"morva-xfer", "-h"}, false},
      {{"morva-xfer", "--version"}, false},
      {{"morva-xfer", "-V", "x"}, true},
      {{"morva-xfer", "-"}, true},
      {{"morva-xfer"}, false},
  };
  for (const Case& c : cases) {
    // Calling back() is fine for each case, since even the shortest argv holds the program name.
    EXPECT_EQ(is_command_line(static_cast<int>(c.argv.size()), c.argv.data()), c.command_line)
        << c.argv.size() << " " << c.argv.back();
  }
}

}  // namespace
}  // namespace morva
