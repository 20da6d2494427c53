/*
 * Runs a private tmux server through shell commands and cuts what its pane shows into lines and
 * columns. The calls of a TmuxSession share one socket path, and start() has to come first,
 * because it creates the session named t that the others address. wait_for_screen() ties the parts
 * together: it captures, splits into lines and asks the caller's test until that passes.
 */
#include "testing/tmux_session.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace morva {

std::string run_command(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  // A pipe that cannot be opened gives the same empty string as a command that prints nothing; the
  // exit status is not reported either.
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
  // With <=, text that ends in a newline gives a last empty line, and empty text gives one empty
  // line.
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

std::vector<std::string> columns_of(const std::string& line) {
  std::vector<std::string> cols;
  for (size_t i = 0; i < line.size();) {
    size_t len = 1;
    const auto c = static_cast<unsigned char>(line[i]);
    // The first byte tells the length of the character: 0xC3 starts two bytes, 0xE2 three. Each
    // character counts as one column, however wide it is drawn.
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

bool screen_holds(const std::vector<std::string>& screen, const std::string& text) {
  for (const std::string& line : screen) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

std::string screen_at(const std::vector<std::string>& screen, size_t row, size_t column,
                      size_t length) {
  if (row >= screen.size()) return "";
  const std::vector<std::string> cols = columns_of(screen[row]);
  std::string s;
  for (size_t c = column; c < column + length && c < cols.size(); ++c) s += cols[c];
  return s;
}

bool wait_for_file(const std::string& path, int limit_ms) {
  // The limit is counted in steps of 50 ms, so 10000 gives 200 sleeps and less than 50 gives none.
  // The check after the loop catches a file that appeared during the last sleep.
  for (int i = 0; i < limit_ms / 50 && !file_exists(path); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return file_exists(path);
}

TmuxSession::TmuxSession(const ScratchDir& folder) : socket_(folder.file("tmux.socket")) {}

TmuxSession::~TmuxSession() {
  run_command(tmux() + " kill-server 2>/dev/null");
}

bool TmuxSession::installed() {
  return system("command -v tmux >/dev/null 2>&1") == 0;
}

std::string TmuxSession::tmux() const {
  // The empty configuration keeps the user's own tmux settings out of the tests.
  return "tmux -S " + quote(socket_) + " -f /dev/null";
}

bool TmuxSession::start(const std::string& shell_command, int columns, int rows,
                        const std::string& term) {
  // The command is quoted as a whole for the shell that system() runs, so its variables and quotes
  // are left for the shell inside the pane.
  const std::string cmd = tmux() + " new-session -d -s t -x " + std::to_string(columns) + " -y " +
                          std::to_string(rows) + " " +
                          quote("export TERM=" + quote(term) + "; " + shell_command);
  return system(cmd.c_str()) == 0;
}

std::string TmuxSession::capture(bool escapes) const {
  // -N keeps the spaces at the ends of lines.
  return run_command(tmux() + " capture-pane -p -N" + (escapes ? " -e" : "") + " -t t");
}

std::vector<std::string> TmuxSession::wait_for_screen(
    const std::function<bool(const std::vector<std::string>&)>& found) const {
  std::vector<std::string> screen;
  // The last screen is returned even if the test never passed, so the caller has to check it
  // again.
  for (int i = 0; i < 100; ++i) {
    screen = lines_of(capture(false));
    if (found(screen)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return screen;
}

void TmuxSession::keys(const std::string& keys) const {
  // The keys go unquoted, so one string can name several, such as Down Enter; literal text with
  // spaces or shell characters needs quote() first.
  run_command(tmux() + " send-keys -t t " + keys);
}

void TmuxSession::resize(int columns, int rows) const {
  run_command(tmux() + " resize-window -t t -x " + std::to_string(columns) + " -y " +
              std::to_string(rows));
}

std::string TmuxSession::quote(const std::string& s) {
  std::string q = "'";
  // A single quote closes the string, adds an escaped quote and opens it again.
  for (const char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

}  // namespace morva
