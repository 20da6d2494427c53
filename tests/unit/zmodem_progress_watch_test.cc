/*
 * Drives a watch through calls with hand-written millisecond times and checks the deadline left
 * after each. The steps of the first test share one watch, so their order matters: each builds on
 * the position and the time of progress left by those before it.
 */
#include "transfer/zmodem_progress_watch.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace morva {
namespace {

// What moves the deadline, step by step: each step at its time, and the
// deadline it leaves. The watch starts at 0 with 50 s between files and
// 80 s while a file's data come.
TEST(ZmodemProgressWatchTest, OnlyWhatARepeatCannotGiveTwiceMovesTheDeadline) {
  struct Step {
    const char* name;
    std::function<void(ZmodemProgressWatch&)> act;
    // An absolute time on the scale of the times passed in, not a time remaining.
    int64_t deadline;
  };
  // The deadline is the last progress plus the limit in force: data at 20000 give 20000 + 80000 =
  // 100000. A file's beginning changes the limit but not the base: begun at 45000 after an end at
  // 40000, it gives 40000 + 80000 = 120000.
  const std::vector<Step> steps = {
      {"before any file", [](ZmodemProgressWatch&) {}, 50000},
      {"a file begins: no progress, the data limit",
       [](ZmodemProgressWatch& w) { w.file_begun(0, 10000); }, 80000},
      {"data to 1024", [](ZmodemProgressWatch& w) { EXPECT_TRUE(w.data_reached(1024, 20000)); },
       100000},
      {"the same data again",
       [](ZmodemProgressWatch& w) { EXPECT_FALSE(w.data_reached(1024, 30000)); }, 100000},
      {"data sent again after going back",
       [](ZmodemProgressWatch& w) { EXPECT_FALSE(w.data_reached(512, 31000)); }, 100000},
      {"the file ends: the limit between files",
       [](ZmodemProgressWatch& w) { w.file_ended(40000); }, 90000},
      {"the next file begins at a part's end",
       [](ZmodemProgressWatch& w) { w.file_begun(4096, 45000); }, 120000},
      {"data within the part",
       [](ZmodemProgressWatch& w) { EXPECT_FALSE(w.data_reached(4096, 50000)); }, 120000},
      {"data beyond it", [](ZmodemProgressWatch& w) { EXPECT_TRUE(w.data_reached(5000, 60000)); },
       140000},
  };
  ZmodemProgressWatch watch;
  watch.start(0, 50000, 80000);
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    s.act(watch);
    EXPECT_EQ(watch.deadline_ms(), s.deadline);
    // The deadline's own millisecond already counts as expired.
    EXPECT_FALSE(watch.expired(s.deadline - 1));
    EXPECT_TRUE(watch.expired(s.deadline));
  }
}

TEST(ZmodemProgressWatchTest, TheDataLimitIsNeverShorterThanTheOneBetweenFiles) {
  ZmodemProgressWatch watch;
  // Taken as given, the 10000 would pull the deadline in to 10000 once the file begins; the larger
  // 50000 holds instead.
  watch.start(0, 50000, 10000);
  watch.file_begun(0, 0);
  EXPECT_EQ(watch.deadline_ms(), 50000);
}

}  // namespace
}  // namespace morva
