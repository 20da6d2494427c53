/*
 * Runs the keyboard and screen code on a pseudo-terminal: keys written to the master are read
 * through TerminalKeyboard, and what TerminalRenderer writes to the slave is read from the master
 * and compared byte for byte. The fixture leaves echo, line input and signal keys on, so tests can
 * see them switched off and put back. The character and colour tables are checked on their own,
 * and pipes serve as descriptors that are no terminal. Stop signals are tried in forked children,
 * because handlers belong to the whole process; the child reports through its exit status.
 */
#include "platform/terminal.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <iconv.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/stop_signals.h"
#include "tests/unit/platform_pty.h"

namespace morva {
namespace {

// The code point of a UTF-8 text of one character; -1 when it is not one.
long single_code_point(const std::string& text) {
  // Read as unsigned bytes: with a signed char, 0xE2 would be negative and pass the test for
  // one-byte characters.
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  if (text.size() == 1 && s[0] < 0x80) return s[0];
  if (text.size() == 2 && (s[0] & 0xE0) == 0xC0 && (s[1] & 0xC0) == 0x80) {
    const long code = ((s[0] & 0x1F) << 6) | (s[1] & 0x3F);
    // Refuses a character written longer than needed: C1 81 would give 0x41, which belongs in one
    // byte.
    return code >= 0x80 ? code : -1;
  }
  if (text.size() == 3 && (s[0] & 0xF0) == 0xE0 && (s[1] & 0xC0) == 0x80 && (s[2] & 0xC0) == 0x80) {
    // E2 95 94 gives 0x2000, 0x540 and 0x14, together 0x2554.
    const long code = ((s[0] & 0x0F) << 12) | ((s[1] & 0x3F) << 6) | (s[2] & 0x3F);
    return code >= 0x800 ? code : -1;
  }
  return -1;
}

TEST(Cp437Test, KnownGlyphs) {
  const struct {
    uint8_t character;
    const char* utf8;
  } cases[] = {
      {0x00, " "},      {0x01, "\u263A"}, {0x02, "\u263B"}, {0x03, "\u2665"}, {0x0D, "\u266A"},
      {0x1B, "\u2190"}, {'A', "A"},       {0x7F, "\u2302"}, {0x80, "\u00C7"}, {0xB0, "\u2591"},
      {0xC9, "\u2554"}, {0xCD, "\u2550"}, {0xE1, "\u00DF"}, {0xFE, "\u25A0"}, {0xFF, "\u00A0"},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(cp437_utf8(c.character), c.utf8) << "character " << int{c.character};
  }
}

TEST(Cp437Test, EveryCharacterIsOneDistinctGlyph) {
  std::set<long> seen;
  // Starts at 1 because character 0 is shown as a space, the same glyph as 0x20, and would fail
  // the test for distinct glyphs.
  for (int character = 1; character < 256; ++character) {
    const long code = single_code_point(cp437_utf8(static_cast<uint8_t>(character)));
    ASSERT_NE(code, -1) << "character " << character;
    // 0x7F is left out of the ASCII range since it has a glyph of its own, U+2302.
    if (character >= 0x20 && character < 0x7F) {
      EXPECT_EQ(code, character);
    }
    EXPECT_TRUE(seen.insert(code).second) << "character " << character;
  }
}

TEST(Cp437Test, UpperHalfAgreesWithTheSystemConverter) {
  iconv_t converter = iconv_open("UTF-8", "IBM437");
  if (converter == reinterpret_cast<iconv_t>(-1)) GTEST_SKIP() << "no IBM437 converter";
  // Only the upper half can be compared: below 0x20 a converter gives control codes where
  // cp437_utf8() gives glyphs.
  for (int character = 0x80; character < 0x100; ++character) {
    char in[1] = {static_cast<char>(character)};
    char out[8] = {};
    char* in_p = in;
    char* out_p = out;
    // One byte of `out` is held back, so the converted text always ends in a NUL for the string
    // comparison.
    size_t in_left = 1, out_left = sizeof out - 1;
    ASSERT_NE(iconv(converter, &in_p, &in_left, &out_p, &out_left), static_cast<size_t>(-1));
    EXPECT_STREQ(cp437_utf8(static_cast<uint8_t>(character)), out) << "character " << character;
  }
  iconv_close(converter);
}

// The low four bits are the foreground, the next three the background, and the top bit adds ";5"
// for blinking. The PC and SGR number red and blue the other way round: 0x4E has background 4,
// red, sent as 41, and foreground 14, bright yellow, sent as 93.
TEST(AnsiAttributeTest, PcColoursToSgr) {
  const struct {
    uint8_t attribute;
    const char* sgr;
  } cases[] = {
      {0x07, "0;37;40"},   {0x17, "0;37;44"},   {0x1F, "0;97;44"}, {0x4E, "0;93;41"},
      {0x03, "0;36;40"},   {0x06, "0;33;40"},   {0x70, "0;30;47"}, {0x25, "0;35;42"},
      {0x8C, "0;91;40;5"}, {0xF8, "0;90;47;5"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ansi_attribute(c.attribute), c.sgr) << "attribute " << int{c.attribute};
  }
}

class TerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty_.ok());
    ASSERT_GE(pty_.slave(), 0);
    // The bytes on the master are then exactly what was written.
    termios modes{};
    ASSERT_EQ(tcgetattr(pty_.slave(), &modes), 0);
    cooked_ = modes;
    // Switches off output processing, which would otherwise change line ends on their way to the
    // master. It also clears the flags set in the next lines, so it has to come first.
    cfmakeraw(&modes);
    modes.c_lflag |= ICANON | ECHO | ISIG;  // as a user's terminal has them
    modes.c_iflag |= IXON;
    ASSERT_EQ(tcsetattr(pty_.slave(), TCSANOW, &modes), 0);
  }

  tcflag_t slave_lflag() {
    termios modes{};
    EXPECT_EQ(tcgetattr(pty_.slave(), &modes), 0);
    return modes.c_lflag;
  }
  tcflag_t slave_iflag() {
    termios modes{};
    EXPECT_EQ(tcgetattr(pty_.slave(), &modes), 0);
    return modes.c_iflag;
  }

  PtyPair pty_;
  termios cooked_{};
};

