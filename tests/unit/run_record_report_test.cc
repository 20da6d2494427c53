/*
 * Replays sequences of transfer events into a RunRecordReport and checks what they leave in the
 * RunRecord behind it. Each case builds a fresh record and report, calls begin, sends its events
 * through the TransferReport interface and then reads the record. The first test follows the
 * outcome, reason, totals, block size and dszlog letter; the second follows the check value and
 * whether the reason belongs on standard error.
 */
#include "control/run_record_report.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace morva {
namespace {

// Both bytes and total_errors are running totals for the whole transfer, not amounts for this one
// block; the other fields keep their defaults.
BlockProgress progress(int64_t block, int64_t bytes, int64_t total_errors) {
  BlockProgress p;
  p.block = block;
  p.bytes = bytes;
  p.total_errors = total_errors;
  return p;
}

// One way for a transfer to end: the events to replay and the record they must leave.
struct Case {
  const char* name;
  Direction direction;
  std::function<void(TransferReport&)> events;
  RunOutcome outcome;
  const char* reason;
  int64_t bytes;
  int64_t errors;
  // The record starts with 1024, so 1024 here means that the events left it alone or chose it
  // again.
  int block_size;
  // First character of the dszlog line: S or R for a completed send or receive, L for a lost
  // carrier, E for the other endings.
  const char* dszlog_letter;
};

TEST(RunRecordReportTest, TheEventsTellHowTheTransferEnded) {
  const std::vector<Case> cases = {
      {"completed_send", Direction::kSend,
       [](TransferReport& r) {
         // The size chosen last is the one kept: 1024 first, then 128 for the rest of the file.
         // The byte total follows the blocks, 1024 + 128 = 1152, and the one failure stays counted
         // after block 2 gets through.
         r.block_size_chosen(1024);
         r.block_acknowledged(progress(1, 1024, 0));
         r.block_failed(progress(2, 1024, 1));
         r.block_size_chosen(128);
         r.block_acknowledged(progress(2, 1152, 1));
         r.completed("f", 1152);
       },
       RunOutcome::kCompleted, "Transmission completed properly", 1152, 1, 128, "S"},
      {"completed_receive", Direction::kReceive,
       [](TransferReport& r) {
         r.block_acknowledged(progress(1, 128, 0));
         // The size given at completion replaces the 128 bytes counted from the block.
         r.completed("f", 100);  // cut to the announced size
       },
       RunOutcome::kCompleted, "File received properly...", 100, 0, 1024, "R"},
      {"cancelled_by_caller", Direction::kSend,
       [](TransferReport& r) {
         r.block_acknowledged(progress(1, 1024, 0));
         r.cancelled(kByCaller);
       },
       RunOutcome::kCancelled, "Transfer aborted by caller.", 1024, 0, 1024, "E"},
      {"operator", Direction::kReceive, [](TransferReport& r) { r.cancelled(kByOperator); },
       RunOutcome::kCancelled, "Transfer aborted by Operator.", 0, 0, 1024, "E"},
      {"too_many_errors", Direction::kReceive,
       [](TransferReport& r) {
         // Each event carries the total so far, so the record must end with the last value, 11,
         // and not with the sum of 1 to 11.
         for (int i = 1; i <= 11; ++i) r.block_failed(progress(1, 0, i));
         r.cancelled(kTooManyErrors);
       },
       RunOutcome::kCancelled, "Transfer aborted due to too many XMODEM errors.", 0, 11, 1024, "E"},
      {"timeout", Direction::kSend, [](TransferReport& r) { r.cancelled(kProtocolTimeout); },
       RunOutcome::kCancelled, "Transfer aborted due to protocol timeout.", 0, 0, 1024, "E"},
      {"eof_timeout", Direction::kSend, [](TransferReport& r) { r.cancelled(kAtEofTimeout); },
       RunOutcome::kCancelled, "Transfer aborted at EOF due to timeout.", 0, 0, 1024, "E"},
      {"carrier_lost", Direction::kSend,
       [](TransferReport& r) {
         r.block_acknowledged(progress(3, 3072, 2));
         r.stopped(StopCause::kCarrierLost);
       },
       RunOutcome::kCarrierLost, "carrier lost", 3072, 2, 1024, "L"},
      {"escape_at_eot", Direction::kSend,
       [](TransferReport& r) { r.stopped(StopCause::kOperatorEscape); }, RunOutcome::kFailed,
       "ended by the operator's ESC", 0, 0, 1024, "E"},
      {"empty_batch", Direction::kReceive, [](TransferReport& r) { r.stopped(StopCause::kNoFile); },
       RunOutcome::kFailed, "the sender had no file to send", 0, 0, 1024, "E"},
      {"header_refused", Direction::kSend,
       [](TransferReport& r) { r.stopped(StopCause::kHeaderRefused); }, RunOutcome::kFailed,
       "the receiver took the header block but asked for no data", 0, 0, 1024, "E"},
      {"send_file_missing", Direction::kSend,
       [](TransferReport& r) {
         // The system's error text arrives before the event that ends the run; the reason joins it
         // to the file name already in the record. A file that could not be opened counts as no
         // transfer, not as a failed one.
         r.file_open_failed("No such file or directory");
         r.stopped(StopCause::kFileNotOpened);
       },
       RunOutcome::kNoTransfer, "file to send /srv/f.bin: No such file or directory", 0, 0, 1024,
       "E"},
      {"receive_file_locked", Direction::kReceive,
       [](TransferReport& r) {
         // A receive announces its file before trying to open it, and the reason then reads "file
         // to receive into".
         r.receive_started("/srv/f.bin");
         r.file_open_failed("locked by another program");
         r.stopped(StopCause::kFileNotOpened);
       },
       RunOutcome::kNoTransfer, "file to receive into /srv/f.bin: locked by another program", 0, 0,
       1024, "E"},
      {"disk_full", Direction::kReceive,
       [](TransferReport& r) {
         r.block_acknowledged(progress(1, 1024, 0));
         // The write error comes first and the cancel second; the final reason needs both, the
         // cancel's sentence and the system's text. The 1024 bytes acknowledged earlier stay in
         // the record.
         r.file_write_failed("No space left on device");
         r.cancelled(kWriteFailed);
       },
       RunOutcome::kCancelled,
       "Transfer aborted due to a file write error: No space left on device", 1024, 0, 1024, "E"},
      {"file_size_limit", Direction::kReceive,
       [](TransferReport& r) {
         r.file_write_failed("File too large");
         r.cancelled(kWriteFailed);
       },
       RunOutcome::kCancelled, "Transfer aborted due to a file write error: File too large", 0, 0,
       1024, "E"},
      {"no_end_heard", Direction::kReceive,
       [](TransferReport& r) { r.block_acknowledged(progress(1, 1024, 0)); }, RunOutcome::kFailed,
       "the transfer stopped", 1024, 0, 1024, "E"},
  };
  // The last case sends no ending event at all and must still give kFailed with a reason, so a run
  // that just stops is never recorded as completed.
  for (const Case& c : cases) {
    RunRecord record;
    record.file = "/srv/f.bin";
    record.block_size = 1024;
    // The direction is set twice: format_dszlog_line sees just the record, so its S or R depends
    // on this letter, while the report is handed the settings.
    record.direction = c.direction == Direction::kSend ? 's' : 'r';
    TransferSettings transfer;
    transfer.direction = c.direction;
    // The report writes into this record, so the record has to outlive it; the checks below read
    // the changes directly.
    RunRecordReport report(record, transfer);
    report.begin();
    c.events(report);
    EXPECT_EQ(record.outcome, c.outcome) << c.name;
    EXPECT_EQ(record.reason, c.reason) << c.name;
    EXPECT_EQ(record.bytes, c.bytes) << c.name;
    EXPECT_EQ(record.errors, c.errors) << c.name;
    EXPECT_EQ(record.block_size, c.block_size) << c.name;
    EXPECT_EQ(format_dszlog_line(record).substr(0, 1), c.dszlog_letter) << c.name;
  }
}

// The check value the handshake chose goes into the record, and a failed
// write makes the reason one for standard error as well.
TEST(RunRecordReportTest, TheCheckValueAndAFailedWriteAreKept) {
  const struct {
    std::function<void(TransferReport&)> events;
    // The same false means "checksum" from check_mode_chosen but "crc16" from zmodem_check_chosen.
    // With no choice reported, the text stays empty.
    const char* check;
    // A cancel by the caller stays off standard error; a cancel after a failed write goes there.
    bool for_standard_error;
  } cases[] = {
      {[](TransferReport& r) { r.check_mode_chosen(true); }, "crc16", false},
      {[](TransferReport& r) { r.check_mode_chosen(false); }, "checksum", false},
      {[](TransferReport& r) { r.zmodem_check_chosen(true); }, "crc32", false},
      {[](TransferReport& r) { r.zmodem_check_chosen(false); }, "crc16", false},
      {[](TransferReport& r) { r.cancelled(kByCaller); }, "", false},
      {[](TransferReport& r) {
         r.check_mode_chosen(true);
         r.file_write_failed("File too large");
         r.cancelled(kWriteFailed);
       },
       "crc16", true},
  };
  for (const auto& c : cases) {
    RunRecord record;
    TransferSettings transfer;
    transfer.direction = Direction::kReceive;
    RunRecordReport report(record, transfer);
    report.begin();
    c.events(report);
    EXPECT_EQ(record.check, c.check);
    EXPECT_EQ(reason_for_standard_error(record), c.for_standard_error) << record.reason;
  }
}

}  // namespace
}  // namespace morva
