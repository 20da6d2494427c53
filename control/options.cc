#include "control/options.h"

#include <cerrno>
#include <cstring>

#include "control/version.h"

namespace morva {

const char kVersionLine[] = "morva-xfer " MORVA_VERSION;

namespace {

const char kUsage[] = "usage: morva-xfer PARAMETER-FILE [C|Y|G|Z]\n";

const char kHelp[] =
    "usage: morva-xfer PARAMETER-FILE [C|Y|G|Z]\n"
    "       morva-xfer -h | --help | -V | --version\n"
    "\n"
    "Sends or receives one file over a serial line with Xmodem, Ymodem,\n"
    "Gmodem or Zmodem, as the one-line parameter file says, and replaces that\n"
    "file with a result line when the transfer completes.\n"
    "\n"
    "Protocol letter: none = Xmodem with checksum, C = Xmodem (CRC when the\n"
    "other side takes it), Y = Ymodem, G = Gmodem, Z = Zmodem.\n"
    "\n"
    "Parameter file: DIRECTION FILE PORT BAUD PARITY SCREEN ATTRIBUTE SHARE\n"
    "  e.g.  s /srv/files/demo.txt COM1 9600 none 1 31 0\n"
    "Result line after a completed transfer: \"0 FILE   COUNT -\" and a CR.\n"
    "\n"
    "COM1 and COM2 are the lines named by MORVA_COM1 and MORVA_COM2\n"
    "(default /dev/ttyS0 and /dev/ttyS1): a device path, stdio, fd:N or\n"
    "tcp:HOST:PORT, each also with telnet: in front (telnet:fd:3). The exit\n"
    "status is 0 whatever the outcome; the parameter file tells it.\n"
    "A parameter file whose name begins with '-' is named as ./-NAME.\n"
    "\n"
    "Options: -h, --help  this text;  -V, --version  the version.\n"
    "Exit status without a parameter file: 0 help or version, 1 it could not\n"
    "be written, 2 usage error. See morva-xfer(1).\n";

// Writes `text` to `out` and makes sure it left: status 0, or 1 with the
// reason on `err`.
int write_answer(const char* text, FILE* out, FILE* err) {
  errno = 0;
  const bool written = fputs(text, out) >= 0 && fflush(out) == 0 && ferror(out) == 0;
  if (written) return 0;
  const int error = errno;
  fprintf(err, "morva-xfer: cannot write to standard output: %s\n",
          error != 0 ? strerror(error) : "write error");
  return 1;
}

}  // namespace

std::optional<int> answer_options(int argc, const char* const* argv, FILE* out, FILE* err) {
  if (argc < 2) {
    fputs(kUsage, err);
    return 2;
  }
  const char* first = argv[1];
  if (first[0] != '-') return std::nullopt;
  if (strcmp(first, "-h") == 0 || strcmp(first, "--help") == 0) {
    return write_answer(kHelp, out, err);
  }
  if (strcmp(first, "-V") == 0 || strcmp(first, "--version") == 0) {
    char line[sizeof kVersionLine + 1];
    snprintf(line, sizeof line, "%s\n", kVersionLine);
    return write_answer(line, out, err);
  }
  fprintf(err, "morva-xfer: unknown option '%s'\n%s", first, kUsage);
  return 2;
}

}  // namespace morva