using KeyboardTest = TerminalTest;

// The keys that come out of `keyboard` within `ms` milliseconds.
std::vector<int> keys_within(TerminalKeyboard& keyboard, int ms) {
  std::vector<int> keys;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < deadline) {
    if (keyboard.key_waiting()) {
      keys.push_back(keyboard.read_key());
    } else {
      usleep(1000);
    }
  }
  return keys;
}

TEST_F(KeyboardTest, EscapeSequencesAreOneKeyAndALoneEscIsEsc) {
  const struct {
    const char* typed;
    std::vector<int> keys;
  } cases[] = {
      {"\033", {kEscKey}},
      {"x", {'x'}},
      {"\033[A", {kOtherKey}},
      {"\033OP", {kOtherKey}},
      {"\033[15~", {kOtherKey}},
      {"\033[1;5C", {kOtherKey}},
      {"\033x", {kEscKey, 'x'}},
      {"a\033[Bb\r", {'a', kOtherKey, 'b', '\r'}},
      {"\x03", {3}},  // Ctrl-C is a plain key
  };
  // One keyboard serves all cases, so a byte left over from one case would spoil the next.
  TerminalKeyboard keyboard(pty_.slave());
  ASSERT_TRUE(keyboard.active());
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.typed)));
    ASSERT_TRUE(pty_.write_master(c.typed));
    // A lone ESC has to come out within these 80 ms too, so the keyboard's wait for the rest of a
    // sequence must be shorter.
    EXPECT_EQ(keys_within(keyboard, 80), c.keys);
    EXPECT_EQ(keyboard.read_key(), -1);
  }
  EXPECT_EQ(pty_.read_master(5), "");  // no echo
}

