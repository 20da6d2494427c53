/*
 * Drawing changes only the cells in memory and marks them touched; the observer sees nothing until
 * present() hands it the screen, so many writes can show as one change.
 */
#include "platform/text_screen.h"

#include <algorithm>

namespace morva {

void TextScreen::set_cursor_position(int row, int column, int /*page*/) {
  // Eight bits are kept, so -1 becomes 255, off the screen, where write_char_attribute() draws
  // nothing.
  row_ = row & 0xFF;
  column_ = column & 0xFF;
}

int TextScreen::read_cursor_position(int /*page*/) {
  // Row 2, column 5 gives 517; the column stays below 256, so the two never mix.
  return row_ * 256 + column_;
}

void TextScreen::write_char_attribute(uint8_t character, uint8_t attribute, int /*page*/) {
  if (row_ < 0 || row_ >= kScreenRows || column_ < 0 || column_ >= kScreenColumns) return;
  cells_[row_][column_] = Cell{character, attribute};
  touched_[row_][column_] = true;
  any_touched_ = true;
}

void TextScreen::clear_window(int /*lines*/, int top, int bottom, int left, int right,
                              uint8_t attribute) {
  // After clamping, a window wholly off the screen is empty and marks nothing touched.
  top = std::max(top, 0);
  left = std::max(left, 0);
  bottom = std::min(bottom, kScreenRows - 1);
  right = std::min(right, kScreenColumns - 1);
  for (int r = top; r <= bottom; ++r) {
    for (int c = left; c <= right; ++c) {
      cells_[r][c] = Cell{' ', attribute};
      touched_[r][c] = true;
      any_touched_ = true;
    }
  }
}

void TextScreen::set_cursor_shape(int mode, int start, int end) {
  shape_mode_ = mode;
  shape_start_ = start & 15;
  shape_end_ = end & 15;
  shape_set_ = true;
}

void TextScreen::present() {
  if (observer_ != nullptr) observer_->screen_changed(*this);
}

std::string TextScreen::text(int row, int column, int length) const {
  std::string s;
  // Only the right edge is checked: column 78, length 5 gives two characters.
  for (int c = column; c < column + length && c < kScreenColumns; ++c) {
    s.push_back(static_cast<char>(cells_[row][c].character));
  }
  return s;
}

}  // namespace morva
