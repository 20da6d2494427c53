#include "control/program.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <optional>

#include "control/options.h"
#include "control/startup.h"
#include "platform/clock.h"
#include "platform/serial_port.h"
#include "platform/terminal.h"
#include "platform/text_screen.h"

namespace morva {

namespace {

// Where the operator's screen and keyboard are. Normally standard input and
// output. When a line is stdio they are the line, so the screen and the
// keyboard go to the controlling terminal instead, unless there is none or
// it is the line itself: then -1, no screen and no keyboard.
struct OperatorTerminal {
  OperatorTerminal() {
    if (!com_line_is_stdio(0) && !com_line_is_stdio(1)) return;
    keyboard_fd = screen_fd = -1;
    if (is_controlling_terminal(STDIN_FILENO) || is_controlling_terminal(STDOUT_FILENO)) return;
    own_fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    keyboard_fd = screen_fd = own_fd;
  }
  ~OperatorTerminal() {
    if (own_fd >= 0) close(own_fd);
  }
  OperatorTerminal(const OperatorTerminal&) = delete;
  OperatorTerminal& operator=(const OperatorTerminal&) = delete;

  int keyboard_fd = STDIN_FILENO;
  int screen_fd = STDOUT_FILENO;
  int own_fd = -1;
};

}  // namespace

int program_main(int argc, char** argv) {
  if (const std::optional<int> answered = answer_options(argc, argv, stdout, stderr)) {
    return *answered;
  }
  install_terminal_restore();
  OperatorTerminal terminal;
  PosixComServices com;
  MonotonicClock clock;
  TerminalKeyboard keyboard(terminal.keyboard_fd);
  TextScreen screen;
  TerminalRenderer renderer(terminal.screen_fd);
  screen.set_observer(&renderer);
  Platform platform{com, keyboard, clock, screen};
  TransferParameters params;
  const int status = run_program(argc, argv, platform, params);
  renderer.finish();
  restore_terminal();
  return status;
}

}  // namespace morva
