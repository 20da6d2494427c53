// The platform clock: a monotonic count of time. Only differences are ever
// used, so its origin does not matter; being monotonic, a step of the wall
// clock can neither fire nor stall a timeout. This is the program's one
// clock and its one sleep: every other part of it reads time here.
#ifndef MORVA_PLATFORM_CLOCK_H_
#define MORVA_PLATFORM_CLOCK_H_

#include <cstdint>

namespace morva {

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since an arbitrary origin; never goes backwards.
  virtual int64_t now_ms() = 0;
  // True once the run is being stopped (a stop signal came): pauses timed
  // on this clock end at once then.
  virtual bool stopping() { return false; }
};

// The real clock (CLOCK_MONOTONIC); stopping() once a stop signal came.
class MonotonicClock : public Clock {
 public:
  int64_t now_ms() override;
  bool stopping() override;
};

// Microseconds of CLOCK_MONOTONIC, the clock MonotonicClock counts in
// milliseconds (monotonic_us() / 1000 is its now_ms()).
int64_t monotonic_us();

// Milliseconds of the same clock.
inline int64_t monotonic_ms() {
  return monotonic_us() / 1000;
}

// Sleeps for `us` microseconds; a signal may end the sleep early. Nothing
// for `us` <= 0.
void sleep_us(int64_t us);

}  // namespace morva

#endif  // MORVA_PLATFORM_CLOCK_H_
