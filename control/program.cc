#include "control/program.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "control/startup.h"
#include "platform/clock.h"
#include "platform/serial_port.h"
#include "platform/terminal.h"
#include "platform/text_screen.h"

namespace morva {

namespace {

const char kUsage[] = "usage: morva-xfer PARAMETER-FILE [C|Y|G]\n";

const char kHelp[] =
    "usage: morva-xfer PARAMETER-FILE [C|Y|G]\n"
    "\n"
    "Sends or receives one file over a serial line with Xmodem, Ymodem or\n"
    "Gmodem, as the one-line parameter file says, and replaces that file with\n"
    "a result line when the transfer completes.\n"
    "\n"
    "Protocol letter: none = Xmodem with checksum, C = Xmodem (CRC when the\n"
    "other side takes it), Y = Ymodem, G = Gmodem.\n"
    "\n"
    "Parameter file: DIRECTION FILE PORT BAUD PARITY SCREEN ATTRIBUTE SHARE\n"
    "  e.g.  s /srv/files/demo.txt COM1 9600 none 1 31 0\n"
    "Result line after a completed transfer: \"0 FILE   COUNT -\" and a CR.\n"
    "\n"
    "COM1 and COM2 are the lines named by MORVA_COM1 and MORVA_COM2\n"
    "(default /dev/ttyS0 and /dev/ttyS1): a device path, stdio, fd:N or\n"
    "tcp:HOST:PORT, each also with telnet: in front (telnet:fd:3). The exit\n"
    "status is 0 whatever the outcome; the parameter file tells it.\n";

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
  if (argc < 2) {
    fputs(kUsage, stderr);
    return 2;
  }
  if (strcmp(argv[1], "--help") == 0) {
    fputs(kHelp, stdout);
    return 0;
  }
  if (strcmp(argv[1], "--version") == 0) {
    printf("%s\n", kVersion);
    return 0;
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
