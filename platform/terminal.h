// The operator's terminal: the keyboard on standard input and the report
// screen on standard output, with a terminal reset that is safe to run from a
// signal handler.
//
// The keyboard is used only when standard input is a terminal; it is put into
// non-canonical, no-echo mode. The screen renderer writes only when standard
// output is a terminal. On every way out (a normal end, SIGTERM, SIGHUP,
// SIGINT) the saved terminal modes are put back and the cursor is shown
// again below the report screen.
#ifndef MORVA_PLATFORM_TERMINAL_H_
#define MORVA_PLATFORM_TERMINAL_H_

#include <cstdint>
#include <string>

#include "platform/keyboard.h"
#include "platform/text_screen.h"

namespace morva {

// Keys from a terminal. A lone ESC is kEscKey; the escape sequences of arrow
// and function keys are read whole and reported as kOtherKey.
class TerminalKeyboard : public Keyboard {
 public:
  // Uses `fd` when it is a terminal; otherwise no key ever waits.
  explicit TerminalKeyboard(int fd);
  ~TerminalKeyboard() override;
  bool key_waiting() override;
  int read_key() override;
  bool active() const { return active_; }

 private:
  int fd_;
  bool active_ = false;
  int pending_ = -1;
};

// Shows a TextScreen on a terminal: each present() writes the cells that
// changed since the last one, code page 437 as UTF-8, PC attributes as ANSI
// colours, and the cursor shape. Writes nothing until the screen has been
// drawn on, so a run with the screen off leaves the terminal untouched.
class TerminalRenderer : public ScreenObserver {
 public:
  // Renders to `fd` when it is a terminal; otherwise does nothing.
  explicit TerminalRenderer(int fd);
  ~TerminalRenderer() override;
  void screen_changed(const TextScreen& screen) override;
  // Resets colours, shows the cursor and moves it below the report.
  void finish();

 private:
  int fd_;
  bool active_ = false;
  bool started_ = false;
  TextScreen::Cells shown_{};
  bool shown_valid_[kScreenRows][kScreenColumns]{};
  std::string out_;
};

// UTF-8 text of the code page 437 glyph of `character`.
const char* cp437_utf8(uint8_t character);

// ANSI SGR parameters ("0;37;44" style, without ESC [ and m) for a PC attribute.
std::string ansi_attribute(uint8_t attribute);

// Installs handlers for SIGTERM, SIGHUP and SIGINT that restore the terminal
// modes saved by TerminalKeyboard and reset the screen, then end the process
// with the signal's default action. Also ignores SIGPIPE.
void install_terminal_restore();
// Restores the terminal now (normal end); safe to call more than once.
void restore_terminal();

}  // namespace morva

#endif  // MORVA_PLATFORM_TERMINAL_H_
