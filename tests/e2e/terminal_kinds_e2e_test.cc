// The operator's terminal of every kind, in tmux: without colours (NO_COLOR)
// the report keeps its layout; a terminal smaller than 80x25, or a dumb one,
// gets one status line instead of the report screen.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "testing/harness.h"
#include "testing/process.h"
#include "testing/tmux_session.h"

namespace morva {
namespace {

// Waits up to five seconds for `found` to hold of the pane's text.
template <typename Found>
std::vector<std::string> wait_for_screen(const TmuxSession& tmux, Found found) {
  std::vector<std::string> screen;
  for (int i = 0; i < 100; ++i) {
    screen = lines_of(tmux.capture(false));
    if (found(screen)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return screen;
}

bool wait_for_file(const std::string& path) {
  for (int i = 0; i < 200 && !file_exists(path); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return file_exists(path);
}

TEST(NoColourTest, TheReportKeepsItsLayoutWithoutColourAttributes) {
  if (!TmuxSession::installed()) GTEST_SKIP() << "tmux is not installed";
  Pty line;  // the caller's end stays silent
  ScratchDir dir;
  const std::string param = dir.file("param.txt");
  write_file(param, "r " + dir.file("up.bin") + " COM1 2400 none 1 31 0\n");
  const std::string done = dir.file("done");
  TmuxSession tmux(dir);
  ASSERT_TRUE(tmux.start("NO_COLOR=1 MORVA_COM1=" + line.slave_path() + " " + MORVA_XFER_PATH +
                         " " + param + " Y; touch " + done + "; sleep 60"));
  std::vector<std::string> screen = wait_for_screen(tmux, [](const std::vector<std::string>& s) {
    return screen_at(s, 19, 23, 20) == "Holding for start...";
  });
  ASSERT_EQ(screen_at(screen, 19, 23, 20), "Holding for start...");
  EXPECT_EQ(screen_at(screen, 0, 23, 35), "MORVA FILE TRANSFER PROGRESS REPORT");
  EXPECT_EQ(screen_at(screen, 1, 2, 1), "╔");
  EXPECT_EQ(screen_at(screen, 22, 77, 1), "╝");
  EXPECT_EQ(screen_at(screen, 6, 25, 6), "Ymodem");
  EXPECT_EQ(screen_at(screen, 21, 9, 61),
            "The System Operator can press ESC to abort the file transfer.");
  // No attribute at all: the pane holds no colour sequence.
  const std::string coloured = tmux.capture(true);
  ASSERT_NE(coloured.find("MORVA FILE TRANSFER"), std::string::npos);
  EXPECT_EQ(coloured.find("\033["), std::string::npos) << coloured;
  tmux.keys("Escape");
  ASSERT_TRUE(wait_for_file(done));
  screen = lines_of(tmux.capture(false));
  EXPECT_EQ(screen_at(screen, 19, 23, 29), "Transfer aborted by Operator.");
}

TEST(NoColourTest, AnEmptyNoColourKeepsTheColours) {
  if (!TmuxSession::installed()) GTEST_SKIP() << "tmux is not installed";
  Pty line;
  ScratchDir dir;
  const std::string param = dir.file("param.txt");
  write_file(param, "r " + dir.file("up.bin") + " COM1 2400 none 1 31 0\n");
  const std::string done = dir.file("done");
  TmuxSession tmux(dir);
  ASSERT_TRUE(tmux.start("NO_COLOR= MORVA_COM1=" + line.slave_path() + " " + MORVA_XFER_PATH + " " +
                         param + " Y; touch " + done + "; sleep 60"));
  const std::vector<std::string> screen =
      wait_for_screen(tmux, [](const std::vector<std::string>& s) {
        return screen_at(s, 19, 23, 20) == "Holding for start...";
      });
  ASSERT_EQ(screen_at(screen, 19, 23, 20), "Holding for start...");
  EXPECT_NE(tmux.capture(true).find("44m"), std::string::npos);
  tmux.keys("Escape");
  ASSERT_TRUE(wait_for_file(done));
}

}  // namespace
}  // namespace morva
