// The settings of the serial line: which port and what names its line, its
// speed and its framing. Filled once by the run's control and read-only
// afterwards.
#ifndef MORVA_LINK_LINE_SETTINGS_H_
#define MORVA_LINK_LINE_SETTINGS_H_

#include <cstdint>
#include <string>

namespace morva {

// The parity of the framing, by the code the line-control table takes.
enum class Parity : int16_t { kNone = 0, kOdd = 1, kEven = 2, kMark = 3, kSpace = 4 };

struct LineSettings {
  int16_t port_index = 0;  // 0 COM1, 1 COM2
  // What names the port's line (platform/line_address.h): the options
  // form's --line as given; empty for the line the port's environment
  // variable names, as a parameter file chooses a port.
  std::string address;
  int64_t baud = 0;  // wider than the line needs; open_port refuses odd speeds
  int16_t data_bits = 8;
  Parity parity = Parity::kNone;
  int16_t stop_bits = 1;
};

// The time of `characters` characters on `line` at its speed, each a
// start bit, the data bits, the parity bit and the stop bits; 0 when the
// speed is not known.
inline int64_t line_time_ms(const LineSettings& line, int64_t characters) {
  if (line.baud <= 0) return 0;
  const int64_t bits = 1 + line.data_bits + (line.parity != Parity::kNone ? 1 : 0) + line.stop_bits;
  return characters * bits * 1000 / line.baud;
}

// The longest time `characters` characters may take on `line`: ten bits
// each, at the line's speed, or at 110 bit/s when the speed is not known.
inline int64_t longest_line_time_ms(const LineSettings& line, int64_t characters) {
  const int64_t baud = line.baud > 0 ? line.baud : 110;
  return characters * 10 * 1000 / baud;
}

}  // namespace morva

#endif  // MORVA_LINK_LINE_SETTINGS_H_
