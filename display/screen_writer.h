// The screen writer: every text the program shows goes through put_text, the
// protocol message line is blanked with clear_message_line, and the frame of
// the report screen is drawn with draw_box. With the screen disabled nothing
// is written. Each call makes what it wrote visible before it returns.
#ifndef MORVA_DISPLAY_SCREEN_WRITER_H_
#define MORVA_DISPLAY_SCREEN_WRITER_H_

#include <cstdint>
#include <string>

#include "display/screen_settings.h"
#include "platform/video.h"

namespace morva {

// A row (0 to 24) and a column (0 to 79) of the screen.
struct ScreenPlace {
  int16_t row;
  int16_t column;
};

// Row and column of the protocol message line, and its width.
constexpr int kMessageRow = 19;
constexpr int kMessageColumn = 23;
constexpr int kMessageWidth = 52;

class ScreenWriter {
 public:
  ScreenWriter(Video& video, const ScreenSettings& settings) : video_(video), settings_(settings) {}

  // Writes the bytes of `text` from (row, column) on, each with the low byte
  // of the screen attribute; every byte is a glyph, nothing wraps. The cursor
  // stays on the last character written.
  void put_text(int16_t row, int16_t column, const char* text);
  void put_text(int16_t row, int16_t column, const std::string& text) {
    put_text(row, column, text.c_str());
  }
  void put_text(ScreenPlace place, const char* text) { put_text(place.row, place.column, text); }
  void put_text(ScreenPlace place, const std::string& text) {
    put_text(place.row, place.column, text.c_str());
  }
  // printf-style put_text.
  void put_format(int16_t row, int16_t column, const char* format, ...)
      __attribute__((format(printf, 4, 5)));
  void put_format(ScreenPlace place, const char* format, ...) __attribute__((format(printf, 3, 4)));
  // 52 blanks at row 19, column 23.
  void clear_message_line();
  // The double-line frame; does not look at screen_enabled.
  void draw_box(int16_t top_row, int16_t bottom_row, int16_t left_column, int16_t right_column);

  bool enabled() const { return settings_.enabled; }
  uint8_t attribute() const { return settings_.attribute; }
  Video& video() { return video_; }

 private:
  void put_cell(int row, int column, uint8_t character);

  Video& video_;
  const ScreenSettings& settings_;
};

}  // namespace morva

#endif  // MORVA_DISPLAY_SCREEN_WRITER_H_
