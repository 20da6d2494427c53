// An in-memory 80x25 text screen with a cursor and its shape: the video
// operations over plain memory. A renderer (or a test) may watch it.
#ifndef MORVA_PLATFORM_TEXT_SCREEN_H_
#define MORVA_PLATFORM_TEXT_SCREEN_H_

#include <array>
#include <cstdint>
#include <string>

#include "platform/video.h"

namespace morva {

struct Cell {
  uint8_t character = ' ';
  uint8_t attribute = 7;
  bool operator==(const Cell& o) const {
    return character == o.character && attribute == o.attribute;
  }
  bool operator!=(const Cell& o) const { return !(*this == o); }
};

class TextScreen;
class ScreenObserver {
 public:
  virtual ~ScreenObserver() = default;
  virtual void screen_changed(const TextScreen& screen) = 0;
};

class TextScreen : public Video {
 public:
  using Cells = std::array<std::array<Cell, kScreenColumns>, kScreenRows>;

  void set_cursor_position(int row, int column, int page) override;
  int read_cursor_position(int page) override;
  void write_char_attribute(uint8_t character, uint8_t attribute, int page) override;
  void clear_window(int lines, int top, int bottom, int left, int right,
                    uint8_t attribute) override;
  void set_cursor_shape(int mode, int start, int end) override;
  void present() override;

  void set_observer(ScreenObserver* observer) { observer_ = observer; }

  const Cells& cells() const { return cells_; }
  const Cell& cell(int row, int column) const { return cells_[row][column]; }
  // Whether a cell has been written or cleared since the start.
  bool touched(int row, int column) const { return touched_[row][column]; }
  bool any_touched() const { return any_touched_; }
  // The characters of `length` cells from (row, column).
  std::string text(int row, int column, int length) const;
  // The characters of a whole row.
  std::string row_text(int row) const { return text(row, 0, kScreenColumns); }
  int cursor_row() const { return row_; }
  int cursor_column() const { return column_; }
  bool cursor_hidden() const { return (shape_mode_ & kCursorHidden) != 0; }
  int cursor_start() const { return shape_start_; }
  int cursor_end() const { return shape_end_; }
  bool shape_set() const { return shape_set_; }

 private:
  Cells cells_{};
  bool touched_[kScreenRows][kScreenColumns]{};
  bool any_touched_ = false;
  int row_ = 0, column_ = 0;
  int shape_mode_ = 0, shape_start_ = 6, shape_end_ = 7;
  bool shape_set_ = false;
  ScreenObserver* observer_ = nullptr;
};

}  // namespace morva

#endif  // MORVA_PLATFORM_TEXT_SCREEN_H_
