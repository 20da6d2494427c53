#include "transfer/zmodem_progress_watch.h"

namespace morva {

void ZmodemProgressWatch::start(int64_t now_ms, int64_t limit_ms, int64_t data_limit_ms) {
  last_progress_ms_ = now_ms;
  limit_ms_ = limit_ms;
  data_limit_ms_ = data_limit_ms > limit_ms ? data_limit_ms : limit_ms;
  furthest_ = 0;
  in_data_ = false;
}

void ZmodemProgressWatch::file_begun(uint32_t position, int64_t /*now_ms*/) {
  // The offer itself is no progress: a sender that offers files without
  // their data still ends within the limit.
  furthest_ = position;
  in_data_ = true;
}

bool ZmodemProgressWatch::data_reached(uint32_t position, int64_t now_ms) {
  if (position <= furthest_) return false;
  furthest_ = position;
  last_progress_ms_ = now_ms;
  return true;
}

void ZmodemProgressWatch::file_ended(int64_t now_ms) {
  last_progress_ms_ = now_ms;
  in_data_ = false;
}

}  // namespace morva
