#include "control/run_record_report.h"

#include <utility>

namespace morva {

void RunRecordReport::begin() {
  record_.outcome = RunOutcome::kFailed;
  record_.reason = "the transfer stopped";
}

void RunRecordReport::end(RunOutcome outcome, std::string reason) {
  record_.outcome = outcome;
  record_.reason = std::move(reason);
}

void RunRecordReport::block_acknowledged(const BlockProgress& progress) {
  record_.bytes = progress.bytes;
  record_.errors = progress.total_errors;
}

void RunRecordReport::block_failed(const BlockProgress& progress) {
  record_.errors = progress.total_errors;
}

void RunRecordReport::completed(const std::string& /*file_name*/, int64_t count) {
  record_.bytes = count;
  end(RunOutcome::kCompleted,
      sending() ? "Transmission completed properly" : "File received properly...");
}

void RunRecordReport::cancelled(AbortReason reason) {
  std::string words = std::string("Transfer aborted ") + abort_reason_text(reason);
  // A failed write names the system's reason: "...error: File too large".
  if (reason == kWriteFailed && !record_.write_error.empty()) {
    if (!words.empty() && words.back() == '.') words.pop_back();
    words += ": " + record_.write_error;
  }
  end(RunOutcome::kCancelled, words);
}

void RunRecordReport::stopped(StopCause cause) {
  switch (cause) {
    case StopCause::kFileNotOpened:
      end(RunOutcome::kNoTransfer, (sending() ? "file to send " : "file to receive into ") +
                                       record_.file + ": " + open_error_);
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

}  // namespace morva
