// The pace of one direction of the cable at a given line speed.
//
// A byte budget grows with elapsed time at the line's rate (bits per second
// over 10 bits a character) and shrinks with every byte that crosses. The
// budget is capped at a small burst, about 10 ms of line time, so bytes leave
// in small groups at the average rate and an idle line does not save up a
// flood. A pacer of speed 0 never holds anything back. Times are nanoseconds
// on a monotonic clock, given by the caller, so the pace can be tested without
// waiting.
#ifndef MORVA_TOOLS_LINE_PACER_H_
#define MORVA_TOOLS_LINE_PACER_H_

#include <cstddef>
#include <cstdint>

namespace morva {
namespace line {

class Pacer {
 public:
  // `speed_bps` 0 is full speed. The budget starts full at `now_ns`.
  Pacer(uint32_t speed_bps, int64_t now_ns);

  bool unlimited() const { return bytes_per_second_ == 0.0; }

  // Whole bytes that may cross at `now_ns` (SIZE_MAX when unlimited).
  size_t allowance(int64_t now_ns);

  // Records that `n` bytes crossed; n must not exceed the last allowance.
  void consume(size_t n);

  // The largest budget the pacer saves up (SIZE_MAX when unlimited).
  size_t burst() const { return burst_; }

  // Nanoseconds from `now_ns` until the budget holds `bytes` (capped at the
  // burst); 0 if it already does or the pacer is unlimited.
  int64_t ns_until(size_t bytes, int64_t now_ns);

 private:
  void refill(int64_t now_ns);

  double bytes_per_second_;
  size_t burst_;
  double budget_;
  int64_t last_ns_;
};

}  // namespace line
}  // namespace morva

#endif  // MORVA_TOOLS_LINE_PACER_H_
