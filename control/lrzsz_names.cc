/*
 * Turns a command line in lrzsz's form into the CommandLine of the options form, and writes the
 * matching usage and help. The name the program is run by selects a row of kNames, which gives the
 * direction, the starting protocol and the rows of kOptions that apply. read_argv hands the
 * options it reads to SideOptions, and the apply function of an accepted one writes through the
 * shared Reading. What -c and -k ask for is settled once all arguments are read, since it depends
 * on the final protocol; the checks come last. Help walks the same table as parsing, so the two
 * agree.
 */
#include "control/lrzsz_names.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "control/argv_reader.h"

namespace morva {

namespace {

// lrzsz_help skips the first six characters of a name to get lrzsz's own ("morva-sz" gives "sz"),
// so a new entry needs a prefix of that length.
constexpr LrzszName kNames[] = {
    {"morva-sz", Direction::kSend, Protocol::kZmodem},
    {"morva-rz", Direction::kReceive, Protocol::kZmodem},
    {"morva-sb", Direction::kSend, Protocol::kYmodem},
    {"morva-rb", Direction::kReceive, Protocol::kYmodem},
    {"morva-sx", Direction::kSend, Protocol::kXmodem},
    {"morva-rx", Direction::kReceive, Protocol::kXmodem},
};

// What the options read so far say, beyond the command line itself.
struct Reading {
  // The caller's output, written in place. The two flags below are kept apart from it because a
  // later option may still change the protocol: -k -X and -X -k must both end as Xmodem-1K.
  CommandLine& command;
  bool crc = false;    // -c: an Xmodem receive asks for the CRC-16
  bool one_k = false;  // -k: an Xmodem send goes as Xmodem-1K
};

using Apply = bool (*)(const std::string& value, Reading& r, std::string* error);

// Bits, tested with &: kBoth is kSending | kReceiving, so a row marked with it matches either
// side.
enum Side : uint8_t { kSending = 1, kReceiving = 2, kBoth = 3 };

// The constructor takes its values in the order a row of kOptions is written, letter first, which
// is not the order of the members.
struct LrzszOption {
  constexpr LrzszOption(char letter_, const char* name_, const char* value_name_, uint8_t sides_,
                        Apply apply_, const char* meaning_)
      : name(name_),
        value_name(value_name_),
        apply(apply_),
        meaning(meaning_),
        letter(letter_),
        sides(sides_) {}
  const char* name;        // the long name
  const char* value_name;  // what it takes ("N"; "[=off]" when optional), or nullptr
  Apply apply;             // nullptr: refused, for the reason in `meaning`
  const char* meaning;     // what it does here, or why it is refused
  char letter;             // the short name, or 0
  uint8_t sides;           // the programs that take it: sending, receiving
};

bool nothing(const std::string& /*value*/, Reading& /*r*/, std::string* /*error*/) {
  return true;
}
// A tuning's number: checked as lrzsz would take it, then ignored.
bool number(const std::string& value, Reading& /*r*/, std::string* error) {
  int64_t n = 0;
  if (whole_number(value, 9, &n)) return true;
  *error = "'" + value + "' is no whole number";
  return false;
}
// "auto" and "-1" are accepted before number() is asked, so its error is given for other values
// only.
bool buffer_size(const std::string& value, Reading& r, std::string* error) {
  return value == "auto" || value == "-1" || number(value, r, error);
}
bool escape(const std::string& /*value*/, Reading& r, std::string* /*error*/) {
  r.command.escape_controls = true;
  return true;
}
// quiet and verbose each clear the other, so the last one given wins: -q -v ends verbose, -v -q
// ends quiet.
bool quiet(const std::string& /*value*/, Reading& r, std::string* /*error*/) {
  r.command.quiet = true;
  r.command.verbose = false;
  return true;
}
bool verbose(const std::string& /*value*/, Reading& r, std::string* /*error*/) {
  r.command.verbose = true;
  r.command.quiet = false;
  return true;
}
// What an existing file's name gets on a receive (-y, -E, -p).
template <ExistingFile kExisting>
bool existing(const std::string& /*value*/, Reading& r, std::string* /*error*/) {
  r.command.existing = kExisting;
  return true;
}
// The protocol in place of the name's (-X, --ymodem, -Z).
template <Protocol kProtocol>
bool protocol(const std::string& /*value*/, Reading& r, std::string* /*error*/) {
  r.command.protocol = kProtocol;
  return true;
}
bool crc(const std::string& /*value*/, Reading& r, std::string* /*error*/) {
  r.crc = true;
  return true;
}
bool one_k(const std::string& /*value*/, Reading& r, std::string* /*error*/) {
  r.one_k = true;
  return true;
}
// The parsed limit goes straight into the command; on failure the text names the value, and take()
// puts the option's name in front.
bool time_limit(const std::string& value, Reading& r, std::string* error) {
  if (parse_time_limit(value, &r.command.time_limit)) return true;
  *error = "'" + value + "' is neither HH:MM nor +SECONDS";
  return false;
}
// The option without a value arrives as an empty string and counts as "on". Given more than once,
// the last one holds.
bool system_log(const std::string& value, Reading& r, std::string* error) {
  if (value.empty() || value == "on" || value == "off") {
    r.command.syslog = value != "off";
    return true;
  }
  *error = "'" + value + "' is neither on nor off";
  return false;
}
bool help(const std::string& /*value*/, Reading& r, std::string* /*error*/) {
  r.command.answer = CommandLine::Answer::kHelp;
  return true;
}
// Help outranks the version in either order: --help --version keeps kHelp, and --version --help
// overwrites kVersion.
bool version(const std::string& /*value*/, Reading& r, std::string* /*error*/) {
  if (r.command.answer != CommandLine::Answer::kHelp)
    r.command.answer = CommandLine::Answer::kVersion;
  return true;
}

const char kTellsTheReceiver[] = "an instruction to the receiver, which this sender does not give";

// The letters y, E, p and r stand in two rows, one per side, with different outcomes: applied on a
// receive, refused on a send. Rows of one side must not share a letter or a long name, or the
// reader could not tell them apart. The order here is the order of the help text.
constexpr LrzszOption kOptions[] = {
    {'b', "binary", nullptr, kBoth, nothing, "binary: every transfer is"},
    {'e', "escape", nullptr, kBoth, escape,
     "Zmodem: escape every control character (a receive asks the sender to)"},
    {'q', "quiet", nullptr, kBoth, quiet, "nothing on standard error but usage errors"},
    {'v', "verbose", nullptr, kBoth, verbose, "a line per file on standard error"},
    {'s', "stop-at", "HH:MM|+N", kBoth, time_limit,
     "cancel the transfer at HH:MM (today or tomorrow) or in N seconds"},
    {0, "syslog", "[=off]", kBoth, system_log, "each file's record to the system log too (or not)"},
    {'X', "xmodem", nullptr, kBoth, protocol<Protocol::kXmodem>, "Xmodem"},
    {0, "ymodem", nullptr, kBoth, protocol<Protocol::kYmodem>, "Ymodem"},
    {'Z', "zmodem", nullptr, kBoth, protocol<Protocol::kZmodem>, "Zmodem"},
    {'y', "overwrite", nullptr, kReceiving, existing<ExistingFile::kOverwrite>,
     "a received file replaces one of its name, once whole"},
    {'E', "rename", nullptr, kReceiving, existing<ExistingFile::kRename>,
     "a received file whose name is taken is stored as NAME.1, NAME.2, ..."},
    {'p', "protect", nullptr, kReceiving, existing<ExistingFile::kSkip>,
     "a received file whose name is taken is skipped (the default)"},
    {'r', "resume", nullptr, kReceiving, nothing,
     "Zmodem: a receive goes on from the part an interrupted one kept (always)"},
    {'c', "with-crc", nullptr, kReceiving, crc,
     "Xmodem: ask for the CRC-16 (else the 8-bit checksum)"},
    {'R', "restricted", nullptr, kReceiving, nothing,
     "names are always made safe and kept in the folder"},
    {'y', "overwrite", nullptr, kSending, nullptr, kTellsTheReceiver},
    {'E', "rename", nullptr, kSending, nullptr, kTellsTheReceiver},
    {'p', "protect", nullptr, kSending, nullptr, kTellsTheReceiver},
    {'r', "resume", nullptr, kSending, nullptr, kTellsTheReceiver},
    {'Y', "overwrite-or-skip", nullptr, kSending, nullptr, kTellsTheReceiver},
    {'k', "1k", nullptr, kSending, one_k,
     "Xmodem: 1024-byte blocks (Xmodem-1K); ignored: Ymodem sends 1024-byte blocks"},
    {'8', "try-8k", nullptr, kSending, nothing, "ignored: a Zmodem block size"},
    {0, "start-8k", nullptr, kSending, nothing, "ignored: a Zmodem block size"},
    {'4', "try-4k", nullptr, kSending, nothing, "ignored: a Zmodem block size"},
    {0, "start-4k", nullptr, kSending, nothing, "ignored: a Zmodem block size"},
    {'l', "framelen", "N", kSending, number, "ignored: a Zmodem frame length"},
    {'L', "packetlen", "N", kSending, number, "ignored: a Zmodem subpacket length"},
    {'w', "windowsize", "N", kBoth, number, "ignored: a Zmodem window"},
    {'B', "bufsize", "N", kBoth, buffer_size, "ignored: a buffer's size"},
    {'t', "timeout", "N", kBoth, number, "ignored: the waits are the protocol's own"},
    {'a', "ascii", nullptr, kBoth, nullptr, "every file goes as it is, without CR/LF changes"},
    {'+', "append", nullptr, kBoth, nullptr, "a received file is never appended to another"},
    {'h', "help", nullptr, kBoth, help, "this text"},
    {0, "version", nullptr, kBoth, version, "the version"},
};

uint8_t side_of(const LrzszName& name) {
  return name.direction == Direction::kSend ? kSending : kReceiving;
}

// `spec` named as on the command line: "-y (--overwrite)", "--ymodem".
std::string named(const LrzszOption& spec) {
  if (spec.letter == 0) return std::string("--") + spec.name;
  return std::string("-") + spec.letter + " (--" + spec.name + ")";
}

// Puts the option's name before whatever the apply function reports, so those functions need not
// know which option called them: -w x fails with "-w (--windowsize): 'x' is no whole number". A
// row without an apply function fails with its meaning as the reason.
bool take(const LrzszOption& spec, const std::string& value, Reading& r, std::string* error) {
  if (spec.apply == nullptr) {
    *error = named(spec) + ": not offered: " + spec.meaning;
    return false;
  }
  std::string why;
  if (spec.apply(value, r, &why)) return true;
  *error = named(spec) + ": " + why;
  return false;
}

// The options of one side, for the reader of argv.
class SideOptions : public ArgvOptions {
 public:
  // Keeps pointers to the rows of this side, in table order. The index that option() and take()
  // are given counts in this filtered list, not in kOptions.
  SideOptions(uint8_t side, Reading& r) : r_(r) {
    for (const LrzszOption& spec : kOptions) {
      if ((spec.sides & side) != 0) specs_.push_back(&spec);
    }
  }
  size_t count() const override { return specs_.size(); }
  ArgvOption option(size_t index) const override {
    const LrzszOption& spec = *specs_[index];
    // The first character of value_name decides: "[=off]" makes the value optional, "N" makes it
    // required, and nullptr means that the option takes none.
    const bool optional = spec.value_name != nullptr && spec.value_name[0] == '[';
    return {spec.name, spec.letter, spec.value_name != nullptr && !optional, optional};
  }
  bool take(size_t index, const std::string& value, std::string* error) override {
    // The qualification is needed: inside the class, plain take would find this member and hide
    // the function above.
    return morva::take(*specs_[index], value, r_, error);
  }