TEST_F(KeyboardTest, ModesAreSetWhileInUseAndPutBackAfter) {
  {
    // The keyboard lives only in this block, so the checks after it see what its destructor put
    // back.
    TerminalKeyboard keyboard(pty_.slave());
    EXPECT_EQ(slave_lflag() & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(slave_iflag() & IXON, 0u);  // Ctrl-S cannot stop the screen
  }
  EXPECT_EQ(slave_lflag() & (ICANON | ECHO | ISIG), static_cast<tcflag_t>(ICANON | ECHO | ISIG));
  EXPECT_EQ(slave_iflag() & IXON, static_cast<tcflag_t>(IXON));
}

// A resize that comes between the ESC and the rest of an arrow key's
// sequence leaves it one key: a lone ESC would cancel the transfer.
TEST_F(KeyboardTest, AResizeInsideAnEscapeSequenceLeavesItOneKey) {
  watch_resizes();
  TerminalKeyboard keyboard(pty_.slave());
  ASSERT_TRUE(keyboard.active());
  ASSERT_TRUE(pty_.write_master("\033"));
  const pthread_t reader = pthread_self();
  std::thread typist([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Sent to this very thread: a signal to the process could be handled on the typist's thread
    // and leave the reader's wait undisturbed.
    pthread_kill(reader, SIGWINCH);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    pty_.write_master("[A");
  });
  // Read during the typist's first pause of 5 ms, before the signal can count.
  const int before = resize_count();
  // The rest of the sequence comes about 15 ms after the ESC, so this call must go on waiting
  // although the signal interrupts it on the way.
  ASSERT_TRUE(keyboard.key_waiting());
  typist.join();
  EXPECT_EQ(resize_count(), before + 1);
  EXPECT_EQ(keyboard.read_key(), kOtherKey);
  EXPECT_EQ(keys_within(keyboard, 50), std::vector<int>{});
}

TEST(KeyboardNoTerminalTest, NoKeyWaitsWithoutATerminal) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // A byte is ready to be read, so it is the lack of a terminal, not of input, that keeps
  // key_waiting() false.
  ASSERT_EQ(write(fds[1], "x", 1), 1);
  TerminalKeyboard keyboard(fds[0]);
  EXPECT_FALSE(keyboard.active());
  EXPECT_FALSE(keyboard.key_waiting());
  EXPECT_EQ(keyboard.read_key(), -1);
  close(fds[0]);
  close(fds[1]);
}

using RendererTest = TerminalTest;

// Attributes off, cursor shown, and cursor at the start of row 25, the bottom row of the screen.
constexpr char kReset[] = "\033[0m\033[?25h\033[25;1H";

// Moving or hiding the cursor does not count as drawing, so finish() has nothing to put back and
// leaves out kReset.
TEST_F(RendererTest, WritesNothingUntilTheScreenIsDrawnOn) {
  TextScreen screen;
  TerminalRenderer renderer(pty_.slave());
  screen.set_observer(&renderer);
  screen.set_cursor_shape(kCursorHidden, 6, 7);
  screen.set_cursor_position(3, 4, 0);
  screen.present();
  renderer.finish();
  EXPECT_EQ(pty_.read_master(), "");
}

TEST_F(RendererTest, DrawsOnlyTheCellsThatChanged) {
  TextScreen screen;
  TerminalRenderer renderer(pty_.slave());
  screen.set_observer(&renderer);
  screen.set_cursor_shape(kCursorHidden, 6, 7);
  // Rows and columns count from 0 here and from 1 on the terminal, so 2, 5 is sent as 3;6.
  // Attribute 0x1E becomes 0;93;44.
  screen.set_cursor_position(2, 5, 0);
  screen.write_char_attribute(0xC9, 0x1E, 0);
  screen.present();
  EXPECT_EQ(pty_.read_master(), "\033[3;6H\033[0;93;44m\u2554\033[?25l");

  screen.present();
  EXPECT_EQ(pty_.read_master(), "");

  // Two neighbours in one write, one placement; the unchanged cell is not
  // written again, nor a cell rewritten with what it shows.
  screen.write_char_attribute(0xC9, 0x1E, 0);
  screen.set_cursor_position(2, 6, 0);
  screen.write_char_attribute('A', 0x1E, 0);
  screen.set_cursor_position(2, 7, 0);
  screen.write_char_attribute(3, 0x17, 0);
  screen.present();
  // Output starts at the A, since the cell before it already shows its content. Writing the A
  // moves the terminal's cursor to the next cell, so the heart needs a new attribute but no
  // placement. The cursor is still hidden, and that is not sent again.
  EXPECT_EQ(pty_.read_master(), "\033[3;7H\033[0;93;44mA\033[0;37;44m\u2665");

  renderer.finish();
  EXPECT_EQ(pty_.read_master(), kReset);
  renderer.finish();
  EXPECT_EQ(pty_.read_master(), "");
}

