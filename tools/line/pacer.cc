/*
 * Keeps the budget in fractional bytes: allowance() and ns_until() first credit the time since the
 * last refill, and consume() then takes off what crossed, so the caller asks before it spends.
 */
#include "tools/line/pacer.h"

#include <algorithm>
#include <cmath>

namespace morva {
namespace line {

// 9600 bits/s gives 960 bytes/s and a burst of 9. Below 1000 bits/s the division yields 0, and the
// floor of 1 still lets a byte through.
Pacer::Pacer(uint32_t speed_bps, int64_t now_ns)
    : bytes_per_second_(speed_bps / 10.0),
      burst_(speed_bps == 0 ? SIZE_MAX : std::max<size_t>(1, speed_bps / 1000)),
      budget_(static_cast<double>(burst_)),
      last_ns_(now_ns) {}

void Pacer::refill(int64_t now_ns) {
  if (now_ns <= last_ns_) return;
  budget_ += static_cast<double>(now_ns - last_ns_) * bytes_per_second_ / 1e9;
  budget_ = std::min(budget_, static_cast<double>(burst_));
  last_ns_ = now_ns;
}

size_t Pacer::allowance(int64_t now_ns) {
  if (unlimited()) return SIZE_MAX;
  refill(now_ns);
  return budget_ < 1.0 ? 0 : static_cast<size_t>(budget_);
}

void Pacer::consume(size_t n) {
  if (unlimited()) return;
  budget_ -= static_cast<double>(n);
}

int64_t Pacer::ns_until(size_t bytes, int64_t now_ns) {
  if (unlimited()) return 0;
  refill(now_ns);
  const double wanted = static_cast<double>(std::min(bytes, burst_));
  if (budget_ >= wanted) return 0;
  return static_cast<int64_t>(std::ceil((wanted - budget_) * 1e9 / bytes_per_second_));
}

}  // namespace line
}  // namespace morva
