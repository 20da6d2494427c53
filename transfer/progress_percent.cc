/*
 * Turns byte and error counts into whole percentages, working in double so that the multiplication
 * by 100 cannot overflow int64_t.
 */
#include "transfer/progress_percent.h"

namespace morva {

int64_t percent_transferred(int64_t byte_mark, int64_t file_size) {
  if (file_size <= 0) return 100;
  const double p = static_cast<double>(byte_mark) / static_cast<double>(file_size) * 100.0;
  // Casting a double beyond int64_t's range is undefined, hence the ceiling.
  return p >= 9.0e18 ? static_cast<int64_t>(9.0e18) : static_cast<int64_t>(p);
}

int64_t percent_packet_errors(int64_t total_errors, int64_t blocks) {
  if (blocks <= 0) return 0;
  const double e = static_cast<double>(total_errors) / static_cast<double>(blocks) * 100.0;
  return e > 100.0 ? 100 : static_cast<int64_t>(e);
}

}  // namespace morva
