#include "display/report_screen.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "testing/harness.h"

namespace morva {
namespace {

TEST(ReportScreenTest, LayoutOfAReceive) {
  Harness h;
  h.settings.transfer.direction = Direction::kReceive;
  // Must differ from 7, or the attribute checks below could not tell written cells from cleared
  // ones.
  h.settings.screen.attribute = 30;
  EXPECT_EQ(show_receive_defaults(h.writer, h.settings.transfer, "UP.ZIP"), 1);
  const TextScreen& s = h.screen;
  // Labels in the left half end in column 23 and their values start in column 25; in the right
  // half they end in 59 and values start in 61. "Protocol packet size:" starts at 39 and has 21
  // characters: 39 + 21 - 1 = 59.
  EXPECT_EQ(s.text(0, 23, 35), "MORVA FILE TRANSFER PROGRESS REPORT");
  EXPECT_EQ(s.text(2, 9, 15), "Receiving file:");
  EXPECT_EQ(s.text(2, 25, 6), "UP.ZIP");
  EXPECT_EQ(s.text(3, 5, 19), "Created or updated:");
  EXPECT_EQ(s.text(6, 6, 18), "Selected protocol:");
  EXPECT_EQ(s.text(6, 39, 21), "Protocol packet size:");
  EXPECT_EQ(s.text(8, 10, 14), "Transfer time:");
  EXPECT_EQ(s.text(8, 40, 20), "Percent transferred:");
  EXPECT_EQ(s.text(10, 6, 18), "File size (bytes):");
  EXPECT_EQ(s.text(10, 42, 18), "Bytes transferred:");
  EXPECT_EQ(s.text(12, 5, 19), "Total file packets:");
  EXPECT_EQ(s.text(12, 40, 20), "Packets transferred:");
  EXPECT_EQ(s.text(14, 4, 20), "Total packet errors:");
  EXPECT_EQ(s.text(14, 41, 19), "Errors this packet:");
  EXPECT_EQ(s.text(16, 8, 16), "Last error type:");
  EXPECT_EQ(s.text(16, 38, 22), "Percent packet errors:");
  EXPECT_EQ(s.text(19, 5, 17), "Protocol message:");
  EXPECT_EQ(s.text(21, 9, 61), "The System Operator can press ESC to abort the file transfer.");
  for (int row : {4, 18, 20}) {
    EXPECT_EQ(s.cell(row, 2).character, 204);
    EXPECT_EQ(s.cell(row, 40).character, 205);
    EXPECT_EQ(s.cell(row, 77).character, 185);
  }
  // Starting values of a receive.
  EXPECT_EQ(s.text(6, 25, 6), "Xmodem");
  EXPECT_EQ(s.text(6, 61, 9), "128 bytes");
  // Reading 11 cells for a 7-letter word proves that four blanks follow it.
  for (auto [row, col] : {std::pair{3, 25}, {8, 25}, {8, 61}, {10, 25}, {12, 25}}) {
    EXPECT_EQ(s.text(row, col, 11), "Unknown    ") << row << "," << col;
  }
  EXPECT_EQ(s.text(14, 25, 4), "0   ");
  EXPECT_EQ(s.text(14, 61, 4), "0   ");
  EXPECT_EQ(s.text(16, 25, 8), "None    ");
  // Attributes: written cells carry the screen attribute, cleared ones 7.
  EXPECT_EQ(s.cell(0, 23).attribute, 30);
  EXPECT_EQ(s.cell(1, 2).attribute, 30);
  EXPECT_EQ(s.cell(5, 40).attribute, 7);
  // Clearing reaches the last column of row 23, while row 24 must stay untouched.
  EXPECT_TRUE(s.touched(23, 79));
  EXPECT_EQ(s.cell(23, 79).character, ' ');
  for (int c = 0; c < kScreenColumns; ++c) EXPECT_FALSE(s.touched(24, c));
  EXPECT_TRUE(s.cursor_hidden());
  EXPECT_EQ(s.cursor_start(), 6);
  EXPECT_EQ(s.cursor_end(), 7);
}

TEST(ReportScreenTest, SendLabelAndProtocolVariants) {
  struct Case {
    char direction;
    int16_t ymodem, gmodem;
    int label_column;
    const char* label;
    const char* protocol;
    const char* size;
  };
  const Case cases[] = {
      {'s', 0, 0, 11, "Sending file:", "Xmodem", "128 bytes"},
      {'r', 1, 0, 9, "Receiving file:", "Ymodem", "1024 bytes"},
      {'R', 0, 1, 9, "Receiving file:", "Gmodem", "1024 bytes"},
      {'r', 0, 0, 9, "Receiving file:", "Zmodem", "1024 bytes"},
  };
  for (const Case& c : cases) {
    Harness h;
    TransferParameters p;
    p.direction = c.direction;
    h.settings.transfer.direction = settings_from(p, "C").transfer.direction;
    h.settings.transfer.protocol =
        c.protocol[0] == 'Z' ? Protocol::kZmodem : protocol_for(c.ymodem, c.gmodem);
    show_receive_defaults(h.writer, h.settings.transfer, "F");
    const std::string label = c.label;
    EXPECT_EQ(h.screen_text(2, c.label_column, static_cast<int>(label.size())), label);
    EXPECT_EQ(c.label_column + static_cast<int>(label.size()) - 1, 23);
    EXPECT_EQ(h.screen_text(6, 25, 6), c.protocol);
    EXPECT_EQ(h.screen_text(6, 61, static_cast<int>(strlen(c.size))), c.size);
  }
}

TEST(ReportScreenTest, DisabledScreenDrawsNothingButStillAnswers) {
  Harness h;
  h.settings.screen.enabled = false;
  // The answer is 1 whether or not anything was drawn.
  EXPECT_EQ(show_receive_defaults(h.writer, h.settings.transfer, "F"), 1);
  EXPECT_FALSE(h.screen.any_touched());
  EXPECT_FALSE(h.screen.shape_set());
}

}  // namespace
}  // namespace morva
