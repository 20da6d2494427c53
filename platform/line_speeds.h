// The speeds a serial line can be set to: the standard rates of the
// system's terminal interface, from 50 to 115200 bits a second everywhere,
// and 230400 to 4000000 where the system defines them. A pseudo-terminal
// takes every one of them; a real device may refuse a fast one, which its
// set-up then reports. 0 is no speed (on a terminal it would hang up).
#ifndef MORVA_PLATFORM_LINE_SPEEDS_H_
#define MORVA_PLATFORM_LINE_SPEEDS_H_

#include <cstdint>
#include <string>

namespace morva {

// True when `bits_per_second` is one of the standard rates.
bool is_line_speed(int64_t bits_per_second);

// The standard rates, lowest first, as "50, 75, 110, ... 4000000".
std::string line_speed_list();

// The terminal interface's code (speed_t) of a standard rate, or 0 (its
// code of no speed) when `bits_per_second` is none.
uint32_t line_speed_code(int64_t bits_per_second);

// The rate of a terminal interface's speed code; 0 when it is no standard rate.
int64_t line_speed_of_code(uint32_t code);

}  // namespace morva

#endif  // MORVA_PLATFORM_LINE_SPEEDS_H_
