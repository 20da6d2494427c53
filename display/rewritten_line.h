// One line of a terminal rewritten in place, at most every
// kMinimumIntervalMs on the run's clock: the status line of a small
// terminal and the command line's progress line both write this way. A
// terminal with cursor control gets CR, the line and an erase to the end
// of the line; a plain one CR and the line padded with blanks over what the
// last one left.
#ifndef MORVA_DISPLAY_REWRITTEN_LINE_H_
#define MORVA_DISPLAY_REWRITTEN_LINE_H_

#include <cstdint>
#include <string>

#include "platform/clock.h"
#include "platform/text_output.h"

namespace morva {

class RewrittenLine {
 public:
  static constexpr int64_t kMinimumIntervalMs = 250;

  RewrittenLine(Clock& clock, TextOutput& out, bool plain)
      : clock_(clock), out_(out), plain_(plain) {}

  // Whether a rewrite may go now: when `force`, when nothing was written
  // yet, or once kMinimumIntervalMs passed since the last writing. One
  // held back is noted as pending.
  bool may_write(bool force);
  // A rewrite was held back and its time has come.
  bool pending_due() const {
    return pending_ && clock_.now_ms() - last_write_ms_ >= kMinimumIntervalMs;
  }
  bool pending() const { return pending_; }
  void drop_pending() { pending_ = false; }
  bool written() const { return written_; }
  // Writes `line` over the one shown (its width counted in UTF-8
  // characters).
  void write(const std::string& line);
  // A new line begins below: nothing of it is written yet.
  void start_afresh();

 private:
  Clock& clock_;
  TextOutput& out_;
  bool plain_;
  bool written_ = false;
  bool pending_ = false;
  int64_t last_write_ms_ = 0;
  int last_width_ = 0;
};

}  // namespace morva

#endif  // MORVA_DISPLAY_REWRITTEN_LINE_H_
