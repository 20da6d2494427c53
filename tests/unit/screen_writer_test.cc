/*
 * Checks how text, the message line and a frame land on a simulated screen. The harness joins the
 * writer to its settings and to a screen that records, per cell, the character, the attribute and
 * whether it was touched, so the tests can prove both what was written and what was left alone.
 */
#include "display/screen_writer.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/harness.h"

namespace morva {
namespace {

TEST(ScreenWriterTest, WritesEachByteAsAGlyphWithTheLowAttributeByte) {
  Harness h;
  TransferParameters p;
  p.screen_enabled = 1;
  p.screen_attribute = 287;  // used as 31
  h.settings.screen = settings_from(p, "C").screen;
  // CR and 0x01 are shown as characters, not acted on, so the four bytes fill columns 10 to 13.
  h.writer.put_text(5, 10, "a\rb\x01");
  EXPECT_EQ(h.screen_text(5, 10, 4), "a\rb\x01");
  for (int c = 10; c < 14; ++c) EXPECT_EQ(h.screen.cell(5, c).attribute, 31);
  EXPECT_EQ(h.screen.cursor_row(), 5);
  EXPECT_EQ(h.screen.cursor_column(), 13);  // on the last character written
  EXPECT_FALSE(h.screen.touched(5, 14));
}

TEST(ScreenWriterTest, DisabledScreenWritesNothing) {
  Harness h;
  h.settings.screen.enabled = false;
  // Away from the place of the text, so that a moved cursor would show.
  h.screen.set_cursor_position(3, 4, 0);
  h.writer.put_text(5, 10, "text");
  h.writer.clear_message_line();
  EXPECT_FALSE(h.screen.any_touched());
  EXPECT_EQ(h.screen.cursor_row(), 3);
  EXPECT_EQ(h.screen.cursor_column(), 4);
}

TEST(ScreenWriterTest, EmptyTextLeavesTheCursor) {
  Harness h;
  h.screen.set_cursor_position(7, 8, 0);
  h.writer.put_text(1, 1, "");
  EXPECT_FALSE(h.screen.any_touched());
  EXPECT_EQ(h.screen.cursor_row(), 7);
  EXPECT_EQ(h.screen.cursor_column(), 8);
}

TEST(ScreenWriterTest, MessageLineClearLeavesColumns75And76) {
  Harness h;
  // 32 characters from column 45 end at column 76, so the last two lie beyond the cleared columns
  // 23 to 74.
  h.writer.put_text(19, 45, " - Block number compliment error");
  EXPECT_EQ(h.screen_text(19, 75, 2), "or");
  h.writer.clear_message_line();
  EXPECT_EQ(h.screen_text(19, 23, 52), std::string(52, ' '));
  EXPECT_EQ(h.screen_text(19, 75, 2), "or");
  EXPECT_FALSE(h.screen.touched(19, 22));
}

TEST(ScreenWriterTest, BoxCornersAndLines) {
  Harness h;
  // Rows come first, then columns: top 1, bottom 22, left 2, right 77.
  h.writer.draw_box(1, 22, 2, 77);
  EXPECT_EQ(h.screen.cell(1, 2).character, 201);
  EXPECT_EQ(h.screen.cell(1, 77).character, 187);
  EXPECT_EQ(h.screen.cell(22, 2).character, 200);
  EXPECT_EQ(h.screen.cell(22, 77).character, 188);
  for (int c = 3; c <= 76; ++c) {
    EXPECT_EQ(h.screen.cell(1, c).character, 205);
    EXPECT_EQ(h.screen.cell(22, c).character, 205);
  }
  for (int r = 2; r <= 21; ++r) {
    EXPECT_EQ(h.screen.cell(r, 2).character, 186);
    EXPECT_EQ(h.screen.cell(r, 77).character, 186);
    EXPECT_FALSE(h.screen.touched(r, 3));
  }
}

}  // namespace
}  // namespace morva
