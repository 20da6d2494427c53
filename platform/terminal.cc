#include "platform/terminal.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "platform/clock.h"
#include "platform/line_control.h"

namespace morva {

namespace {

// What the restore needs, in static storage, so that it stays safe to run
// from a signal handler: the keyboard's saved modes and the terminal a
// renderer has written to.
termios g_saved_modes;
volatile sig_atomic_t g_keyboard_fd = -1;  // modes saved for this fd; -1 none
volatile sig_atomic_t g_screen_fd = -1;    // a renderer wrote here; -1 none
// Counted by SIGWINCH: the terminal's size may have changed since a
// watcher saw another count. Only the handler writes it.
volatile sig_atomic_t g_resizes = 0;

void note_resize(int /*signal*/) {
  g_resizes = g_resizes + 1;
}

// Colours off, cursor shown, and placed on row 25, the one row the report
// never writes, so the shell's prompt lands below the report.
constexpr char kScreenReset[] = "\033[0m\033[?25h\033[25;1H";

// Async-signal-safe: only write() and poll().
bool write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n > 0) {
      data += n;
      size -= static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd pfd{fd, POLLOUT, 0};
      const int ready = poll(&pfd, 1, 100);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return false;
    } else {
      return false;
    }
  }
  return true;
}

// Async-signal-safe: puts the keyboard modes back and resets the screen.
void restore_keyboard() {
  const int fd = g_keyboard_fd;
  if (fd < 0) return;
  g_keyboard_fd = -1;
  tcsetattr(fd, TCSANOW, &g_saved_modes);
}

void reset_screen() {
  const int fd = g_screen_fd;
  if (fd < 0) return;
  g_screen_fd = -1;
  write_all(fd, kScreenReset, sizeof kScreenReset - 1);
}

// PC colour order (black, blue, green, cyan, red, magenta, brown, grey) to
// the ANSI order (black, red, green, yellow, blue, magenta, cyan, white).
constexpr int kAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

}  // namespace

bool is_terminal(int fd) {
  return isatty(fd) == 1;
}

OperatorTerminal::OperatorTerminal(bool line_is_stdio) {
  if (!line_is_stdio) return;
  keyboard_fd_ = screen_fd_ = -1;
  if (is_controlling_terminal(STDIN_FILENO) || is_controlling_terminal(STDOUT_FILENO)) return;
  own_fd_ = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  keyboard_fd_ = screen_fd_ = own_fd_;
}

OperatorTerminal::~OperatorTerminal() {
  if (own_fd_ >= 0) close(own_fd_);
}

TerminalKeyboard::TerminalKeyboard(int fd) : fd_(fd) {
  termios modes{};
  if (!isatty(fd) || tcgetattr(fd, &modes) != 0) return;
  if (g_keyboard_fd < 0) {
    g_saved_modes = modes;
    g_keyboard_fd = fd;
  }
  // No line editing, no echo, and no signal keys: while a transfer runs,
  // Ctrl-C is a key like any other and only ESC ends the transfer (through
  // its cancel sequence, so the caller is told). No output flow control
  // either: a Ctrl-S would stop the report screen's output, and the write
  // waiting on it would stall the transfer.
  modes.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | ISIG);
  modes.c_iflag &= ~static_cast<tcflag_t>(IXON);
  modes.c_cc[VMIN] = 0;
  modes.c_cc[VTIME] = 0;
  if (tcsetattr(fd, TCSANOW, &modes) != 0) return;
  active_ = true;
}

TerminalKeyboard::~TerminalKeyboard() {
  if (g_keyboard_fd == fd_) restore_keyboard();
}

int TerminalKeyboard::next_byte(int wait_ms) {
  if (following_ >= 0) {
    const int byte = following_;
    following_ = -1;
    return byte;
  }
  for (;;) {
    unsigned char byte = 0;
    const ssize_t n = read(fd_, &byte, 1);
    if (n == 1) return byte;
    if (n < 0 && errno == EINTR) continue;
    if (wait_ms <= 0) return -1;
    pollfd pfd{fd_, POLLIN, 0};
    // A resize of the terminal must not cut the wait for the rest of an
    // escape sequence short: a lone ESC would cancel the transfer.
    const int64_t until = monotonic_ms() + wait_ms;
    int ready = 0;
    for (;;) {
      ready = poll(&pfd, 1, wait_ms);
      if (ready >= 0 || errno != EINTR) break;
      wait_ms = static_cast<int>(until - monotonic_ms());
      if (wait_ms <= 0) break;
    }
    if (ready <= 0) return -1;
    wait_ms = 0;  // one more read of what arrived
  }
}

void TerminalKeyboard::skip_sequence() {
  // Parameters and intermediates (20h-3Fh) run up to the final byte; a
  // sequence cut short ends where the bytes stop.
  for (int i = 0; i < 32; ++i) {
    const int byte = next_byte(kEscapeWaitMs);
    if (byte < 0 || (byte >= 0x40 && byte <= 0x7E)) return;
  }
}

bool TerminalKeyboard::key_waiting() {
  if (!active_) return false;
  if (pending_ >= 0) return true;
  const int byte = next_byte(0);
  if (byte < 0) return false;
  if (byte != kEscKey) {
    pending_ = byte;
    return true;
  }
  const int next = next_byte(kEscapeWaitMs);
  if (next == '[' || next == 'O') {
    skip_sequence();
    pending_ = kOtherKey;
  } else {
    pending_ = kEscKey;
    following_ = next;
  }
  return true;
}

