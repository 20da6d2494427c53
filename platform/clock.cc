/*
 * Reads time and sleeps through POSIX calls; the stop state comes from the stop-signal module.
 */
#include "platform/clock.h"

#include <time.h>

#include "platform/stop_signals.h"

namespace morva {

int64_t monotonic_us() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

int64_t MonotonicClock::now_ms() {
  return monotonic_ms();
}

bool MonotonicClock::stopping() {
  return stop_requested();
}

void sleep_us(int64_t us) {
  if (us <= 0) return;
  // nanosleep needs tv_nsec below one second, hence the split: 2500000 us becomes 2 s and
  // 500000000 ns.
  timespec ts{static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000) * 1000};
  nanosleep(&ts, nullptr);
}

}  // namespace morva
