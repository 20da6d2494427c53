// Clock and delays: whole calendar seconds for protocol timeouts, hundredths
// of a second for pauses. The seconds come from the platform's monotonic
// clock. While a pause runs the line is still served (bytes keep moving
// between the rings and the device), and the wait blocks instead of spinning.
//
// The clock keeps the start of the current wait, timer_start: receive_byte
// sets it whenever it has to wait, the receiver for the pacing of its start
// characters, and seconds_elapsed measures from it.
#ifndef MORVA_LINK_LINE_CLOCK_H_
#define MORVA_LINK_LINE_CLOCK_H_

#include <cstdint>

#include "platform/clock.h"
#include "platform/com_services.h"

namespace morva {

class LineClock {
 public:
  // `port` is the run's port, read on every wait.
  LineClock(Clock& clock, ComServices& com, const int16_t& port)
      : clock_(clock), com_(com), port_(port) {}

  // Whole seconds of the clock.
  int32_t clock_seconds();
  // 1 when clock_seconds() - timer_start is more than n, else 0.
  int16_t seconds_elapsed(int16_t n);
  // Returns once n hundredths of a second have passed (n from 0 to 3177),
  // or at once when the clock tells that the run is being stopped.
  void delay_hundredths(int16_t n);

  // timer_start = clock_seconds(): a wait begins now.
  void start_timer() { timer_start_ = clock_seconds(); }
  int32_t timer_start() const { return timer_start_; }
  void set_timer_start(int32_t seconds) { timer_start_ = seconds; }

  int64_t now_ms() { return clock_.now_ms(); }

 private:
  Clock& clock_;
  ComServices& com_;
  const int16_t& port_;
  int32_t timer_start_ = 0;
};

}  // namespace morva

#endif  // MORVA_LINK_LINE_CLOCK_H_
