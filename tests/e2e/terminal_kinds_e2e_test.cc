// The operator's terminal of every kind, in tmux: without colours (NO_COLOR)
// the report keeps its layout; a terminal smaller than 80x25, or a dumb one,
// gets one status line instead of the report screen.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "testing/harness.h"
#include "testing/null_modem.h"
#include "testing/process.h"
#include "testing/tmux_session.h"

namespace morva {
namespace {

// NO_COLOR as the operator's shell sets it: set and not empty, the same
// report without any colour attribute; set but empty, the colours.
struct NoColourCase {
  const char* name;
  const char* setting;  // the shell's assignment
  bool coloured;
};

void PrintTo(const NoColourCase& c, std::ostream* os) {
  *os << c.name;
}

class NoColourTest : public ::testing::TestWithParam<NoColourCase> {};

TEST_P(NoColourTest, TheReportKeepsItsLayoutAndHasColoursOnlyWithoutNoColour) {
  if (!TmuxSession::installed()) GTEST_SKIP() << "tmux is not installed";
  const NoColourCase& c = GetParam();
  Pty line;  // the caller's end stays silent
  ScratchDir dir;
  const std::string param = dir.file("param.txt");
  write_file(param, "r " + dir.file("up.bin") + " COM1 2400 none 1 31 0\n");
  const std::string done = dir.file("done");
  TmuxSession tmux(dir);
  ASSERT_TRUE(tmux.start(std::string(c.setting) + " MORVA_COM1=" + line.slave_path() + " " +
                         MORVA_XFER_PATH + " " + param + " Y; touch " + done + "; sleep 60"));
  std::vector<std::string> screen = tmux.wait_for_screen([](const std::vector<std::string>& s) {
    return screen_at(s, 19, 23, 20) == "Holding for start...";
  });
  ASSERT_EQ(screen_at(screen, 19, 23, 20), "Holding for start...");
  EXPECT_EQ(screen_at(screen, 0, 23, 35), "MORVA FILE TRANSFER PROGRESS REPORT");
  EXPECT_EQ(screen_at(screen, 1, 2, 1), "╔");
  EXPECT_EQ(screen_at(screen, 22, 77, 1), "╝");
  EXPECT_EQ(screen_at(screen, 6, 25, 6), "Ymodem");
  EXPECT_EQ(screen_at(screen, 21, 9, 61),
            "The System Operator can press ESC to abort the file transfer.");
  const std::string coloured = tmux.capture(true);
  ASSERT_NE(coloured.find("MORVA FILE TRANSFER"), std::string::npos);
  if (c.coloured) {
    EXPECT_NE(coloured.find("44m"), std::string::npos) << coloured;
  } else {
    // No attribute at all: the pane holds no colour sequence.
    EXPECT_EQ(coloured.find("\033["), std::string::npos) << coloured;
  }
  tmux.keys("Escape");
  ASSERT_TRUE(wait_for_file(done));
  screen = lines_of(tmux.capture(false));
  EXPECT_EQ(screen_at(screen, 19, 23, 29), "Transfer aborted by Operator.");
}

INSTANTIATE_TEST_SUITE_P(Terminals, NoColourTest,
                         ::testing::Values(NoColourCase{"no_colour_set", "NO_COLOR=1", false},
                                           NoColourCase{"no_colour_empty", "NO_COLOR=", true}),
                         [](const ::testing::TestParamInfo<NoColourCase>& p) {
                           return std::string(p.param.name);
                         });

// The operator drags the terminal smaller and back while the report stands
// still: the smaller one shows the report's top left corner, cut at its
// edges, and the larger one the whole report again.
TEST(ResizeTest, TheReportIsDrawnAgainForTheTerminalsNewSize) {
  if (!TmuxSession::installed()) GTEST_SKIP() << "tmux is not installed";
  Pty line;  // the caller's end stays silent
  ScratchDir dir;
  const std::string param = dir.file("param.txt");
  write_file(param, "r up.bin COM1 2400 none 1 31 0\n");
  const std::string done = dir.file("done");
  TmuxSession tmux(dir);
  // The parameter file names up.bin without a folder, so the program has to run inside the scratch
  // folder.
  ASSERT_TRUE(tmux.start("cd " + TmuxSession::quote(dir.path()) +
                         " && MORVA_COM1=" + line.slave_path() + " " + MORVA_XFER_PATH + " " +
                         param + " Y; touch " + done + "; sleep 60"));
  auto holding = [](const std::vector<std::string>& s) {
    return screen_at(s, 19, 23, 20) == "Holding for start...";
  };
  ASSERT_TRUE(holding(tmux.wait_for_screen(holding)));
  tmux.resize(50, 15);
  std::vector<std::string> screen = tmux.wait_for_screen([](const std::vector<std::string>& s) {
    return s.size() >= 15 && screen_at(s, 6, 6, 18) == "Selected protocol:";
  });
  ASSERT_GE(screen.size(), 15u) << tmux.capture(false);
  // The title starts at column 23, which leaves 50 - 23 = 27 of its 35 characters.
  EXPECT_EQ(screen[0], "                       MORVA FILE TRANSFER PROGRES");
  EXPECT_EQ(screen_at(screen, 1, 2, 1), "╔");
  EXPECT_EQ(screen_at(screen, 6, 25, 6), "Ymodem");
  // Row 14 is the last of 15 and still shows the side of the frame, not a corner: the report is
  // cut, not squeezed to fit.
  EXPECT_EQ(screen_at(screen, 14, 2, 1), "║");
  tmux.resize(80, 25);
  // Row 22, column 77 lies outside a 50x15 terminal, so this corner cannot come from the smaller
  // drawing.
  screen = tmux.wait_for_screen(
      [](const std::vector<std::string>& s) { return screen_at(s, 22, 77, 1) == "╝"; });
  EXPECT_EQ(screen_at(screen, 0, 23, 35), "MORVA FILE TRANSFER PROGRESS REPORT");
  EXPECT_EQ(screen_at(screen, 1, 77, 1), "╗");
  EXPECT_EQ(screen_at(screen, 19, 23, 20), "Holding for start...");
  EXPECT_EQ(screen_at(screen, 21, 9, 61),
            "The System Operator can press ESC to abort the file transfer.");
  EXPECT_EQ(screen_at(screen, 22, 77, 1), "╝");
  tmux.keys("Escape");
  ASSERT_TRUE(wait_for_file(done));
  screen = lines_of(tmux.capture(false));
  EXPECT_EQ(screen_at(screen, 19, 23, 29), "Transfer aborted by Operator.");
}

// A Ymodem send of `size` random bytes from out.bin (param-s) to our own
// receiver, already started on the cable's end b into in.bin (param-r).
struct SendToReceiver {
  // The files are written before the launch because the receiver reads its parameter file as it
  // starts. It gets a full path for in.bin, while out.bin is a bare name, so the sender must be
  // started inside the folder.
  SendToReceiver(size_t size, uint32_t seed) {
    write_file(dir.file("out.bin"), random_bytes(size, seed));
    write_file(dir.file("param-s"), "s out.bin COM1 9600 none 1 31 0\n");
    write_file(dir.file("param-r"), "r " + dir.file("in.bin") + " COM1 9600 none 0 31 0\n");
    ProcessOptions o;
    o.argv = {MORVA_XFER_PATH, dir.file("param-r"), "Y"};
    o.env["MORVA_COM1"] = cable.b().slave_path();
    receiver = std::make_unique<Process>(o);
  }
  // Members are destroyed in reverse order, so the receiver goes first, while its folder and cable
  // still exist; keep it last.
  NullModem cable;
  ScratchDir dir;
  std::unique_ptr<Process> receiver;
};

// Resizes come thick and fast while a file goes at full speed: the file
// arrives whole, and the report ends drawn whole.
TEST(ResizeTest, ResizesDuringATransferChangeNothingOnTheLine) {
  if (!TmuxSession::installed()) GTEST_SKIP() << "tmux is not installed";
  SendToReceiver send(1000000, 11);
  // The receiver must have its port open before the sender starts.
  ASSERT_TRUE(send.cable.b().wait_opened(5000));
  const std::string pid_file = send.dir.file("pid");
  const std::string done = send.dir.file("done");
  TmuxSession tmux(send.dir);
  // The inner shell writes its own process id, then exec replaces it with env and env with the
  // program, so the id in the file is the program's. The single quotes keep the pane's shell from
  // expanding $$ to its own id.
  ASSERT_TRUE(tmux.start("cd " + TmuxSession::quote(send.dir.path()) +
                         " && sh -c 'echo $$ > pid && " +
                         "exec env MORVA_COM1=" + send.cable.a().slave_path() + " " +
                         MORVA_XFER_PATH + " param-s Y'; sleep 60"));
  ASSERT_TRUE(wait_for_file(pid_file));
  const pid_t sender = static_cast<pid_t>(std::stol(read_file(pid_file)));
  int sent = 0;
  // The signal goes straight to the program, so it handles a resize although the pane's size stays
  // the same. The loop ends when the receiver has finished, or when kill() fails because the
  // sender is gone.
  while (!send.receiver->wait(0) && kill(sender, SIGWINCH) == 0) {
    ++sent;
    usleep(500);
  }
  ASSERT_TRUE(send.receiver->wait(30000));
  // Guards against an empty test: more than 100 signals with pauses of 500 microseconds mean that
  // at least 50 ms of the run were covered.
  EXPECT_GT(sent, 100);
  EXPECT_EQ(send.receiver->exit_status(), 0);
  EXPECT_EQ(read_file(send.dir.file("in.bin")), read_file(send.dir.file("out.bin")));
  const std::vector<std::string> screen =
      tmux.wait_for_screen([](const std::vector<std::string>& s) {
        return screen_at(s, 19, 23, 31) == "Transmission completed properly";
      });
  EXPECT_EQ(screen_at(screen, 19, 23, 31), "Transmission completed properly");
  EXPECT_EQ(screen_at(screen, 1, 2, 1), "╔");
  EXPECT_EQ(screen_at(screen, 22, 77, 1), "╝");
}

// The shell command that runs the program in `dir` on its parameter file
// `param`, COM1 being `device`, then leaves the file "done" and waits.
std::string program_in(const ScratchDir& dir, const std::string& device, const std::string& param) {
  // `param` may be a bare name, since the command enters `dir` first.
  return "cd " + TmuxSession::quote(dir.path()) + " && MORVA_COM1=" + device + " " +
         MORVA_XFER_PATH + " " + param + " Y; touch " + dir.file("done") + "; sleep 60";
}

// The non-blank rows of a pane.
std::vector<std::string> shown_rows(const std::vector<std::string>& screen) {
  // Blank rows are dropped, so an index into the result counts shown rows and is not a screen row.
  // Trailing spaces go too, which lets tests compare whole rows exactly.
  std::vector<std::string> rows;
  for (const std::string& row : screen) {
    const size_t end = row.find_last_not_of(' ');
    if (end != std::string::npos) rows.push_back(row.substr(0, end + 1));
  }
  return rows;
}

bool has_frame(const std::vector<std::string>& screen) {
  for (const std::string& row : screen) {
    // These are the frame's top left corner and its horizontal bar; either one anywhere in the
    // pane counts as a frame.
    if (row.find("\u2554") != std::string::npos || row.find("\u2550") != std::string::npos)
      return true;
  }
  return false;
}

// Our receiver in tmux, on a line whose caller stays silent, so that it
// holds for the start; the file "done" appears once it has ended.
struct SilentCallerReceive {
  SilentCallerReceive() : done(dir.file("done")), tmux(dir) {
    write_file(dir.file("param.txt"), "r up.bin COM1 2400 none 1 31 0\n");
  }
  // Starting is separate from construction so that a test can assert on the result and choose the
  // size and terminal type first.
  bool start(int columns, int rows, const std::string& term = "screen") {
    return tmux.start(program_in(dir, line.slave_path(), "param.txt"), columns, rows, term);
  }
  Pty line;
  // `done` and `tmux` are initialised from this member, so it must stay declared before them.
  ScratchDir dir;
  std::string done;
  TmuxSession tmux;
};

struct StatusCase {
  const char* name;
  int columns, rows;
  const char* term;
};

class StatusLineTest : public ::testing::TestWithParam<StatusCase> {};

TEST_P(StatusLineTest, ASmallOrDumbTerminalGetsOneStatusLine) {
  const StatusCase& c = GetParam();
  if (!TmuxSession::installed()) GTEST_SKIP() << "tmux is not installed";
  SilentCallerReceive run;
  TmuxSession& tmux = run.tmux;
  ASSERT_TRUE(run.start(c.columns, c.rows, c.term));
  const std::string status = "up.bin  Ymodem  0 bytes  0 errors";
  std::vector<std::string> screen = tmux.wait_for_screen([&](const std::vector<std::string>& s) {
    // The emptiness check must come first, as s[0] on an empty capture would be undefined.
    return !s.empty() && s[0].find("Holding") != std::string::npos;
  });
  std::vector<std::string> rows = shown_rows(screen);
  // Exactly one row in the whole pane rules out both a report and copies of the line left by
  // earlier updates.
  ASSERT_EQ(rows.size(), 1u) << tmux.capture(false);
  EXPECT_EQ(rows[0], status + "  Holding for start...");
  EXPECT_FALSE(has_frame(screen));
  EXPECT_EQ(tmux.capture(false).find("MORVA FILE TRANSFER"), std::string::npos);
  tmux.keys("Escape");
  ASSERT_TRUE(wait_for_file(run.done));
  rows = shown_rows(lines_of(tmux.capture(false)));
  ASSERT_EQ(rows.size(), 2u) << tmux.capture(false);
  // The "Holding" text must be gone from the status line once the final message stands on the row
  // below.
  EXPECT_EQ(rows[0], status);
  EXPECT_EQ(rows[1], "Transfer aborted by Operator.");
  // No colour on a status line.
  EXPECT_EQ(tmux.capture(true).find("44m"), std::string::npos);
}

// The first case is too small both ways, the next two miss 80x25 by a single column or row, so
// each limit is tested alone. The last is big enough and differs only in its terminal type.
INSTANTIATE_TEST_SUITE_P(Terminals, StatusLineTest,
                         ::testing::Values(StatusCase{"small_60x20", 60, 20, "screen"},
                                           StatusCase{"narrow_79x25", 79, 25, "screen"},
                                           StatusCase{"short_80x24", 80, 24, "screen"},
                                           StatusCase{"dumb_80x25", 80, 25, "dumb"}),
                         [](const ::testing::TestParamInfo<StatusCase>& test) {
                           // GoogleTest builds the test's name from this, so names must be unique
                           // and hold only letters, digits and underscores.
                           return test.param.name;
                         });

// The status line follows the terminal's width while it stands still.
TEST(ResizeTest, TheStatusLineIsCutToTheTerminalsNewWidth) {
  if (!TmuxSession::installed()) GTEST_SKIP() << "tmux is not installed";
  SilentCallerReceive run;
  TmuxSession& tmux = run.tmux;
  ASSERT_TRUE(run.start(60, 20));
  // This text is 55 characters long, so it fits whole in 60 and in 70 columns but not in 40.
  const std::string status = "up.bin  Ymodem  0 bytes  0 errors  Holding for start...";
  // Returns the rows instead of a bool, so a failed comparison prints what the pane showed. The
  // wait wants a single row, so a remnant of a longer line on a second row does not satisfy it.
  auto first_row_is = [&](const std::string& text) {
    return shown_rows(tmux.wait_for_screen([&](const std::vector<std::string>& s) {
      const std::vector<std::string> rows = shown_rows(s);
      return rows.size() == 1 && rows[0] == text;
    }));
  };
  EXPECT_EQ(first_row_is(status), std::vector<std::string>{status});
  tmux.resize(40, 20);
  // In 40 columns 39 characters are shown and the last column stays free; the cut falls inside
  // "Holding", after "Hold".
  EXPECT_EQ(first_row_is(status.substr(0, 39)), std::vector<std::string>{status.substr(0, 39)});
  tmux.resize(70, 20);
  EXPECT_EQ(first_row_is(status), std::vector<std::string>{status});
  tmux.keys("Escape");
  ASSERT_TRUE(wait_for_file(run.done));
}

// 80x25 is big enough: the report screen as always.
TEST(ReportScreenSizeTest, AnEightyByTwentyFiveTerminalGetsTheReportScreen) {
  if (!TmuxSession::installed()) GTEST_SKIP() << "tmux is not installed";
  Pty line;
  ScratchDir dir;
  write_file(dir.file("param.txt"), "r up.bin COM1 2400 none 1 31 0\n");
  const std::string done = dir.file("done");
  TmuxSession tmux(dir);
  ASSERT_TRUE(tmux.start(program_in(dir, line.slave_path(), "param.txt"), 80, 25));
  const std::vector<std::string> screen =
      tmux.wait_for_screen([](const std::vector<std::string>& s) {
        return screen_at(s, 19, 23, 20) == "Holding for start...";
      });
  ASSERT_EQ(screen_at(screen, 19, 23, 20), "Holding for start...");
  EXPECT_EQ(screen_at(screen, 0, 23, 35), "MORVA FILE TRANSFER PROGRESS REPORT");
  // The counterpart to the status line tests: it shows that has_frame does find the frame when a
  // report is drawn.
  EXPECT_TRUE(has_frame(screen));
  tmux.keys("Escape");
  ASSERT_TRUE(wait_for_file(done));
}

// A whole send in a 60x20 terminal: the line is rewritten in place and ends
// at 100 %, with the final message below it.
TEST(StatusLineSendTest, ACompletedSendEndsWithItsFinalMessageOnALineOfItsOwn) {
  if (!TmuxSession::installed()) GTEST_SKIP() << "tmux is not installed";
  SendToReceiver send(20000, 3);
  ASSERT_TRUE(send.cable.b().wait_opened(5000));
  const std::string done = send.dir.file("done");
  TmuxSession tmux(send.dir);
  ASSERT_TRUE(tmux.start(program_in(send.dir, send.cable.a().slave_path(), "param-s"), 60, 20));
  // The marker means that the sender has ended; the receiver is waited for separately, because
  // in.bin is compared only after both are done.
  ASSERT_TRUE(wait_for_file(done, 60000));
  ASSERT_TRUE(send.receiver->wait(20000));
  EXPECT_EQ(read_file(send.dir.file("in.bin")), read_file(send.dir.file("out.bin")));
  const std::vector<std::string> rows = shown_rows(lines_of(tmux.capture(false)));
  // Two rows in all show that progress was rewritten in place, since updates on rows of their own
  // would leave more.
  ASSERT_EQ(rows.size(), 2u) << tmux.capture(false);
  // The count is the file's own size, though 20000 is no multiple of 128 or 1024: padding in the
  // last block is not counted. At 48 characters the line fits in 60 columns uncut.
  EXPECT_EQ(rows[0], "out.bin  Ymodem CRC  20000 bytes  100%  0 errors");
  EXPECT_EQ(rows[1], "Transmission completed properly");
}

}  // namespace
}  // namespace morva
