/*
 * Turns the words after the program name into either a filled LineOptions or a single outcome such
 * as help, version or a one-line error. parse_command_line walks the words once, asks takes_value
 * whether an option needs a value, and hands name and value to apply_valued, which picks the
 * converter and range for that option. The first bad word ends the walk, and the paths are checked
 * only after it, so an option error is reported ahead of a path error. Nothing here prints or
 * exits; the caller acts on the returned kind.
 */
#include "tools/line/options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "control/version.h"

namespace morva {
namespace line {
namespace {

// Defaults and option names are plain text here, not taken from LineOptions: the 1048576 of --hold
// repeats the 1 << 20 of hold_bytes, so a change to either must be made in both.
const char kHelp[] =
    "Usage: morva-line [options] PATH_A PATH_B\n"
    "\n"
    "A null-modem cable made of two pseudo-terminals. PATH_A and PATH_B become\n"
    "symbolic links to the two terminal devices (an old symbolic link is\n"
    "replaced, anything else is left alone and the cable refuses to start).\n"
    "Whatever a program writes to one end is read from the other. Open an end\n"
    "like a serial port, e.g. MORVA_COM1=PATH_A, or `sx file <PATH_A >PATH_A`.\n"
    "Both ends start in raw mode (8 bits, no echo, no translation).\n"
    "\n"
    "An end given as fd:N instead of a path is the connected stream socket\n"
    "that the cable inherits as descriptor N (an end of a socket pair, a TCP\n"
    "connection), whose other end a program holds, e.g. as MORVA_COM1=fd:3 or\n"
    "telnet:fd:3. Once that program closes it, the end is gone for good: the\n"
    "other end, if a socket, reads end of file after the last byte.\n"
    "\n"
    "Programs may open an end, exit and open it again; the cable keeps running.\n"
    "Bytes sent toward an end that no program has open are held, up to the\n"
    "--hold limit per direction, and handed to the next program that opens it;\n"
    "when the limit is reached the cable stops reading the sender, so nothing\n"
    "is lost or reordered unless faults are asked for. Bytes still held when\n"
    "the cable ends are counted as \"held\" in the summary. Bytes a program\n"
    "was sent but did not read before it closed its end stay in the terminal\n"
    "and reach the next program to open it.\n"
    "\n"
    "The cable runs until SIGINT, SIGTERM or SIGHUP (each ends it alike: the\n"
    "summary says \"ended stopped\", the exit status is 0), or until a hang-up\n"
    "below. On ending it closes both pseudo-terminals, removes the links and\n"
    "gives the summary: a program still on an end sees carrier lost (poll\n"
    "reports POLLHUP; reads give end of file or EIO).\n"
    "\n"
    "Options:\n"
    "  --speed BPS                 pace each direction to BPS bits/s, 10 bits a\n"
    "                              character (9600: 960 bytes/s), as bytes enter the\n"
    "                              cable; held bytes go out as fast as they are taken.\n"
    "                              Default: full speed\n"
    "  --delay MS                  every byte arrives MS milliseconds after it\n"
    "                              entered the cable, each direction on its own\n"
    "                              (with --speed: after its paced entry); order is\n"
    "                              kept. Default: 0\n"
    "  --hold BYTES                bytes held per direction (default 1048576)\n"
    "  --exit-on-hangup            end once a side that had been opened is closed,\n"
    "                              after its last bytes are handed on\n"
    "  --hangup-after-bytes N      hang up after N bytes (both directions together)\n"
    "                              have entered the cable and been handed on\n"
    "  --hangup-after-seconds S    hang up S seconds after the cable started\n"
    "  --bit-errors RATE           per byte, probability that one random bit flips\n"
    "  --drop RATE                 per byte, probability that it is lost\n"
    "  --bursts RATE:LEN           per byte, probability that a noise burst starts:\n"
    "                              LEN random bytes replace that byte and the ones\n"
    "                              after it (bursts replace, they never insert)\n"
    "  --telnet-commands RATE      per byte, probability that a telnet command that\n"
    "                              carries no data goes in before it (NOP, GA, a\n"
    "                              refused option, a subnegotiation); for telnet\n"
    "                              lines, where the data must come through unchanged\n"
    "  --faults both|a-to-b|b-to-a the directions the faults apply to (default both)\n"
    "  --seed N                    seed of the faults; same seed, same faults for the\n"
    "                              same bytes (default: from the clock, see summary)\n"
    "  --quiet                     no start line and no summary\n"
    "  --help                      this text\n"
    "  --version                   the version\n"
    "\n"
    "RATE is a probability from 0 to 1 (e.g. 0.001 or 1e-3). A summary goes to\n"
    "standard error at the end: bytes in and out each way, faults of each kind,\n"
    "hang-ups, the seed and why the cable ended.\n"
    "\n"
    "Exit status: 0 normal end, 1 the cable could not be set up, 2 usage error.\n";

// Accepts decimal digits alone, up to and including `max`, and leaves `*value` untouched on
// failure. The first character is checked by hand because strtoull would skip leading spaces and
// take a sign, turning "-1" into the largest value.
bool parse_unsigned(const std::string& text, uint64_t max, uint64_t* value) {
  if (text.empty() || text[0] < '0' || text[0] > '9') return false;
  // strtoull sets errno on overflow but never clears it, so an old error must be wiped first. The
  // check matters most when `max` is UINT64_MAX: an overflowing number comes back as that same
  // value and would pass the range test.
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || v > max) return false;
  *value = v;
  return true;
}

// Takes whatever strtod reads to the end of the text, so "1e-3" is fine and "0.5x" is not. A word
// with no number in it leaves `end` at its first character, which is not the terminator, and is
// refused too.
bool parse_number(const std::string& text, double* value) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  // strtod reads "inf" and "nan" without setting errno, so they need the isfinite test.
  if (errno != 0 || *end != '\0' || !std::isfinite(v)) return false;
  *value = v;
  return true;
}

// Both bounds are allowed. A number out of range, such as 1.5, has already been stored in `*rate`
// when this returns false, so a caller must drop the settings on failure.
bool parse_rate(const std::string& text, double* rate) {
  return parse_number(text, rate) && *rate >= 0.0 && *rate <= 1.0;
}

// Splits RATE:LEN at the first colon: "0.01:20" gives a burst_rate of 0.01 and a burst_length of
// 20. A length of 0 is refused even with a rate of 0, and the rate may be stored although the
// length then fails.
bool parse_bursts(const std::string& text, FaultSettings* faults) {
  const size_t colon = text.find(':');
  if (colon == std::string::npos) return false;
  uint64_t length = 0;
  if (!parse_rate(text.substr(0, colon), &faults->burst_rate)) return false;
  if (!parse_unsigned(text.substr(colon + 1), 65536, &length) || length == 0) return false;
  faults->burst_length = static_cast<uint32_t>(length);
  return true;
}

bool parse_directions(const std::string& text, FaultDirections* directions) {
  if (text == "both") {
    *directions = FaultDirections::kBoth;
  } else if (text == "a-to-b") {
    *directions = FaultDirections::kAToB;
  } else if (text == "b-to-a") {
    *directions = FaultDirections::kBToA;
  } else {
    return false;
  }
  return true;
}

// Applies one option with a value; false if the value is not acceptable.
bool apply_valued(const std::string& name, const std::string& value, LineOptions* o) {
  uint64_t n = 0;
  double d = 0.0;
  if (name == "--speed") {
    // At 10 bits a character, the lowest speed of 10 is one byte per second. 0 is refused, so full
    // speed is had only by leaving the option out.
    if (!parse_unsigned(value, 100000000, &n) || n < 10) return false;
    o->speed_bps = static_cast<uint32_t>(n);
  } else if (name == "--delay") {
    if (!parse_unsigned(value, 600000, &n)) return false;
    o->delay_ms = static_cast<uint32_t>(n);
  } else if (name == "--hold") {
    // A hold of 0 would leave the queue without room, and a sender is read only while there is
    // room.
    if (!parse_unsigned(value, uint64_t{1} << 32, &n) || n == 0) return false;
    o->hold_bytes = static_cast<size_t>(n);
  } else if (name == "--seed") {
    // The whole 64-bit range is valid, 0 included, because the optional member tells "no seed
    // given" apart from a seed of 0.
    if (!parse_unsigned(value, UINT64_MAX, &n)) return false;
    o->seed = n;
  } else if (name == "--bit-errors") {
    return parse_rate(value, &o->faults.bit_error_rate);
  } else if (name == "--drop") {
    return parse_rate(value, &o->faults.drop_rate);
  } else if (name == "--bursts") {
    return parse_bursts(value, &o->faults);
  } else if (name == "--telnet-commands") {
    return parse_rate(value, &o->faults.telnet_rate);
  } else if (name == "--faults") {
    return parse_directions(value, &o->fault_directions);
  } else if (name == "--hangup-after-bytes") {
    if (!parse_unsigned(value, UINT64_MAX, &n)) return false;
    o->hangup_after_bytes = n;
  } else if (name == "--hangup-after-seconds") {
    if (!parse_number(value, &d) || d < 0.0 || d > 1e9) return false;
    o->hangup_after_seconds = d;
  }
  // A name that matches no branch also ends here and counts as accepted, so every name listed in
  // takes_value needs its own branch above.
  return true;
}

// Decides whether the word after an option is consumed as its value. An option missing from this
// list is reported as unknown, even if apply_valued handles it.
bool takes_value(const std::string& name) {
  static const char* const kValued[] = {"--speed",
                                        "--delay",
                                        "--hold",
                                        "--seed",
                                        "--bit-errors",
                                        "--drop",
                                        "--bursts",
                                        "--telnet-commands",
                                        "--faults",
                                        "--hangup-after-bytes",
                                        "--hangup-after-seconds"};
  for (const char* v : kValued) {
    if (name == v) return true;
  }
  return false;
}

// Builds a fresh result, so options gathered before the error are not passed on half filled.
ParsedCommandLine usage_error(const std::string& message) {
  ParsedCommandLine result;
  result.kind = ParsedCommandLine::Kind::kUsageError;
  result.error = message;
  return result;
}

}  // namespace

