// The report screen in a real terminal (tmux): drawn at its rows and
// columns, in the given attribute, ESC ends the transfer, and the terminal
// modes are back as they were once the program has ended.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "testing/harness.h"
#include "testing/process.h"

namespace morva {
namespace {

std::string run(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  pclose(p);
  return out;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The characters of a UTF-8 line, one string per column.
std::vector<std::string> columns_of(const std::string& line) {
  std::vector<std::string> cols;
  for (size_t i = 0; i < line.size();) {
    size_t len = 1;
    const unsigned char c = static_cast<unsigned char>(line[i]);
    if (c >= 0xF0)
      len = 4;
    else if (c >= 0xE0)
      len = 3;
    else if (c >= 0xC0)
      len = 2;
    cols.push_back(line.substr(i, len));
    i += len;
  }
  return cols;
}

std::string at(const std::vector<std::string>& screen, size_t row, size_t column, size_t length) {
  if (row >= screen.size()) return "";
  const std::vector<std::string> cols = columns_of(screen[row]);
  std::string s;
  for (size_t c = column; c < column + length && c < cols.size(); ++c) s += cols[c];
  return s;
}

class TmuxSession {
 public:
  // The server's socket lives in `folder`, which outlives the session.
  explicit TmuxSession(const ScratchDir& folder) : socket_(folder.file("tmux.socket")) {}
  ~TmuxSession() { run(tmux() + " kill-server 2>/dev/null"); }
  std::string tmux() const { return "tmux -S " + quote(socket_) + " -f /dev/null"; }
  bool start(const std::string& shell_command) {
    const std::string cmd = tmux() + " new-session -d -s t -x 80 -y 25 " + quote(shell_command);
    return system(cmd.c_str()) == 0;
  }
  std::string capture(bool escapes) {
    return run(tmux() + " capture-pane -p -N" + (escapes ? " -e" : "") + " -t t");
  }
  void keys(const std::string& keys) { run(tmux() + " send-keys -t t " + keys); }
  static std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
  }

 private:
  std::string socket_;
};

TEST(ScreenInTerminalTest, ReceiveDrawsTheReportAndEscEndsIt) {
  if (system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
  Pty line;  // the caller's end stays silent
  ScratchDir dir;
  const std::string param = dir.file("param.txt");
  const std::string parameter_line = "r " + dir.file("up.bin") + " COM1 2400 none 1 31 0\n";
  write_file(param, parameter_line);
  const std::string before = dir.file("before"), after = dir.file("after"), done = dir.file("done");
  TmuxSession tmux(dir);
  ASSERT_TRUE(tmux.start("stty -a > " + before + "; MORVA_COM1=" + line.slave_path() + " " +
                         MORVA_XFER_PATH + " " + param + " Y; stty -a > " + after + "; touch " +
                         done + "; sleep 60"));
  std::vector<std::string> screen;
  for (int i = 0; i < 100; ++i) {
    screen = lines_of(tmux.capture(false));
    if (at(screen, 19, 23, 20) == "Holding for start...") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(at(screen, 19, 23, 20), "Holding for start...");
  EXPECT_EQ(at(screen, 0, 23, 35), "MORVA FILE TRANSFER PROGRESS REPORT");
  EXPECT_EQ(at(screen, 1, 2, 1), "╔");
  EXPECT_EQ(at(screen, 1, 3, 1), "═");
  EXPECT_EQ(at(screen, 1, 77, 1), "╗");
  EXPECT_EQ(at(screen, 22, 2, 1), "╚");
  EXPECT_EQ(at(screen, 22, 77, 1), "╝");
  EXPECT_EQ(at(screen, 10, 2, 1), "║");
  EXPECT_EQ(at(screen, 4, 2, 1), "╠");
  EXPECT_EQ(at(screen, 4, 77, 1), "╣");
  EXPECT_EQ(at(screen, 2, 9, 15), "Receiving file:");
  EXPECT_EQ(at(screen, 2, 25, dir.file("up.bin").size()), dir.file("up.bin"));
  EXPECT_EQ(at(screen, 6, 6, 18), "Selected protocol:");
  EXPECT_EQ(at(screen, 6, 25, 6), "Ymodem");
  EXPECT_EQ(at(screen, 6, 39, 21), "Protocol packet size:");
  EXPECT_EQ(at(screen, 6, 61, 10), "1024 bytes");
  EXPECT_EQ(at(screen, 8, 61, 7), "Unknown");
  EXPECT_EQ(at(screen, 16, 25, 4), "None");
  EXPECT_EQ(at(screen, 21, 9, 61), "The System Operator can press ESC to abort the file transfer.");
  // Attribute 31: bright white on blue.
  const std::string coloured = tmux.capture(true);
  const size_t title = coloured.find("MORVA FILE TRANSFER");
  ASSERT_NE(title, std::string::npos);
  // The attributes in force at the title: the sequences just before it.
  const size_t line_start = coloured.rfind('\n', title) + 1;
  const std::string before_title = coloured.substr(line_start, title - line_start);
  const size_t last_text = before_title.find_last_not_of("\033[0123456789;m");
  const std::string attributes =
      before_title.substr(last_text == std::string::npos ? 0 : last_text + 1);
  EXPECT_NE(attributes.find("44m"), std::string::npos) << attributes;
  EXPECT_NE(attributes.find("97m"), std::string::npos) << attributes;

  tmux.keys("Escape");
  for (int i = 0; i < 100 && !file_exists(done); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(file_exists(done));
  screen = lines_of(tmux.capture(false));
  EXPECT_EQ(at(screen, 19, 23, 29), "Transfer aborted by Operator.");
  EXPECT_EQ(read_file(before), read_file(after));
  EXPECT_EQ(read_file(param), parameter_line);
}

}  // namespace
}  // namespace morva
