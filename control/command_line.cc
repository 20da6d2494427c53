/*
 * Turns argv into a CommandLine in two stages. First read_argv walks the arguments and calls
 * Options::take, which hands the table row to the free function take, where a value is checked and
 * stored. Then check and check_command_line judge what depends on the whole line, such as a send
 * without files. The count of directions travels beside the CommandLine, because the struct itself
 * keeps just the last one given. The time limit is parsed here too, and seconds_to_limit turns it
 * into a wait from a time its caller passes in.
 */
#include "control/command_line.h"

#include <cstring>

#include "control/argv_reader.h"
#include "platform/line_address.h"

namespace morva {

const char kCommandUsage[] =
    "usage: morva-xfer PARAMETER-FILE [C|Y|G|Z]\n"
    "       morva-xfer --send [OPTIONS] FILE... | @LIST\n"
    "       morva-xfer --receive [OPTIONS] [FILE]\n"
    "       morva-xfer -h | --help | -V | --version\n";

namespace {

enum class Option {
  kSend,
  kReceive,
  kProtocol,
  kLine,
  kSpeed,
  kDir,
  kOverwrite,
  kRename,
  kQuiet,
  kVerbose,
  kScreen,
  kMaxBytes,
  kTimeLimit,
  kSyslog,
  kHelp,
  kVersion,
};

struct OptionSpec {
  const char* name;  // the long name
  char letter;       // the short one, or 0
  bool takes_value;
  Option option;
};

// The index the reader passes around is a row of this table, not a value of Option, so the rows
// may stand in another order than the enum. A new long name can make a prefix ambiguous that
// worked before: "--rec" finds receive, but "--re" fits rename as well.
constexpr OptionSpec kOptions[] = {
    {"send", 0, false, Option::kSend},           {"receive", 0, false, Option::kReceive},
    {"protocol", 'p', true, Option::kProtocol},  {"line", 'l', true, Option::kLine},
    {"speed", 's', true, Option::kSpeed},        {"dir", 'd', true, Option::kDir},
    {"overwrite", 0, false, Option::kOverwrite}, {"rename", 0, false, Option::kRename},
    {"quiet", 'q', false, Option::kQuiet},       {"verbose", 'v', false, Option::kVerbose},
    {"screen", 0, false, Option::kScreen},       {"time-limit", 0, true, Option::kTimeLimit},
    {"help", 'h', false, Option::kHelp},         {"version", 'V', false, Option::kVersion},
    {"syslog", 0, false, Option::kSyslog},       {"max-bytes", 0, true, Option::kMaxBytes},
};

bool set_protocol(const std::string& name, CommandLine* out, std::string* error) {
  std::string lower;
  // Lowers A to Z by hand, so the result does not depend on the locale.
  for (const char c : name) lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  if (const ProtocolEntry* p = protocol_by_word(lower)) {
    out->protocol = p->protocol;
    // Set to true or false each time, so that a later --protocol also undoes the checksum choice
    // of an earlier one.
    out->force_checksum = p->checksum_word != nullptr && lower == p->checksum_word;
    return true;
  }
  *error = "--protocol: no protocol '" + name + "' (" + protocol_words() + ")";
  return false;
}

bool set_speed(const std::string& text, CommandLine* out, std::string* error) {
  int64_t speed = 0;
  // Ten digits at most keep the sum below far inside an int64_t. Once a character is no digit, the
  // loop adds nothing more and the text is refused, so "96x0" does not pass as 96.
  bool digits = !text.empty() && text.size() <= 10;
  for (const char c : text) {
    if (c < '0' || c > '9') digits = false;
    if (digits) speed = speed * 10 + (c - '0');
  }
  if (!digits || speed <= 0) {
    *error = "--speed: '" + text + "' is no speed in bits per second";
    return false;
  }
  out->speed = speed;
  return true;
}

// Takes `option` with its `value` (when it takes one). False for a usage
// error, with `*error` set.
bool take(const OptionSpec& spec, const std::string& value, CommandLine* out, std::string* error,
          int* directions) {
  switch (spec.option) {
    case Option::kSend:
      out->direction = Direction::kSend;
      ++*directions;
      return true;
    case Option::kReceive:
      out->direction = Direction::kReceive;
      ++*directions;
      return true;
    case Option::kProtocol:
      return set_protocol(value, out, error);
    case Option::kLine: {
      LineAddress address;
      // The parsed address serves only as a check; the text itself is what is kept.
      if (value.empty() || !parse_line_address(value, &address)) {
        *error = "--line: '" + value + "' is no line name";
        return false;
      }
      out->line = value;
      return true;
    }
    case Option::kSpeed:
      return set_speed(value, out, error);
    case Option::kDir:
      if (value.empty()) {
        *error = "--dir: an empty folder name";
        return false;
      }
      out->dir = value;
      return true;
    case Option::kOverwrite:
    case Option::kRename: {
      const ExistingFile wanted =
          spec.option == Option::kOverwrite ? ExistingFile::kOverwrite : ExistingFile::kRename;
      // kSkip stands for "neither was given", so the same option twice passes and only the other
      // one is refused, in whichever order they come.
      if (out->existing != ExistingFile::kSkip && out->existing != wanted) {
        *error = "--overwrite and --rename exclude each other";
        return false;
      }
      out->existing = wanted;
      return true;
    }
    case Option::kQuiet:
      out->quiet = true;
      return true;
    case Option::kVerbose:
      out->verbose = true;
      return true;
    case Option::kScreen:
      out->screen = true;
      return true;
    case Option::kMaxBytes:
      // Eighteen digits fit in an int64_t whatever they are. 0 is accepted and is a real limit,
      // unlike the default of -1, which means none.
      if (!whole_number(value, 18, &out->max_bytes)) {
        *error = "--max-bytes: '" + value + "' is no number of bytes";
        return false;
      }
      return true;
    case Option::kTimeLimit:
      if (!parse_time_limit(value, &out->time_limit)) {
        *error = "--time-limit: '" + value + "' is neither SECONDS, +SECONDS nor HH:MM";
        return false;
      }
      return true;
    case Option::kSyslog:
      out->syslog = true;
      return true;
    case Option::kHelp:
      out->answer = CommandLine::Answer::kHelp;
      return true;
    case Option::kVersion:
      // Help wins over version in either order: this line leaves kHelp alone, and the case above
      // overwrites kVersion.
      if (out->answer != CommandLine::Answer::kHelp) out->answer = CommandLine::Answer::kVersion;
      return true;
  }
  return false;
}

}  // namespace

// A whole number of at most `most_digits` digits.
bool whole_number(const std::string& text, size_t most_digits, int64_t* out) {
  // The digit limit is also the guard against overflow, so most_digits must be 18 or less: 19
  // digits can pass the largest int64_t. On false `*out` keeps its old value.
  if (text.empty() || text.size() > most_digits) return false;
  int64_t n = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  *out = n;
  return true;
}

bool parse_time_limit(const std::string& text, TimeLimit* out) {
  const size_t colon = text.find(':');
  int64_t n = 0;
  if (colon == std::string::npos) {
    // "+90" and "90" mean the same. A lone "+" leaves an empty text, which whole_number refuses.
    const std::string digits = !text.empty() && text[0] == '+' ? text.substr(1) : text;
    if (!whole_number(digits, 9, &n) || n == 0) return false;
    *out = TimeLimit{TimeLimit::Kind::kAfter, n, 0, 0};
    return true;
  }
  int64_t hour = 0, minute = 0;
  const std::string minutes = text.substr(colon + 1);
  // The hour may have one digit, the minutes must have two: "7:05" passes, "7:5" and "24:00" do
  // not. A second colon fails as well, since the minutes are then longer than two characters.
  if (colon == 0 || !whole_number(text.substr(0, colon), 2, &hour) || minutes.size() != 2 ||
      !whole_number(minutes, 2, &minute) || hour > 23 || minute > 59) {
    return false;
  }
  *out = TimeLimit{TimeLimit::Kind::kAt, 0, static_cast<int>(hour), static_cast<int>(minute)};
  return true;
}

int64_t seconds_to_limit(const TimeLimit& limit, const LocalTime& now) {
  constexpr int64_t kDay = 24 * 3600;
  switch (limit.kind) {
    case TimeLimit::Kind::kNone:
      return -1;
    case TimeLimit::Kind::kAfter:
      return limit.seconds;
    case TimeLimit::Kind::kAt: {
      const int64_t at = limit.hour * 3600 + limit.minute * 60;
      const int64_t seconds = at - (now.hour * 3600 + now.minute * 60 + now.second);
      // With a limit of 07:30 (27000 s) at 23:00:00 (82800 s) the difference is -55800, and a day
      // more gives 30600 s, eight and a half hours. At exactly 07:30:00 the difference is 0, which
      // becomes a full day.
      return seconds > 0 ? seconds : seconds + kDay;
    }
  }
  return -1;
}

namespace {

// The checks of the whole command line once every argument is read.
bool check(const CommandLine& c, int directions, std::string* error) {
  // Counts how often a direction was given, not which, so "--send --send" is refused as well.
  if (directions != 1) {
    *error = directions == 0 ? "say --send or --receive" : "--send and --receive: say one, once";
    return false;
  }
  return check_command_line(c, error);
}

}  // namespace

// A direction other than kSend is judged by the rules for a receive, so the caller must have made
// sure that one was given.
bool check_command_line(const CommandLine& c, std::string* error) {
  if (c.quiet && c.verbose) {
    *error = "--quiet and --verbose exclude each other";
    return false;
  }
  if (c.direction == Direction::kSend) {
    if (c.max_bytes >= 0) {
      *error = "--max-bytes is for --receive";
      return false;
    }
    if (c.files.empty()) {
      *error = "--send: name a FILE or an @LIST";
      return false;
    }
    // An @LIST counts as one argument here, whatever it names; run_command counts again once the
    // list is read.
    if (without_header(c.protocol) && c.files.size() > 1) {
      *error = "Xmodem sends one file a run";
      return false;
    }
    return true;
  }
  if (c.files.size() > 1) {
    *error = "--receive: name at most one FILE";
    return false;
  }
  // A lone "@" passes as a file name; it takes at least one character after it to mean a list.
  if (!c.files.empty() && c.files.front().size() > 1 && c.files.front()[0] == '@') {
    *error = "--receive: a list is for --send";
    return false;
  }
  if (without_header(c.protocol) && c.files.empty()) {
    *error = "--receive: Xmodem gives no file name: name the FILE";
    return false;
  }
  return true;
}

bool is_command_line(int argc, const char* const* argv) {
  if (argc < 2 || argv[1][0] != '-') return false;
  // With a second argument even "-h" belongs to this form; alone, only the four exact spellings
  // below are left out, so a prefix such as "--hel" still counts as this form.
  if (argc > 2) return true;
  const char* only = argv[1];
  return strcmp(only, "-h") != 0 && strcmp(only, "--help") != 0 && strcmp(only, "-V") != 0 &&
         strcmp(only, "--version") != 0;
}

namespace {

// The options form's table, for the reader of argv.
class Options : public ArgvOptions {
 public:
  // Keeps both pointers without owning them, so their targets must outlive the object; in
  // parse_command_line both do.
  Options(CommandLine* out, int* directions) : out_(out), directions_(directions) {}
  size_t count() const override { return sizeof(kOptions) / sizeof(kOptions[0]); }
  ArgvOption option(size_t index) const override {
    const OptionSpec& spec = kOptions[index];
    return {spec.name, spec.letter, spec.takes_value};
  }
  bool take(size_t index, const std::string& value, std::string* error) override {
    // The qualifier is needed because the member of the same name hides the free function.
    return morva::take(kOptions[index], value, out_, error, directions_);
  }

 private:
  CommandLine* out_;
  int* directions_;
};

}  // namespace

bool parse_command_line(int argc, const char* const* argv, CommandLine* out, std::string* error) {
  *out = CommandLine{};
  int directions = 0;
  Options options(out, &directions);
  if (!read_argv(argc, argv, options, &out->files, error)) return false;
  // Help and version need no direction or files, so the whole-line checks are skipped; a usage
  // error met while reading has already returned false above.
  if (out->answer != CommandLine::Answer::kRun) return true;
  return check(*out, directions, error);
}

}  // namespace morva