TEST_F(RendererTest, NeverDrawsACellThatWasNotTouched) {
  TextScreen screen;
  TerminalRenderer renderer(pty_.slave());
  screen.set_observer(&renderer);
  screen.set_cursor_shape(kCursorHidden, 6, 7);
  screen.clear_window(0, 23, 23, 78, 80, 7);  // clipped to columns 78 and 79
  screen.present();
  EXPECT_EQ(pty_.read_master(), "\033[24;79H\033[0;37;40m  \033[?25l");
}

TEST_F(RendererTest, AVisibleCursorIsPlacedAtTheScreenCursor) {
  TextScreen screen;
  TerminalRenderer renderer(pty_.slave());
  screen.set_observer(&renderer);
  screen.set_cursor_position(0, 0, 0);
  screen.write_char_attribute('z', 0x07, 0);
  screen.set_cursor_position(10, 20, 0);
  screen.present();
  // No shape was set, so the cursor is visible, and present() ends by placing it at 11;21 where
  // other tests see the hiding sequence.
  EXPECT_EQ(pty_.read_master(), "\033[1;1H\033[0;37;40mz\033[11;21H");
}

TEST_F(RendererTest, WithoutColourTheSameCellsCarryNoAttribute) {
  TextScreen screen;
  // With colour off, the two neighbours with different attributes come out as one run of text with
  // nothing between them.
  TerminalRenderer renderer(pty_.slave(), false);
  screen.set_observer(&renderer);
  screen.set_cursor_shape(kCursorHidden, 6, 7);
  screen.set_cursor_position(2, 5, 0);
  screen.write_char_attribute(0xC9, 0x1E, 0);
  screen.set_cursor_position(2, 6, 0);
  screen.write_char_attribute('A', 0x9F, 0);
  screen.present();
  EXPECT_EQ(pty_.read_master(), "\033[3;6H\u2554A\033[?25l");
  screen.set_cursor_position(2, 6, 0);
  screen.write_char_attribute('A', 0x17, 0);  // only the attribute changed
  screen.present();
  EXPECT_EQ(pty_.read_master(), "\033[3;7HA");
  renderer.finish();
  EXPECT_EQ(pty_.read_master(), kReset);
}

// A failed ASSERT leaves only this helper, and the test that called it goes on.
void set_size(int fd, unsigned short rows, unsigned short columns) {
  winsize size{};
  size.ws_row = rows;
  size.ws_col = columns;
  ASSERT_EQ(ioctl(fd, TIOCSWINSZ, &size), 0);
}

// After a resize the whole screen is drawn again on a cleared terminal,
// without what falls outside a smaller one, which comes back when it grows.
TEST_F(RendererTest, AResizeDrawsEveryCellAgainWithinTheNewSize) {
  set_size(pty_.slave(), 25, 80);
  TextScreen screen;
  TerminalRenderer renderer(pty_.slave());
  screen.set_observer(&renderer);
  screen.set_cursor_shape(kCursorHidden, 6, 7);
  // Placed around the edge of a terminal of 10 rows and 40 columns: b is in the last cell that
  // fits, c one column beyond it and d one row beyond.
  const struct {
    int row, column;
    char glyph;
  } cells[] = {{0, 0, 'a'}, {9, 39, 'b'}, {9, 40, 'c'}, {10, 0, 'd'}};
  for (const auto& c : cells) {
    screen.set_cursor_position(c.row, c.column, 0);
    screen.write_char_attribute(c.glyph, 0x07, 0);
  }
  screen.present();
  EXPECT_NE(pty_.read_master(), "");
  renderer.catch_up();
  EXPECT_EQ(pty_.read_master(), "");  // no resize, nothing to do

  set_size(pty_.slave(), 10, 40);
  // raise() returns only after a handler has run, so the resize is already noted when catch_up()
  // is called.
  raise(SIGWINCH);
  renderer.catch_up();
  // The attributes are reset before the clear because many terminals fill the cleared screen with
  // the current background colour. Only a and b lie within the new size.
  EXPECT_EQ(pty_.read_master(), "\033[0m\033[H\033[2J\033[1;1H\033[0;37;40ma\033[10;40Hb\033[?25l");

  set_size(pty_.slave(), 25, 80);
  raise(SIGWINCH);
  screen.present();  // a present catches up as well
  // b and c are neighbours within the size again, so one placement serves both.
  EXPECT_EQ(pty_.read_master(),
            "\033[0m\033[H\033[2J\033[1;1H\033[0;37;40ma\033[10;40Hbc\033[11;1Hd\033[?25l");
  renderer.finish();
}

