// The moments that stop a run, on the virtual clock: a time limit that
// passes mid-file cancels the transfer as the operator's ESC does (the
// cancel sequence on the line, the record names the limit, status 1); the
// wait for a terminal that never answers ends after 60 s, and an answer
// lifts that bound; a stop signal keeps its own name.
#include "control/deadline_stops.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "control/command_run.h"
#include "testing/cancel_sequence.h"
#include "testing/harness.h"
#include "testing/scripted_receiver.h"
#include "transfer/wire_bytes.h"

namespace morva {
namespace {

struct LimitRig {
  int run(const CommandLine& command) {
    return run_command(command, limited.platform(), record, later, &usage_error);
  }
  // When the cancel sequence began on the line; -1 when it never went.
  int64_t cancel_sent_ms() const {
    const std::vector<SentByte>& sent = h.line.sent();
    std::vector<uint8_t> bytes;
    for (const SentByte& b : sent) bytes.push_back(b.byte);
    auto at =
        std::search(bytes.begin(), bytes.end(), kCancelSequence.begin(), kCancelSequence.end());
    return at == bytes.end() ? -1 : sent[static_cast<size_t>(at - bytes.begin())].time_ms;
  }
  Harness h;
  DeadlinePlatform limited{h.platform};
  RunRecord record;
  std::vector<RunRecord> later;
  std::string usage_error;
};

CommandLine ymodem_send(const std::string& file) {
  CommandLine c;
  c.direction = Direction::kSend;
  c.protocol = Protocol::kYmodem;
  c.files = {file};
  c.speed = 2400;
  return c;
}

// A Ymodem receiver that takes every block, each some 4 s after it began,
// as at 2400 bits a second.
void take_every_block(ScriptedReceiver& receiver) {
  receiver.set_script([](const SeenUnit& u) -> PeerReply {
    if (u.kind == SeenUnit::kFrame && u.ordinal == 0) return {{kAck, kLetterC}};
    return {{kAck}, 4000};
  });
}

TEST(TimeLimitRunTest, ALimitThatPassesMidFileCancelsTheTransfer) {
  LimitRig r;
  const std::string file = r.h.dir.file("big.bin");
  write_file(file, std::string(30000, 'b'));  // some 130 s at 2400 bits a second
  ScriptedReceiver receiver(true);
  take_every_block(receiver);
  r.h.line.attach(&receiver);
  r.h.line.deliver(kLetterC, 10);
  const int64_t start = r.h.clock.now_ms();
  r.limited.stops.set_time_limit(start + 20000);
  EXPECT_EQ(r.run(ymodem_send(file)), kNotAllCompleted);
  EXPECT_EQ(r.record.outcome, RunOutcome::kCancelled);
  EXPECT_EQ(r.record.reason, "ended by the time limit");
  EXPECT_GT(r.record.bytes, 0);
  EXPECT_LT(r.record.bytes, 30000);
  const int64_t cancel_ms = r.cancel_sent_ms();
  ASSERT_GE(cancel_ms, 0) << "no cancel sequence on the line";
  EXPECT_GE(cancel_ms, start + 20000);
  EXPECT_LE(cancel_ms, start + 25000);  // within the block under way
}

TEST(TimeLimitRunTest, ARunThatEndsBeforeTheLimitIsNotTouched) {
  LimitRig r;
  const std::string file = r.h.dir.file("small.bin");
  write_file(file, std::string(300, 's'));
  ScriptedReceiver receiver(true);
  take_every_block(receiver);
  r.h.line.attach(&receiver);
  r.h.line.deliver(kLetterC, 10);
  r.limited.stops.set_time_limit(r.h.clock.now_ms() + 60000);
  EXPECT_EQ(r.run(ymodem_send(file)), kAllCompleted);
  EXPECT_EQ(r.record.outcome, RunOutcome::kCompleted);
  EXPECT_EQ(r.cancel_sent_ms(), -1);
}

// A silent line: no answer ever comes. With the bound the run ends at 60 s,
// the record says why; without it the protocol's own waits run longer. A
// Zmodem receive gives a silent sender up by itself a little earlier.
struct SilentCase {
  const char* name;
  Direction direction;
  Protocol protocol;
  bool bounded;
  int64_t ends_from_ms = 60000;
  const char* reason = "ended by no answer within 60 s";
};

void PrintTo(const SilentCase& c, std::ostream* os) {
  *os << c.name;
}

class AnswerWaitTest : public ::testing::TestWithParam<SilentCase> {};

TEST_P(AnswerWaitTest, ASilentTerminalIsGivenUpAfterSixtySeconds) {
  const SilentCase& c = GetParam();
  LimitRig r;
  CommandLine command;
  command.direction = c.direction;
  command.protocol = c.protocol;
  command.speed = 2400;
  const std::string file = r.h.dir.file("f.bin");
  if (c.direction == Direction::kSend) write_file(file, std::string(3000, 'f'));
  command.files = {file};
  if (c.direction == Direction::kReceive && c.protocol != Protocol::kXmodem) command.files = {};
  const int64_t start = r.h.clock.now_ms();
  if (c.bounded) r.limited.stops.set_answer_wait(start + kAnswerWaitMs);
  EXPECT_EQ(r.run(command), kNotAllCompleted);
  const int64_t took = r.h.clock.now_ms() - start;
  if (c.bounded) {
    EXPECT_GE(took, c.ends_from_ms);
    EXPECT_LE(took, 61000);
    EXPECT_EQ(r.record.reason.rfind(c.reason, 0), 0U) << r.record.reason;
  } else {
    EXPECT_GT(took, 61000);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Silent, AnswerWaitTest,
    ::testing::Values(
        SilentCase{"zmodem_send", Direction::kSend, Protocol::kZmodem, true},
        SilentCase{"zmodem_send_unbounded", Direction::kSend, Protocol::kZmodem, false},
        SilentCase{"zmodem_receive", Direction::kReceive, Protocol::kZmodem, true, 50000,
                   "Transfer aborted due to protocol timeout."},
        SilentCase{"ymodem_send", Direction::kSend, Protocol::kYmodem, true},
        SilentCase{"ymodem_send_unbounded", Direction::kSend, Protocol::kYmodem, false},
        SilentCase{"xmodem_receive", Direction::kReceive, Protocol::kXmodem, true}),
    [](const ::testing::TestParamInfo<SilentCase>& p) { return std::string(p.param.name); });

// The caller's terminal answers at 30 s: the bound no longer counts, and
// the transfer, some 130 s long, completes.
TEST(AnswerWaitRunTest, AnAnswerLiftsTheBound) {
  LimitRig r;
  const std::string file = r.h.dir.file("big.bin");
  write_file(file, std::string(30000, 'b'));
  ScriptedReceiver receiver(true);
  take_every_block(receiver);
  r.h.line.attach(&receiver);
  r.h.line.deliver(kLetterC, 30000);
  r.limited.stops.set_answer_wait(r.h.clock.now_ms() + kAnswerWaitMs);
  EXPECT_EQ(r.run(ymodem_send(file)), kAllCompleted);
  EXPECT_EQ(r.record.bytes, 30000);
  EXPECT_GT(r.h.clock.now_ms(), 120000);
}

TEST(DeadlineStopsTest, TheFirstStopToComeIsTheOneNamed) {
  VirtualClock clock;
  ScriptedStops signals;
  NoKeyboard keys;
  {
    DeadlineStops stops(signals, clock);
    DeadlineKeyboard keyboard(keys, stops);
    stops.set_time_limit(clock.now_ms() + 1000);
    stops.set_answer_wait(clock.now_ms() + 2000);
    EXPECT_FALSE(stops.requested());
    EXPECT_FALSE(keyboard.key_waiting());
    clock.advance_us(1000 * 1000);
    EXPECT_TRUE(stops.requested());
    EXPECT_STREQ(stops.signal_name(), "the time limit");
    signals.signal = "SIGTERM";
    clock.advance_us(1000 * 1000);
    EXPECT_STREQ(stops.signal_name(), "the time limit");
    EXPECT_TRUE(keyboard.key_waiting());
    EXPECT_EQ(keyboard.read_key(), kEscKey);
    EXPECT_EQ(keyboard.read_key(), kEscKey);
  }
  {
    DeadlineStops stops(signals, clock);
    stops.set_time_limit(clock.now_ms() + 1000);
    EXPECT_STREQ(stops.signal_name(), "SIGTERM");
  }
  signals.signal.clear();
  {
    DeadlineStops stops(signals, clock);
    stops.set_answer_wait(clock.now_ms() + 500);
    stops.set_time_limit(clock.now_ms() + 1000);
    clock.advance_us(400 * 1000);
    stops.answered();
    clock.advance_us(200 * 1000);
    EXPECT_FALSE(stops.requested());
    clock.advance_us(400 * 1000);
    EXPECT_STREQ(stops.signal_name(), "the time limit");
  }
}

}  // namespace
}  // namespace morva
