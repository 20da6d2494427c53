/*
 * Runs scripted progress events against the full-screen transfer display and compares what then
 * stands at fixed rows and columns of a simulated screen. Most tests are tables of cases handed to
 * one helper, which builds a fresh harness, sets the direction, fires the case's events in order
 * and only then reads the cells back. Direction matters because the same event can have different
 * words for a sender and a receiver. The last test goes the other way: with the screen switched
 * off, the events must leave it untouched.
 */
#include "display/progress_report.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "testing/harness.h"

namespace morva {
namespace {

// A text the report screen must hold at a row and a column after the events.
struct Cell {
  int row;
  int column;
  // Its length also sets how many columns are read back, so trailing blanks are part of what is
  // expected, while anything to the right of the text goes unchecked.
  std::string text;
};

// The events of one case, told to the progress display.
using Events = std::function<void(ProgressReport&)>;

// A row of the tables. The cells describe the screen after the last event, so a text that a later
// event overwrites cannot be checked from the same case.
struct Case {
  const char* name;
  Direction direction;
  Events events;
  std::vector<Cell> cells;
};

// Fills a report by position, so mind the order of the numbers: they are passed to the display as
// given, and nothing here checks that they agree. For example (3, 300, 100, 0, 1, 33) is block 3,
// 300 bytes, 100 percent, no errors in this block, one in all, and 1 error over 3 blocks as 33
// percent.
BlockProgress progress(int64_t block, int64_t bytes, int64_t percent, int64_t errors_this_block,
                       int64_t total_errors, int64_t error_percent) {
  BlockProgress p;
  p.block = block;
  p.bytes = bytes;
  p.percent_transferred = percent;
  p.errors_this_block = errors_this_block;
  p.total_errors = total_errors;
  p.error_percent = error_percent;
  return p;
}

// A new harness for every case keeps text left by one case from satisfying the next. The 54 marks
// put on row 19 cover columns 23 to 76, just far enough for the longest rejection note, whose 32
// characters start at column 45.
void check(const Case& c) {
  SCOPED_TRACE(c.name);
  Harness h;
  // Set before the first event, since the words expected from the display depend on it.
  h.settings.transfer.direction = c.direction;
  // The message line's earlier text, so that a text's trailing blanks count.
  h.writer.put_text(19, 23, std::string(54, '#'));
  c.events(h.display);
  for (const Cell& cell : c.cells) {
    // A mismatch does not stop the loop, so one run lists all the wrong cells of a case.
    EXPECT_EQ(h.screen_text(cell.row, cell.column, static_cast<int>(cell.text.size())), cell.text)
        << "row " << cell.row << ", column " << cell.column;
  }
}

constexpr Direction kSend = Direction::kSend;
constexpr Direction kReceive = Direction::kReceive;

// What each event of the start and of the end of a transfer shows.
TEST(ProgressReportTest, MessagesOfTheStartAndTheEnd) {
  const Case cases[] = {
      {"crc mark", kSend, [](ProgressReport& r) { r.check_mode_chosen(true); }, {{6, 32, "CRC"}}},
      {"no mark for the checksum",
       kReceive,
       [](ProgressReport& r) { r.check_mode_chosen(false); },
       {{6, 32, "   "}}},
      {"send holds",
       kSend,
       [](ProgressReport& r) { r.waiting_for_start(); },
       {{19, 23, "Holding for start "}}},
      {"receive holds",
       kReceive,
       [](ProgressReport& r) { r.waiting_for_start(); },
       {{19, 23, "Holding for start...  "}}},
      {"timeout behind the message",
       kSend,
       [](ProgressReport& r) {
         // The message must survive the note: its 18 characters end at column 40, and the note
         // starts at 45.
         r.waiting_for_start();
         r.wait_timed_out();
       },
       {{19, 23, "Holding for start "}, {19, 45, " - timeout"}}},
      {"send initiated",
       kSend,
       [](ProgressReport& r) { r.transfer_initiated(); },
       {{19, 23, "Transfer initiated "}}},
      {"receive initiating",
       kReceive,
       [](ProgressReport& r) { r.transfer_initiated(); },
       {{19, 23, "Initiating transfer... "}}},
      {"start abandoned",
       kReceive,
       [](ProgressReport& r) { r.start_abandoned(); },
       {{19, 23, "Too many time outs."}}},
      {"send completed",
       kSend,
       [](ProgressReport& r) { r.completed("f", 1); },
       {{19, 23, "Transmission completed properly"}}},
      {"receive completed",
       kReceive,
       [](ProgressReport& r) { r.completed("f", 1); },
       {{19, 23, "File received properly..."}}},
      {"improperly completed",
       kSend,
       [](ProgressReport& r) { r.improperly_completed(); },
       {{19, 23, " ** Transmission improperly completed"}}},
      {"blanked",
       kSend,
       [](ProgressReport& r) {
         // Writes a message first, so that the clearing has real text to remove as well as the
         // marks. The 52 blanks expected cover columns 23 to 74.
         r.start_abandoned();
         r.clear_message();
       },
       {{19, 23, std::string(52, ' ')}}},
  };
  for (const Case& c : cases) check(c);
}

// A cancel's words: "Transfer aborted " and the reason from column 40.
TEST(ProgressReportTest, CancelShowsTheReason) {
  struct Reason {
    AbortReason reason;
    const char* words;
  };
  const Reason reasons[] = {
      {kByOperator, "by Operator."},
      {kByCaller, "by caller."},
      {kAtEofTimeout, "at EOF due to timeout."},
      {kTooManyErrors, "due to too many XMODEM errors."},
      {kProtocolTimeout, "due to protocol timeout."},
      {kWriteFailed, "due to a file write error."},
      {kFileChanged, "because the file changed."},
      {kFileTooLarge, "because the file is 4 GiB or more."},
  };
  for (const Reason& r : reasons) {
    // Unlike the messages of the start and the end, a cancel reads the same in both directions.
    for (Direction d : {kSend, kReceive}) {
      check({r.words,
             d,
             [&r](ProgressReport& report) {
               // The receiver reports a cancel in this order too, clearing the message line before
               // giving the reason.
               report.clear_message();
               report.cancelled(r.reason);
             },
             {{19, 23, "Transfer aborted " + std::string(r.words)}}});
    }
  }
}

// The message of a block, what follows it, and the size of the block read
// for sending.
TEST(ProgressReportTest, BlocksAndTheirFrames) {
  const Case cases[] = {
      {"sending",
       kSend,
       [](ProgressReport& r) { r.block_started(2); },
       {{19, 23, "Sending block # 2 "}}},
      {"receiving",
       kReceive,
       [](ProgressReport& r) { r.block_started(1); },
       {{19, 23, "Receiving block # 1 "}}},
      {"short block",
       kSend,
       [](ProgressReport& r) { r.block_size_chosen(128); },
       {{6, 61, "128 bytes  "}}},
      {"long block",
       kSend,
       [](ProgressReport& r) { r.block_size_chosen(1024); },
       {{6, 61, "1024 bytes"}}},
      {"missing byte",
       kReceive,
       [](ProgressReport& r) { r.byte_missing(101); },
       {{19, 23, "Timeout waiting for block element 101"}}},
      {"eot sent", kSend, [](ProgressReport& r) { r.eot_sent(); }, {{19, 23, "Sending EOT "}}},
      // The note about the answer to EOT goes to column 33.
      {"eot verified",
       kSend,
       [](ProgressReport& r) { r.eot_acknowledged(); },
       {{19, 33, " - verified"}}},
      {"eot refused",
       kSend,
       [](ProgressReport& r) { r.eot_refused(); },
       {{19, 33, " - acknowledge error"}}},
      {"eot received",
       kReceive,
       [](ProgressReport& r) {
         r.block_started(3);
         r.eot_received();
       },
       {{19, 23, "Receiving block # 3 "}, {19, 45, " - EOT"}}},
  };
  for (const Case& c : cases) check(c);
}

// A rejected frame: its words behind the message and in the Last error
// type field.
TEST(ProgressReportTest, RejectedFramesShowTheirError) {
  struct Error {
    FrameError error;
    const char* suffix;
    const char* type;
  };
  // The types are padded to nine characters. The CRC note carries five blanks, which bring it to
  // the 17 characters of the checksum note, and the marks laid down beforehand make those blanks
  // count.
  const Error errors[] = {
      {FrameError::kHeader, " - Header error", "Header   "},
      {FrameError::kComplement, " - Block number compliment error", "Block #  "},
      {FrameError::kWrongNumber, " - Wrong block number", "Block #  "},
      {FrameError::kCrc, " - CRC error     ", "CRC error"},
      {FrameError::kChecksum, " - Checksum error", "Checksum "},
  };
  for (const Error& e : errors) {
    check({e.suffix,
           kReceive,
           [&e](ProgressReport& r) {
             // Gives the note a message to stand behind; both are read afterwards, so a note that
             // damaged the message would fail.
             r.block_started(1);
             r.frame_rejected(e.error);
           },
           {{19, 23, "Receiving block # 1 "}, {19, 45, e.suffix}, {16, 25, e.type}}});
  }
}

// The statistics fields after an answered or a failed block, as a sender
// and as a receiver fills them.
TEST(ProgressReportTest, ProgressFieldsOfAnsweredAndFailedBlocks) {
  const Case cases[] = {
      {"send acknowledged",
       kSend,
       [](ProgressReport& r) {
         r.block_started(3);
         // The total of 1 must not appear at row 14, column 25: no block failed here, and that
         // field stays blank.
         r.block_acknowledged(progress(3, 300, 100, 0, 1, 33));
       },
       {{19, 23, "Sending block # 3 "},
        {19, 45, "- verified"},
        {8, 61, "100   "},
        {10, 61, "300 "},
        {12, 61, "3 "},
        {14, 61, "0   "},
        {16, 61, "33    "},
        {14, 25, "    "}}},
      {"send failed",
       kSend,
       [](ProgressReport& r) {
         r.block_started(1);
         // No rejection is reported, yet the error type must read "Receiver": for a sender, the
         // failure alone fills that field.
         r.block_failed(progress(1, 100, 100, 5, 5, 100));
       },
       {{19, 23, "Sending block # 1 "},
        {19, 45, "- transmission error"},
        {14, 61, "5   "},
        {14, 25, "5   "},
        {16, 61, "100   "},
        {16, 25, "Receiver"}}},
      {"receive taken",
       kReceive,
       [](ProgressReport& r) {
         r.block_started(2);
         // A percentage of -1, as a receiver reports it here, must leave the field at row 8 blank
         // instead of showing a number. The 1152 bytes are one block of 1024 and one of 128.
         r.block_acknowledged(progress(2, 1152, -1, 0, 0, 0));
       },
       {{19, 23, "Receiving block # 2 "},
        {19, 45, " - verified"},
        {10, 61, "1152"},
        {12, 61, "2 "},
        {14, 61, "0   "},
        {16, 61, "0     "},
        {8, 61, "      "}}},
      {"receive failed twice, then taken",
       kReceive,
       [](ProgressReport& r) {
         r.block_failed(progress(1, 0, -1, 1, 1, 100));
         r.block_failed(progress(1, 0, -1, 2, 2, 200));
         // The report still carries 2 errors for this block, but the field at row 14, column 61
         // must go back to 0 once the block is taken, while the 2 at column 25 stays.
         r.block_acknowledged(progress(1, 128, -1, 2, 2, 200));
       },
       {{16, 61, "200   "},
        {14, 25, "2   "},
        {14, 61, "0   "},
        {12, 61, "1 "},
        {10, 61, "128 "},
        {16, 25, "         "}}},
  };
  for (const Case& c : cases) check(c);
}

// With the screen off no event writes anything.
TEST(ProgressReportTest, ScreenOffShowsNoEvent) {
  // Covers every event that the tests above fire, in both directions. An event added to the
  // display needs a call here as well, or its drawing with the screen off goes unnoticed.
  for (Direction d : {kSend, kReceive}) {
    Harness h;
    h.settings.transfer.direction = d;
    // This test does not use the helper, whose marks are themselves written to the screen before
    // the events; here the screen has to start untouched for the final check to mean anything.
    h.settings.screen.enabled = false;
    ProgressReport& r = h.display;
    r.wait_timed_out();
    r.clear_message();
    r.waiting_for_start();
    r.check_mode_chosen(true);
    r.transfer_initiated();
    r.start_abandoned();
    r.block_started(1);
    r.block_size_chosen(1024);
    r.byte_missing(3);
    r.frame_rejected(FrameError::kCrc);
    r.block_acknowledged(progress(1, 1024, 50, 0, 1, 100));
    r.block_failed(progress(2, 1024, 50, 1, 2, 100));
    r.eot_sent();
    r.eot_acknowledged();
    r.eot_refused();
    r.eot_received();
    r.improperly_completed();
    r.completed("f", 1024);
    r.cancelled(kByCaller);
    EXPECT_FALSE(h.screen.any_touched()) << (d == kSend ? "send" : "receive");
  }
}

}  // namespace
}  // namespace morva