ParsedCommandLine parse_command_line(const std::vector<std::string>& args) {
  ParsedCommandLine result;
  std::vector<std::string> paths;
  bool options_ended = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    // Only a double dash marks an option: "-" and "-x" count as paths, and so does an empty word,
    // which is refused further down. After a bare "--" even a word like "--odd" is a path.
    if (options_ended || word.size() < 2 || word.compare(0, 2, "--") != 0) {
      paths.push_back(word);
      continue;
    }
    if (word == "--") {
      options_ended = true;
      continue;
    }
    const size_t equals = word.find('=');
    // Without an equals sign `equals` is npos and substr gives the whole word. The split is at the
    // first one, so "--speed=9600" gives "--speed" and "9600".
    const std::string name = word.substr(0, equals);
    // Flags match only without an equals sign, so "--help=x" falls through to the unknown option
    // error. Help and version return at once: later words are not looked at, but an error in an
    // earlier word wins.
    if (name == "--help" && equals == std::string::npos) {
      result.kind = ParsedCommandLine::Kind::kHelp;
      return result;
    }
    if (name == "--version" && equals == std::string::npos) {
      result.kind = ParsedCommandLine::Kind::kVersion;
      return result;
    }
    if (name == "--exit-on-hangup" && equals == std::string::npos) {
      result.options.exit_on_hangup = true;
    } else if (name == "--quiet" && equals == std::string::npos) {
      result.options.quiet = true;
    } else if (takes_value(name)) {
      std::string value;
      if (equals != std::string::npos) {
        value = word.substr(equals + 1);
      } else if (i + 1 < args.size()) {
        // The next word is taken whatever it looks like, and the index moves past it. "--speed
        // --help" therefore reports a bad value instead of showing the help.
        value = args[++i];
      } else {
        return usage_error(name + " needs a value");
      }
      if (!apply_valued(name, value, &result.options)) {
        std::string message = "bad value for ";
        message.append(name).append(": '").append(value).append("'");
        return usage_error(message);
      }
    } else {
      return usage_error("unknown option '" + word + "'");
    }
  }
  if (paths.size() != 2) return usage_error("expected two paths, PATH_A and PATH_B");
  if (paths[0].empty() || paths[1].empty()) return usage_error("a path is empty");
  // The two words are compared as written, which also refuses the same fd:N for both ends.
  if (paths[0] == paths[1]) return usage_error("PATH_A and PATH_B are the same");
  result.options.path_a = paths[0];
  result.options.path_b = paths[1];
  // The kind starts as kUsageError and becomes kRun only here, once every check has passed.
  result.kind = ParsedCommandLine::Kind::kRun;
  return result;
}

const char* help_text() {
  return kHelp;
}

const char* version_text() {
  // The pieces are joined at compile time, so MORVA_VERSION must be a string literal. The returned
  // pointer stays valid for the whole run.
  return "morva-line " MORVA_VERSION "\n";
}

}  // namespace line
}  // namespace morva
