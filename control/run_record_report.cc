/*
 * Turns transfer events into one record per file by keeping a cursor over the run's records.
 * files_ selects the record that current() returns, while open_, named_ and offered_ tell whether
 * an event continues the open file or starts another. file_begins() presets a failure for a new
 * file, which stands if no ending is reported; end() replaces that preset and closes the record.
 */
#include "control/run_record_report.h"

#include <utility>

namespace morva {

void RunRecordReport::begin() {
  record_.outcome = RunOutcome::kFailed;
  record_.reason = "the transfer stopped";
  open_ = true;
  named_ = false;
  offered_ = false;
  if (clock_ != nullptr) started_ms_ = clock_->now_ms();
}

RunRecord& RunRecordReport::current() {
  // Counts 0 and 1 both mean the run's own record. From 2 on, file_begins() has pushed a record
  // for the file, so back() has one to return; the reference holds only until the next push.
  if (files_ <= 1) return record_;
  return later_ != nullptr ? later_->back() : ignored_;
}

void RunRecordReport::file_begins(const std::string& file_name) {
  if (open_ && (named_ || files_ == 0)) {
    // The file's own later event, or the first file naming the record that
    // begin() opened.
    if (files_ == 0) files_ = 1;
    named_ = true;
    if (!file_name.empty()) current().file = file_name;
    return;
  }
  ++files_;
  open_ = true;
  named_ = true;
  offered_ = false;
  // Both texts belong to the file before; left in place, they could be quoted as the reason for
  // this one's ending.
  open_error_.clear();
  loss_.clear();
  if (clock_ != nullptr) started_ms_ = clock_->now_ms();
  // The count can reach 1 here when an ending closed the run's record before a file was counted.
  // That record is reused, so its outcome and reason are preset again.
  if (files_ == 1) {
    if (!file_name.empty()) record_.file = file_name;
    record_.outcome = RunOutcome::kFailed;
    record_.reason = "the transfer stopped";
    return;
  }
  RunRecord next;
  next.direction = record_.direction;
  next.protocol = record_.protocol;
  next.line = record_.line;
  next.baud = record_.baud;
  next.block_size = record_.block_size;
  // Taken from check_ because stopped() clears the record's own check when a file cannot be
  // opened.
  next.check = check_;
  next.file = file_name;
  next.outcome = RunOutcome::kFailed;
  next.reason = "the transfer stopped";
  if (later_ != nullptr) {
    later_->push_back(next);
  } else {
    ignored_ = next;
  }
}

void RunRecordReport::receive_started(const std::string& file_name) {
  file_begins(file_name);
}

void RunRecordReport::send_opening(const std::string& file_name) {
  file_begins(file_name);
}

void RunRecordReport::file_offered(const OfferedFile& offered) {
  if (open_ && named_ && files_ > 0) {
    if (!offered_) {
      // The file the run named, begun before its sender's header came: the
      // name the run gave it stays.
      offered_ = true;
      return;
    }
    // With open_ still set, file_begins() would take the offer for the same file and rename its
    // record. After receive_started("A"), offers of B and then C leave A's record preset as
    // stopped and open a second one for C.
    open_ = false;  // the file before it ended unheard
  }
  file_begins(offered.name);
  offered_ = true;
}

void RunRecordReport::file_skipped(const std::string& file_name, const std::string& reason) {
  if (!open_) file_begins(file_name);
  if (!file_name.empty()) current().file = file_name;
  end(RunOutcome::kSkipped, reason);
}

void RunRecordReport::check_chosen(const char* check) {
  check_ = check;
  current().check = check_;
}

void RunRecordReport::end(RunOutcome outcome, std::string reason) {
  // After a skip has closed a file, a cancel that follows stops here and the skip stands. Before a
  // file is counted, the ending goes to the run's own record.
  if (!open_ && files_ > 0) return;
  RunRecord& r = current();
  r.outcome = outcome;
  r.reason = std::move(reason);
  if (clock_ != nullptr) r.elapsed_ms = clock_->now_ms() - started_ms_;
  open_ = false;
}

void RunRecordReport::receive_kept(int64_t bytes) {
  if (!open_ && files_ > 0) return;
  current().bytes = bytes;
}

void RunRecordReport::block_acknowledged(const BlockProgress& progress) {
  current().bytes = progress.bytes;
  current().errors = progress.total_errors;
}

void RunRecordReport::block_failed(const BlockProgress& progress) {
  current().errors = progress.total_errors;
}

void RunRecordReport::completed(const std::string& file_name, int64_t count) {
  // A received file is recorded under the name it was stored as, decided
  // when it was put in place (NAME.1 for a name taken meanwhile).
  if (!sending() && !file_name.empty()) current().file = file_name;
  current().bytes = count;
  end(RunOutcome::kCompleted,
      sending() ? "Transmission completed properly" : "File received properly...");
}

void RunRecordReport::cancelled(AbortReason reason) {
  std::string words = std::string("Transfer aborted ") + abort_reason_text(reason);
  // A failed write names the system's reason: "...error: File too large".
  if (reason == kWriteFailed && !current().write_error.empty()) {
    if (!words.empty() && words.back() == '.') words.pop_back();
    words += ": " + current().write_error;
  }
  end(RunOutcome::kCancelled, words);
}

void RunRecordReport::stopped(StopCause cause) {
  switch (cause) {
    case StopCause::kFileNotOpened:
      current().check.clear();  // nothing of it went
      end(RunOutcome::kNoTransfer, (sending() ? "file to send " : "file to receive into ") +
                                       current().file + ": " + open_error_);
      return;
    case StopCause::kCarrierLost:
      end(RunOutcome::kCarrierLost, loss_.empty() ? "carrier lost" : loss_);
      return;
    case StopCause::kOperatorEscape:
      end(RunOutcome::kFailed, "ended by the operator's ESC");
      return;
    case StopCause::kNoFile:
      end(RunOutcome::kFailed, "the sender had no file to send");
      return;
    case StopCause::kHeaderRefused:
      end(RunOutcome::kFailed, "the receiver took the header block but asked for no data");
      return;
  }
}

void RunRecordReport::next_file_missing() {
  // Closing first forces file_begins() past its early return, so the missing file does not
  // overwrite the record of a file whose ending was not heard.
  open_ = false;
  file_begins("");
  end(RunOutcome::kFailed, "the batch's next file never came");
}

}  // namespace morva
