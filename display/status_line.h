// The progress report of a terminal too small for the report screen (fewer
// than 80 columns or 25 rows) or too plain for it (TERM=dumb): one status
// line, rewritten in place, with the file, the protocol, the bytes moved,
// the percent of a send, the block errors and the protocol message:
//
//   up.bin  Ymodem CRC  10240 bytes  2 errors  Receiving block # 11 - verified
//
// The protocol (with its CRC mark) and the message are the report screen's
// own, read from the screen that the progress display keeps drawing in
// memory; so they have the same words, and nothing is shown when the
// screen is off. The line is
// written at most every kMinimumIntervalMs; what comes in between is shown
// with the next writing, or when the link next waits for the line. It is cut to the terminal's
// width less one column, so it never wraps; when the output reports a new width, the next wait
// for the line writes it again for that width. A terminal with cursor control gets CR, the line and
// an erase to the end of the line; a dumb one CR and the line padded with blanks over what the last
// one left.
//
// At the end, the line is written once more, without the message, and the
// final message follows on a line of its own. A run with no transfer that
// showed the 7-bit refusal below the report gets that text on its line.
#ifndef MORVA_DISPLAY_STATUS_LINE_H_
#define MORVA_DISPLAY_STATUS_LINE_H_

#include <cstdint>
#include <string>

#include "display/rewritten_line.h"
#include "platform/clock.h"
#include "platform/text_output.h"
#include "platform/text_screen.h"
#include "transfer/transfer_report.h"

namespace morva {

class StatusLine : public TransferReport {
 public:
  static constexpr int64_t kMinimumIntervalMs = RewrittenLine::kMinimumIntervalMs;

  // `screen` is the in-memory report screen, `columns` the terminal's
  // width, `plain` true for a terminal without cursor control.
  StatusLine(const TextScreen& screen, Clock& clock, TextOutput& out, int columns, bool plain);

  void wait_timed_out() override { refresh(false); }
  // Shows what was held back, once its time has come, and the line cut
  // to a terminal that changed its width.
  void line_idle() override {
    if (line_.pending() || (line_.written() && width() != shown_width_)) refresh(false);
  }
  void receive_started(const std::string& file_name) override;
  void send_started(const std::string& file_name, int64_t file_size, File& file) override;
  void clear_message() override {}
  void waiting_for_start() override { refresh(false); }
  void check_mode_chosen(bool /*crc*/) override { refresh(false); }
  void zmodem_check_chosen(bool /*crc32*/) override { refresh(false); }
  void transfer_initiated() override { refresh(false); }
  void start_abandoned() override { refresh(false); }
  void block_started(int64_t /*block*/) override { refresh(false); }
  void byte_missing(int /*position*/) override { refresh(false); }
  void frame_rejected(FrameError /*error*/) override { refresh(false); }
  void block_acknowledged(const BlockProgress& progress) override;
  void block_failed(const BlockProgress& progress) override;
  void eot_sent() override { refresh(false); }
  void eot_acknowledged() override { refresh(false); }
  void eot_refused() override { refresh(false); }
  void eot_received() override { refresh(false); }
  void improperly_completed() override { refresh(false); }
  void completed(const std::string& file_name, int64_t count) override;
  void cancelled(AbortReason /*reason*/) override { refresh(false); }
  void stopped(StopCause /*cause*/) override { refresh(false); }

  // The last line without the message, and the final message on its own
  // line. Does nothing the second time.
  void finish();

  // The status line as it would be written now (without CR or erase).
  std::string compose(bool with_message) const;

 private:
  void refresh(bool force);
  // The terminal's width: what the output says now, else what it was.
  int width() const;
  void write_line(const std::string& line);
  // The bytes of `row` from `column` up to `end` (not included), blank runs
  // made one, trimmed.
  std::string screen_words(int row, int column, int end) const;
  // The protocol message line, up to the frame.
  std::string message_words() const;

  const TextScreen& screen_;
  TextOutput& out_;
  int columns_;
  RewrittenLine line_;

  bool started_ = false;
  bool finished_ = false;
  std::string file_name_;
  int64_t bytes_ = 0;
  int64_t percent_ = -1;
  int64_t errors_ = 0;

  int shown_width_ = 0;  // the width the line was last composed for
  std::string last_line_;
};

}  // namespace morva

#endif  // MORVA_DISPLAY_STATUS_LINE_H_
