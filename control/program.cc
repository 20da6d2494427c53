#include "control/program.h"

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
    "COM1 and COM2 are the devices named by MORVA_COM1 and MORVA_COM2\n"
    "(default /dev/ttyS0 and /dev/ttyS1). The exit status is 0 whatever the\n"
    "outcome; the parameter file tells it.\n";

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
  PosixComServices com;
  MonotonicClock clock;
  TerminalKeyboard keyboard(STDIN_FILENO);
  TextScreen screen;
  TerminalRenderer renderer(STDOUT_FILENO);
  screen.set_observer(&renderer);
  Platform platform{com, keyboard, clock, screen};
  TransferParameters params;
  const int status = run_program(argc, argv, platform, params);
  renderer.finish();
  restore_terminal();
  return status;
}

}  // namespace morva
