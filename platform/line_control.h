// Terminal control of one open line: its modes, its speed and framing, its
// modem lines, and the wait for its driver to send what it holds. The data
// itself moves elsewhere (line_io.h, line_framing.h).
//
// How it works. On a line whose read descriptor is a terminal, set_raw()
// puts it into raw mode: no echo, no line editing, no translation, no
// software flow control, all eight bits, HUPCL cleared (DTR and RTS stay
// raised after the program ends). The modes found are given back when the
// LineControl is destroyed if the terminal is shared with the board (stdio,
// fd:N); a device opened by name keeps raw mode. On a line without speed or
// framing (a socket, a pipe) the settings are accepted and change nothing;
// DTR, RTS and flow control are no-ops.
//
// Carrier: the modem-control lines where the device has them (TIOCMGET);
// on a line without them (a pty, a socket, a pipe) the carrier is present
// until the other side hangs up. refresh() reads them, or looks for a
// hang-up, at most about once a millisecond, so that asking for the
// carrier before every byte stays cheap.
//
// This and line_control.cc are the only files that set a line's terminal
// modes or touch the modem ioctls (the operator's terminal is terminal.h's).
#ifndef MORVA_PLATFORM_LINE_CONTROL_H_
#define MORVA_PLATFORM_LINE_CONTROL_H_

#include <cstdint>
#include <memory>

#include "platform/line_io.h"

struct termios;

namespace morva {

// What kind of line a port is, as far as its control and the leaving of
// its bytes go.
enum class LineMedium {
  kSerialDevice,  // a terminal whose modem lines answer: a UART, a USB adapter;
                  // its bytes leave at the line's speed from the driver's queue
  kTerminal,      // a terminal without modem lines: a pseudo-terminal
  kSocket,        // a socket: a TCP connection, one end of a socket pair
  kStream,        // a pipe or anything else read and written as a stream
};

// Sets in `settings` the speed `bits_per_second` (one of line_speeds.h's)
// and the framing of the 8250 line-control byte `line_control`: word
// length, stop bits and parity (odd, even, mark, space). The other flags
// are kept. False, changing nothing, when the speed is no standard rate.
bool encode_line_termios(int64_t bits_per_second, int line_control, termios* settings);

// Microseconds that `bytes` take on a line sending `bytes_per_second`
// (rounded up; at least 1 for any byte).
int64_t line_time_us(int64_t bytes, long bytes_per_second);

// True when `fd` is the controlling terminal of this process (what
// /dev/tty opens).
bool is_controlling_terminal(int fd);

class LineControl {
 public:
  // Control of the line `io` (which must outlive it). Nothing is changed
  // yet; on a terminal the modem lines are read once.
  explicit LineControl(LineIo& io);
  // Gives back the modes that set_raw() kept.
  ~LineControl();
  LineControl(const LineControl&) = delete;
  LineControl& operator=(const LineControl&) = delete;

  LineMedium medium() const { return medium_; }
  // The read descriptor is a terminal: it has modes, tcflush works on it.
  bool is_terminal() const { return terminal_; }
  // TIOCMGET works: the carrier comes from the modem lines.
  bool has_modem_lines() const { return modem_lines_; }

  // Raw mode on the line's terminal descriptors (is_terminal() only); the
  // modes found are kept for the destructor when `shared`. False when the
  // terminal refuses its modes.
  bool set_raw(bool shared);

  // Raise or lower DTR / RTS. 0, or -1 when the device refuses; a line
  // without modem lines (a pty, a socket) accepts and changes nothing.
  int set_dtr(bool on);
  int set_rts(bool on);

  // Speed and framing (see encode_line_termios) on a terminal; elsewhere
  // only checks that the speed is a standard rate. False when refused: by
  // the table, by the terminal, or by a serial device that runs at another
  // speed than the one asked for.
  bool set_line(int64_t bits_per_second, int line_control);

  // Hardware (RTS/CTS) flow control on a terminal that has it.
  void set_hardware_flow(bool on);

  // Empties the terminal's input / output queue (a terminal only; output:
  // true elsewhere, false when tcflush fails).
  void flush_input();
  bool flush_output();

  // Reads the modem lines, or on a line without them looks for a hang-up,
  // unless that was done less than a millisecond ago (or `force`).
  void refresh(bool force);

  // The modem status as the 8250 reports it: kCarrierDetect while the
  // carrier is present, and CTS, DSR and RI where the device has them.
  int modem_status() const;

  // Bytes a second the line sends (ten bits a character) as its speed is
  // set; a high figure on a line without a speed.
  long line_bytes_per_second() const { return bytes_per_second_; }

  // How long a close may wait for `bytes` to leave at the line's speed:
  // their time on the line plus a margin, within a cap.
  int64_t close_budget_ms(int bytes) const;

  // On a serial device, waits until its driver has sent what it holds, for
  // at most close_budget_ms of what it holds. A pty's queue empties only
  // when the other side reads, so nothing else is waited for.
  void drain();

 private:
  bool carrier() const;
  int set_modem_line(int line, bool on);
  // After a failed tcsetattr: the driver kept a framing of its own.
  bool kept_own_framing(const termios& wanted) const;

  LineIo& io_;
  LineMedium medium_ = LineMedium::kStream;
  bool terminal_ = false;
  bool modem_lines_ = false;
  int modem_bits_ = 0;  // TIOCM_* as last read
  int64_t modem_read_us_ = 0;
  long bytes_per_second_;
  // Modes to put back (a terminal shared with the board).
  struct SavedModes;
  std::unique_ptr<SavedModes> saved_;
};

}  // namespace morva

#endif  // MORVA_PLATFORM_LINE_CONTROL_H_
