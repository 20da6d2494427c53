// The link primitives: the only way the transfer engine reads and writes the
// line. receive_byte waits for one byte with a timeout in whole seconds while
// it watches the operator's keyboard and the carrier. Waits block in the
// port's idle call instead of spinning, so an idle line costs no CPU.
#ifndef MORVA_LINK_LINK_H_
#define MORVA_LINK_LINK_H_

#include <cstdint>

#include "link/line_clock.h"
#include "link/link_report.h"
#include "platform/com_services.h"
#include "platform/keyboard.h"

namespace morva {

// Result of receive_byte.
using LinkResult = int16_t;
constexpr LinkResult kByteReceived = 1;
constexpr LinkResult kNoByte = -1;  // timeout or carrier lost
constexpr LinkResult kEscPressed = 27;

// What receive_byte gives back: its result and the link's last byte, the
// byte just taken on kByteReceived, else the one taken before (0 before the
// first).
struct ReceivedByte {
  LinkResult result;
  uint8_t byte;
};

// Longest single block of a wait for the line that found nothing to do. A
// byte that arrives wakes the wait at once, so this only sets how often the
// clock, the keyboard and the carrier are looked at while the line is quiet.
constexpr int kIdleMicroseconds = 10000;

class Link {
 public:
  // `port` is the run's port, read on every call; `report` hears of the
  // waits that ran out of time.
  Link(ComServices& com, Keyboard& keyboard, LineClock& clock, LinkReport& report,
       const int16_t& port)
      : com_(com), keyboard_(keyboard), clock_(clock), report_(report), port_(port) {}

  // 1 when a received byte waits, else 0; takes nothing.
  int16_t byte_waiting();
  // Waits up to `seconds` whole seconds for a byte: kByteReceived with the
  // byte, which becomes the last byte; kNoByte on timeout (the report hears
  // wait_timed_out) or carrier loss (it hears nothing); kEscPressed when the
  // operator pressed ESC. A byte that already waits is taken without looking
  // at anything else, and the clock's timer_start is then left alone;
  // otherwise the wait sets it.
  ReceivedByte receive_byte(int16_t seconds);
  // Queues the low 8 bits: 1, or -1 without carrier or when the transmit
  // ring stays full for 100001 retries.
  int16_t send_byte(int byte);
  // Takes up to `max` bytes that are already waiting, as receive_byte takes
  // a byte that waits (looking at nothing else): how many; the last of them
  // becomes the last byte.
  int take_waiting(uint8_t* out, int max);
  // send_byte for `count` bytes in order: 1 when all were queued, -1 as
  // soon as one was not (without carrier, or refused for 100001 retries);
  // the carrier is looked at before the first byte and after every wait
  // for room.
  int16_t send_bytes(const uint8_t* bytes, int count);
  // Drops every byte waiting in the receive ring, then hands what is
  // queued to the line.
  void purge_input();
  // Drops every byte still queued for the line, in the ring and in the
  // device: a cancel then goes at once instead of behind a stream.
  void purge_output() { com_.com_flush(port(), kFlushTransmit); }
  // 1 while the line reports carrier.
  int16_t carrier_present();

  // Waits until the clock's `deadline_ms` for a byte, showing nothing: true
  // once one waits (it is not taken); false at the deadline, on carrier loss
  // or ESC.
  bool byte_arrives_by(int64_t deadline_ms);

  // The ESC test: when a key waits, reads it; true when it was ESC. Any other
  // key is dropped.
  bool escape_pressed();
  // True when the transmit ring and the device are empty.
  bool transmit_idle() { return com_.com_transmit_idle(port()); }
  // A wait for the line that found nothing to do (the report hears of it
  // first).
  void idle() {
    report_.line_idle();
    com_.com_idle(port(), kIdleMicroseconds);
  }
  // A wait for queued bytes to leave that found them still there: sleeps
  // until they should have been taken (a serial driver's queue emptying
  // wakes nothing), or until the line takes more.
  void idle_for_transmit() {
    report_.line_idle();
    com_.com_idle(port(), com_.com_transmit_wait_us(port()));
  }

  LineClock& clock() { return clock_; }
  ComServices& com() { return com_; }
  int port() const { return port_; }

 private:
  ComServices& com_;
  Keyboard& keyboard_;
  LineClock& clock_;
  LinkReport& report_;
  const int16_t& port_;
  uint8_t last_byte_ = 0;
};

}  // namespace morva

#endif  // MORVA_LINK_LINK_H_
