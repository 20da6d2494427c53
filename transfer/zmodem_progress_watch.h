// The one bound of a Zmodem receive without progress.
//
// A sender can keep a receive alive without ever moving a file on: headers
// repeated (ZRQINIT, ZSINIT, the same ZFILE, ZDATA without data), a
// subpacket that never ends, a drip of bytes or noise. Each of those resets
// the wait for the next byte, so the receive also has a deadline that only
// progress moves, and that ends it when it passes.
//
// Progress is what a repeat cannot give twice:
//  - data written beyond the furthest position of this file reached so far
//    (data sent again after going back, and empty subpackets, are none);
//  - a file completed, or passed over (skipped, refused, nowhere to go),
//    once for each file: a repeat of its ZFILE or ZEOF is none.
// The limit (kZmodemProgressMs, the cancel's watch left to make up a
// minute) holds between files; while a file's data come on a slow line, it
// is at least the time of a few of the largest subpackets on it, since a
// subpacket counts only once it is whole.
#ifndef MORVA_TRANSFER_ZMODEM_PROGRESS_WATCH_H_
#define MORVA_TRANSFER_ZMODEM_PROGRESS_WATCH_H_

#include <cstdint>

namespace morva {

class ZmodemProgressWatch {
 public:
  // The session begins at `now_ms`; `data_limit_ms` is the limit while a
  // file's data come (at least `limit_ms`), `limit_ms` the one otherwise.
  void start(int64_t now_ms, int64_t limit_ms, int64_t data_limit_ms);
  // A file's data begin at `position` (0, or a part's length): the
  // furthest position is there.
  void file_begun(uint32_t position, int64_t now_ms);
  // The data now reach `position`: true when that is progress.
  bool data_reached(uint32_t position, int64_t now_ms);
  // A file was completed or passed over: progress, and the limit for the
  // time between files applies.
  void file_ended(int64_t now_ms);
  // When the receive ends for want of progress.
  int64_t deadline_ms() const { return last_progress_ms_ + limit(); }
  bool expired(int64_t now_ms) const { return now_ms >= deadline_ms(); }

 private:
  int64_t limit() const { return in_data_ ? data_limit_ms_ : limit_ms_; }

  int64_t last_progress_ms_ = 0;
  int64_t limit_ms_ = 0;
  int64_t data_limit_ms_ = 0;
  uint32_t furthest_ = 0;
  bool in_data_ = false;
};

}  // namespace morva

#endif  // MORVA_TRANSFER_ZMODEM_PROGRESS_WATCH_H_
