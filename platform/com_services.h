// The serial port services: one serial line as the link layer sees it.
//
// How the layer works. A port is opened with two ring buffers that belong to
// the caller (the link owns them for the whole run). Received bytes wait in
// the receive ring until the link takes them; bytes the link queues wait in
// the transmit ring until the line takes them. Nothing happens behind the
// caller's back: there is no thread and no signal handler. Instead every
// call that looks at the line moves bytes between the rings and the device
// (the "pump"), and com_idle() is where a caller that found nothing to do
// blocks for a short while, waking as soon as something happens on the line.
// On a simulated line com_idle() is also what moves the virtual clock on.
//
// Results follow the library convention: 0 or a value for success, -1 for
// failure. Ports are numbered 0 (COM1) and 1 (COM2).
#ifndef MORVA_PLATFORM_COM_SERVICES_H_
#define MORVA_PLATFORM_COM_SERVICES_H_

#include <cstdint>
#include <string>

namespace morva {

// I/O addresses of the two UARTs, as com_set_line() is given them.
constexpr int kCom1Address = 0x3F8;
constexpr int kCom2Address = 0x2F8;

// Bit 7 of the modem status (the low byte of com_status): carrier detect.
constexpr int kCarrierDetect = 0x80;

// The modes of com_open that keep all eight bits of every byte received
// (receive mode) and sent (transmit mode).
constexpr int kReceiveEightBits = 3;
constexpr int kTransmitEightBits = 2;

// com_enable: receive and transmit both on.
constexpr int kEnableReceiveTransmit = 3;

// com_set_option: hardware (CTS) flow control, value 1 on, 0 off.
constexpr int kOptionCtsFlow = 1;

// com_flush: which rings to empty (bits, to be combined).
constexpr int kFlushReceive = 1;
constexpr int kFlushTransmit = 2;
constexpr int kFlushBoth = kFlushReceive | kFlushTransmit;

class ComServices {
 public:
  virtual ~ComServices() = default;

  // Opens `port` with the caller's rings. The modes (kReceiveEightBits and
  // kTransmitEightBits) keep all eight bits of every byte. 0 on success; -1 when the port's device
  // cannot be opened or is not a line (for a terminal device: not a tty).
  virtual int com_open(int port, int rx_mode, int tx_mode, uint8_t* rx_ring, int rx_size,
                       uint8_t* tx_ring, int tx_size) = 0;

  // com_open on the line that `address` names (line_address.h) for this
  // opening; an empty address is the port's own line. A port that has one
  // line only (a simulated one) opens that.
  virtual int com_open_line(int port, const std::string& /*address*/, int rx_mode, int tx_mode,
                            uint8_t* rx_ring, int rx_size, uint8_t* tx_ring, int tx_size) {
    return com_open(port, rx_mode, tx_mode, rx_ring, rx_size, tx_ring, tx_size);
  }

  // Raise (1) or lower (0) DTR / RTS. 0, or -1 when the port is not open.
  virtual int com_set_dtr(int port, int on) = 0;
  virtual int com_set_rts(int port, int on) = 0;

  // Programs speed (`bits_per_second`, one of line_speeds.h's rates) and
  // framing (the 8250 line-control byte: bits 0-1 word length, bit 2 stop
  // bits, bits 3-5 parity) of the port at `io_address`. Returns line status
  // * 256 + modem status, or -1 when no open port has that address or the
  // device refuses the setting (com_open_error then tells why).
  virtual int com_set_line(int io_address, int64_t bits_per_second, int line_control) = 0;

  // Receive and transmit on (mode kEnableReceiveTransmit). 0, or -1 when the port is not open.
  virtual int com_enable(int port, int mode) = 0;

  // Option kOptionCtsFlow with value 1: hardware (CTS) flow control where
  // the device has it. 0, or -1 when the port is not open.
  virtual int com_set_option(int port, int option, int value) = 0;

