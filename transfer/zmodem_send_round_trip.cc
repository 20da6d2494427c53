#include "transfer/zmodem_send_round_trip.h"

namespace morva {

namespace {

// The wait for an answer is this many round trips, and at least
// kLeastWaitMs.
constexpr int64_t kRoundTrips = 4;
constexpr int64_t kLeastWaitMs = 25;

}  // namespace

void ZmodemSendRoundTrip::sample(int64_t ms) {
  if (ms < 0) ms = 0;
  if (samples_ == 0 || ms >= estimate_ms_) {
    estimate_ms_ = ms;
  } else {
    estimate_ms_ -= (estimate_ms_ - ms) / 4;
  }
  if (samples_ < 1000) ++samples_;
}

int64_t ZmodemSendRoundTrip::answer_wait_ms() const {
  if (!known()) return -1;
  const int64_t wait = kRoundTrips * estimate_ms_;
  return wait > kLeastWaitMs ? wait : kLeastWaitMs;
}

}  // namespace morva
