/*
 * Puts characters on the video one cell at a time, placing the cursor before each. Formatted texts
 * and the blanking of the message line end in put_text, which checks enabled(); draw_box goes
 * through put_cell, which does not, so its caller must.
 */
#include "display/screen_writer.h"

#include <cstdarg>
#include <cstdio>

namespace morva {

void ScreenWriter::put_text(int16_t row, int16_t column, const char* text) {
  if (!enabled()) return;
  int r = row & 0xFF;
  int c = column & 0xFF;
  for (const char* p = text; *p != '\0'; ++p) {
    video_.set_cursor_position(r, c, 0);
    video_.write_char_attribute(static_cast<uint8_t>(*p), attribute(), 0);
    // The position comes back as row * 256 + column: 4887 is row 19, column 23, so the next
    // character goes to column 24. The cursor moves only when another character follows.
    const int position = video_.read_cursor_position(0);
    r = position / 256;
    c = position % 256 + 1;
  }
  video_.present();
}

void ScreenWriter::put_format(int16_t row, int16_t column, const char* format, ...) {
  if (!enabled()) return;  // nothing to show: leave the text unformatted
  // vsnprintf cuts longer results to 127 characters plus the terminator.
  char text[128];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  put_text(row, column, text);
}

void ScreenWriter::put_format(ScreenPlace place, const char* format, ...) {
  if (!enabled()) return;  // nothing to show: leave the text unformatted
  char text[128];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  put_text(place.row, place.column, text);
}

void ScreenWriter::clear_message_line() {
  // Fills columns 23 to 74, inside the frame's right side at column 77.
  static const std::string blanks(kMessageWidth, ' ');
  put_text(kMessageRow, kMessageColumn, blanks);
}

void ScreenWriter::put_cell(int row, int column, uint8_t character) {
  video_.set_cursor_position(row, column, 0);
  video_.write_char_attribute(character, attribute(), 0);
}

void ScreenWriter::draw_box(int16_t top_row, int16_t bottom_row, int16_t left_column,
                            int16_t right_column) {
  put_cell(top_row, left_column, 201);
  for (int c = left_column + 1; c < right_column; ++c) put_cell(top_row, c, 205);
  put_cell(top_row, right_column, 187);
  for (int r = top_row + 1; r < bottom_row; ++r) {
    put_cell(r, left_column, 186);
    put_cell(r, right_column, 186);
  }
  put_cell(bottom_row, left_column, 200);
  for (int c = left_column + 1; c < right_column; ++c) put_cell(bottom_row, c, 205);
  put_cell(bottom_row, right_column, 188);
  video_.present();
}

}  // namespace morva
