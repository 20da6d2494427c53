// The screen platform: the five video operations of an 80x25 PC text screen,
// display page 0. Cells hold a code page 437 character and a PC attribute
// (low nibble foreground, bits 4-6 background, bit 7 blink).
#ifndef MORVA_PLATFORM_VIDEO_H_
#define MORVA_PLATFORM_VIDEO_H_

#include <cstdint>

namespace morva {

constexpr int kScreenRows = 25;
constexpr int kScreenColumns = 80;
// Cursor shape mode that hides the cursor (bit 5 of the start-line byte).
constexpr int kCursorHidden = 32;

class Video {
 public:
  virtual ~Video() = default;
  // Moves the cursor of `page` to (row, column).
  virtual void set_cursor_position(int row, int column, int page) = 0;
  // The cursor of `page`: row * 256 + column.
  virtual int read_cursor_position(int page) = 0;
  // One cell at the cursor gets the character and the attribute; the cursor
  // does not move. Cells outside the screen are not written.
  virtual void write_char_attribute(uint8_t character, uint8_t attribute, int page) = 0;
  // With 0 lines: every cell of the rectangle (clipped to the screen) becomes
  // a blank with `attribute`.
  virtual void clear_window(int lines, int top, int bottom, int left, int right,
                            uint8_t attribute) = 0;
  // Cursor shape: scan lines `start` to `end` (modulo 16); mode kCursorHidden
  // shows no cursor.
  virtual void set_cursor_shape(int mode, int start, int end) = 0;
  // Makes everything written so far visible.
  virtual void present() = 0;
};

}  // namespace morva

#endif  // MORVA_PLATFORM_VIDEO_H_