TEST_F(TerminalTest, SizeOfTheTerminal) {
  const struct {
    unsigned short rows, columns;
    // A zero in either number makes the size unknown, even when the other is set, as in 24 by 0.
    bool known;
  } cases[] = {{25, 80, true}, {20, 60, true}, {50, 132, true}, {0, 0, false}, {24, 0, false}};
  for (const auto& c : cases) {
    winsize size{};
    size.ws_row = c.rows;
    size.ws_col = c.columns;
    ASSERT_EQ(ioctl(pty_.slave(), TIOCSWINSZ, &size), 0);
    int rows = -1, columns = -1;
    EXPECT_EQ(terminal_size(pty_.slave(), &rows, &columns), c.known) << c.rows << "x" << c.columns;
    if (c.known) {
      EXPECT_EQ(rows, c.rows);
      EXPECT_EQ(columns, c.columns);
    }
  }
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  int rows = -1, columns = -1;
  EXPECT_FALSE(terminal_size(fds[1], &rows, &columns));
  close(fds[0]);
  close(fds[1]);
}

TEST(RendererNoTerminalTest, WritesNothingWithoutATerminal) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  {
    TextScreen screen;
    TerminalRenderer renderer(fds[1]);
    screen.set_observer(&renderer);
    screen.write_char_attribute('x', 7, 0);
    screen.present();
  }
  // Closes the last write end before the read, which then returns 0 for an empty pipe instead of
  // blocking; any byte written would make it return 1.
  close(fds[1]);
  char byte;
  EXPECT_EQ(read(fds[0], &byte, 1), 0);
  close(fds[0]);
}

TEST_F(TerminalTest, RestoreAtTheNormalEndRunsOnce) {
  TerminalKeyboard keyboard(pty_.slave());
  TextScreen screen;
  TerminalRenderer renderer(pty_.slave());
  screen.set_observer(&renderer);
  screen.write_char_attribute('x', 7, 0);
  screen.present();
  // Takes away the drawing, so that the next read sees just what restore_terminal() writes.
  pty_.read_master();
  restore_terminal();
  EXPECT_EQ(pty_.read_master(), kReset);
  EXPECT_EQ(slave_lflag() & (ICANON | ECHO | ISIG), static_cast<tcflag_t>(ICANON | ECHO | ISIG));
  // Neither a second restore nor a finish() after it may write the reset again.
  restore_terminal();
  renderer.finish();
  EXPECT_EQ(pty_.read_master(), "");
}

// A stop signal no longer ends the process: it is noted, the keyboard of the
// run reports it as ESC, and the terminal is put back at the normal end.
TEST_F(TerminalTest, AStopSignalIsAnEscAndTheTerminalIsRestoredAtTheEnd) {
  for (int signal_number : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(signal_number);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Each check sets its own bit, so the exit status names every check that failed: 6, for
      // instance, means the second and the third.
      int failed = 0;
      {
        // Built inside a block because _exit() runs no destructors; they have to run at the
        // closing brace.
        TerminalKeyboard terminal_keyboard(pty_.slave());
        StopKeyboard keyboard(terminal_keyboard);
        TextScreen screen;
        TerminalRenderer renderer(pty_.slave());
        screen.set_observer(&renderer);
        screen.write_char_attribute('x', 7, 0);
        screen.present();
        install_stop_signals();
        if (stop_requested() || keyboard.key_waiting()) failed |= 1;
        raise(signal_number);
        if (!stop_requested()) failed |= 2;
        if (!keyboard.key_waiting() || keyboard.read_key() != kEscKey) failed |= 4;
        // Asked twice on purpose: reading the ESC does not use up the stop, and the keyboard goes
        // on reporting it.
        if (!keyboard.key_waiting() || keyboard.read_key() != kEscKey) failed |= 8;
        const char* expected = signal_number == SIGTERM  ? "SIGTERM"
                               : signal_number == SIGHUP ? "SIGHUP"
                                                         : "SIGINT";
        if (stop_signal_name() == nullptr || std::string(stop_signal_name()) != expected) {
          failed |= 16;
        }
        renderer.finish();
        restore_terminal();
      }
      _exit(failed);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Writing x leaves the screen's cursor at 0, 0, so the visible cursor goes back to 1;1. kReset
    // comes once, although finish(), restore_terminal() and the destructors all run.
    EXPECT_EQ(pty_.read_master(), std::string("\033[1;1H\033[0;37;40mx\033[1;1H") + kReset);
    EXPECT_EQ(slave_lflag() & (ICANON | ECHO | ISIG), static_cast<tcflag_t>(ICANON | ECHO | ISIG));
  }
}

