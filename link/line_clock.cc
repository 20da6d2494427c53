/*
 * Derives whole-second timeouts and pauses from one millisecond clock. A pause fixes its end time
 * first, then loops on the port's idle call until the clock reaches it.
 */
#include "link/line_clock.h"

namespace morva {

int32_t LineClock::clock_seconds() {
  return static_cast<int32_t>(clock_.now_ms() / 1000);
}

int16_t LineClock::seconds_elapsed(int16_t n) {
  const int32_t d = clock_seconds() - timer_start_;
  // Strictly more, since both ends are cut to whole seconds: a wait begun at 10.9 s with n = 1
  // expires at 12.0 s, not at 11.0 s.
  return d > static_cast<int32_t>(n) ? 1 : 0;
}

void LineClock::delay_hundredths(int16_t n) {
  const int64_t start = clock_.now_ms();
  const uint32_t s0 = static_cast<uint32_t>(start / 1000);
  const uint32_t m0 = static_cast<uint32_t>(start % 1000);
  // With n = 25 at 7.900 s, t is 250 + 900 = 1150, so the pause ends at 8.150 s.
  const uint32_t t = 10u * static_cast<uint32_t>(n < 0 ? 0 : n) + m0;
  const uint32_t end_second = s0 + t / 1000;
  const uint16_t end_milli = static_cast<uint16_t>(t % 1000);
  for (;;) {
    if (clock_.stopping()) return;
    const int64_t now = clock_.now_ms();
    const uint32_t s = static_cast<uint32_t>(now / 1000);
    const uint16_t m = static_cast<uint16_t>(now % 1000);
    if (s > end_second || (s == end_second && m >= end_milli)) return;
    const int64_t left_ms = (static_cast<int64_t>(end_second) * 1000 + end_milli) -
                            (static_cast<int64_t>(s) * 1000 + m);
    com_.com_idle(port_, static_cast<int>(left_ms > 1 ? 1000 : left_ms * 1000));
  }
}

}  // namespace morva
