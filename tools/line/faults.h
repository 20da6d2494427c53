// Line faults injected into one direction of the cable.
//
// Every byte that crosses the cable is judged on its own, in this order:
//   1. inside a noise burst, the byte is replaced by a random byte;
//   2. otherwise, with probability `burst_rate`, a burst starts at this byte:
//      it and the next `burst_length - 1` bytes are replaced by random bytes
//      (a burst replaces bytes, it never inserts any, so a burst costs no
//      length; it runs on across reads);
//   3. otherwise, with probability `drop_rate`, the byte is dropped;
//   4. otherwise, with probability `bit_error_rate`, one random bit of it flips.
// The decisions come from a generator seeded by the caller and depend only on
// the sequence of bytes, never on how that sequence is cut into reads: the same
// seed and the same bytes give the same faults.
#ifndef MORVA_TOOLS_LINE_FAULTS_H_
#define MORVA_TOOLS_LINE_FAULTS_H_

#include <cstddef>
#include <cstdint>

namespace morva {
namespace line {

struct FaultSettings {
  double bit_error_rate = 0.0;  // per byte, 0..1
  double drop_rate = 0.0;       // per byte, 0..1
  double burst_rate = 0.0;      // per byte, 0..1
  uint32_t burst_length = 0;    // bytes per burst, at least 1 when burst_rate > 0

  // Whether any fault can happen at all.
  bool any() const { return bit_error_rate > 0.0 || drop_rate > 0.0 || burst_rate > 0.0; }
};

struct FaultCounts {
  uint64_t bit_errors = 0;
  uint64_t drops = 0;
  uint64_t bursts = 0;
  uint64_t burst_bytes = 0;  // bytes replaced by noise
};

// A small, fast generator (splitmix64) whose output is the same everywhere.
class FaultRandom {
 public:
  explicit FaultRandom(uint64_t seed) : state_(seed) {}
  uint64_t next();
  // True with probability `p` (0 never, 1 always).
  bool chance(double p);
  // A value in [0, n), n > 0.
  uint32_t below(uint32_t n);

 private:
  uint64_t state_;
};

class FaultInjector {
 public:
  FaultInjector(const FaultSettings& settings, uint64_t seed);

  // Applies the faults to `data[0..n)` in place and returns the new length
  // (n less the drops). The bytes kept stay in order.
  size_t apply(uint8_t* data, size_t n);

  const FaultCounts& counts() const { return counts_; }

 private:
  FaultSettings settings_;
  FaultRandom random_;
  uint32_t burst_left_ = 0;  // bytes of the current burst still to replace
  FaultCounts counts_;
};

}  // namespace line
}  // namespace morva

#endif  // MORVA_TOOLS_LINE_FAULTS_H_
