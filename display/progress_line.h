// The progress line of a run from the command line without the report
// screen, for a standard error that is a terminal: one line, rewritten in
// place, with the file, the bytes moved (of how many, when known), the
// percent, the rate since the file began and the time left at that rate:
//
//   up.zip  40960/102400 bytes  40%  3413 cps  0:18 left
//
// It is written at most every kMinimumIntervalMs on the run's clock; a
// change in between is shown with the next writing, or when the link next
// waits for the line. Each file's line is written once more when the file
// ends (with its ending: done, skipped, failed) and left standing on a line
// of its own, so a batch leaves a line per file. It is cut to the
// terminal's width less one column. A terminal with cursor control gets
// CR, the line and an erase to the end of the line; a plain one CR and the
// line padded with blanks over what the last one left.
#ifndef MORVA_DISPLAY_PROGRESS_LINE_H_
#define MORVA_DISPLAY_PROGRESS_LINE_H_

#include <cstdint>
#include <string>

#include "display/rewritten_line.h"
#include "platform/clock.h"
#include "platform/text_output.h"
#include "transfer/transfer_report.h"

namespace morva {

class ProgressLine : public TransferReport {
 public:
  static constexpr int64_t kMinimumIntervalMs = RewrittenLine::kMinimumIntervalMs;

  // `columns` is the terminal's width (the output's, when it tells one, is
  // read at each writing); `plain` true for a terminal without cursor
  // control.
  ProgressLine(Clock& clock, TextOutput& out, int columns, bool plain)
      : clock_(clock), out_(out), columns_(columns), line_(clock, out, plain) {}

  void wait_timed_out() override { flush(); }
  void line_idle() override { flush(); }
  void file_offered(const OfferedFile& offered) override;
  void receive_started(const std::string& file_name) override;
  void send_started(const std::string& file_name, int64_t file_size, File& file) override;
  void block_acknowledged(const BlockProgress& progress) override;
  void completed(const std::string& file_name, int64_t count) override;
  void cancelled(AbortReason /*reason*/) override { end("failed"); }
  void stopped(StopCause /*cause*/) override { end("failed"); }
  void file_skipped(const std::string& file_name, const std::string& reason) override;

  // The line as it would be written now (without CR or erase); `ending`
  // ("done") takes the place of the time left when not empty.
  std::string compose(const std::string& ending) const;

 private:
  // A file begins: its name, its size when known (-1 otherwise).
  void begin(const std::string& name, int64_t size);
  void refresh(bool force);
  void flush();
  void end(const std::string& ending);
  int width() const;

  Clock& clock_;
  TextOutput& out_;
  int columns_;
  RewrittenLine line_;

  bool active_ = false;  // a file's line is being shown
  std::string name_;
  int64_t size_ = -1;
  int64_t bytes_ = 0;
  int64_t started_ms_ = 0;
};

}  // namespace morva

#endif  // MORVA_DISPLAY_PROGRESS_LINE_H_
