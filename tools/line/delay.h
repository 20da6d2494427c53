// The time bytes spend on one direction of the cable: each byte may leave
// only a fixed time after it entered. Bytes keep their order; the delay
// counts from the moment the cable read them, so with a speed as well the
// pace is kept and every byte arrives that much later.
//
// The line only tracks how many bytes entered when; the bytes themselves
// wait in the direction's queue. Times are nanoseconds on a monotonic clock,
// given by the caller, so the delay can be tested without waiting.
#ifndef MORVA_TOOLS_LINE_DELAY_H_
#define MORVA_TOOLS_LINE_DELAY_H_

#include <cstddef>
#include <cstdint>
#include <deque>

namespace morva {
namespace line {

class DelayLine {
 public:
  // `delay_ns` 0 lets every byte leave at once.
  explicit DelayLine(int64_t delay_ns) : delay_ns_(delay_ns) {}

  bool none() const { return delay_ns_ == 0; }

  // Records that `n` bytes entered at `now_ns` (after every byte before them).
  void entered(size_t n, int64_t now_ns);

  // How many of the oldest bytes may leave at `now_ns` (SIZE_MAX with no
  // delay).
  size_t ready(int64_t now_ns) const;

  // Records that the `n` oldest bytes left; n must not exceed ready().
  void left(size_t n);

  // Nanoseconds from `now_ns` until more bytes may leave than now; -1 when
  // no byte waits for its time.
  int64_t ns_until_next(int64_t now_ns) const;

 private:
  struct Group {
    int64_t leave_ns;
    size_t bytes;
  };
  int64_t delay_ns_;
  std::deque<Group> groups_;  // oldest first
};

}  // namespace line
}  // namespace morva

#endif  // MORVA_TOOLS_LINE_DELAY_H_