 private:
  Reading& r_;
  std::vector<const LrzszOption*> specs_;
};

// The checks of lrzsz's command line beyond the options form's.
bool check(const CommandLine& c, std::string* error) {
  // Judged by the final protocol, not by the program's name: morva-rz with -X becomes an Xmodem
  // receive, and its FILE is then accepted here.
  if (c.direction == Direction::kReceive && !without_header(c.protocol) && !c.files.empty()) {
    *error = std::string("no FILE for ") + protocol_entry(c.protocol).display_name +
             ": the sender names the files";
    return false;
  }
  if (c.direction == Direction::kSend && c.files.empty()) {
    *error = "name a FILE";
    return false;
  }
  // The two cases above come first so that their own wording is reported ahead of anything the
  // general check would say.
  return check_command_line(c, error);
}

}  // namespace

const LrzszName* lrzsz_name(const char* argv0) {
  if (argv0 == nullptr) return nullptr;
  const char* slash = strrchr(argv0, '/');
  // "/usr/bin/morva-rz" is compared as "morva-rz", and a name without a slash as it stands. The
  // whole base name must match, so "morva-rz2" finds nothing. The result points into kNames and
  // stays valid for the whole run.
  const char* base = slash == nullptr ? argv0 : slash + 1;
  for (const LrzszName& n : kNames) {
    if (strcmp(base, n.name) == 0) return &n;
  }
  return nullptr;
}

bool parse_lrzsz_command_line(const LrzszName& name, int argc, const char* const* argv,
                              CommandLine* out, std::string* error) {
  *out = CommandLine{};
  out->direction = name.direction;
  // Set before the options are read, so that -X, --ymodem or -Z can replace it.
  out->protocol = name.protocol;
  // Refers to *out, so the options write directly into the caller's command; after a failed parse
  // it may be partly filled.
  Reading r{*out};
  SideOptions options(side_of(name), r);
  if (!read_argv(argc, argv, options, &out->files, error)) return false;
  // lrzsz's Xmodem receive takes the checksum unless -c asks for the CRC.
  out->force_checksum = without_header(out->protocol) && !r.crc;
  // As sx -k: an Xmodem send goes in 1024-byte blocks.
  if (r.one_k && out->protocol == Protocol::kXmodem) out->protocol = Protocol::kXmodem1k;
  // A request for help or the version skips the checks, so morva-sz --help needs no FILE.
  if (out->answer != CommandLine::Answer::kRun) return true;
  return check(*out, error);
}

// Goes by the name's own protocol: one FILE for the Xmodem names, none for the other receives, one
// or more for the other sends.
std::string lrzsz_usage(const LrzszName& name) {
  const char* files = without_header(name.protocol)           ? " FILE"
                      : name.direction == Direction::kReceive ? ""
                                                              : " FILE...";
  return std::string("usage: ") + name.name + " [OPTIONS]" + files + "\n";
}

std::string lrzsz_help(const LrzszName& name) {
  std::string text = lrzsz_usage(name);
  text += name.direction == Direction::kSend ? "Sends files" : "Receives files";
  text += " on standard input and output, as lrzsz's ";
  text += name.name + 6;
  text += " does. See morva-xfer(1), LRZSZ NAMES.\n";
  const uint8_t side = side_of(name);
  for (const LrzszOption& spec : kOptions) {
    if ((spec.sides & side) == 0) continue;
    // The six spaces are as wide as "  -b, ", so long names line up whether or not there is a
    // short one.
    std::string left = spec.letter != 0 ? std::string("  -") + spec.letter + ", " : "      ";
    left += std::string("--") + spec.name;
    if (spec.value_name != nullptr) {
      // An optional value is joined to the name, "--syslog[=off]", while a required one follows a
      // space, "--framelen N".
      left += spec.value_name[0] == '[' ? spec.value_name : std::string(" ") + spec.value_name;
    }
    // Pads the left part to 30 characters; one already that long gets a single space, so the
    // meaning never touches it.
    left.resize(left.size() < 30 ? 30 : left.size() + 1, ' ');
    text += left + (spec.apply == nullptr ? "refused: " : "") + spec.meaning + "\n";
  }
  return text;
}

}  // namespace morva
