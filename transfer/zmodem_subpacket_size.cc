#include "transfer/zmodem_subpacket_size.h"

#include "transfer/zmodem_frame.h"

namespace morva {

namespace {

// At most, at least, and the clean run (in subpackets) after which the size
// doubles again.
constexpr size_t kMostSubpacket = kZmodemSubpacket;
constexpr size_t kLeastSubpacket = 32;
constexpr int kCleanRunToGrow = 32;
// On a slow line the largest takes no more than about this on the line.
constexpr int64_t kSubpacketLineMs = 1100;
// An error within this many subpackets' length of the one before halves
// the size.
constexpr int kShortRun = 8;

}  // namespace

ZmodemSubpacketSize::ZmodemSubpacketSize(int64_t baud) : most_(kMostSubpacket) {
  if (baud <= 0) baud = 110;
  while (most_ > kLeastSubpacket &&
         static_cast<int64_t>(most_) * 10 * 1000 / baud > kSubpacketLineMs) {
    most_ /= 2;
  }
  size_ = most_;
}

bool ZmodemSubpacketSize::cap(uint32_t buffer_size) {
  while (most_ > kLeastSubpacket && buffer_size != 0 && most_ > buffer_size) most_ /= 2;
  if (size_ == most_) return false;
  size_ = most_;
  return true;
}

void ZmodemSubpacketSize::new_file() {
  clean_run_ = 0;
  last_error_at_ = -1;
}

bool ZmodemSubpacketSize::error_at(int64_t at) {
  const int64_t apart = last_error_at_ < 0    ? -1
                        : at > last_error_at_ ? at - last_error_at_
                                              : last_error_at_ - at;
  last_error_at_ = at;
  clean_run_ = 0;
  if (apart < 0 || apart >= kShortRun * static_cast<int64_t>(size_) || size_ <= kLeastSubpacket) {
    return false;
  }
  size_ /= 2;
  return true;
}

bool ZmodemSubpacketSize::sent() {
  ++clean_run_;
  if (clean_run_ < kCleanRunToGrow || size_ >= most_) return false;
  size_ *= 2;
  clean_run_ = 0;
  return true;
}

}  // namespace morva
