#include "transfer/cancel.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "testing/cancel_sequence.h"
#include "testing/harness.h"

namespace morva {
namespace {

TEST(CancelTest, SendsElevenBytesAndReportsTheReason) {
  struct Case {
    AbortReason reason;
    std::string text;
  };
  const Case cases[] = {
      {kByOperator, "by Operator."},
      {kByCaller, "by caller."},
      {kAtEofTimeout, "at EOF due to timeout."},
      {kTooManyErrors, "due to too many XMODEM errors."},
      {kProtocolTimeout, "due to protocol timeout."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Harness h;
    File file;
    ASSERT_TRUE(file.open_for_receiving(h.dir.file("f.bin"), false));
    abort_transfer(h.context, file, c.reason);
    EXPECT_FALSE(file.is_open());
    EXPECT_EQ(h.line.sent_bytes(), kCancelSequence);
    // An earlier, longer message is blanked before the reason goes out.
    const std::vector<std::string> expected = {"clear_message", "cancelled " + c.text};
    EXPECT_EQ(h.recording.events(), expected);
  }
}

TEST(CancelTest, ClosedFileIsNoObstacle) {
  Harness h;
  File file;
  abort_transfer(h.context, file, kByCaller);
  EXPECT_EQ(h.line.sent_bytes(), kCancelSequence);
}

TEST(CancelTest, PurgesWhatWaitsBeforeTheLastCan) {
  Harness h;
  h.line.deliver({1, 2, 3});
  // Every byte the program sends is looked at: nothing of the three may
  // still wait when the sequence ends.
  struct Watcher : SimPeer {
    void on_byte(SimLine& line, uint8_t) override {
      if (++count == 11) waiting_at_last = line.pending();
    }
    int count = 0;
    size_t waiting_at_last = 99;
  } watcher;
  h.line.attach(&watcher);
  File file;
  abort_transfer(h.context, file, kTooManyErrors);
  EXPECT_EQ(watcher.waiting_at_last, 0u);
  EXPECT_EQ(h.link.byte_waiting(), 0);
}

// The other side of a cancel, as the sequence finds it. It hears the
// program's bytes from `deaf_until_ms` on (before it, its purge after the
// block it queued, or after its answer, throws them away); two CANs heard
// stop it, and it may answer them with a cancel of its own. Meanwhile it
// may send: bytes at given times, or blocks streamed until it notices that
// something came (it then purges and listens), or for ever.
class FarSide : public SimPeer {
 public:
  void on_byte(SimLine& line, uint8_t byte) override {
    const int64_t now = line.clock().now_ms();
    ++received_;
    if (received_ == 11 && at_first_sequence_end) at_first_sequence_end();
    if (received_ % 11 == 0 && nak_every_sequence) line.deliver(kNak, 5);
    if (stopped_ms >= 0 || now < deaf_until_ms || deaf) {
      noticed_ = true;
      return;
    }
    cans_ = byte == kCan ? cans_ + 1 : 0;
    if (cans_ < 2) return;
    stopped_ms = now;
    if (answers_with_cancel) line.deliver(kCancelSequence, 2);
  }
  // Streams blocks of `length` bytes every `every_ms` until `until_ms`, or
  // until it notices the program's bytes (then it goes deaf for as long as
  // its purge takes, here at once, and listens).
  void stream(SimLine& line, int length, int64_t every_ms, int64_t until_ms, bool looks) {
    for (int64_t at = 0; at < until_ms; at += every_ms) {
      line.schedule(at, [this, length, looks](SimLine& l) {
        if (looks && noticed_) {
          if (!streaming_ended_) deaf_until_ms = l.clock().now_ms();
          streaming_ended_ = true;
          return;
        }
        if (!looks || !streaming_ended_) l.deliver(Bytes(static_cast<size_t>(length), 'x'));
      });
    }
    deaf_until_ms = INT64_MAX;
  }

  using Bytes = std::vector<uint8_t>;
  int64_t deaf_until_ms = 0;
  bool deaf = false;  // hears nothing at all
  bool answers_with_cancel = false;
  bool nak_every_sequence = false;
  int64_t stopped_ms = -1;
  // Called as the last byte of the first sequence arrives.
  std::function<void()> at_first_sequence_end;

 private:
  int received_ = 0;
  int cans_ = 0;
  bool noticed_ = false;
  bool streaming_ended_ = false;
};

// How many whole cancel sequences `sent` is; -1 when it is anything else.
int sequences_in(const std::vector<uint8_t>& sent) {
  if (sent.size() % kCancelSequence.size() != 0) return -1;
  for (size_t i = 0; i < sent.size(); ++i) {
    if (sent[i] != kCancelSequence[i % kCancelSequence.size()]) return -1;
  }
  return static_cast<int>(sent.size() / kCancelSequence.size());
}

// Every cancel reaches the other side: a side that went on (it purged the
// sequence with its block or its answer, or it streams) gets it again once
// the line has been quiet for half a second, as the answer it waits for; a
// side that is already quiet, that cancels too or that hangs up ends the
// watch at once; and the watch is bounded. Times from the first CAN, on the
// virtual clock.
TEST(CancelTest, TheSequenceGoesAgainUntilTheOtherSideHasHeardIt) {
  struct Case {
    const char* name;
    AbortReason reason;
    std::function<void(Harness&, FarSide&)> set_up;
    int sequences;
    int64_t ends_from_ms, ends_by_ms;  // abort_transfer returns
    int64_t stops_by_ms;               // the other side stopped; -1: does not
  };
  const Case cases[] = {
      // Our sender's or sb's block was queued before the cancel came; its
      // tail arrives for 100 ms, then it waits for an answer.
      {"sender purges the first, then cancels too", kByOperator,
       [](Harness& h, FarSide& f) {
         for (int64_t at = 0; at <= 100; at += 10) h.line.deliver(FarSide::Bytes(100, 'd'), at);
         f.deaf_until_ms = h.clock.now_ms() + 100;
         f.answers_with_cancel = true;
       },
       2, 600, 1200, 700},
      // A receiver that acknowledged a block and purged (rx, rb, ours):
      // its ACK comes back behind the sequence it threw away.
      {"receiver acknowledges and purges, then stops quietly", kByOperator,
       [](Harness& h, FarSide& f) {
         h.line.deliver(kAck, 5);
         f.deaf_until_ms = h.clock.now_ms() + 5;
       },
       2, 1000, 1100, 600},
      // The ACK already waited when the sequence went; the receiver's purge
      // after it came later.
      {"answer already waiting", kTooManyErrors,
       [](Harness& h, FarSide& f) {
         h.line.deliver(kAck);
         f.deaf_until_ms = h.clock.now_ms() + 1;
       },
       2, 500, 1100, 600},
      // A Gmodem sender (ours) streams until it sees a byte waiting, then
      // purges it and waits for the answer.
      {"sender streams until it notices", kWriteFailed,
       [](Harness& h, FarSide& f) {
         f.stream(h.line, 1029, 20, 30000, true);
         f.answers_with_cancel = true;
       },
       2, 500, 1300, 800},
      // A sender that streams on whatever comes: the watch gives up after
      // ten seconds with one last sequence.
      {"sender streams for ever", kTooManyErrors,
       [](Harness& h, FarSide& f) {
         f.stream(h.line, 1029, 20, 30000, false);
         f.deaf = true;
       },
       2, 10000, 10100, -1},
      {"already quiet", kByOperator, [](Harness&, FarSide&) {}, 1, 500, 520, 1},
      {"already quiet, cancels too", kProtocolTimeout,
       [](Harness&, FarSide& f) { f.answers_with_cancel = true; }, 1, 500, 550, 1},
      {"hangs up", kByOperator,
       [](Harness& h, FarSide& f) {
         h.line.deliver(kAck, 5);
         f.deaf = true;
         h.line.schedule(50, [](SimLine& line) { line.set_carrier(false); });
       },
       1, 50, 70, -1},
      // A side that answers every sequence with a NAK and never stops: three
      // repeats at most.
      {"never hears it", kByOperator,
       [](Harness&, FarSide& f) {
         f.deaf = true;
         f.nak_every_sequence = true;
       },
       4, 1500, 2200, -1},
      // The other side cancelled: it waits for nothing.
      {"the caller cancelled", kByCaller,
       [](Harness& h, FarSide& f) {
         h.line.deliver(kAck, 5);
         f.deaf = true;
       },
       1, 0, 1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    FarSide far;
    h.line.attach(&far);
    std::string reported;  // the ending reported when the first sequence is through
    far.at_first_sequence_end = [&h, &reported] { reported = h.recording.ending(); };
    const int64_t start = h.clock.now_ms();
    c.set_up(h, far);
    File file;
    abort_transfer(h.context, file, c.reason);
    const int64_t ended = h.clock.now_ms() - start;
    EXPECT_EQ(sequences_in(h.line.sent_bytes()), c.sequences);
    EXPECT_GE(ended, c.ends_from_ms);
    EXPECT_LE(ended, c.ends_by_ms);
    if (c.stops_by_ms >= 0) {
      EXPECT_GE(far.stopped_ms, 0) << "the other side never heard the cancel";
      if (far.stopped_ms >= 0) {
        EXPECT_LE(far.stopped_ms - start, c.stops_by_ms);
      }
    } else {
      EXPECT_LT(far.stopped_ms, 0);
    }
    // The reason was reported before the watch, and once.
    EXPECT_EQ(reported, std::string("cancelled ") + abort_reason_text(c.reason));
    EXPECT_EQ(h.recording.endings(), 1);
  }
}

TEST(CancelTest, WithoutCarrierNothingIsSentAndTheReasonIsReported) {
  Harness h;
  h.line.set_carrier(false);
  File file;
  const int64_t start = h.clock.now_ms();
  abort_transfer(h.context, file, kByOperator);
  EXPECT_TRUE(h.line.sent_bytes().empty());
  EXPECT_EQ(h.clock.now_ms(), start);  // no waiting for a line that is gone
  EXPECT_EQ(h.recording.ending(), "cancelled by Operator.");
}

TEST(CancelTest, ScreenOffStillReportsAndSendsTheSequence) {
  Harness h;
  h.settings.screen.enabled = false;
  File file;
  abort_transfer(h.context, file, kByCaller);
  EXPECT_EQ(h.line.sent_bytes(), kCancelSequence);
  EXPECT_EQ(h.recording.ending(), "cancelled by caller.");
}

}  // namespace
}  // namespace morva
