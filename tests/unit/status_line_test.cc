/*
 * Checks the one-line progress text a transfer writes to a terminal, compared string by string
 * with its control codes. Tests send report events through a rig's fan-out and look at the
 * captured writes. The events go to the progress display, which draws on a screen in memory, and
 * to the status line, which takes the wording of its message from that screen. Time is a virtual
 * clock moved on by hand, so whether a write is due depends on the steps of the test and not on
 * how fast it runs. Calling finish closes the line and puts the last message on a line of its own.
 */
#include "display/status_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "display/progress_report.h"
#include "display/report_layout.h"
#include "display/screen_writer.h"
#include "testing/sim_line.h"
#include "transfer/report_fan_out.h"

namespace morva {
namespace {

// Keeps every write as an element of its own, so that a test can count the writes as well as read
// them: the limit on how often the line is written shows in the count.
class CapturedOutput : public TextOutput {
 public:
  void write_text(const std::string& text) override { writes.push_back(text); }
  std::string all() const {
    std::string s;
    for (const std::string& w : writes) s += w;
    return s;
  }
  std::vector<std::string> writes;
};

// The progress display drawing in memory, the status line behind it.
struct StatusRig {
  // The settings are filled in here, after writer and display were built from them but before any
  // event is reported. The display is added ahead of the status line, which reads the screen that
  // the display draws on.
  explicit StatusRig(Direction direction, Protocol protocol = Protocol::kYmodem, int columns = 100,
                     bool plain = false, bool screen_on = true)
      : status(screen, clock, out, columns, plain) {
    screen_settings.enabled = screen_on;
    transfer.direction = direction;
    transfer.protocol = protocol;
    line.baud = 9600;
    reports.add(display);
    reports.add(status);
  }
  // Members are built in the order they are declared: the screen and the settings must stand above
  // writer, writer above display, and the screen, clock and output above status.
  VirtualClock clock;
  TextScreen screen;
  ScreenSettings screen_settings;
  TransferSettings transfer;
  LineSettings line;
  ScreenWriter writer{screen, screen_settings};
  ProgressReport display{writer, transfer, line};
  CapturedOutput out;
  StatusLine status;
  ReportFanOut reports;

