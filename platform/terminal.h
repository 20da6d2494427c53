// The operator's terminal: the keyboard on standard input and the report
// screen on standard output, with a terminal reset that is safe to run from a
// signal handler.
//
// The keyboard is used only when standard input is a terminal; it is put into
// non-canonical, no-echo mode without signal keys (Ctrl-C is a plain key).
// The screen renderer writes only when standard output is a terminal. At the
// end of the run (SIGTERM, SIGHUP and SIGINT end it the same way, see
// stop_signals.h) the saved terminal modes are put back and the cursor is
// shown again on row 25, the one row the report never writes.
#ifndef MORVA_PLATFORM_TERMINAL_H_
#define MORVA_PLATFORM_TERMINAL_H_

#include <cstdint>
#include <string>

#include "platform/keyboard.h"
#include "platform/text_screen.h"

namespace morva {

// The standard descriptors.
constexpr int kStandardInput = 0;
constexpr int kStandardOutput = 1;
constexpr int kStandardError = 2;

// True when `fd` is open on a terminal.
bool is_terminal(int fd);

// Where the operator's screen and keyboard are. Normally standard input and
// output. When a line uses standard input or output (`line_is_stdio`) they
// are the line, so the screen and the keyboard go to the controlling
// terminal instead, opened here and closed on destruction, unless there is
// none or it is the line itself: then -1, no screen and no keyboard.
class OperatorTerminal {
 public:
  explicit OperatorTerminal(bool line_is_stdio);
  ~OperatorTerminal();
  OperatorTerminal(const OperatorTerminal&) = delete;
  OperatorTerminal& operator=(const OperatorTerminal&) = delete;

  int keyboard_fd() const { return keyboard_fd_; }
  int screen_fd() const { return screen_fd_; }

 private:
  int keyboard_fd_ = kStandardInput;
  int screen_fd_ = kStandardOutput;
  int own_fd_ = -1;
};

// Keys from a terminal. A lone ESC is kEscKey; the escape sequences of arrow
// and function keys are read whole and reported as kOtherKey.
//
// The terminal is put into non-canonical, no-echo mode without signal keys,
// with reads that never wait; its modes are saved where restore_terminal()
// finds them, and put back on destruction. An ESC
// starts a sequence when '[' or 'O' follows within kEscapeWaitMs; the
// sequence is read up to its final byte (40h-7Eh).
class TerminalKeyboard : public Keyboard {
 public:
  static constexpr int kEscapeWaitMs = 30;

  // Uses `fd` when it is a terminal; otherwise no key ever waits.
  explicit TerminalKeyboard(int fd);
  ~TerminalKeyboard() override;
  TerminalKeyboard(const TerminalKeyboard&) = delete;
  TerminalKeyboard& operator=(const TerminalKeyboard&) = delete;
  // Waits up to kEscapeWaitMs after an ESC (a few more inside a sequence).
  bool key_waiting() override;
  int read_key() override;
  bool active() const { return active_; }

 private:
  // The next byte from the terminal, waiting up to `wait_ms`; -1 when none.
  int next_byte(int wait_ms);
  void skip_sequence();

  int fd_;
  bool active_ = false;
  int pending_ = -1;    // the key key_waiting() found
  int following_ = -1;  // a byte read after a lone ESC, the next key's
};

// Shows a TextScreen on a terminal: each present() writes the cells that
// changed since the last one, code page 437 as UTF-8, PC attributes as ANSI
// colours (or, without colour, no attribute at all: the same cells in the
// terminal's own colours), and the cursor shape. Writes nothing until the screen has been
// drawn on, so a run with the screen off leaves the terminal untouched; a
// cell never drawn on is never written. Each present is one write().
//
// The terminal may be resized while the report is shown (an active renderer
// calls watch_resizes()). The next present, or the next
// catch_up(), clears the terminal and draws every cell again; cells outside
// a terminal smaller than the screen are left out until it grows.
class TerminalRenderer : public ScreenObserver {
 public:
  // Renders to `fd` when it is a terminal; otherwise does nothing.
  // `colour` false writes no colour attributes.
  explicit TerminalRenderer(int fd, bool colour = true);
  // Calls finish().
  ~TerminalRenderer() override;
  TerminalRenderer(const TerminalRenderer&) = delete;
  TerminalRenderer& operator=(const TerminalRenderer&) = delete;
  void screen_changed(const TextScreen& screen) override;
  // After a resize, draws the screen last presented again at once; does
  // nothing otherwise. Cheap enough to call on every look at the keyboard.
  void catch_up();
  // When anything was written: resets colours, shows the cursor and moves it
  // to row 25, which the report never writes, so that the shell's prompt
  // comes below the report. Does nothing the second time.
  void finish();

 private:
  void add_cells(const TextScreen& screen);
  void add_cursor(const TextScreen& screen);
  void move_to(int row, int column);
  void read_size();
  void start_over();
  // The part of the screen that the terminal shows.
  int visible_rows() const { return rows_ < kScreenRows ? rows_ : kScreenRows; }
  int visible_columns() const { return columns_ < kScreenColumns ? columns_ : kScreenColumns; }

  int fd_;
  bool active_ = false;
  bool colour_ = true;
  bool started_ = false;
  TextScreen::Cells shown_{};
  bool shown_valid_[kScreenRows][kScreenColumns]{};
  std::string out_;
  // Where the terminal's cursor stands after what out_ holds (-1: unknown).
  int at_row_ = -1, at_column_ = -1;
  int attribute_ = -1;  // the attribute last set in out_, -1 none
  bool cursor_hidden_ = false;
  int cursor_row_ = -1, cursor_column_ = -1;
  int rows_ = kScreenRows, columns_ = kScreenColumns;  // the terminal's size
  int seen_resizes_ = 0;                               // resize_count() when the size was read
  const TextScreen* last_screen_ = nullptr;
};

// The keys of `keys`; each look at them first lets `renderer` catch up with
// a resized terminal, so that a report that stands still is drawn again too.
class RepaintingKeyboard : public Keyboard {
 public:
  RepaintingKeyboard(Keyboard& keys, TerminalRenderer& renderer)
      : keys_(keys), renderer_(renderer) {}
  bool key_waiting() override {
    renderer_.catch_up();
    return keys_.key_waiting();
  }
  int read_key() override { return keys_.read_key(); }

 private:
  Keyboard& keys_;
  TerminalRenderer& renderer_;
};

// Has SIGWINCH counted from now on (with SA_RESTART); the first call
// installs the handler, later ones do nothing.
void watch_resizes();
// How many SIGWINCH came since watch_resizes(): when it changed, the
// terminal's size may have changed and is worth reading again.
int resize_count();

// The rows and columns of the terminal on `fd`. False when `fd` is no
// terminal or its size is not known (0 rows or columns).
bool terminal_size(int fd, int* rows, int* columns);

// Writes all of `text` to `fd`, going on after short writes, waiting a
// little for a terminal that takes no more. False when it could not.
bool write_text(int fd, const std::string& text);

// UTF-8 text of the code page 437 glyph of `character`.
const char* cp437_utf8(uint8_t character);

// ANSI SGR parameters ("0;37;44" style, without ESC [ and m) for a PC attribute.
std::string ansi_attribute(uint8_t attribute);

// Puts back the terminal modes saved by TerminalKeyboard and, when a renderer
// has written, resets the screen (colours, cursor shown, cursor on row 25).
// Safe to call more than once, and async-signal-safe: it uses only
// tcsetattr(), write() and poll().
void restore_terminal();

}  // namespace morva

#endif  // MORVA_PLATFORM_TERMINAL_H_
