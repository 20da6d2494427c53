// The report screen in a real terminal (tmux): drawn at its rows and
// columns, in the given attribute, ESC ends the transfer, and the terminal
// modes are back as they were once the program has ended.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/harness.h"
#include "testing/process.h"
#include "testing/tmux_session.h"

namespace morva {
namespace {

// Runs one receive inside a tmux session and checks what a person at that terminal would see. The
// caller's end of the line says nothing, so the program stays in its start wait while the text and
// frame are compared cell by cell. Then the colours are read from a capture that keeps its escape
// sequences. ESC is pressed last, and the closing message, terminal modes and parameter file are
// checked after the shell reports the end.
TEST(ScreenInTerminalTest, ReceiveDrawsTheReportAndEscEndsIt) {
  if (!TmuxSession::installed()) GTEST_SKIP() << "tmux is not installed";
  Pty line;  // the caller's end stays silent
  ScratchDir dir;
  const std::string param = dir.file("param.txt");
  const std::string parameter_line = "r " + dir.file("up.bin") + " COM1 2400 none 1 31 0\n";
  write_file(param, parameter_line);
  const std::string before = dir.file("before"), after = dir.file("after"), done = dir.file("done");
  TmuxSession tmux(dir);
  // The semicolons run every step whatever the program's exit status. The done file comes after
  // the second stty, so once it exists the modes are fully written, and the sleep keeps the
  // session open for the last capture.
  ASSERT_TRUE(tmux.start("stty -a > " + before + "; MORVA_COM1=" + line.slave_path() + " " +
                         MORVA_XFER_PATH + " " + param + " Y; stty -a > " + after + "; touch " +
                         done + "; sleep 60"));
  std::vector<std::string> screen = tmux.wait_for_screen([](const std::vector<std::string>& s) {
    return screen_at(s, 19, 23, 20) == "Holding for start...";
  });
  ASSERT_EQ(screen_at(screen, 19, 23, 20), "Holding for start...");
  EXPECT_EQ(screen_at(screen, 0, 23, 35), "MORVA FILE TRANSFER PROGRESS REPORT");
  // Rows and columns count from 0: the frame spans rows 1 to 22 and columns 2 to 77.
  EXPECT_EQ(screen_at(screen, 1, 2, 1), "╔");
  EXPECT_EQ(screen_at(screen, 1, 3, 1), "═");
  EXPECT_EQ(screen_at(screen, 1, 77, 1), "╗");
  EXPECT_EQ(screen_at(screen, 22, 2, 1), "╚");
  EXPECT_EQ(screen_at(screen, 22, 77, 1), "╝");
  EXPECT_EQ(screen_at(screen, 10, 2, 1), "║");
  EXPECT_EQ(screen_at(screen, 4, 2, 1), "╠");
  EXPECT_EQ(screen_at(screen, 4, 77, 1), "╣");
  EXPECT_EQ(screen_at(screen, 2, 9, 15), "Receiving file:");
  EXPECT_EQ(screen_at(screen, 2, 25, dir.file("up.bin").size()), dir.file("up.bin"));
  EXPECT_EQ(screen_at(screen, 6, 6, 18), "Selected protocol:");
  EXPECT_EQ(screen_at(screen, 6, 25, 6), "Ymodem");
  EXPECT_EQ(screen_at(screen, 6, 39, 21), "Protocol packet size:");
  EXPECT_EQ(screen_at(screen, 6, 61, 10), "1024 bytes");
  EXPECT_EQ(screen_at(screen, 8, 61, 7), "Unknown");
  EXPECT_EQ(screen_at(screen, 16, 25, 4), "None");
  EXPECT_EQ(screen_at(screen, 21, 9, 61),
            "The System Operator can press ESC to abort the file transfer.");
  // Attribute 31: bright white on blue.
  const std::string coloured = tmux.capture(true);
  const size_t title = coloured.find("MORVA FILE TRANSFER");
  ASSERT_NE(title, std::string::npos);
  // The attributes in force at the title: the sequences just before it.
  const size_t line_start = coloured.rfind('\n', title) + 1;
  // The title is on the top row, so rfind finds no newline and npos + 1 wraps to 0.
  const std::string before_title = coloured.substr(line_start, title - line_start);
  const size_t last_text = before_title.find_last_not_of("\033[0123456789;m");
  const std::string attributes =
      before_title.substr(last_text == std::string::npos ? 0 : last_text + 1);
  // 31 is 1 * 16 + 15, background 1 and foreground 15, which are 44 and 97 as terminal codes. With
  // the m included, each code must close its sequence to match.
  EXPECT_NE(attributes.find("44m"), std::string::npos) << attributes;
  EXPECT_NE(attributes.find("97m"), std::string::npos) << attributes;

  tmux.keys("Escape");
  ASSERT_TRUE(wait_for_file(done, 5000));
  screen = lines_of(tmux.capture(false));
  EXPECT_EQ(screen_at(screen, 19, 23, 29), "Transfer aborted by Operator.");
  EXPECT_EQ(read_file(before), read_file(after));
  // An aborted receive writes no result line.
  EXPECT_EQ(read_file(param), parameter_line);
}

}  // namespace
}  // namespace morva
