// The serial port services over POSIX lines: terminal devices, standard
// input and output, inherited sockets and TCP connections, each raw or with
// telnet framing.
//
// COM1 and COM2 are the lines that the opening names (com_open_line), or
// else the environment variables MORVA_COM1 and MORVA_COM2 (default
// /dev/ttyS0 and /dev/ttyS1); what they may name is in line_address.h. A device path must be a
// terminal device: a serial port, a USB adapter, a pseudo-terminal. It is opened without becoming
// the controlling terminal and without waiting for carrier, and put into raw mode: no echo, no line
// editing, no translation, no software flow control, all eight bits. HUPCL is cleared, so DTR and
// RTS stay raised after the program ends. A terminal reached through stdio or fd:N is put into raw
// mode too, and gets its modes back at the close, since it is shared with the board. Every
// descriptor is nonblocking while the port is open.
//
// A port is three parts, each in its own file: the line's read and write
// machinery and its hang-up (line_io.h); its terminal control: modes,
// speed, modem lines, the carrier, the drain of a real line (line_control.h);
// and the framing of its data, raw or telnet, behind one set of operations
// (line_framing.h). This file only pumps bytes between them and the rings.
//
// Moving bytes (the pump): queued bytes are written without blocking as far
// as the line takes them, and bytes are read only as far as the receive
// ring has room, so nothing received is ever dropped: the rest waits in the
// kernel. com_idle() sleeps in ppoll() on the line's descriptors and reads
// what woke it. A test for a byte within a few tens of microseconds of a
// read that found the line drained answers from the ring alone; a wait
// always reads. com_transmit_idle() means: the ring and what the framing
// holds are empty, and on a real serial port the driver's queue (TIOCOUTQ)
// too; any other line took the bytes when its kernel accepted them.
// com_transmit_wait_us() is how long to wait for that: a serial port's
// queue at the line's speed; on a full socket, pipe or pty a short look
// that doubles while the line takes nothing, since a pty may not wake a
// writer when room comes back.
//
// The close hands the queued bytes to the line and, on a real serial line,
// waits a bounded time for them to leave (once a stop signal came, a tenth
// of a second for each); it never discards output and leaves the device in
// raw mode with DTR and RTS as they are.
#ifndef MORVA_PLATFORM_SERIAL_PORT_H_
#define MORVA_PLATFORM_SERIAL_PORT_H_

#include <memory>
#include <string>

#include "platform/com_services.h"
#include "platform/line_control.h"

namespace morva {

// The line of `port` (0 or 1) when it is opened without an address of its
// own: what its environment variable names, or its default.
std::string com_device_path(int port);

class PosixComServices : public ComServices {
 public:
  PosixComServices();
  ~PosixComServices() override;

  int com_open(int port, int rx_mode, int tx_mode, uint8_t* rx_ring, int rx_size, uint8_t* tx_ring,
               int tx_size) override;
  int com_open_line(int port, const std::string& address, int rx_mode, int tx_mode,
                    uint8_t* rx_ring, int rx_size, uint8_t* tx_ring, int tx_size) override;
  int com_set_dtr(int port, int on) override;
  int com_set_rts(int port, int on) override;
  int com_set_line(int io_address, int64_t bits_per_second, int line_control) override;
  int com_enable(int port, int mode) override;
  int com_set_option(int port, int option, int value) override;
  int com_flush(int port, int which) override;
  int com_close(int port) override;
  bool com_receive_empty(int port) override;
  void com_push(int port) override;
  int com_get_byte(int port) override;
  int com_put_byte(int port, int byte) override;
  int com_get_bytes(int port, uint8_t* out, int max) override;
  int com_put_bytes(int port, const uint8_t* bytes, int count) override;
  int com_status(int port) override;
  bool com_transmit_idle(int port) override;
  int64_t com_transmit_taken(int port) override;
  int com_transmit_wait_us(int port) override;
  void com_idle(int port, int max_us) override;
  std::string com_open_error(int port) const override;

  struct Port;  // defined in serial_port.cc

 private:
  // The open port `port`, or nullptr.
  Port* open_port(int port) const;

  std::unique_ptr<Port> ports_[2];
  std::string open_errors_[2];
};

}  // namespace morva

#endif  // MORVA_PLATFORM_SERIAL_PORT_H_
