// The serial port services over POSIX terminal devices.
//
// COM1 and COM2 are the devices named by the environment variables
// MORVA_COM1 and MORVA_COM2 (default /dev/ttyS0 and /dev/ttyS1). Any
// terminal device serves: a serial port, a USB adapter, a pseudo-terminal.
// The device is opened without becoming the controlling terminal and without
// waiting for carrier, and put into raw mode: no echo, no line editing, no
// translation, no software flow control, all eight bits. HUPCL is cleared, so
// DTR and RTS stay raised after the program ends.
//
// Carrier: the modem-control lines where the device has them (TIOCMGET);
// on a device without them (a pty) the carrier is present until the other
// side hangs up. A hang-up, end of file or EIO means carrier lost, and it
// stays lost for as long as the port is open: a pty slave whose master has
// gone reads EIO for good, and a real line that dropped has to be redialled.
// The modem lines are read at most about once a millisecond, so that asking
// for the carrier before every byte stays cheap.
//
// Moving bytes (the pump): queued bytes are written without blocking as far
// as the device takes them, and bytes are read only as far as the receive
// ring has room, so nothing received is ever dropped: the rest waits in the
// kernel. com_idle() sleeps in ppoll() on the device.
//
// The close hands the queued bytes to the device and, on a real serial line,
// waits a bounded time for them to leave; it never discards output and
// leaves the device in raw mode with DTR and RTS as they are.
//
// This is the only file set that touches termios and the modem ioctls.
#ifndef MORVA_PLATFORM_SERIAL_PORT_H_
#define MORVA_PLATFORM_SERIAL_PORT_H_

#include <string>

#include "platform/com_services.h"

struct termios;

namespace morva {

// The device path of `port` (0 or 1) from the environment, or its default.
std::string com_device_path(int port);

// Sets in `settings` the speed (115200 / `divisor`, rounded to the nearest
// speed a terminal device knows) and the framing of the 8250 line-control
// byte `line_control`: word length, stop bits and parity (odd, even, mark,
// space). The other flags are kept. False, changing nothing, when the divisor
// is not positive.
bool encode_line_termios(int divisor, int line_control, termios* settings);

class PosixComServices : public ComServices {
 public:
  PosixComServices();
  ~PosixComServices() override;

  int com_open(int port, int rx_mode, int tx_mode, uint8_t* rx_ring, int rx_size, uint8_t* tx_ring,
               int tx_size) override;
  int com_set_dtr(int port, int on) override;
  int com_set_rts(int port, int on) override;
  int com_set_line(int io_address, int divisor, int line_control) override;
  int com_enable(int port, int mode) override;
  int com_set_option(int port, int option, int value) override;
  int com_flush(int port, int which) override;
  int com_close(int port) override;
  bool com_receive_empty(int port) override;
  int com_get_byte(int port) override;
  int com_put_byte(int port, int byte) override;
  int com_status(int port) override;
  bool com_transmit_idle(int port) override;
  void com_idle(int port, int max_us) override;

  struct PortState;  // defined in serial_port.cc

 private:
  PortState* ports_[2];
};

}  // namespace morva

#endif  // MORVA_PLATFORM_SERIAL_PORT_H_
