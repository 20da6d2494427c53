// How often an engine tells its progress while data flow: a transfer that
// takes many small pieces a second reports one of them now and then, so
// that the display is not drawn for each, and reports at once what must
// not wait (the end of a file).
//
// A throttle is asked at each piece whether the progress is to be told:
// the first time always, then once `interval_ms` has passed on the run's
// clock since the last time it said yes, and whenever the caller forces
// it. Saying yes starts the interval again.
#ifndef MORVA_TRANSFER_PROGRESS_THROTTLE_H_
#define MORVA_TRANSFER_PROGRESS_THROTTLE_H_

#include <cstdint>

namespace morva {

class ProgressThrottle {
 public:
  explicit ProgressThrottle(int64_t interval_ms) : interval_ms_(interval_ms) {}

  // True when the progress is to be told at `now_ms`: `forced`, the first
  // time, or `interval_ms` or more after the last yes. A yes is counted
  // as the last one from `now_ms` on.
  bool due(int64_t now_ms, bool forced);

  // Forgets the last yes: the next question is answered yes.
  void restart() { told_ = false; }

 private:
  int64_t interval_ms_;
  bool told_ = false;
  int64_t next_ms_ = 0;
};

}  // namespace morva

#endif  // MORVA_TRANSFER_PROGRESS_THROTTLE_H_