  void later(int64_t ms) { clock.advance_us(ms * 1000); }
};

// Without a percent the progress carries -1, and the status line goes on showing the percent it
// had.
BlockProgress acked(int64_t block, int64_t bytes, int64_t errors, int64_t percent = -1) {
  BlockProgress p;
  p.block = block;
  p.bytes = bytes;
  p.total_errors = errors;
  p.percent_transferred = percent;
  return p;
}

TEST(StatusLineTest, AReceiveShowsItsLineAtOnceAndTheMessageAsTheScreenWordsIt) {
  StatusRig rig(Direction::kReceive);
  rig.reports.receive_started("up.bin");
  ASSERT_EQ(rig.out.writes.size(), 1u);
  EXPECT_EQ(rig.out.writes[0], "\rup.bin  Ymodem  0 bytes  0 errors\033[K");
  // More than a quarter second, so the next event is written at once instead of being held back.
  rig.later(300);
  rig.reports.waiting_for_start();
  ASSERT_EQ(rig.out.writes.size(), 2u);
  EXPECT_EQ(rig.out.writes[1], "\rup.bin  Ymodem  0 bytes  0 errors  Holding for start...\033[K");
}

TEST(StatusLineTest, AtMostOneLineAQuarterSecondTheRestWhenTheLinkWaits) {
  StatusRig rig(Direction::kReceive);
  rig.reports.receive_started("up.bin");
  rig.later(300);
  rig.reports.check_mode_chosen(true);
  rig.reports.clear_message();
  rig.reports.transfer_initiated();  // too soon after the last: held back
  ASSERT_EQ(rig.out.writes.size(), 2u);
  EXPECT_EQ(rig.out.writes[1], "\rup.bin  Ymodem CRC  0 bytes  0 errors\033[K");
  // Exactly 250 ms after the second write, which came at 300 ms: the limit lets a line out when
  // the full quarter second has passed, not first beyond it.
  rig.later(250);
  rig.reports.line_idle();
  ASSERT_EQ(rig.out.writes.size(), 3u);
  EXPECT_EQ(rig.out.writes[2],
            "\rup.bin  Ymodem CRC  0 bytes  0 errors  Initiating transfer...\033[K");
  rig.later(300);
  rig.reports.clear_message();
  // A hundred blocks within 200 ms: nothing written, however much changes.
  rig.reports.block_started(1);
  // The fourth write comes at 850 ms. The hundred blocks take 2 ms each and end at 1050 ms, 200 ms
  // after it, so even an idle line gets nothing; 60 ms more make 260, and the held-back state goes
  // out as one line with the last block's figures.
  ASSERT_EQ(rig.out.writes.size(), 4u);
  for (int i = 1; i <= 100; ++i) {
    rig.later(2);
    // Block 1 was already started before the loop.
    if (i > 1) rig.reports.block_started(i);
    rig.reports.block_acknowledged(acked(i, 1024 * i, 0));
  }
  EXPECT_EQ(rig.out.writes.size(), 4u);
  rig.reports.line_idle();
  EXPECT_EQ(rig.out.writes.size(), 4u);  // its time has not come
  rig.later(60);
  rig.reports.line_idle();
  ASSERT_EQ(rig.out.writes.size(), 5u);
  EXPECT_EQ(rig.out.writes[4],
            "\rup.bin  Ymodem CRC  102400 bytes  0 errors  Receiving block # 100 - verified\033[K");
  rig.later(1000);
  rig.reports.line_idle();  // nothing held back
  EXPECT_EQ(rig.out.writes.size(), 5u);
}

TEST(StatusLineTest, ASendShowsThePercentAndTheErrors) {
  StatusRig rig(Direction::kSend, Protocol::kXmodem);
  File none;
  rig.reports.send_started("out.bin", 1000, none);
  EXPECT_EQ(rig.out.writes.back(), "\rout.bin  Xmodem  0 bytes  0%  0 errors\033[K");
  // No time has passed since the first line, so this start is held back; the failure 300 ms later
  // brings out the block number and the error in one write.
  rig.reports.block_started(1);
  rig.later(300);
  rig.reports.block_failed(acked(1, 0, 1));
  EXPECT_EQ(
      rig.out.writes.back(),
      "\rout.bin  Xmodem  0 bytes  0%  1 error  Sending block # 1 - transmission error\033[K");
  rig.reports.clear_message();  // as the sender does after a failure
  rig.reports.block_started(1);
  rig.later(300);
  rig.reports.block_acknowledged(acked(1, 128, 1, 12));
  EXPECT_EQ(rig.out.writes.back(),
            "\rout.bin  Xmodem  128 bytes  12%  1 error  Sending block # 1 - verified\033[K");
  rig.reports.block_started(2);
  rig.later(300);
  // This failure gives no percent, so the 12 of the block before stays in the line.
  rig.reports.block_failed(acked(2, 128, 2));
  EXPECT_EQ(rig.out.writes.back(),
            "\rout.bin  Xmodem  128 bytes  12%  2 errors  Sending block # 2 - transmission "
            "error\033[K");
}

TEST(StatusLineTest, TheEndWritesTheLineWithoutItsMessageThenTheMessageOnItsOwnLine) {
  StatusRig rig(Direction::kSend, Protocol::kGmodem);
  File none;
  rig.reports.send_started("out.bin", 2048, none);
  rig.reports.block_acknowledged(acked(2, 2048, 0, 100));
  rig.reports.eot_sent();
  rig.reports.eot_acknowledged();
  rig.reports.clear_message();
  rig.reports.completed("out.bin", 2048);
  // The clock has not moved since the send started, so the final figures must come from finish,
  // which does not wait for the quarter second.
  rig.out.writes.clear();
  rig.status.finish();
  EXPECT_EQ(
      rig.out.all(),
      "\rout.bin  Gmodem  2048 bytes  100%  0 errors\033[K\nTransmission completed properly\n");
  rig.out.writes.clear();
  rig.status.finish();
  // Once finished, the line stays silent: neither a second finish nor a late event writes.
  rig.reports.block_acknowledged(acked(3, 3000, 0));
  EXPECT_EQ(rig.out.all(), "");
}

// Zmodem shows its check's name behind its own, and the subpacket size
// on the report screen.
TEST(StatusLineTest, ZmodemShowsItsCheckAndTheScreenItsSubpacketSize) {
  const struct {
    bool crc32;
    int size;
    const char* line;
    const char* size_text;
  } cases[] = {
      {true, 1024, "\rup.bin  Zmodem CRC-32  0 bytes  0 errors\033[K", "1024 bytes   "},
      {false, 8192, "\rup.bin  Zmodem CRC-16  0 bytes  0 errors\033[K", "8192 bytes   "},
      {true, 256, "\rup.bin  Zmodem CRC-32  0 bytes  0 errors\033[K", "256 bytes    "},
  };
  for (const auto& c : cases) {
    StatusRig rig(Direction::kReceive, Protocol::kZmodem);
    rig.reports.receive_started("up.bin");
    EXPECT_EQ(rig.out.writes.back(), "\rup.bin  Zmodem  0 bytes  0 errors\033[K");
    rig.later(300);
    rig.reports.zmodem_check_chosen(c.crc32);
    rig.reports.block_size_chosen(c.size);
    EXPECT_EQ(rig.out.writes.back(), c.line);
    std::string size_text;
    // The field is read 13 cells wide, so the blanks behind the text count too: "256 bytes" is 9
    // characters and needs 4 of them.
    for (int col = kPacketSizeField.column; col < kPacketSizeField.column + 13; ++col) {
      size_text += static_cast<char>(rig.screen.cell(kPacketSizeField.row, col).character);
    }
    EXPECT_EQ(size_text, c.size_text);
  }
}

TEST(StatusLineTest, ACancelEndsWithTheScreensReason) {
  StatusRig rig(Direction::kReceive, Protocol::kXmodem);
  rig.reports.receive_started("up.bin");
  rig.later(300);
  rig.reports.clear_message();
  rig.reports.cancelled(kByCaller);
  EXPECT_EQ(rig.out.writes.back(),
            "\rup.bin  Xmodem  0 bytes  0 errors  Transfer aborted by caller.\033[K");
  rig.status.finish();
  // The message is a write of its own, after those of the line and its line break, so the last
  // write holds it alone.
  EXPECT_EQ(rig.out.writes.back(), "Transfer aborted by caller.\n");
}

TEST(StatusLineTest, ADumbTerminalGetsBlanksOverWhatTheLastLineLeft) {
  StatusRig rig(Direction::kReceive, Protocol::kYmodem, 80, true);
  rig.reports.receive_started("up.bin");
  rig.later(300);
  rig.reports.waiting_for_start();
  EXPECT_EQ(rig.out.writes[0], "\rup.bin  Ymodem  0 bytes  0 errors");
  EXPECT_EQ(rig.out.writes[1], "\rup.bin  Ymodem  0 bytes  0 errors  Holding for start...");
  rig.status.finish();
  // 22 blanks over " Holding for start..." and its two blanks.
  EXPECT_EQ(rig.out.writes[2], "\rup.bin  Ymodem  0 bytes  0 errors" + std::string(22, ' '));
  EXPECT_EQ(rig.out.writes[3], "\n");
  EXPECT_EQ(rig.out.writes[4], "Holding for start...\n");
}

TEST(StatusLineTest, TheLineIsCutOneColumnShortOfTheWidthGlyphsCounted) {
  // The two glyphs and "name.bin" take 10 columns, two blanks and "Ymodem" 8 more, and one blank
  // fills the 19th. The glyphs are several bytes each in the output, so counting bytes would cut
  // too early.
  StatusRig rig(Direction::kReceive, Protocol::kYmodem, 20);
  rig.reports.receive_started("\x01\xC9name.bin");
  // 19 columns: the glyphs of 01 and C9 count one each.
  EXPECT_EQ(rig.out.writes[0], "\r\u263A\u2554name.bin  Ymodem \033[K");
}

TEST(StatusLineTest, NothingWithTheScreenOff) {
  // The status line is not handed the screen setting.
  StatusRig rig(Direction::kReceive, Protocol::kYmodem, 100, false, false);
  rig.reports.receive_started("up.bin");
  rig.later(300);
  rig.reports.waiting_for_start();
  rig.reports.cancelled(kByOperator);
  rig.status.finish();
  EXPECT_EQ(rig.out.all(), "");
}

TEST(StatusLineTest, ARefusedCallerGetsTheRefusalOnItsOwnLine) {
  StatusRig rig(Direction::kReceive);
  // No transfer has started, so finish writes the text found on the screen without a progress line
  // before it.
  rig.writer.put_text(kRefusalLine,
                      "Sorry, this protocol requires that you dial in using 8 data bits.");
  rig.status.finish();
  EXPECT_EQ(rig.out.all(), "Sorry, this protocol requires that you dial in using 8 data bits.\n");
  StatusRig silent(Direction::kReceive);
  silent.status.finish();
  EXPECT_EQ(silent.out.all(), "");
}

}  // namespace
}  // namespace morva
