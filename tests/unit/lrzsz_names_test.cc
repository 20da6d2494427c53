// lrzsz's command lines under the six names: the name picks the direction
// and the protocol, each option becomes the options form's setting, and
// every option that is not offered is a usage error that names it.
#include "control/lrzsz_names.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace morva {
namespace {

// Runs one command line through the parser: looks the name up, puts it before the arguments as
// argv[0] and passes the pointers with their count to parse_lrzsz_command_line. Both parameterized
// tests below go through here, so good and bad lines are laid out alike. The result is the
// parser's own.
bool parse(const char* name, const std::vector<std::string>& args, CommandLine* out,
           std::string* error) {
  const LrzszName* n = lrzsz_name(name);
  EXPECT_NE(n, nullptr) << name;
  // EXPECT_NE only records the failure, since an ASSERT cannot stand in a function that returns
  // bool. This return keeps the null from being dereferenced below. A misspelt name in a bad case
  // still fails the test, although false is the answer such a case wants.
  if (n == nullptr) return false;
  std::vector<const char*> argv = {name};
  // These are borrowed pointers into the strings of `args`, which stay unchanged until the call
  // returns. No null pointer closes the list, unlike main's argv, so the count alone bounds it.
  for (const std::string& a : args) argv.push_back(a.c_str());
  return parse_lrzsz_command_line(*n, static_cast<int>(argv.size()), argv.data(), out, error);
}

// One name and what it must resolve to. The direction and protocol are compared only where `known`
// is true; in the other rows kNone and kXmodem merely fill the fields.
struct NameCase {
  const char* argv0;
  bool known;
  Direction direction;
  Protocol protocol;
};

// Only what follows the last slash counts, and it must match whole. So "/x/y/morva-sx" is known,
// while "morva-sz/morva-xfer" is not, because its last part is morva-xfer. "morva-szz" shows that
// a known name as a prefix is not enough, and "sz" that the morva- part is required.
TEST(LrzszNameTest, TheBaseNamePicksDirectionAndProtocol) {
  const NameCase cases[] = {
      {"morva-sz", true, Direction::kSend, Protocol::kZmodem},
      {"/usr/bin/morva-rz", true, Direction::kReceive, Protocol::kZmodem},
      {"./morva-sb", true, Direction::kSend, Protocol::kYmodem},
      {"morva-rb", true, Direction::kReceive, Protocol::kYmodem},
      {"/x/y/morva-sx", true, Direction::kSend, Protocol::kXmodem},
      {"morva-rx", true, Direction::kReceive, Protocol::kXmodem},
      {"morva-xfer", false, Direction::kNone, Protocol::kXmodem},
      {"/usr/bin/morva-xfer", false, Direction::kNone, Protocol::kXmodem},
      {"sz", false, Direction::kNone, Protocol::kXmodem},
      {"morva-sz/morva-xfer", false, Direction::kNone, Protocol::kXmodem},
      {"morva-szz", false, Direction::kNone, Protocol::kXmodem},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.argv0);
    const LrzszName* n = lrzsz_name(c.argv0);
    // Compares both ways: a known name must be found and an unknown one must give null. It has to
    // be an ASSERT, because a known name that was not found would otherwise be skipped by the next
    // line without its settings being checked.
    ASSERT_EQ(n != nullptr, c.known);
    if (n == nullptr) continue;
    EXPECT_EQ(n->direction, c.direction);
    EXPECT_EQ(n->protocol, c.protocol);
  }
  // A program can be started with no argv[0] at all, so a null name must count as unknown and not
  // be read.
  EXPECT_EQ(lrzsz_name(nullptr), nullptr);
}

// A line that must parse, with a predicate for the settings it must leave. The label also becomes
// the end of the test's name, so it has to be unique within the suite and made of letters, digits
// and underscores.
struct GoodCase {
  const char* label;
  const char* name;
  std::vector<std::string> args;
  std::function<bool(const CommandLine&)> holds;
};

// GoogleTest finds this overload through the argument's namespace and prints the label with a
// failure. Without it the report would show the raw bytes of the struct.
void PrintTo(const GoodCase& c, std::ostream* os) {
  *os << c.label;
}

class LrzszGoodTest : public ::testing::TestWithParam<GoodCase> {};

