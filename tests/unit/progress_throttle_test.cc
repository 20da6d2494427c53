#include "transfer/progress_throttle.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace morva {
namespace {

// One question to a throttle of 100 ms, and its answer.
struct Ask {
  int64_t now_ms;
  bool forced;
  bool due;
};

TEST(ProgressThrottleTest, TellsTheFirstTimeThenOnceAnIntervalUnlessForced) {
  const Ask asks[] = {
      {5000, false, true},                        // the first time
      {5000, false, false},                       // at once again
      {5099, false, false},                       // just before the interval ends
      {5050, true, true},                         // forced: the interval starts again here
      {5149, false, false}, {5150, false, true},  // 100 ms after the forced one
      {5400, false, true},                        // long after
      {5401, false, false},
  };
  ProgressThrottle throttle(100);
  for (const Ask& a : asks) {
    SCOPED_TRACE(a.now_ms);
    EXPECT_EQ(throttle.due(a.now_ms, a.forced), a.due);
  }
}

TEST(ProgressThrottleTest, ARestartTellsTheNextTimeAtOnce) {
  ProgressThrottle throttle(100);
  EXPECT_TRUE(throttle.due(0, false));
  EXPECT_FALSE(throttle.due(10, false));
  throttle.restart();
  EXPECT_TRUE(throttle.due(20, false));
  EXPECT_FALSE(throttle.due(119, false));
}

}  // namespace
}  // namespace morva
