// End-to-end test support: a tmux server of its own with one session of a
// given size, to run the program in a real terminal and read back what it
// shows.
#ifndef MORVA_TESTING_TMUX_SESSION_H_
#define MORVA_TESTING_TMUX_SESSION_H_

#include <functional>
#include <string>
#include <vector>

#include "testing/harness.h"

namespace morva {

class TmuxSession {
 public:
  // The server's socket lives in `folder`, which outlives the session.
  explicit TmuxSession(const ScratchDir& folder);
  ~TmuxSession();
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  static bool installed();
  // Starts the session running `shell_command` in a terminal of `columns` x
  // `rows`, with TERM set to `term`.
  bool start(const std::string& shell_command, int columns = 80, int rows = 25,
             const std::string& term = "screen");
  // The pane's text (with its attribute sequences when `escapes`).
  std::string capture(bool escapes) const;
  // The pane's lines once `found` holds of them, or after five seconds.
  std::vector<std::string> wait_for_screen(
      const std::function<bool(const std::vector<std::string>&)>& found) const;
  void keys(const std::string& keys) const;
  // Gives the window a new size, as a user dragging its corner would.
  void resize(int columns, int rows) const;
  static std::string quote(const std::string& s);

 private:
  std::string tmux() const;
  std::string socket_;
};

// The output of a shell command.
std::string run_command(const std::string& command);
// The lines of `text`.
std::vector<std::string> lines_of(const std::string& text);
// The characters of a UTF-8 line, one string per column.
std::vector<std::string> columns_of(const std::string& line);
// Waits up to `limit_ms` for the file at `path` to appear.
bool wait_for_file(const std::string& path, int limit_ms = 10000);
// True when a line of `screen` holds `text`.
bool screen_holds(const std::vector<std::string>& screen, const std::string& text);
// `length` columns of `row` from `column` on.
std::string screen_at(const std::vector<std::string>& screen, size_t row, size_t column,
                      size_t length);

}  // namespace morva

#endif  // MORVA_TESTING_TMUX_SESSION_H_
