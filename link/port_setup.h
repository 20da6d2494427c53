// Port set-up: opens COM1 or COM2 with the link's rings (1040 bytes each
// way; a Zmodem stream uses up to 16 KiB of each, so that it leaves in
// large writes and arrives in large reads), programs speed and framing,
// raises DTR and RTS.
#ifndef MORVA_LINK_PORT_SETUP_H_
#define MORVA_LINK_PORT_SETUP_H_

#include <cstdint>
#include <string>

#include "link/line_settings.h"
#include "platform/com_services.h"

namespace morva {

constexpr int kRingSize = 1040;
constexpr int kStreamRingSize = 16 * 1024;

// The rings the link hands to the serial port services for the whole run.
struct LinkRings {
  uint8_t receive[kStreamRingSize] = {};
  uint8_t transmit[kStreamRingSize] = {};
};

// Why `baud` is no speed a line can be set to: "speed 1234 is not accepted
// (50, 75, ... 4000000)"; empty for one of the standard rates (line_speeds.h).
// The one check of a speed, wherever it is given.
std::string line_speed_refusal(int64_t baud);
// The 8250 line-control byte for the settings, or -1 when one is outside
// its table (data bits 7/8, parity 0-4, stop bits 1/2).
int line_control_byte(int parity, int stop_bits, int data_bits);

// -1 when any argument is outside its table (the speed: line_speed_refusal),
// else com_set_line's result.
int16_t encode_line_settings(ComServices& com, int port, int64_t baud, int parity, int stop_bits,
                             int data_bits);

// Opens the port of `line` on the line its address names (empty: the
// port's own). 1 when the port is open and configured, -1 when not. Each ring holds
// `ring_size` bytes (kRingSize to kStreamRingSize).
int16_t open_port(ComServices& com, const LineSettings& line, LinkRings& rings,
                  int ring_size = kRingSize);

}  // namespace morva

#endif  // MORVA_LINK_PORT_SETUP_H_
