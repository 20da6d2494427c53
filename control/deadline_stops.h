// Moments of the run's clock that stop a run as a stop signal does: the
// time limit a board sets (--time-limit, lrzsz's -s), and the wait for a
// person's terminal that never answers (at most kAnswerWaitMs once the
// run waits on a terminal). From the moment one passes, the run's
// keyboard gives the operator's ESC, so the engine cancels the transfer
// with the cancel sequence on the line, and the run's stop notice names
// the moment ("the time limit"), which the record of the file it ended
// then tells; the stop signals of the notice it wraps still count, and the
// first of them all to come is the one named.
//
// Everything here reads the clock it is given, so that a test on the
// virtual clock runs a limit without waiting for it.
#ifndef MORVA_CONTROL_DEADLINE_STOPS_H_
#define MORVA_CONTROL_DEADLINE_STOPS_H_

#include <cstdint>

#include "control/run.h"
#include "platform/clock.h"
#include "platform/keyboard.h"
#include "transfer/report_fan_out.h"
#include "transfer/transfer_report.h"

namespace morva {

// The longest wait for the other side's first answer on a person's
// terminal.
constexpr int64_t kAnswerWaitMs = 60000;

// What the stop notice names for each moment.
extern const char kTimeLimitName[];   // "the time limit"
extern const char kAnswerWaitName[];  // "no answer within 60 s"

class DeadlineStops : public StopNotice {
 public:
  // `signals` are the stops besides the moments; both outlive this.
  DeadlineStops(StopNotice& signals, Clock& clock) : signals_(signals), clock_(clock) {}

  // The time limit comes at `at_ms` of the clock.
  void set_time_limit(int64_t at_ms) { limit_ms_ = at_ms; }
  // The run waits for an answer until `at_ms`, unless answered() comes
  // first.
  void set_answer_wait(int64_t at_ms) { answer_ms_ = at_ms; }
  // The other side answered: the answer wait no longer counts.
  void answered() { answer_ms_ = -1; }

  // True once a stop signal came or a moment passed.
  bool requested() override;
  // The first stop that came: a signal's name or a moment's.
  const char* signal_name() override;

 private:
  StopNotice& signals_;
  Clock& clock_;
  int64_t limit_ms_ = -1;
  int64_t answer_ms_ = -1;
  const char* first_ = nullptr;
};

// The run's keyboard: `keys`, and a lone ESC from the moment `stops` is
// requested, for as long as it is asked.
class DeadlineKeyboard : public Keyboard {
 public:
  DeadlineKeyboard(Keyboard& keys, StopNotice& stops) : keys_(keys), stops_(stops) {}
  bool key_waiting() override { return stops_.requested() || keys_.key_waiting(); }
  int read_key() override { return stops_.requested() ? kEscKey : keys_.read_key(); }

 private:
  Keyboard& keys_;
  StopNotice& stops_;
};

// Hears the engine's events and tells `stops` that the other side
// answered: the handshake ended, or a Zmodem header or a file's offer came.
class AnswerWatch : public TransferReport {
 public:
  explicit AnswerWatch(DeadlineStops& stops) : stops_(stops) {}
  void transfer_initiated() override { stops_.answered(); }
  void zmodem_check_chosen(bool /*crc32*/) override { stops_.answered(); }
  void file_offered(const OfferedFile& /*offered*/) override { stops_.answered(); }

 private:
  DeadlineStops& stops_;
};

// The platform of a run that the moments stop: `base`'s line, clock and
// screen; its keyboard and its stops with the moments added; its watcher
// the answer watch, then `base`'s own watcher (if any). The program runs
// on it, and so do the tests of the moments.
class DeadlinePlatform {
 public:
  // `base` and what it refers to outlive this.
  explicit DeadlinePlatform(Platform& base);
  DeadlinePlatform(const DeadlinePlatform&) = delete;
  DeadlinePlatform& operator=(const DeadlinePlatform&) = delete;

  DeadlineStops stops;
  Platform& platform() { return platform_; }

 private:
  DeadlineKeyboard keyboard_;
  AnswerWatch watch_;
  ReportFanOut watchers_;
  Platform platform_;
};

}  // namespace morva

#endif  // MORVA_CONTROL_DEADLINE_STOPS_H_
