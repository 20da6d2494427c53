/*
 * Limits progress reports by keeping the earliest time of the next unforced yes.
 */
#include "transfer/progress_throttle.h"

namespace morva {

bool ProgressThrottle::due(int64_t now_ms, bool forced) {
  if (!forced && told_ && now_ms < next_ms_) return false;
  told_ = true;
  next_ms_ = now_ms + interval_ms_;
  return true;
}

}  // namespace morva
