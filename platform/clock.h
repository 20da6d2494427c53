// The platform clock: a monotonic count of milliseconds. Only differences are
// ever used, so its origin does not matter; being monotonic, a step of the
// wall clock can neither fire nor stall a timeout.
#ifndef MORVA_PLATFORM_CLOCK_H_
#define MORVA_PLATFORM_CLOCK_H_

#include <cstdint>

namespace morva {

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since an arbitrary origin; never goes backwards.
  virtual int64_t now_ms() = 0;
};

// The real clock (CLOCK_MONOTONIC).
class MonotonicClock : public Clock {
 public:
  int64_t now_ms() override;
};

}  // namespace morva

#endif  // MORVA_PLATFORM_CLOCK_H_
