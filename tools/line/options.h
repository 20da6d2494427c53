// The command line of the pty cable.
//
// `morva-line [options] PATH_A PATH_B`. Options take their value either as the
// next word (`--speed 9600`) or after an equals sign (`--speed=9600`). Parsing
// is strict: an unknown option, a missing or malformed value, a value out of
// range or a wrong number of paths is a usage error, reported with one line
// naming the offending word.
#ifndef MORVA_TOOLS_LINE_OPTIONS_H_
#define MORVA_TOOLS_LINE_OPTIONS_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/line/faults.h"

namespace morva {
namespace line {

// Which directions of the cable the fault settings apply to.
enum class FaultDirections { kBoth, kAToB, kBToA };

struct LineOptions {
  std::string path_a;
  std::string path_b;
  // Line speed in bits per second, 10 bits per character; 0 is full speed.
  uint32_t speed_bps = 0;
  // Milliseconds every byte spends on the way, each direction; 0 is none.
  uint32_t delay_ms = 0;
  // Bytes the cable holds per direction, for a side with no program on it or
  // one that is slow to read; when full, the cable stops reading the sender.
  size_t hold_bytes = size_t{1} << 20;
  bool exit_on_hangup = false;
  bool quiet = false;
  // The seed of the fault generators; none given means one from the clock.
  std::optional<uint64_t> seed;
  FaultSettings faults;
  FaultDirections fault_directions = FaultDirections::kBoth;
  std::optional<uint64_t> hangup_after_bytes;
  std::optional<double> hangup_after_seconds;
};

struct ParsedCommandLine {
  enum class Kind { kRun, kHelp, kVersion, kUsageError };
  Kind kind = Kind::kUsageError;
  LineOptions options;  // meaningful for kRun
  std::string error;    // one line, for kUsageError
};

// Parses the words after the program name. Never exits or prints.
ParsedCommandLine parse_command_line(const std::vector<std::string>& args);

// The text printed by --help, ending in a newline.
const char* help_text();

// The line printed by --version, ending in a newline.
const char* version_text();

}  // namespace line
}  // namespace morva

#endif  // MORVA_TOOLS_LINE_OPTIONS_H_
