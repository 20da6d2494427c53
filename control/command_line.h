// The command line of a board that calls the program itself, beside the
// parameter file:
//
//   morva-xfer --send    [OPTIONS] FILE... | @LIST
//   morva-xfer --receive [OPTIONS] [FILE]
//
// Options are read the way getopt_long reads them: long ones as --name
// VALUE or --name=VALUE (a unique prefix does), short ones as -p VALUE or
// -pVALUE, grouped behind one dash (-qd DIR), in any order with the
// files; "--" ends the options, so a file whose name begins with
// '-' can follow it. A lone "-" is a file name.
//
//   --send, --receive      the direction (one of them, once)
//   -p, --protocol NAME    xmodem (checksum), xmodem-crc, xmodem-1k (CRC-16,
//                          1024-byte blocks), ymodem, ymodem-g (or gmodem),
//                          zmodem (the default)
//   -l, --line LINE        what MORVA_COM1 may name (default stdio)
//   -s, --speed BPS        the line's speed (default 9600)
//   -d, --dir DIR          where received files go (default the working folder)
//   --overwrite, --rename  what becomes of a received file whose name is
//                          taken (default: it is skipped)
//   --max-bytes N          a receive takes no file of more than N bytes
//                          (control/upload_limit.h)
//   --time-limit WHEN      the transfer is cancelled, as by the operator's
//                          ESC, once WHEN comes: SECONDS (or +SECONDS) from
//                          the start, or HH:MM, a clock time today (tomorrow
//                          when it has passed)
//   -q, --quiet; -v, --verbose; --screen
//   --syslog               a line per file to the system log as well
//   -h, --help; -V, --version
//
// Parsing only: nothing is opened, no list file read, no folder looked at.
#ifndef MORVA_CONTROL_COMMAND_LINE_H_
#define MORVA_CONTROL_COMMAND_LINE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "platform/records.h"
#include "transfer/protocol_table.h"
#include "transfer/transfer_settings.h"

namespace morva {

// What becomes of a received file whose name is taken in the folder.
enum class ExistingFile {
  kSkip,       // it is kept, the new one skipped
  kOverwrite,  // the new one replaces it once whole
  kRename,     // the new one is stored as NAME.1, NAME.2, ...: the first free
};

// When a run is cut short: never, a number of seconds after its start, or
// at a time of the local clock.
struct TimeLimit {
  enum class Kind { kNone, kAfter, kAt };
  Kind kind = Kind::kNone;
  int64_t seconds = 0;       // kAfter: more than 0
  int hour = 0, minute = 0;  // kAt: 0-23, 0-59
};

struct CommandLine {
  enum class Answer { kRun, kHelp, kVersion };
  Answer answer = Answer::kRun;
  Direction direction = Direction::kNone;
  Protocol protocol = Protocol::kZmodem;
  bool force_checksum = false;  // plain xmodem: the 8-bit checksum
  std::string line = "stdio";
  int64_t speed = 9600;
  std::string dir;                 // empty: the working folder
  std::vector<std::string> files;  // FILE and @LIST arguments, in order
  ExistingFile existing = ExistingFile::kSkip;
  bool quiet = false;
  bool verbose = false;
  bool screen = false;
  TimeLimit time_limit;
  // The most bytes of a received file, or -1 for no limit.
  int64_t max_bytes = -1;
  // The Zmodem sender escapes every control character; the Zmodem receiver
  // asks its sender to (lrzsz's -e).
  bool escape_controls = false;
  bool syslog = false;  // each file's record to the system log too
};

// True when the command line is this one, not a parameter file's: its
// first argument begins with '-', and is no help or version option alone.
bool is_command_line(int argc, const char* const* argv);

// Reads argv[1...] into `*out`. False for a usage error, with the reason in
// `*error` ("unknown option '--x'", "--protocol: no protocol 'q'", "say
// --send or --receive"). The checks that need no file: one direction; a
// send names at least one FILE or @LIST; a receive names at most one FILE
// and no @LIST, and an Xmodem receive names one; a send of several FILE
// arguments is no Xmodem's (a list's files are counted when it is read);
// --overwrite and --rename, -q and -v exclude each other; the speed is a
// whole number above 0; the line is a line name; --max-bytes is a whole
// number of bytes, and only a receive's.
bool parse_command_line(int argc, const char* const* argv, CommandLine* out, std::string* error);

// Reads a time limit: "SECONDS" or "+SECONDS" (1 to 999999999), or "HH:MM"
// (H:MM too). False for anything else.
bool parse_time_limit(const std::string& text, TimeLimit* out);
// A whole number of at most `most_digits` decimal digits, in `*out`.
bool whole_number(const std::string& text, size_t most_digits, int64_t* out);

// How many seconds after `now` `limit` comes (kNone: -1). A clock time
// that is now or has passed today is tomorrow's; a day is taken as 24
// hours of the local clock.
int64_t seconds_to_limit(const TimeLimit& limit, const LocalTime& now);

// The checks of the whole command line once every argument is read (as
// parse_command_line makes them, after one direction was given).
bool check_command_line(const CommandLine& c, std::string* error);

// The usage lines, each ended by LF.
extern const char kCommandUsage[];

// True for the protocols without a header: one file a session, named by
// the command line.
inline bool without_header(Protocol protocol) {
  return !protocol_entry(protocol).headers;
}

}  // namespace morva

#endif  // MORVA_CONTROL_COMMAND_LINE_H_
