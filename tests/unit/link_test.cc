#include "link/link.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "control/run_record.h"
#include "control/run_record_report.h"
#include "testing/harness.h"
#include "testing/scripted_receiver.h"
#include "testing/sim_line.h"
#include "transfer/sender.h"
#include "transfer/wire_bytes.h"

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

TEST(LinkTest, WaitForByteSaysWhyItEnded) {
  // What happens 300 ms into a wait until 1000 ms, and what the wait says.
  struct Case {
    const char* name;
    std::function<void(Harness&)> event;
    LinkWait ended;
    int64_t at_ms;
  };
  const Case cases[] = {
      {"a byte", [](Harness& h) { h.line.deliver(0x41, 300); }, LinkWait::kByte, 300},
      {"nothing", [](Harness&) {}, LinkWait::kDeadline, 1000},
      {"carrier",
       [](Harness& h) { h.line.schedule(300, [](SimLine& l) { l.set_carrier(false); }); },
       LinkWait::kCarrierLost, 300},
      {"ESC", [](Harness& h) { h.keyboard.press(kEscKey, 300); }, LinkWait::kEscape, 300},
      {"ESC at the deadline", [](Harness& h) { h.keyboard.press(kEscKey, 1000); },
       LinkWait::kEscape, 1000},
  };
  for (const Case& c : cases) {
    Harness h;
    const int64_t start = h.clock.now_ms();
    c.event(h);
    EXPECT_EQ(h.link.wait_for_byte(start + 1000), c.ended) << c.name;
    EXPECT_GE(h.clock.now_ms() - start, c.at_ms) << c.name;
    EXPECT_LE(h.clock.now_ms() - start, c.at_ms + 10) << c.name;
    if (c.ended == LinkWait::kByte) {
      EXPECT_EQ(h.link.byte_waiting(), 1) << c.name;
    }
    if (c.ended == LinkWait::kEscape) {
      EXPECT_FALSE(h.keyboard.key_waiting()) << c.name;
    }
  }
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

// --- bounds of the waits of a line that takes nothing or never runs dry ---

// A simulated line whose every wait lasts `wait_us` whatever was asked (a
// pty whose writer wakes late, or a wait that a busy line ends at once),
// and whose input, while `endless` is set, is a byte that is always
// there, one every `byte_us` of the clock, for `endless_bytes` bytes.
class OddLine : public SimLine {
 public:
  explicit OddLine(VirtualClock& clock) : SimLine(clock), clock_(clock) {}
  int wait_us = -1;  // -1: as asked
  int64_t endless_bytes = 0;
  int byte_us = 0;
  void com_idle(int port, int max_us) override {
    SimLine::com_idle(port, wait_us >= 0 ? wait_us : max_us);
  }
  // While set, every this many bytes the line runs dry for one look.
  int dry_every = 0;
  bool com_receive_empty(int port) override {
    if (dry_every > 0 && endless_bytes > 0 && endless_bytes % dry_every == 0 &&
        dry_at_ != endless_bytes) {
      dry_at_ = endless_bytes;
      return true;
    }
    return endless_bytes <= 0 && SimLine::com_receive_empty(port);
  }
  int com_get_byte(int port) override {
    if (endless_bytes <= 0) return SimLine::com_get_byte(port);
    --endless_bytes;
    clock_.advance_us(byte_us);
    return 0;
  }

 private:
  VirtualClock& clock_;
  int64_t dry_at_ = -1;  // where the line last ran dry
};

class FloodCount : public LinkReport {
 public:
  void wait_timed_out() override {}
  void line_flooded() override { ++floods; }
  void line_stalled() override { ++stalls; }
  int floods = 0, stalls = 0;
};

// A link on an OddLine.
struct OddLink {
  OddLink() { line.com_open(0, kReceiveEightBits, kTransmitEightBits, rx, 16, tx, 16); }
  VirtualClock clock;
  OddLine line{clock};
  ScriptedKeyboard keyboard{clock};
  int16_t port = 0;
  LineClock line_clock{clock, line, port};
  FloodCount report;
  Link link{line, keyboard, line_clock, report, port};
  uint8_t rx[16] = {}, tx[16] = {};
};

TEST(LinkBoundsTest, SendByteGivesUpAfterTenSecondsWhateverAWaitForRoomTakes) {
  for (const int wait_us : {0, 10, 300, 100000}) {
    OddLink o;
    o.line.wait_us = wait_us;
    o.line.set_transmit_room(0);
    const int64_t start = o.clock.now_ms();
    EXPECT_EQ(o.link.send_byte('Z'), -1) << wait_us;
    const int64_t took = o.clock.now_ms() - start;
    EXPECT_GE(took, 10000) << wait_us;
    EXPECT_LE(took, 10000 + wait_us / 1000 + 1) << wait_us;
    EXPECT_TRUE(o.line.sent().empty());
    // The line is gone: nothing more is waited for on it.
    EXPECT_EQ(o.report.stalls, 1) << wait_us;
    EXPECT_EQ(o.link.carrier_present(), 0) << wait_us;
    o.line.set_transmit_room(-1);
    EXPECT_EQ(o.link.send_byte('Z'), -1) << wait_us;
  }
}

// A Gmodem send into a line that stops taking bytes in mid-stream (the
// receiver went, the cable holds no more) ends as a lost line ten seconds
// later, not after the retries of every block, nor after a wait for the
// transmit ring to empty first: the ring holds a block's worth that never
// leaves.
TEST(LinkBoundsTest, ASendIntoALineThatTakesNothingEndsAsALostLine) {
  Harness h;
  h.settings.transfer.direction = Direction::kSend;
  h.settings.transfer.protocol = Protocol::kGmodem;
  const std::string path = h.dir.file("data.bin");
  h.params.file_name = path;
  write_file(path, std::string(1 << 20, 'x'));
  h.write_parameter_file("s file COM1 2400 none 1 31 0\r\n");
  ScriptedReceiver peer(true);
  SimLine& line = h.line;
  peer.set_script([&line](const SeenUnit& u) {
    if (u.kind == SeenUnit::kFrame && u.ordinal == 3) line.stop_taking(1024);
    return u.kind == SeenUnit::kFrame && u.ordinal == 0 ? PeerReply{{kLetterG}} : PeerReply{};
  });
  h.line.attach(&peer);
  h.line.deliver(kLetterG, 10);
  RunRecord record;
  RunRecordReport record_report(record, h.settings.transfer);
  h.reports.add(record_report);
  record_report.begin();
  const int64_t start = h.clock.now_ms();
  send_file(h.context, path);
  EXPECT_GE(h.clock.now_ms() - start, 10000);
  EXPECT_LE(h.clock.now_ms() - start, 11000);
  EXPECT_GT(peer.of_kind(SeenUnit::kFrame).size(), 2u);
  const std::vector<std::string>& events = h.recording.events();
  EXPECT_NE(std::find(events.begin(), events.end(), "stopped carrier-lost"), events.end());
  EXPECT_EQ(record.outcome, RunOutcome::kCarrierLost);
  EXPECT_EQ(record.reason, "the line took nothing for ten seconds");
}

TEST(LinkBoundsTest, EscEndsAWaitForRoomAndIsKeptForTheNextTest) {
  Harness h;
  h.line.set_transmit_room(0);
  h.keyboard.press('x', 1000);  // another key: the wait goes on
  h.keyboard.press(kEscKey, 2000);
  const int64_t start = h.clock.now_ms();
  EXPECT_EQ(h.link.send_byte('Z'), -1);  // 0.2 s after the ESC
  EXPECT_GE(h.clock.now_ms() - start, 2200);
  EXPECT_LE(h.clock.now_ms() - start, 2201);
  EXPECT_FALSE(h.keyboard.key_waiting());
  EXPECT_TRUE(h.link.escape_pressed());
  EXPECT_FALSE(h.link.escape_pressed());
  // From then on a full ring is not waited on at all; room is still taken.
  const int64_t later = h.clock.now_ms();
  EXPECT_EQ(h.link.send_byte('Z'), -1);
  EXPECT_LE(h.clock.now_ms() - later, 1);
  h.line.set_transmit_room(1);
  EXPECT_EQ(h.link.send_byte('Y'), 1);
  EXPECT_EQ(h.line.sent_bytes(), std::vector<uint8_t>{'Y'});
}

TEST(LinkBoundsTest, AfterEscTheCancelStillGoesIntoALineThatMoves) {
  Harness h;
  h.line.set_transmit_room(0);
  h.keyboard.press(kEscKey);
  ASSERT_TRUE(h.link.escape_pressed());
  h.line.schedule(150, [](SimLine& l) { l.set_transmit_room(-1); });
  EXPECT_EQ(h.link.send_byte(0x18), 1);
  EXPECT_EQ(h.line.sent_bytes(), std::vector<uint8_t>{0x18});
}

TEST(LinkBoundsTest, SendByteEndsWhenTheCarrierGoesWhileItWaitsForRoom) {
  Harness h;
  h.line.set_transmit_room(0);
  h.line.schedule(1500, [](SimLine& l) { l.set_carrier(false); });
  const int64_t start = h.clock.now_ms();
  EXPECT_EQ(h.link.send_byte('Z'), -1);
  EXPECT_LE(h.clock.now_ms() - start, 1501);
}

TEST(LinkBoundsTest, AWaitForTheLineToTakeItsBytesEndsOnEsc) {
  Harness h;
  h.line.set_transmit_busy(true);
  EXPECT_FALSE(h.link.transmit_idle());
  h.keyboard.press('x');
  EXPECT_FALSE(h.link.transmit_idle());
  h.keyboard.press(kEscKey);
  EXPECT_FALSE(h.link.transmit_idle());  // the line's grace begins
  EXPECT_TRUE(h.link.escape_pressed());  // kept, then taken
  EXPECT_FALSE(h.link.escape_pressed());
  h.clock.advance_us(199000);
  EXPECT_FALSE(h.link.transmit_idle());
  h.clock.advance_us(1000);
  EXPECT_TRUE(h.link.transmit_idle());
}

struct FloodCase {
  const char* name;
  int byte_us;      // clock time a byte of the flood takes
  int64_t most_ms;  // the purge ends within this
};

TEST(LinkBoundsTest, APurgeOfALineThatNeverRunsDryEndsAndTheLineCountsAsLost) {
  const FloodCase cases[] = {
      {"fast: ends on the byte bound", 0, 0},
      {"slower: ends on the time bound", 1, 501},
  };
  for (const FloodCase& c : cases) {
    OddLink o;
    o.line.endless_bytes = int64_t{40} << 20;  // more than the bound, yet finite
    o.line.byte_us = c.byte_us;
    const int64_t start = o.clock.now_ms();
    o.link.purge_input();
    EXPECT_LE(o.clock.now_ms() - start, c.most_ms) << c.name;
    EXPECT_GT(o.line.endless_bytes, 0) << c.name;
    EXPECT_EQ(o.report.floods, 1) << c.name;
    EXPECT_EQ(o.link.byte_waiting(), 0) << c.name;
    EXPECT_EQ(o.link.carrier_present(), 0) << c.name;
    EXPECT_EQ(o.link.receive_byte(10).result, kNoByte) << c.name;
    EXPECT_EQ(o.link.send_byte('A'), -1) << c.name;
    uint8_t out[64];
    EXPECT_EQ(o.link.take_waiting(out, 64), 0) << c.name;
  }
}

TEST(LinkBoundsTest, TakingUntilNothingWaitsFromALineThatNeverRunsDryEnds) {
  OddLink o;
  o.line.endless_bytes = int64_t{40} << 20;
  uint8_t out[1024];
  int64_t taken = 0;
  for (int n = o.link.take_waiting(out, 1024); n > 0; n = o.link.take_waiting(out, 1024))
    taken += n;
  EXPECT_LE(taken, int64_t{16} << 20);
  EXPECT_EQ(o.report.floods, 1);
  EXPECT_EQ(o.link.carrier_present(), 0);
}

TEST(LinkBoundsTest, PurgingUntilTheLineIsQuietEndsOnALineThatNeverIs) {
  // The line runs dry for a moment every 1000 bytes: each purge ends, but
  // the caller's loop would not.
  OddLink o;
  o.line.endless_bytes = int64_t{40} << 20;
  o.line.dry_every = 1000;
  int purges = 0;
  while (o.link.byte_waiting() != 0) {
    o.link.purge_input();
    ++purges;
  }
  EXPECT_GT(purges, 1000);
  EXPECT_GT(o.line.endless_bytes, 0);
  EXPECT_EQ(o.report.floods, 1);
  EXPECT_EQ(o.link.carrier_present(), 0);
}

TEST(LinkBoundsTest, PurgesBetweenWaitsForAByteAreNoFlood) {
  // 20 MiB, purged a block at a time with a wait for a byte between.
  OddLink o;
  o.line.endless_bytes = int64_t{20} << 20;
  o.line.dry_every = 1024;
  while (o.line.endless_bytes > 1024) {
    o.link.purge_input();
    ASSERT_EQ(o.link.receive_byte(1).result, kByteReceived);
  }
  EXPECT_EQ(o.report.floods, 0);
  EXPECT_EQ(o.link.carrier_present(), 1);
}

TEST(LinkBoundsTest, AStreamTakenBlockByBlockIsNoFlood) {
  // 20 MiB that never run dry, taken as a receiver takes blocks: the rest
  // of each block at once, its first byte by receive_byte.
  OddLink o;
  o.line.endless_bytes = int64_t{20} << 20;
  uint8_t out[1028];
  while (o.line.endless_bytes > 0) {
    ASSERT_EQ(o.link.receive_byte(1).result, kByteReceived);
    o.link.take_waiting(out, 1028);
  }
  EXPECT_EQ(o.report.floods, 0);
  EXPECT_EQ(o.link.carrier_present(), 1);
}

TEST(LinkBoundsTest, APauseEndsOnceTheRunIsBeingStopped) {
  Harness h;
  h.line.schedule(200, [&h](SimLine&) { h.clock.set_stopping(); });
  const int64_t start = h.clock.now_ms();
  h.line_clock.delay_hundredths(90);
  EXPECT_GE(h.clock.now_ms() - start, 200);
  EXPECT_LE(h.clock.now_ms() - start, 201);
  h.line_clock.delay_hundredths(10);
  EXPECT_LE(h.clock.now_ms() - start, 201);
}

}  // namespace
}  // namespace morva
