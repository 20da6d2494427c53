/*
 * Answers the command lines that need no transfer, and tells the caller when there is one to run.
 * answer_options looks at the first argument, has parse_command_line check the options form, and
 * returns either an exit status or nullopt, which means that the caller goes on. Help and version
 * text go through write_answer, so that output which could not be written changes the status;
 * usage errors go to the error stream with status 2.
 */
#include "control/options.h"

#include <cerrno>
#include <cstring>

#include "control/command_line.h"
#include "control/version.h"

namespace morva {

const char kVersionLine[] = "morva-xfer " MORVA_VERSION;

namespace {

// Printed with fputs, not as a format, so the percent sign in "1%" stands as it is. Passing this
// text to a printf function as its format would break it.
const char kHelp[] =
    "usage: morva-xfer PARAMETER-FILE [C|Y|G|Z]\n"
    "       morva-xfer --send [OPTIONS] FILE... | @LIST\n"
    "       morva-xfer --receive [OPTIONS] [FILE]\n"
    "       morva-xfer -h | --help | -V | --version\n"
    "\n"
    "Sends or receives files over a serial line with Xmodem, Ymodem, Gmodem\n"
    "or Zmodem: one file as the one-line parameter file says, replaced by a\n"
    "result line when the transfer completes; or as the options say.\n"
    "\n"
    "Options of --send and --receive:\n"
    "  -p, --protocol NAME  xmodem (checksum), xmodem-crc, xmodem-1k, ymodem,\n"
    "                       ymodem-g (or gmodem), zmodem (the default)\n"
    "  -l, --line LINE      stdio (the default), fd:N, tcp:HOST:PORT, a device,\n"
    "                       each also with telnet: in front\n"
    "  -s, --speed BPS      the line's speed (default 9600)\n"
    "  -d, --dir DIR        where received files go, under the sender's names\n"
    "                       made safe (default the working folder)\n"
    "  --overwrite          a received file replaces one of its name\n"
    "  --rename             ... or is stored as NAME.1, NAME.2, ...\n"
    "                       (default: a file whose name is taken is skipped)\n"
    "  --max-bytes N        a receive takes no file of more than N bytes (one\n"
    "                       offered bigger is skipped, in Ymodem refused with\n"
    "                       the cancel; data past N cancel), nor one offered\n"
    "                       bigger than the folder's free space less a margin\n"
    "                       of 1% of the file system (at least 16 MiB)\n"
    "  -q, --quiet          nothing on standard error but usage errors\n"
    "  -v, --verbose        a line per file on standard error\n"
    "  --screen             the report screen, as a parameter file's screen flag\n"
    "  --time-limit WHEN    cancel the transfer at WHEN: SECONDS (or +SECONDS)\n"
    "                       from the start, or HH:MM of the local clock\n"
    "  --syslog             each file's log line to syslog too (user, info)\n"
    "@LIST is a file with one path per line. A receive names FILE for Xmodem,\n"
    "which gives no name; a FILE takes the first file, whatever its name.\n"
    "Exit status: 0 every file completed, 1 one did not (MORVA_LOG and DSZLOG\n"
    "have a line per file), 2 usage error.\n"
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
    "tcp:HOST:PORT, each also with telnet: in front (telnet:fd:3). With a\n"
    "parameter file the exit status is 0 whatever the outcome; the file tells it.\n"
    "A parameter file whose name begins with '-' is named as ./-NAME.\n"
    "\n"
    "Run as morva-sz, morva-rz, morva-sb, morva-rb, morva-sx or morva-rx, the\n"
    "program takes lrzsz's command line of that name (see its --help).\n"
    "\n"
    "Options: -h, --help  this text;  -V, --version  the version.\n"
    "Exit status without a parameter file: 0 help or version, 1 it could not\n"
    "be written, 2 usage error. See morva-xfer(1).\n";

}  // namespace

// Writes `text` to `out` and makes sure it left: status 0, or 1 with the
// reason on `err`.
int write_answer(const char* text, FILE* out, FILE* err) {
  // Cleared so that a value left by an earlier call is not reported as the reason for this
  // failure.
  errno = 0;
  // fputs may only fill the stream's buffer, so an error such as a full disk can first show at
  // fflush. ferror also catches a failure the stream had already recorded.
  const bool written = fputs(text, out) >= 0 && fflush(out) == 0 && ferror(out) == 0;
  if (written) return 0;
  // Saved at once, since fprintf may change errno before the message is built.
  const int error = errno;
  fprintf(err, "morva-xfer: cannot write to standard output: %s\n",
          error != 0 ? strerror(error) : "write error");
  return 1;
}

std::optional<int> answer_options(int argc, const char* const* argv, FILE* out, FILE* err) {
  if (argc < 2) {
    fputs(kCommandUsage, err);
    return 2;
  }
  const char* first = argv[1];
  // A parameter file's name, or an empty argument, is left to the caller.
  if (first[0] != '-') return std::nullopt;
  CommandLine command;
  std::string error;
  // When this is not the options form, command keeps its defaults, and the comparisons with "-h"
  // and "--help" below recognise a request for help.
  if (is_command_line(argc, argv)) {
    if (!parse_command_line(argc, argv, &command, &error)) {
      fprintf(err, "morva-xfer: %s\n%s", error.c_str(), kCommandUsage);
      return 2;
    }
    // Valid and meant to run: only nullopt goes back, the parsed command is dropped here.
    if (command.answer == CommandLine::Answer::kRun) return std::nullopt;
  }
  if (command.answer == CommandLine::Answer::kHelp || strcmp(first, "-h") == 0 ||
      strcmp(first, "--help") == 0) {
    return write_answer(kHelp, out, err);
  }
  // sizeof already counts the terminating NUL, and the extra byte holds the line feed: a text of
  // 16 characters needs 18 bytes. With less room snprintf would cut off the line feed.
  char line[sizeof kVersionLine + 1];
  snprintf(line, sizeof line, "%s\n", kVersionLine);
  return write_answer(line, out, err);
}

}  // namespace morva
