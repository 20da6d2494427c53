#include "transfer/cancel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/harness.h"

namespace morva {
namespace {

const std::vector<uint8_t> kCancelSequence = {24, 24, 24, 24, 24, 8, 8, 8, 8, 8, 24};

// Delivers one byte after the first and one after the last byte of the
// cancel sequence.
class ByteAfterFirstAndLast : public SimPeer {
 public:
  void on_byte(SimLine& line, uint8_t) override {
    ++count_;
    if (count_ == 1) line.deliver('a');
    if (count_ == 11) line.deliver('b');
  }

 private:
  int count_ = 0;
};

TEST(CancelTest, SendsElevenBytesAndShowsTheReason) {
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
    // An earlier, longer message must not show through.
    h.writer.put_text(19, 23, std::string(54, '#'));
    abort_transfer(h.context, file, c.reason);
    EXPECT_FALSE(file.is_open());
    EXPECT_EQ(h.line.sent_bytes(), kCancelSequence);
    std::string expected = "Transfer aborted " + c.text;
    expected.resize(52, ' ');
    EXPECT_EQ(h.screen_text(19, 23, 52), expected);
    EXPECT_EQ(h.screen_text(19, 75, 2), "##");  // beyond the 52 cleared columns
  }
}

TEST(CancelTest, ClosedFileIsNoObstacle) {
  Harness h;
  File file;
  abort_transfer(h.context, file, kByCaller);
  EXPECT_EQ(h.line.sent_bytes(), kCancelSequence);
}

TEST(CancelTest, PurgesWhatWaitsAndKeepsWhatArrivesAfterThePurge) {
  Harness h;
  h.line.deliver({1, 2, 3});
  ByteAfterFirstAndLast peer;
  h.line.attach(&peer);
  File file;
  abort_transfer(h.context, file, kTooManyErrors);
  ASSERT_EQ(h.link.byte_waiting(), 1);
  const ReceivedByte r = h.link.receive_byte(0);
  EXPECT_EQ(r.result, kByteReceived);
  EXPECT_EQ(r.byte, 'b');
  EXPECT_EQ(h.link.byte_waiting(), 0);
}

TEST(CancelTest, WithoutCarrierNothingIsSentAndTheReasonIsShown) {
  Harness h;
  h.line.set_carrier(false);
  File file;
  const int64_t start = h.clock.now_ms();
  abort_transfer(h.context, file, kByOperator);
  EXPECT_TRUE(h.line.sent_bytes().empty());
  EXPECT_EQ(h.clock.now_ms(), start);  // no waiting for a line that is gone
  EXPECT_EQ(h.screen_text(19, 23, 29), "Transfer aborted by Operator.");
}

TEST(CancelTest, ScreenOffShowsNothingButSendsTheSequence) {
  Harness h;
  h.settings.screen.enabled = false;
  File file;
  abort_transfer(h.context, file, kByCaller);
  EXPECT_EQ(h.line.sent_bytes(), kCancelSequence);
  EXPECT_FALSE(h.screen.any_touched());
}

}  // namespace
}  // namespace morva
