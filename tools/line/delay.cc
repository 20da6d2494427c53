#include "tools/line/delay.h"

namespace morva {
namespace line {

namespace {
// Leaving times are rounded up to this step, so that the bytes of one step
// make one group: a byte may leave up to a step late, never early.
constexpr int64_t kStepNs = 1000000;
}  // namespace

void DelayLine::entered(size_t n, int64_t now_ns) {
  if (none() || n == 0) return;
  const int64_t due = now_ns + delay_ns_;
  const int64_t leave = (due + kStepNs - 1) / kStepNs * kStepNs;
  // A clock that stands still (or a caller's older time) never lets a byte
  // overtake those before it.
  if (!groups_.empty() && groups_.back().leave_ns >= leave) {
    groups_.back().bytes += n;
    return;
  }
  groups_.push_back({leave, n});
}

size_t DelayLine::ready(int64_t now_ns) const {
  if (none()) return SIZE_MAX;
  size_t n = 0;
  for (const Group& g : groups_) {
    if (g.leave_ns > now_ns) break;
    n += g.bytes;
  }
  return n;
}

void DelayLine::left(size_t n) {
  if (none()) return;
  while (n > 0 && !groups_.empty()) {
    Group& g = groups_.front();
    if (g.bytes > n) {
      g.bytes -= n;
      return;
    }
    n -= g.bytes;
    groups_.pop_front();
  }
}

int64_t DelayLine::ns_until_next(int64_t now_ns) const {
  for (const Group& g : groups_) {
    if (g.leave_ns > now_ns) return g.leave_ns - now_ns;
  }
  return -1;
}

}  // namespace line
}  // namespace morva
