// The link primitives: the only way the transfer engine reads and writes the
// line. receive_byte waits for one byte with a timeout in whole seconds while
// it watches the operator's keyboard and the carrier. Waits block in the
// port's idle call instead of spinning, so an idle line costs no CPU.
//
// No line holds the engine. Every wait has a bound in time of the link's
// clock: a byte the line will not take is given up after ten seconds, a
// purge after half a second of input that never runs dry, and from the
// operator's ESC (a stop signal is one) on, a full line is waited on for
// 0.2 s more at most, so that the cancel still goes into a line that moves.
// A line that never runs dry, or that took nothing for ten seconds while
// bytes waited to go, is given up: from then on the link treats it as lost
// (no byte, no carrier, nothing queued), and the report hears why. Those
// ten seconds run from the last byte the line took, whatever waits meanwhile
// (for room, for an answer, for the cancel's bytes to leave, for the
// drain before the close), so a stalled line ends every stage by one bound.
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

class Link;

// Why a wait for a byte ended.
enum class LinkWait {
  kByte,         // a byte waits (it is not taken)
  kDeadline,     // the clock reached the deadline first
  kCarrierLost,  // the carrier went (or the line was given up)
  kEscape,       // the operator pressed ESC, or a stop signal came
};

// What a wait for room asks of the engine when input has come meanwhile:
// true ends the wait (it has seen the other side's cancel among what
// waits; what it took is its own).
class InputWatch {
 public:
  virtual ~InputWatch() = default;
  virtual bool ends_wait(Link& link) = 0;
};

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
  // Queues the low 8 bits: 1, or -1 without carrier, when the line has
  // taken nothing for ten seconds (see stalled()), when the carrier goes
  // meanwhile, or when the input watch ends the wait for room. From the
  // operator's first ESC on (a stop signal is one), a full ring is waited
  // on until 0.2 s after that ESC at most; an ESC read meanwhile is kept
  // for the next ESC test.
  int16_t send_byte(int byte);
  // Takes up to `max` bytes that are already waiting, as receive_byte takes
  // a byte that waits (looking at nothing else): how many; the last of them
  // becomes the last byte. Calls that fill `out` one after another, with no
  // other wait between them, drop input as a purge does, with its bound.
  int take_waiting(uint8_t* out, int max);
  // take_waiting for an engine that reads a stream and bounds its input by
  // the progress it makes (Zmodem): a run of full reads is no flood here,
  // since a stream at full speed fills every read. Nothing once the line
  // was given up.
  int take_stream(uint8_t* out, int max);
  // send_byte for `count` bytes in order: 1 when all were queued, -1 as
  // soon as one was not (as send_byte refuses one); the carrier is looked
  // at before the first byte and after every wait for room.
  int16_t send_bytes(const uint8_t* bytes, int count);
  // Drops every byte waiting in the receive ring, then hands what is
  // queued to the line. Input that does not run dry within half a second
  // (or 16 MiB) is a line that never does, and so are 16 MiB dropped by
  // purges with no wait of the link for a byte between them (a caller
  // that purges until the line is quiet): the link then treats it as
  // lost (no byte waits and no carrier from then on), and the report
  // hears line_flooded().
  void purge_input();
  // Drops every byte still queued for the line, in the ring and in the
  // device: a cancel then goes at once instead of behind a stream.
  void purge_output();
  // 1 while the line reports carrier (0 for good once the line flooded or
  // took nothing for ten seconds).
  int16_t carrier_present();

  // Waits until the clock's `deadline_ms` for a byte, showing nothing, and
  // says why it ended. A byte that waits wins over everything else; then
  // the carrier, then ESC (which is taken), then the deadline, so an ESC
  // that came by the deadline is never lost to a timeout.
  LinkWait wait_for_byte(int64_t deadline_ms);

  // The ESC test: true when an ESC that a wait for the line kept is
  // there, else when a key waits, reads it; true when it was ESC. Any other
  // key is dropped.
  bool escape_pressed();
  // True when the transmit ring and the device are empty, or from 0.2 s
  // after the operator's first ESC on (a stop signal is one; an ESC read
  // here is kept for the next ESC test): no wait for the line to take its
  // bytes keeps the operator waiting.
  bool transmit_idle();
  // A wait for the line that found nothing to do (the report hears of it
  // first).
  void idle();
  // A wait for queued bytes to leave that found them still there: sleeps
  // until they should have been taken (a serial driver's queue emptying
  // wakes nothing), or until the line takes more.
  void idle_for_transmit();

  // Waits for the line to take what is queued, as the close will: true
  // once it has; false when the line was given up meanwhile (it took
  // nothing for ten seconds since the last byte it took: what is queued
  // is dropped), when it went, when the operator's grace is over, or after
  // five seconds of a line that still takes bytes (the close's own bound
  // then applies).
  bool drain_output();

  // While set, a wait of send_byte for room asks `watch` whenever input
  // waits; nullptr: none.
  void set_input_watch(InputWatch* watch) { watch_ = watch; }

  LineClock& clock() { return clock_; }
  ComServices& com() { return com_; }
  int port() const { return port_; }

 private:
  ComServices& com_;
  Keyboard& keyboard_;
  LineClock& clock_;
  LinkReport& report_;
  // Reads a waiting key (an ESC is kept for the next ESC test); true once
  // the grace that the first ESC gave the line is over.
  bool escape_grace_over();
  // An ESC came: the line's grace begins, unless it has already.
  void note_escape();
  // Takes up to `max` waiting bytes; the last of them becomes the last byte.
  int get_bytes(uint8_t* out, int max);
  // The stall watch, looked at by every wait: true once bytes the link
  // queued (or, with `holding`, the byte a wait for room holds) have been
  // waiting to go while the line took nothing for ten seconds of the link's
  // clock, counted from the last look that found the line taking bytes or
  // none of ours waiting. The line is then given up as lost (what is queued
  // is dropped) and the report hears line_stalled().
  bool stalled(bool holding);
  // `bytes` dropped since `since_ms` without the line running dry are more
  // than a line that ever does gives.
  bool floods(int64_t bytes, int64_t since_ms);
  void note_flooded();

  const int16_t& port_;
  uint8_t last_byte_ = 0;
  bool escape_pending_ = false;  // an ESC read by a wait, for the next test
  // When the grace after the first ESC ends, -1 before it.
  int64_t escape_end_ms_ = -1;
  // The line never ran dry, or took nothing for ten seconds: treated as
  // lost.
  bool given_up_ = false;
  // Bytes taken by take_waiting calls in a row that filled their buffer,
  // and since when.
  int64_t unbroken_input_ = 0;
  int64_t unbroken_since_ms_ = 0;
  // Bytes dropped by purges since the last wait of the link for a byte,
  // pauses and the purges' own looks at the line included.
  int64_t purged_run_ = 0;
  // The stall watch: bytes the link queued; what the line had taken at the
  // last look that found it moving (the services' count, -1 when they
  // cannot tell), and when; the services' count less taken_offset_ is what
  // the line took of the link's bytes once counted_; whether the last look
  // found bytes waiting.
  int64_t queued_ = 0;
  int64_t taken_count_ = -1;
  int64_t taken_ms_ = -1;
  int64_t taken_offset_ = 0;
  bool counted_ = false;
  bool was_pending_ = false;
  InputWatch* watch_ = nullptr;
};

}  // namespace morva

#endif  // MORVA_LINK_LINK_H_
