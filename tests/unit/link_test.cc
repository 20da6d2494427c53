#include "link/link.h"

#include <gtest/gtest.h>

#include "testing/harness.h"

namespace morva {
namespace {

TEST(ClockTest, SecondsElapsedIsStrictlyMoreThanN) {
  Harness h;
  h.clock.set_ms(1000 * 1000);
  h.line_clock.set_timer_start(1000);
  for (int second = 1000; second <= 1005; ++second) {
    h.clock.set_ms(second * 1000 + 999);
    EXPECT_EQ(h.line_clock.seconds_elapsed(5), 0) << second;
  }
  h.clock.set_ms(1006 * 1000);
  EXPECT_EQ(h.line_clock.seconds_elapsed(5), 1);
  EXPECT_EQ(h.line_clock.seconds_elapsed(0), 1);
  h.line_clock.set_timer_start(2000);  // in the future
  EXPECT_EQ(h.line_clock.seconds_elapsed(0), 0);
}

TEST(ClockTest, DelayEndsAtTheFirstReadingPastItsEnd) {
  struct Case {
    int64_t start_ms;
    int16_t hundredths;
    int64_t end_ms;
  };
  const Case cases[] = {
      {500950, 10, 501050}, {7000, 90, 7900}, {7000, 0, 7000}, {999, 3177, 32769}};
  for (const Case& c : cases) {
    Harness h;
    h.clock.set_ms(c.start_ms);
    h.line_clock.delay_hundredths(c.hundredths);
    EXPECT_EQ(h.clock.now_ms(), c.end_ms) << c.start_ms << " " << c.hundredths;
  }
}

TEST(LinkTest, WaitingByteIsTakenWithoutLookingAtAnythingElse) {
  Harness h;
  h.line_clock.set_timer_start(42);
  h.line.deliver(0x41);
  h.line.set_carrier(false);
  h.keyboard.press(kEscKey);
  const ReceivedByte r = h.link.receive_byte(10);
  EXPECT_EQ(r.result, kByteReceived);
  EXPECT_EQ(r.byte, 0x41);
  EXPECT_EQ(h.line_clock.timer_start(), 42);
  EXPECT_TRUE(h.keyboard.key_waiting());
}

TEST(LinkTest, TimeoutCountsWholeSeconds) {
  // A wait for n seconds gives up more than n and at most n + 1 seconds on.
  const std::pair<int16_t, int64_t> cases[] = {{0, 0}, {0, 999}, {15, 0}, {15, 500}, {10, 999}};
  for (const auto& [seconds, millis] : cases) {
    Harness h;
    h.line.deliver(0x55);
    ASSERT_EQ(h.link.receive_byte(0).result, kByteReceived);
    h.clock.set_ms(5000 * 1000 + millis);
    const int64_t start = h.clock.now_ms();
    const ReceivedByte r = h.link.receive_byte(seconds);
    EXPECT_EQ(r.result, kNoByte);
    const int64_t waited = h.clock.now_ms() - start;
    // The wait looks at the clock at least every 10 ms of quiet line.
    EXPECT_GE(waited, (seconds + 1) * 1000 - millis) << seconds << " " << millis;
    EXPECT_LE(waited, (seconds + 1) * 1000 - millis + 10) << seconds << " " << millis;
    EXPECT_EQ(h.recording.events(), std::vector<std::string>{"wait_timed_out"});
    EXPECT_EQ(h.line_clock.timer_start(), 5000);
    EXPECT_EQ(r.byte, 0x55);
  }
}

TEST(LinkTest, ByteArrivingDuringTheWait) {
  Harness h;
  h.line.deliver(0x7E, 3500);
  const ReceivedByte r = h.link.receive_byte(10);
  EXPECT_EQ(r.result, kByteReceived);
  EXPECT_EQ(r.byte, 0x7E);
  EXPECT_TRUE(h.recording.events().empty());
}

TEST(LinkTest, OtherKeysAreDroppedAndEscEndsTheWait) {
  Harness h;
  h.keyboard.press('x', 1000);
  h.keyboard.press(kOtherKey, 2000);
  h.keyboard.press(kEscKey, 3000);
  const int64_t start = h.clock.now_ms();
  EXPECT_EQ(h.link.receive_byte(15).result, kEscPressed);
  EXPECT_GE(h.clock.now_ms() - start, 3000);
  EXPECT_LT(h.clock.now_ms() - start, 3100);
  EXPECT_FALSE(h.keyboard.key_waiting());
}

TEST(LinkTest, CarrierLossEndsTheWaitSilently) {
  Harness h;
  h.line.deliver(9);
  ASSERT_EQ(h.link.receive_byte(0).result, kByteReceived);
  h.line.schedule(2000, [](SimLine& l) { l.set_carrier(false); });
  const int64_t start = h.clock.now_ms();
  const ReceivedByte r = h.link.receive_byte(15);
  EXPECT_EQ(r.result, kNoByte);
  EXPECT_GE(h.clock.now_ms() - start, 2000);
  EXPECT_LT(h.clock.now_ms() - start, 2100);
  EXPECT_TRUE(h.recording.events().empty());
  EXPECT_EQ(r.byte, 9);
  EXPECT_EQ(h.link.carrier_present(), 0);
}

TEST(LinkTest, SendByteWithoutCarrierQueuesNothing) {
  Harness h;
  h.line.set_carrier(false);
  EXPECT_EQ(h.link.send_byte('A'), -1);
  EXPECT_TRUE(h.line.sent().empty());
}

TEST(LinkTest, SendByteSendsTheLowEightBits) {
  Harness h;
  EXPECT_EQ(h.link.send_byte(300), 1);
  EXPECT_EQ(h.line.sent_bytes(), std::vector<uint8_t>{0x2C});
}

TEST(LinkTest, SendByteWaitsForRoomWithinItsRetries) {
  Harness h;
  h.line.set_transmit_room(0);
  h.line.schedule(500, [](SimLine& l) { l.set_transmit_room(-1); });
  EXPECT_EQ(h.link.send_byte('Z'), 1);
  EXPECT_EQ(h.line.sent_bytes(), std::vector<uint8_t>{'Z'});
}

TEST(LinkTest, SendByteGivesUpOnAStuckLineInBoundedTime) {
  Harness h;
  h.line.set_transmit_room(0);
  const int64_t start = h.clock.now_ms();
  EXPECT_EQ(h.link.send_byte('Z'), -1);
  EXPECT_TRUE(h.line.sent().empty());
  EXPECT_LE(h.clock.now_ms() - start, 11000);
}

TEST(LinkTest, PurgeDropsOnlyWhatHasArrived) {
  Harness h;
  h.link.purge_input();  // empty: returns at once
  h.line.deliver(3);
  ASSERT_EQ(h.link.receive_byte(0).byte, 3);
  h.line.deliver({1, 2, 3, 4});
  h.line.deliver(5, 100);
  h.link.purge_input();
  EXPECT_EQ(h.link.byte_waiting(), 0);
  h.keyboard.press(kEscKey);
  EXPECT_EQ(h.link.receive_byte(1).byte, 3);  // the purged bytes were not taken
  const ReceivedByte r = h.link.receive_byte(1);
  EXPECT_EQ(r.result, kByteReceived);
  EXPECT_EQ(r.byte, 5);
}

}  // namespace
}  // namespace morva
