/*
 * Turns the events of a transfer into one terminal line per file. begin opens a file's line,
 * acknowledged blocks update the byte count and ask for a rewrite that may be held back, and end
 * writes the final state and moves to a new line. active_ ties these together: progress and
 * completion are ignored when no file is open, while a skip opens one so that it still leaves its
 * line.
 */
#include "display/progress_line.h"

#include <cstdio>

namespace morva {

namespace {

// The part of `path` after its last '/'.
std::string base_name(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "m:ss", or "h:mm:ss" from an hour on.
std::string clock_time(int64_t seconds) {
  char text[32];
  // 3725 seconds give "1:02:05", 65 give "1:05".
  if (seconds >= 3600) {
    snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
             static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
  } else {
    snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(seconds / 60),
             static_cast<long long>(seconds % 60));
  }
  return text;
}

// Text for the terminal: bytes outside printable ASCII as '?'.
std::string printable(const std::string& text) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Control bytes in a name cannot move the cursor this way, and each byte takes one column,
    // which the cut in compose relies on.
    out += byte < 0x20 || byte > 0x7E ? '?' : c;
  }
  return out;
}

}  // namespace

void ProgressLine::begin(const std::string& name, int64_t size) {
  // A repeated start for the same name keeps the count and the start time; an unknown size (-1)
  // does not replace a known one.
  if (active_ && name_ == name) {
    if (size >= 0) size_ = size;
    return;
  }
  // Another file's line is still open: it is closed without an ending word, so the new one does
  // not overwrite it.
  if (active_) end("");
  active_ = true;
  name_ = name;
  size_ = size;
  bytes_ = 0;
  started_ms_ = clock_.now_ms();
  line_.start_afresh();
  refresh(true);
}

void ProgressLine::file_offered(const OfferedFile& offered) {
  begin(offered.name, offered.size);
}

void ProgressLine::receive_started(const std::string& file_name) {
  // The name the sender offered, when it offered one, stays.
  if (!active_) begin(base_name(file_name), -1);
}

void ProgressLine::send_started(const std::string& file_name, int64_t file_size, File& /*file*/) {
  begin(base_name(file_name), file_size);
}

void ProgressLine::block_acknowledged(const BlockProgress& progress) {
  if (!active_) return;
  bytes_ = progress.bytes;
  refresh(false);
}

void ProgressLine::completed(const std::string& /*file_name*/, int64_t count) {
  if (!active_) return;
  bytes_ = count;
  // With the size unknown until now, the final count stands in for it, so the last line can show
  // 100%.
  if (size_ < 0) size_ = count;
  end("done");
}

void ProgressLine::file_skipped(const std::string& file_name, const std::string& reason) {
  if (!active_) begin(file_name, -1);
  end("skipped: " + reason);
}

std::string ProgressLine::compose(const std::string& ending) const {
  std::string line = printable(name_) + "  " + std::to_string(bytes_);
  if (size_ >= 0) line += "/" + std::to_string(size_);
  line += " bytes";
  // A size of 0 is left out because it would divide by zero.
  if (size_ > 0) line += "  " + std::to_string(bytes_ * 100 / size_) + "%";
  const int64_t elapsed = clock_.now_ms() - started_ms_;
  // A rate of 0, as when no time has passed, also keeps the time left from dividing by it.
  const int64_t rate = elapsed > 0 ? bytes_ * 1000 / elapsed : 0;
  if (rate > 0) line += "  " + std::to_string(rate) + " cps";
  if (!ending.empty()) {
    line += "  " + printable(ending);
  } else if (rate > 0 && size_ > bytes_) {
    // The division rounds up: 1000 bytes left at 300 cps give 1299 / 300 = 4 seconds.
    line += "  " + clock_time((size_ - bytes_ + rate - 1) / rate) + " left";
  }
  // Leaving the last column free keeps the terminal from wrapping, after which a CR could not
  // return to the line's start.
  const size_t room = static_cast<size_t>(width() > 1 ? width() - 1 : 1);
  if (line.size() > room) line.resize(room);
  return line;
}

int ProgressLine::width() const {
  const int now = out_.columns();
  return now > 0 ? now : columns_;
}

void ProgressLine::refresh(bool force) {
  if (!active_) return;
  if (!line_.may_write(force)) return;
  line_.write(compose(""));
}

void ProgressLine::flush() {
  if (line_.pending_due()) refresh(false);
}

void ProgressLine::end(const std::string& ending) {
  if (!active_) return;
  // The final line is written without asking may_write, so the interval cannot hold it back.
  line_.write(compose(ending));
  out_.write_text("\n");
  // A second ending event for the same file now finds nothing open and writes nothing.
  active_ = false;
  line_.drop_pending();
}

}  // namespace morva