int TerminalKeyboard::read_key() {
  if (!key_waiting()) return -1;
  const int key = pending_;
  pending_ = -1;
  return key;
}

std::string ansi_attribute(uint8_t attribute) {
  const int foreground = attribute & 0x0F;
  const int background = (attribute >> 4) & 0x07;
  std::string text = "0;";
  text += std::to_string((foreground < 8 ? 30 : 90) + kAnsiColour[foreground & 7]);
  text += ';';
  text += std::to_string(40 + kAnsiColour[background]);
  if ((attribute & 0x80) != 0) text += ";5";
  return text;
}

TerminalRenderer::TerminalRenderer(int fd, bool colour)
    : fd_(fd), active_(isatty(fd) == 1), colour_(colour) {
  out_.reserve(4096);
  if (!active_) return;
  watch_resizes();
  read_size();
}

void TerminalRenderer::read_size() {
  seen_resizes_ = g_resizes;
  int rows = 0, columns = 0;
  if (terminal_size(fd_, &rows, &columns)) {
    rows_ = rows;
    columns_ = columns;
  }
}

void TerminalRenderer::start_over() {
  read_size();
  // The terminal may have cut, moved or reflowed what was shown: clear it
  // and draw every cell again.
  out_ += "\033[0m\033[H\033[2J";
  for (auto& row : shown_valid_) {
    for (bool& valid : row) valid = false;
  }
  cursor_row_ = cursor_column_ = -1;
  cursor_hidden_ = false;
}

void TerminalRenderer::catch_up() {
  if (g_resizes != seen_resizes_ && started_ && last_screen_ != nullptr) {
    screen_changed(*last_screen_);
  }
}

TerminalRenderer::~TerminalRenderer() {
  finish();
}

void TerminalRenderer::move_to(int row, int column) {
  if (row == at_row_ && column == at_column_) return;
  out_ += "\033[";
  out_ += std::to_string(row + 1);
  out_ += ';';
  out_ += std::to_string(column + 1);
  out_ += 'H';
  at_row_ = row;
  at_column_ = column;
}

void TerminalRenderer::add_cells(const TextScreen& screen) {
  // What does not fit a smaller terminal waits until it is larger again.
  const int rows = visible_rows();
  const int columns = visible_columns();
  for (int row = 0; row < rows; ++row) {
    for (int column = 0; column < columns; ++column) {
      if (!screen.touched(row, column)) continue;
      const Cell& cell = screen.cell(row, column);
      if (shown_valid_[row][column] && shown_[row][column] == cell) continue;
      move_to(row, column);
      if (colour_ && cell.attribute != attribute_) {
        out_ += "\033[";
        out_ += ansi_attribute(cell.attribute);
        out_ += 'm';
        attribute_ = cell.attribute;
      }
      out_ += cp437_utf8(cell.character);
      shown_[row][column] = cell;
      shown_valid_[row][column] = true;
      // After the last column the terminal's cursor waits to wrap.
      at_column_ = column + 1 < columns_ ? column + 1 : -1;
    }
  }
}

void TerminalRenderer::add_cursor(const TextScreen& screen) {
  if (screen.cursor_hidden()) {
    if (!cursor_hidden_) out_ += "\033[?25l";
    cursor_hidden_ = true;
    return;
  }
  const int row = screen.cursor_row();
  const int column = screen.cursor_column();
  const bool moved = row != cursor_row_ || column != cursor_column_;
  if ((moved || !out_.empty()) && row < visible_rows() && column < visible_columns()) {
    at_row_ = at_column_ = -1;  // always place it: cells may have moved it
    move_to(row, column);
    cursor_row_ = row;
    cursor_column_ = column;
  }
  if (cursor_hidden_) out_ += "\033[?25h";
  cursor_hidden_ = false;
}

void TerminalRenderer::screen_changed(const TextScreen& screen) {
  if (!active_ || !screen.any_touched()) return;
  out_.clear();
  last_screen_ = &screen;
  if (g_resizes != seen_resizes_) {
    if (started_) {
      start_over();
    } else {
      read_size();
    }
  }
  // Nothing is assumed about the terminal between two presents.
  at_row_ = at_column_ = -1;
  attribute_ = -1;
  add_cells(screen);
  add_cursor(screen);
  if (out_.empty()) return;
  started_ = true;
  g_screen_fd = fd_;
  write_all(fd_, out_.data(), out_.size());
}

void TerminalRenderer::finish() {
  if (!started_) return;
  started_ = false;
  if (g_screen_fd == fd_) reset_screen();
}

void watch_resizes() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  struct sigaction action {};
  action.sa_handler = note_resize;
  sigemptyset(&action.sa_mask);
  // A read or write the signal comes into goes on; a wait it cuts short
  // is one that ends early, which every wait of the program allows for.
  action.sa_flags = SA_RESTART;
  sigaction(SIGWINCH, &action, nullptr);
}

int resize_count() {
  return g_resizes;
}

bool terminal_size(int fd, int* rows, int* columns) {
  winsize size{};
  if (ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_row == 0 || size.ws_col == 0) return false;
  *rows = size.ws_row;
  *columns = size.ws_col;
  return true;
}

bool write_text(int fd, const std::string& text) {
  return write_all(fd, text.data(), text.size());
}

void restore_terminal() {
  restore_keyboard();
  reset_screen();
}

}  // namespace morva
