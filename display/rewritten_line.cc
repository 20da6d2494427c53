/*
 * Callers ask may_write first and then call write, which does not check the interval itself.
 */
#include "display/rewritten_line.h"

namespace morva {

bool RewrittenLine::may_write(bool force) {
  // After a write at 1000 ms, a call at 1249 is held back and one at 1250 passes.
  if (!force && written_ && clock_.now_ms() - last_write_ms_ < kMinimumIntervalMs) {
    pending_ = true;
    return false;
  }
  pending_ = false;
  return true;
}

void RewrittenLine::write(const std::string& line) {
  std::string text = "\r" + line;
  int width = 0;
  for (const char c : line) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++width;  // UTF-8 lead bytes
  }
  if (plain_) {
    // Going from width 20 to 15 adds 5 blanks.
    if (last_width_ > width) text.append(static_cast<size_t>(last_width_ - width), ' ');
  } else {
    text += "\033[K";
  }
  out_.write_text(text);
  last_width_ = width;
  written_ = true;
  last_write_ms_ = clock_.now_ms();
}

void RewrittenLine::start_afresh() {
  written_ = false;
  pending_ = false;
  last_width_ = 0;
}

}  // namespace morva
