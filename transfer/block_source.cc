#include "transfer/block_source.h"

#include <cstring>

namespace morva {

long BlockSource::take(uint8_t* out, size_t size, int64_t limit) {
  if (start_ == end_ && size >= run_bytes_) {
    // Nothing read ahead, and no run would be longer than the take.
    const size_t want =
        limit >= 0 && static_cast<int64_t>(size) > limit ? static_cast<size_t>(limit) : size;
    return want == 0 ? 0 : file_.read(out, want);
  }
  size_t given = 0;
  while (given < size) {
    if (start_ == end_) {
      // What the caller may still take, less what it has: the read asks
      // for no more of the file than that.
      size_t want = run_bytes_;
      if (limit >= 0) {
        const int64_t left = limit - static_cast<int64_t>(given);
        if (left <= 0) break;
        if (static_cast<int64_t>(want) > left) want = static_cast<size_t>(left);
      }
      const long n = file_.read(run_, want);
      if (n < 0) return -1;
      start_ = 0;
      end_ = static_cast<size_t>(n);
      if (n == 0) break;  // the end of the file
    }
    size_t run = end_ - start_;
    if (run > size - given) run = size - given;
    memcpy(out + given, run_ + start_, run);
    start_ += run;
    given += run;
  }
  return static_cast<long>(given);
}

}  // namespace morva
