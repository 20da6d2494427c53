#include "display/status_line.h"

#include <vector>

#include "display/report_layout.h"
#include "platform/terminal.h"

namespace morva {

namespace {

// Where the label of the packet size begins, on the protocol's row.
constexpr int kPacketSizeLabelColumn = 39;
// The frame's right side, where the message line ends.
constexpr int kMessageEndColumn = 77;

// The glyphs of code page 437 bytes, one string per column.
void add_glyphs(const std::string& bytes, std::vector<std::string>* glyphs) {
  for (const char c : bytes) glyphs->emplace_back(cp437_utf8(static_cast<uint8_t>(c)));
}

void add_ascii(const std::string& text, std::vector<std::string>* glyphs) {
  for (const char c : text) glyphs->emplace_back(1, c);
}

}  // namespace

StatusLine::StatusLine(const TextScreen& screen, Clock& clock, TextOutput& out, int columns,
                       bool plain)
    : screen_(screen), out_(out), columns_(columns > 1 ? columns : 80), line_(clock, out, plain) {}

void StatusLine::receive_started(const std::string& file_name) {
  started_ = true;
  file_name_ = file_name;
  refresh(true);
}

void StatusLine::send_started(const std::string& file_name, int64_t /*file_size*/, File& /*file*/) {
  started_ = true;
  file_name_ = file_name;
  percent_ = 0;
  refresh(true);
}

void StatusLine::block_acknowledged(const BlockProgress& progress) {
  bytes_ = progress.bytes;
  if (progress.percent_transferred >= 0) percent_ = progress.percent_transferred;
  errors_ = progress.total_errors;
  refresh(false);
}

void StatusLine::block_failed(const BlockProgress& progress) {
  errors_ = progress.total_errors;
  refresh(false);
}

void StatusLine::completed(const std::string& /*file_name*/, int64_t count) {
  bytes_ = count;
  if (percent_ >= 0) percent_ = 100;
  refresh(false);
}

int StatusLine::width() const {
  const int now = out_.columns();
  return now > 1 ? now : columns_;
}

std::string StatusLine::screen_words(int row, int column, int end) const {
  std::string words;
  bool blank = false;
  for (int c = column; c < end && c < kScreenColumns; ++c) {
    const uint8_t byte = screen_.cell(row, c).character;
    if (byte == ' ' || byte == 0) {
      blank = true;
      continue;
    }
    if (blank && !words.empty()) words += ' ';
    blank = false;
    words += static_cast<char>(byte);
  }
  return words;
}

std::string StatusLine::message_words() const {
  return screen_words(kMessage.row, kMessage.column, kMessageEndColumn);
}

std::string StatusLine::compose(bool with_message) const {
  std::vector<std::string> glyphs;
  add_glyphs(file_name_, &glyphs);
  add_ascii("  ", &glyphs);
  // The protocol's name and its CRC mark, up to the packet size's label.
  add_glyphs(screen_words(kProtocolField.row, kProtocolField.column, kPacketSizeLabelColumn),
             &glyphs);
  add_ascii("  " + std::to_string(bytes_) + " bytes", &glyphs);
  if (percent_ >= 0) add_ascii("  " + std::to_string(percent_) + "%", &glyphs);
  add_ascii("  " + std::to_string(errors_) + (errors_ == 1 ? " error" : " errors"), &glyphs);
  if (with_message) {
    const std::string message = message_words();
    if (!message.empty()) {
      add_ascii("  ", &glyphs);
      add_glyphs(message, &glyphs);
    }
  }
  // One column is left free: writing the last one would wrap on some
  // terminals.
  const size_t room = static_cast<size_t>(width() - 1);
  if (glyphs.size() > room) glyphs.resize(room);
  std::string line;
  for (const std::string& g : glyphs) line += g;
  return line;
}

void StatusLine::write_line(const std::string& line) {
  line_.write(line);
  last_line_ = line;
}

void StatusLine::refresh(bool force) {
  if (!started_ || finished_ || !screen_.any_touched()) return;
  if (!line_.may_write(force)) return;
  const std::string line = compose(true);
  shown_width_ = width();
  if (line_.written() && line == last_line_) return;
  write_line(line);
}

void StatusLine::finish() {
  if (finished_) return;
  finished_ = true;
  if (!screen_.any_touched()) return;
  if (started_) {
    write_line(compose(false));
    out_.write_text("\n");
  }
  // The final message: the message line's after a transfer, the refusal's
  // text after a run that turned the caller away.
  const std::string message =
      started_ ? message_words()
               : screen_words(kRefusalLine.row, kRefusalLine.column, kScreenColumns);
  if (message.empty()) return;
  std::vector<std::string> glyphs;
  add_glyphs(message, &glyphs);
  std::string text;
  for (const std::string& g : glyphs) text += g;
  out_.write_text(text + "\n");
}

}  // namespace morva
