// Stopping a run by a signal. SIGTERM, SIGHUP and SIGINT (a board ending a
// node on its time limit, a hang-up of the controlling terminal, a Ctrl-C
// before the keyboard is in raw mode) do not kill the program: the handler
// only notes the signal, and the run then ends the way the operator's ESC
// ends it, with the cancel sequence on the line, the terminal put back and
// exit status 0.
//
// The note is seen in these places: StopKeyboard reports it as an ESC to
// every wait and every ESC test of the transfer; stop_requested() answers
// the start-up, the run's clock (whose pauses then end at once) and the
// close of a line (stop_bounded_deadline); and wait_for_events(), the one
// blocking wait of the line, wakes at once on a signal that comes while it
// blocks or that came since the wait before, so no signal waits out a poll
// timeout. For that the handler also writes a byte to a pipe of its own
// (its ends at descriptor 100 or above, close-on-exec) that every wait
// polls besides the line, so a wait costs no change of the signal mask.
// The header is free of platform headers.
#ifndef MORVA_PLATFORM_STOP_SIGNALS_H_
#define MORVA_PLATFORM_STOP_SIGNALS_H_

#include <cstdint>

#include "platform/keyboard.h"

struct pollfd;
struct timespec;

namespace morva {

// How long a close hands its last bytes (the cancel sequence) to the line,
// and waits for them to leave it, once a stop signal came.
constexpr int64_t kStopDrainMs = 100;

// `deadline_ms` (of monotonic_ms), or sooner once a stop signal came:
// kStopDrainMs after `*stop_seen_ms`, which the first call that sees the
// signal sets to `now_ms` (-1 before).
int64_t stop_bounded_deadline(int64_t deadline_ms, int64_t now_ms, int64_t* stop_seen_ms);

// Installs the handlers of SIGTERM, SIGHUP and SIGINT, and ignores SIGPIPE
// and SIGXFSZ (a write past the file size limit then fails).
void install_stop_signals();
// True once one of the three signals came.
bool stop_requested();
// The first of them that came ("SIGTERM", "SIGHUP", "SIGINT"), or nullptr.
const char* stop_signal_name();

// The keyboard of a run: `keys`, and a lone ESC from the moment a stop
// signal came, for as long as it is asked.
class StopKeyboard : public Keyboard {
 public:
  explicit StopKeyboard(Keyboard& keys) : keys_(keys) {}
  bool key_waiting() override { return stop_requested() || keys_.key_waiting(); }
  int read_key() override { return stop_requested() ? kEscKey : keys_.read_key(); }

 private:
  Keyboard& keys_;
};

// Holds the stop signals back while it lives, so that a file being
// replaced is never left half done; one that came meanwhile is noted when
// the hold ends. Holds may nest.
class StopSignalsHeld {
 public:
  StopSignalsHeld();
  ~StopSignalsHeld();
  StopSignalsHeld(const StopSignalsHeld&) = delete;
  StopSignalsHeld& operator=(const StopSignalsHeld&) = delete;
};

// ppoll() on `fds` for at most `timeout` (nullptr: no limit), woken by a
// stop signal: one that comes while it blocks, or one that came after the
// previous call returned (then it returns at once). A wait in a held region
// is not woken. The result and errno of ppoll(); -1 with EINTR when woken
// by a signal.
int wait_for_events(pollfd* fds, unsigned long count, const timespec* timeout);

}  // namespace morva

#endif  // MORVA_PLATFORM_STOP_SIGNALS_H_
