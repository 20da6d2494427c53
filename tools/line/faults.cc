#include "tools/line/faults.h"

namespace morva {
namespace line {

uint64_t FaultRandom::next() {
  state_ += 0x9E3779B97F4A7C15ULL;
  uint64_t z = state_;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

bool FaultRandom::chance(double p) {
  // 53 random bits as a fraction in [0, 1).
  const double u = static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0);
  return u < p;
}

uint32_t FaultRandom::below(uint32_t n) {
  return static_cast<uint32_t>((next() >> 32) * n >> 32);
}

FaultInjector::FaultInjector(const FaultSettings& settings, uint64_t seed)
    : settings_(settings), random_(seed) {}

size_t FaultInjector::apply(uint8_t* data, size_t n) {
  size_t out = 0;
  for (size_t i = 0; i < n; ++i) {
    uint8_t byte = data[i];
    if (burst_left_ > 0) {
      --burst_left_;
      ++counts_.burst_bytes;
      data[out++] = static_cast<uint8_t>(random_.below(256));
      continue;
    }
    if (settings_.burst_rate > 0.0 && random_.chance(settings_.burst_rate)) {
      ++counts_.bursts;
      ++counts_.burst_bytes;
      burst_left_ = settings_.burst_length > 0 ? settings_.burst_length - 1 : 0;
      data[out++] = static_cast<uint8_t>(random_.below(256));
      continue;
    }
    if (settings_.drop_rate > 0.0 && random_.chance(settings_.drop_rate)) {
      ++counts_.drops;
      continue;
    }
    if (settings_.bit_error_rate > 0.0 && random_.chance(settings_.bit_error_rate)) {
      ++counts_.bit_errors;
      byte = static_cast<uint8_t>(byte ^ (1u << random_.below(8)));
    }
    data[out++] = byte;
  }
  return out;
}

}  // namespace line
}  // namespace morva