TEST_P(LrzszGoodTest, BecomesTheOptionsFormsSettings) {
  const GoodCase& c = GetParam();
  CommandLine command;
  std::string error;
  // Stops here on a refused line, since the predicate would then judge a half-filled command. The
  // parser's message is printed to show which argument it stumbled on.
  ASSERT_TRUE(parse(c.name, c.args, &command, &error)) << error;
  EXPECT_TRUE(c.holds(command));
}

using C = const CommandLine&;

// Tells that no option has moved these settings from their defaults. It does not look at
// direction, protocol, files, force_checksum or syslog, so a case that cares about one of those
// must test it as well.
bool defaults_but_direction(C c) {
  return c.line == "stdio" && c.dir.empty() && c.existing == ExistingFile::kSkip && !c.quiet &&
         !c.verbose && !c.screen && !c.escape_controls &&
         c.time_limit.kind == TimeLimit::Kind::kNone && c.answer == CommandLine::Answer::kRun;
}

// Some rules show only in the rows. Where two options contradict each other the later one wins, as
// with -y then -p, or -q then -vv. A long option may be cut short while it stays unambiguous, so
// "--overw" is --overwrite. --syslog takes a value only after '=', which leaves the "f" that
// follows it a file name. Help and version are answers, so "--version" passes for morva-sb
// although no file is named.
INSTANTIATE_TEST_SUITE_P(
    Lines, LrzszGoodTest,
    ::testing::Values(GoodCase{"sz_board_line",
                               "morva-sz",
                               {"-b", "-e", "up.zip"},
                               [](C c) {
                                 // -e turns on escape_controls, so defaults_but_direction cannot
                                 // serve here and the defaults that matter are spelled out. -b is
                                 // accepted and leaves no trace in the settings checked.
                                 return c.direction == Direction::kSend &&
                                        c.protocol == Protocol::kZmodem && c.escape_controls &&
                                        c.files == std::vector<std::string>{"up.zip"} &&
                                        c.line == "stdio" && c.existing == ExistingFile::kSkip;
                               }},
                      GoodCase{"rz_board_line",
                               "morva-rz",
                               {"-b", "-y"},
                               [](C c) {
                                 // -y belongs to the receiving side, where it moves `existing`
                                 // from kSkip to kOverwrite. The same letter under morva-sz is one
                                 // of the refused options in the bad cases.
                                 return c.direction == Direction::kReceive &&
                                        c.protocol == Protocol::kZmodem &&
                                        c.existing == ExistingFile::kOverwrite && c.files.empty() &&
                                        !c.escape_controls;
                               }},
                      GoodCase{"sb_board_line",
                               "morva-sb",
                               {"-k", "a", "b"},
                               [](C c) {
                                 // -k is accepted here but leaves the protocol at kYmodem; only
                                 // Xmodem has a separate 1k protocol value. The two files must
                                 // keep the order in which they were given.
                                 return c.direction == Direction::kSend &&
                                        c.protocol == Protocol::kYmodem &&
                                        c.files == std::vector<std::string>{"a", "b"} &&
                                        defaults_but_direction(c);
                               }},
                      GoodCase{"sx_board_line",
                               "morva-sx",
                               {"-k", "a"},
                               [](C c) {
                                 // With Xmodem, -k does change the protocol, from kXmodem to
                                 // kXmodem1k. The next two cases show the other sides of this: no
                                 // -k leaves kXmodem, and --1k given before -X under morva-sz
                                 // still ends as kXmodem1k, so the order of the two does not
                                 // matter.
                                 return c.direction == Direction::kSend &&
                                        c.protocol == Protocol::kXmodem1k &&
                                        c.files == std::vector<std::string>{"a"} &&
                                        defaults_but_direction(c);
                               }},
                      GoodCase{"sx_without_1k",
                               "morva-sx",
                               {"a"},
                               [](C c) { return c.protocol == Protocol::kXmodem; }},
                      GoodCase{"sz_xmodem_1k",
                               "morva-sz",
                               {"--1k", "-X", "a"},
                               [](C c) { return c.protocol == Protocol::kXmodem1k; }},
                      GoodCase{"rb_plain",
                               "morva-rb",
                               {},
                               [](C c) {
                                 // An empty argument list is complete for a Ymodem receive,
                                 // because the sender names the files. Xmodem differs: see
                                 // rx_without_file among the bad cases.
                                 return c.direction == Direction::kReceive &&
                                        c.protocol == Protocol::kYmodem &&
                                        defaults_but_direction(c);
                               }},
                      GoodCase{"rx_checksum_by_default",
                               "morva-rx",
                               {"in.bin"},
                               [](C c) {
                                 // Without -c an Xmodem receive asks for the checksum, so
                                 // force_checksum is true by default. rx_crc gives -c and gets
                                 // false.
                                 return c.protocol == Protocol::kXmodem && c.force_checksum &&
                                        c.files == std::vector<std::string>{"in.bin"};
                               }},
                      GoodCase{
                          "rx_crc",
                          "morva-rx",
                          {"-c", "in.bin"},
                          [](C c) { return c.protocol == Protocol::kXmodem && !c.force_checksum; }},
                      GoodCase{"rz_xmodem_crc_long",
                               "morva-rz",
                               {"--xmodem", "--with-crc", "f"},
                               [](C c) {
                                 // The option overrides the protocol that the name picked, and the
                                 // rules on files follow the new one: morva-rz refuses a FILE for
                                 // Zmodem, yet takes "f" once --xmodem is given.
                                 return c.protocol == Protocol::kXmodem && !c.force_checksum &&
                                        c.files == std::vector<std::string>{"f"};
                               }},
                      GoodCase{"rz_rename_grouped",
                               "morva-rz",
                               {"-bE"},
                               [](C c) { return c.existing == ExistingFile::kRename; }},
                      GoodCase{"rz_protect_after_overwrite",
                               "morva-rz",
                               {"-y", "-p"},
                               [](C c) { return c.existing == ExistingFile::kSkip; }},
                      GoodCase{"rz_resume_and_restricted",
                               "morva-rz",
                               {"-r", "-R", "--resume"},
                               [](C c) { return defaults_but_direction(c); }},
                      GoodCase{"rz_escape_asks_the_sender",
                               "morva-rz",
                               {"--escape"},
                               [](C c) { return c.escape_controls; }},
                      GoodCase{"sz_tunings_ignored",
                               "morva-sz",
                               {"-8", "--start-8k", "-4", "--start-4k", "-w", "2048", "-l1024",
                                "-L", "512", "-B", "auto", "-t", "100", "--windowsize=4096", "f"},
                               [](C c) {
                                 // The single file proves that each value was consumed along with
                                 // its option, whether it was the next argument ("-w", "2048"),
                                 // joined to the letter ("-l1024") or set after '='
                                 // ("--windowsize=4096"). A value left over would turn up in
                                 // `files` next to "f".
                                 return c.protocol == Protocol::kZmodem &&
                                        defaults_but_direction(c) &&
                                        c.files == std::vector<std::string>{"f"};
                               }},
                      GoodCase{"rz_tunings_ignored",
                               "morva-rz",
                               {"-w", "1024", "-t100", "-B", "32768"},
                               [](C c) { return defaults_but_direction(c); }},
                      GoodCase{"sz_ymodem_and_xmodem",
                               "morva-sz",
                               {"--ymodem", "f", "g"},
                               [](C c) {
                                 // More than one file is fine under Ymodem. Xmodem limits a run to
                                 // one, as sx_two_files shows.
                                 return c.protocol == Protocol::kYmodem && c.files.size() == 2;
                               }},
                      GoodCase{"sb_zmodem",
                               "morva-sb",
                               {"-Z", "f"},
                               [](C c) { return c.protocol == Protocol::kZmodem; }},
                      GoodCase{"sb_xmodem_one_file",
                               "morva-sb",
                               {"-X", "f"},
                               [](C c) { return c.protocol == Protocol::kXmodem; }},
                      GoodCase{"quiet_then_verbose",
                               "morva-sz",
                               {"-q", "-vv", "f"},
                               [](C c) { return c.verbose && !c.quiet; }},
                      GoodCase{"verbose_then_quiet",
                               "morva-rz",
                               {"-v", "--quiet"},
                               [](C c) { return c.quiet && !c.verbose; }},
                      GoodCase{"stop_at_seconds",
                               "morva-sz",
                               {"-s", "+90", "f"},
                               [](C c) {
                                 // A leading '+' makes the value a span in seconds, so "+90" gives
                                 // kAfter with 90 and not a time of day.
                                 return c.time_limit.kind == TimeLimit::Kind::kAfter &&
                                        c.time_limit.seconds == 90;
                               }},
                      GoodCase{"stop_at_clock",
                               "morva-rz",
                               {"--stop-at=23:05"},
                               [](C c) {
                                 // Without the '+' the value is a time of day. "23:05" splits at
                                 // the colon into hour 23 and minute 5, the leading zero being
                                 // allowed.
                                 return c.time_limit.kind == TimeLimit::Kind::kAt &&
                                        c.time_limit.hour == 23 && c.time_limit.minute == 5;
                               }},
                      GoodCase{"stop_at_joined",
                               "morva-sx",
                               {"-bs7:30", "f"},
                               [](C c) {
                                 // In a group, an option that wants a value takes the rest of the
                                 // word: -b is a flag, then -s gets "7:30". The hour may have a
                                 // single digit.
                                 return c.time_limit.kind == TimeLimit::Kind::kAt &&
                                        c.time_limit.hour == 7 && c.time_limit.minute == 30;
                               }},
                      GoodCase{
                          "syslog_takes_no_next_argument",
                          "morva-sz",
                          {"--syslog", "f"},
                          [](C c) { return c.syslog && c.files == std::vector<std::string>{"f"}; }},
                      GoodCase{"syslog_off_after_on",
                               "morva-rz",
                               {"--syslog=on", "--syslog=off"},
                               [](C c) { return !c.syslog; }},
                      GoodCase{"long_prefix",
                               "morva-rz",
                               {"--overw"},
                               [](C c) { return c.existing == ExistingFile::kOverwrite; }},
                      GoodCase{"dash_dash_and_lone_dash",
                               "morva-sz",
                               {"-b", "--", "-y", "-"},
                               [](C c) {
                                 // After "--" nothing is an option any more, so "-y" is a file
                                 // name and not the refused overwrite. "-" by itself is a file
                                 // name too.
                                 return c.files == std::vector<std::string>{"-y", "-"};
                               }},
                      GoodCase{"help",
                               "morva-rz",
                               {"-h"},
                               [](C c) { return c.answer == CommandLine::Answer::kHelp; }},
                      GoodCase{"version",
                               "morva-sb",
                               {"--version"},
                               [](C c) { return c.answer == CommandLine::Answer::kVersion; }}),
    [](const ::testing::TestParamInfo<GoodCase>& p) { return std::string(p.param.label); });