// In a child: runs `body` with the stop signals installed; its result is
// the exit status (0: all held).
int in_child(const std::function<int()>& body) {
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    install_stop_signals();
    // Leaves by _exit(), so the child does not go on to run the remaining tests.
    _exit(body());
  }
  int status = 0;
  // An exit status lies between 0 and 255, so -1 cannot be mistaken for a result of `body`; it
  // also covers a child ended by a signal.
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

int64_t elapsed_ms(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               since)
      .count();
}

// The line's one blocking wait wakes on a stop signal whenever it came:
// while it blocks, or between the caller's last test and the wait.
TEST(StopSignalsTest, TheWaitWakesOnAStopSignal) {
  const struct {
    const char* name;
    bool before;  // raised before the wait, else sent while it blocks
  } cases[] = {{"while waiting", false}, {"before the wait", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int result = in_child([&] {
      int fds[2];
      if (pipe(fds) != 0) return 1;
      if (c.before) {
        // The signal has been handled before the wait starts, so nothing would interrupt a plain
        // poll, which would sleep the full 60 seconds.
        raise(SIGTERM);
      } else {
        const pid_t self = getpid();
        // A second child sends the signal after 200 ms, by which time this process should be
        // blocked in the wait.
        if (fork() == 0) {
          usleep(200000);
          kill(self, SIGTERM);
          _exit(0);
        }
      }
      // Nothing is ever written to the pipe, so only a signal or the time limit can end the wait.
      pollfd pfd{fds[0], POLLIN, 0};
      const timespec long_wait{60, 0};
      const auto start = std::chrono::steady_clock::now();
      const int ready = wait_for_events(&pfd, 1, &long_wait);
      // Saved at once, before a later call can change errno.
      const int error = errno;
      if (ready != -1 || error != EINTR) return 2;
      if (elapsed_ms(start) > 5000) return 3;
      if (!stop_requested()) return 4;
      // Seen once: the next wait blocks for its time again.
      const timespec short_wait{0, 50 * 1000 * 1000};
      const auto again = std::chrono::steady_clock::now();
      if (wait_for_events(&pfd, 1, &short_wait) != 0) return 5;
      // Asks for 40 of the 50 ms to leave some slack in the timing; a wait woken again by the old
      // signal would return almost at once.
      if (elapsed_ms(again) < 40) return 6;
      return 0;
    });
    EXPECT_EQ(result, 0);
  }
}

// While held, a stop signal is not handled; it is when the hold ends.
TEST(StopSignalsTest, AHoldDefersTheSignalToItsEnd) {
  const int result = in_child([] {
    {
      const StopSignalsHeld outer;
      {
        // The end of the inner hold must not release the signal while the outer one still stands.
        const StopSignalsHeld inner;
        raise(SIGHUP);
      }
      if (stop_requested()) return 1;
      // A wait inside a hold is not woken either.
      const timespec short_wait{0, 20 * 1000 * 1000};
      // With no descriptors this waits for time alone, and 0 means the 20 ms ran out without a
      // wake-up.
      if (wait_for_events(nullptr, 0, &short_wait) != 0) return 2;
      if (stop_requested()) return 3;
    }
    // The outer hold has ended at the brace above, so the SIGHUP raised inside it must have been
    // handled by now.
    return stop_requested() ? 0 : 4;
  });
  EXPECT_EQ(result, 0);
}

}  // namespace
}  // namespace morva