  // Empties the receive ring (which & kFlushReceive) and the transmit ring
  // (which & kFlushTransmit), and what the device still holds in that
  // direction. 0, or -1.
  virtual int com_flush(int port, int which) = 0;

  // Closes the port. Bytes still queued are handed to the line first (for a
  // bounded time), so that the last answers of a run reach the other side;
  // DTR and RTS stay as they are. -1 when the port is not open.
  virtual int com_close(int port) = 0;

  // True while no received byte waits in the receive ring. Cheap: it reads
  // the device only when the ring is empty. It never sends: queued bytes go
  // out in com_push, com_idle, com_transmit_idle, com_close and when the
  // transmit ring is full, so a purge of the input right after an answer
  // was queued can only drop bytes that came before that answer.
  virtual bool com_receive_empty(int port) = 0;

  // Hands the queued bytes to the line now, as far as it takes them,
  // without waiting: what a purge of the input does once it is done, so
  // that an answer leaves as soon as nothing older can be mistaken for what
  // comes back to it.
  virtual void com_push(int /*port*/) {}

  // The oldest received byte (0-255), taken out of the ring; -1 when none.
  virtual int com_get_byte(int port) = 0;

  // Takes up to `max` received bytes that wait (as com_receive_empty and
  // com_get_byte would, one after the other) into `out`: how many.
  virtual int com_get_bytes(int port, uint8_t* out, int max) {
    int n = 0;
    while (n < max && !com_receive_empty(port)) out[n++] = static_cast<uint8_t>(com_get_byte(port));
    return n;
  }

  // Queues up to `count` bytes (as com_put_byte would, one after the other,
  // until the first refusal): how many were queued.
  virtual int com_put_bytes(int port, const uint8_t* bytes, int count) {
    int n = 0;
    while (n < count && com_put_byte(port, bytes[n]) == 0) ++n;
    return n;
  }

  // Queues the low 8 bits of `byte`: 0, or -1 when the transmit ring is full.
  virtual int com_put_byte(int port, int byte) = 0;

  // Line status * 256 + modem status; kCarrierDetect is set while the line
  // is up. -1 when the port is not open.
  virtual int com_status(int port) = 0;

  // True when the line has taken every queued byte: the transmit ring is
  // empty and, on a real serial port, so is its driver's queue. A socket, a
  // pipe or a pseudo-terminal has taken a byte once the kernel accepted it,
  // whether or not the other side has read it yet.
  virtual bool com_transmit_idle(int port) = 0;

  // How many bytes the line has taken from the transmit ring since the port
  // opened (on a real serial port, less what its driver still holds): a
  // figure that moves while the line takes bytes and stands still while it
  // takes none. -1 when the services cannot tell.
  virtual int64_t com_transmit_taken(int /*port*/) { return -1; }

  // Microseconds from now after which the queued bytes should have been
  // taken: on a real serial port the time its driver's queue and the ring
  // take at the line's speed; elsewhere a short look while the ring holds
  // bytes, longer after each look that found no room (a wait wakes when the
  // line takes more, but a pty does not always wake it). 0 when idle.
  virtual int com_transmit_wait_us(int port) { return com_transmit_idle(port) ? 0 : 1000; }

  // Nothing to do for now: moves bytes, then blocks for at most `max_us`
  // microseconds, returning early when a byte arrives, when room appears in
  // a transmit ring that holds bytes, or when the line goes down. On a port
  // that is not open it simply waits `max_us`.
  virtual void com_idle(int port, int max_us) = 0;

  // After a com_open of `port` that failed: what names the line and why it
  // could not be opened ("/dev/ttyS0: No such file or directory"); after a
  // com_set_line that the device refused, what it refused. Empty after a
  // successful open, or when the services cannot tell.
  virtual std::string com_open_error(int /*port*/) const { return std::string(); }
};

// Queues each character of the zero-ended `text` and then one zero byte.
// 0, or -1 at the first refusal.
int com_put_string(ComServices& com, int port, const char* text);

}  // namespace morva

#endif  // MORVA_PLATFORM_COM_SERVICES_H_