// A line that must be refused, with the complete message expected. The label serves as the test's
// name, as in GoodCase.
struct BadCase {
  const char* label;
  const char* name;
  std::vector<std::string> args;
  std::string error;
};

void PrintTo(const BadCase& c, std::ostream* os) {
  *os << c.label;
}

class LrzszBadTest : public ::testing::TestWithParam<BadCase> {};

// Compares the whole message and not just a part, so a change of wording in the parser has to be
// made here as well. The command is not looked at, since a refused line promises nothing about it.
TEST_P(LrzszBadTest, IsAUsageErrorThatNamesTheOption) {
  const BadCase& c = GetParam();
  CommandLine command;
  std::string error;
  EXPECT_FALSE(parse(c.name, c.args, &command, &error));
  EXPECT_EQ(error, c.error);
}

// The common end of the refusals for the five options by which a sender would tell the receiver
// what to do with existing files.
const char kTells[] = "an instruction to the receiver, which this sender does not give";

// The rows fix how each kind of message names the option. An unknown one is quoted as typed. One
// that is known but refused, or has a bad value, shows both spellings, so "--resume" is reported
// as "-r (--resume)". A missing or unwanted value repeats only the spelling used. In the group
// "-bE" just -E is blamed. Options belong to a side: -Y is refused by morva-sz but unknown to
// morva-rz.
INSTANTIATE_TEST_SUITE_P(
    Lines, LrzszBadTest,
    ::testing::Values(
        BadCase{"unknown_short", "morva-sz", {"-j", "f"}, "unknown option '-j'"},
        BadCase{"unknown_long", "morva-rz", {"--bogus"}, "unknown option '--bogus'"},
        BadCase{"syslog_neither_on_nor_off",
                "morva-rz",
                {"--syslog=maybe"},
                "--syslog: 'maybe' is neither on nor off"},
        BadCase{"ambiguous_long", "morva-sz", {"--try", "f"}, "ambiguous option '--try'"},
        BadCase{"ascii",
                "morva-sz",
                {"-a", "f"},
                "-a (--ascii): not offered: every file goes as it is, without CR/LF changes"},
        BadCase{"append",
                "morva-rz",
                {"-+"},
                "-+ (--append): not offered: a received file is never appended to another"},
        BadCase{"sz_overwrite",
                "morva-sz",
                {"-y", "f"},
                (std::string("-y (--overwrite): not offered: ") + kTells)},
        BadCase{"sz_rename_grouped",
                "morva-sz",
                {"-bE", "f"},
                (std::string("-E (--rename): not offered: ") + kTells)},
        BadCase{"sz_protect",
                "morva-sz",
                {"-p", "f"},
                (std::string("-p (--protect): not offered: ") + kTells)},
        BadCase{"sz_resume",
                "morva-sz",
                {"--resume", "f"},
                (std::string("-r (--resume): not offered: ") + kTells)},
        BadCase{"sz_overwrite_or_skip",
                "morva-sz",
                {"-Y", "f"},
                (std::string("-Y (--overwrite-or-skip): not offered: ") + kTells)},
        BadCase{"rz_1k", "morva-rz", {"-k"}, "unknown option '-k'"},
        BadCase{"rz_8k", "morva-rz", {"--start-8k"}, "unknown option '--start-8k'"},
        BadCase{"rz_framelen", "morva-rz", {"-l", "512"}, "unknown option '-l'"},
        BadCase{"rz_ymodem_letter", "morva-rz", {"-Y"}, "unknown option '-Y'"},
        BadCase{"sx_command", "morva-sx", {"-c", "f"}, "unknown option '-c'"},
        BadCase{"window_not_a_number",
                "morva-sz",
                {"-w", "big", "f"},
                "-w (--windowsize): 'big' is no whole number"},
        BadCase{"timeout_missing", "morva-rz", {"-t"}, "-t wants a value"},
        BadCase{"long_value_missing", "morva-rz", {"--stop-at"}, "--stop-at wants a value"},
        BadCase{"flag_with_value", "morva-rz", {"--binary=yes"}, "--binary takes no value"},
        BadCase{"stop_at_bad_hour",
                "morva-rz",
                {"-s", "24:00"},
                "-s (--stop-at): '24:00' is neither HH:MM nor +SECONDS"},
        BadCase{"stop_at_bad_form",
                "morva-rz",
                {"-s", "+1m"},
                "-s (--stop-at): '+1m' is neither HH:MM nor +SECONDS"},
        BadCase{"sz_no_file", "morva-sz", {"-b"}, "name a FILE"},
        BadCase{"sx_two_files", "morva-sx", {"a", "b"}, "Xmodem sends one file a run"},
        BadCase{
            "rz_with_file", "morva-rz", {"f"}, "no FILE for Zmodem: the sender names the files"},
        BadCase{
            "rb_with_file", "morva-rb", {"f"}, "no FILE for Ymodem: the sender names the files"},
        BadCase{"rx_without_file",
                "morva-rx",
                {"-c"},
                "--receive: Xmodem gives no file name: name the FILE"}),
    [](const ::testing::TestParamInfo<BadCase>& p) { return std::string(p.param.label); });

