// The settings of the serial line: which port, its speed and its framing.
// Filled once by the run's control from the parameter file and read-only
// afterwards.
#ifndef MORVA_LINK_LINE_SETTINGS_H_
#define MORVA_LINK_LINE_SETTINGS_H_

#include <cstdint>

namespace morva {

// The parity of the framing, by the code the line-control table takes.
enum class Parity : int16_t { kNone = 0, kOdd = 1, kEven = 2, kMark = 3, kSpace = 4 };

struct LineSettings {
  int16_t port_index = 0;  // 0 COM1, 1 COM2
  int64_t baud = 0;        // wider than the line needs; open_port refuses odd speeds
  int16_t data_bits = 8;
  Parity parity = Parity::kNone;
  int16_t stop_bits = 1;
};

}  // namespace morva

#endif  // MORVA_LINK_LINE_SETTINGS_H_
