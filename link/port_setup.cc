/*
 * Turns line settings into an open, configured port. open_port opens the line first, because the
 * later calls need an open port, then raises DTR and RTS and has encode_line_settings program
 * speed and framing, with the framing byte from line_control_byte. No state is kept here between
 * calls.
 */
#include "link/port_setup.h"

#include "platform/line_speeds.h"

namespace morva {

std::string line_speed_refusal(int64_t baud) {
  if (is_line_speed(baud)) return std::string();
  return "speed " + std::to_string(baud) + " is not accepted (" + line_speed_list() + ")";
}

int line_control_byte(int parity, int stop_bits, int data_bits) {
  int word;
  if (data_bits == 7)
    word = 0x02;
  else if (data_bits == 8)
    word = 0x03;
  else
    return -1;
  static const int kParityBits[] = {0x00, 0x08, 0x18, 0x28, 0x38};
  if (parity < 0 || parity > 4) return -1;
  int stop;
  if (stop_bits == 1)
    stop = 0x00;
  else if (stop_bits == 2)
    stop = 0x04;
  else
    return -1;
  // The three fields share no bits: parity 2, two stop bits and 7 data bits give 0x18 | 0x04 |
  // 0x02 = 0x1E.
  return kParityBits[parity] | stop | word;
}

int16_t encode_line_settings(ComServices& com, int port, int64_t baud, int parity, int stop_bits,
                             int data_bits) {
  if (port != 0 && port != 1) return -1;
  const int lcr = line_control_byte(parity, stop_bits, data_bits);
  if (lcr == -1) return -1;
  if (!is_line_speed(baud)) return -1;
  const int result = com.com_set_line(port == 0 ? kCom1Address : kCom2Address, baud, lcr);
  // Success is a status word that may exceed int16_t, so it becomes 1.
  return static_cast<int16_t>(result == -1 ? -1 : 1);
}

int16_t open_port(ComServices& com, const LineSettings& p, LinkRings& rings, int ring_size) {
  const int port = p.port_index;
  // Clamped to the arrays in LinkRings: 20000 becomes 16384, 0 becomes 1040.
  ring_size = ring_size < kRingSize         ? kRingSize
              : ring_size > kStreamRingSize ? kStreamRingSize
                                            : ring_size;
  if (com.com_open_line(port, p.address, kReceiveEightBits, kTransmitEightBits, rings.receive,
                        ring_size, rings.transmit, ring_size) == -1)
    return -1;
  com.com_set_dtr(port, 1);
  com.com_set_rts(port, 1);
  if (encode_line_settings(com, port, p.baud, static_cast<int>(p.parity), p.stop_bits,
                           p.data_bits) == -1) {
    return -1;
  }
  if (com.com_enable(port, kEnableReceiveTransmit) == -1) return -1;
  com.com_set_option(port, kOptionCtsFlow, 1);
  // Drops bytes that came in during set-up.
  if (com.com_flush(port, kFlushBoth) == -1) {
    com.com_close(port);
    return -1;
  }
  return 1;
}

}  // namespace morva