// The names are dereferenced without a check, which holds because all three are known names in the
// first test's table.
TEST(LrzszHelpTest, NamesEachOptionOfTheSideOnly) {
  const std::string send = lrzsz_help(*lrzsz_name("morva-sz"));
  const std::string receive = lrzsz_help(*lrzsz_name("morva-rz"));
  // rfind with position 0 can match only at the very start, so this is a test for a prefix. The
  // usage line must come first in the help.
  EXPECT_EQ(send.rfind("usage: morva-sz [OPTIONS] FILE...\n", 0), 0U) << send;
  EXPECT_EQ(receive.rfind("usage: morva-rz [OPTIONS]\n", 0), 0U) << receive;
  EXPECT_EQ(lrzsz_usage(*lrzsz_name("morva-rx")), "usage: morva-rx [OPTIONS] FILE\n");
  // The space after the name makes sure that the option's name ends there and is not the start of
  // a longer one.
  EXPECT_NE(send.find("  -8, --try-8k "), std::string::npos);
  EXPECT_EQ(receive.find("--try-8k"), std::string::npos);
  EXPECT_NE(receive.find("  -c, --with-crc "), std::string::npos);
  EXPECT_NE(receive.find("  -y, --overwrite "), std::string::npos);
  // An option that the sender refuses is still listed in its help, marked as refused. The run of
  // spaces is part of the match, so a change in the column width breaks this line.
  EXPECT_NE(send.find("  -y, --overwrite             refused: "), std::string::npos);
}

}  // namespace
}  // namespace morva
