// The program under lrzsz's six names: installed as links morva-sz,
// morva-rz, morva-sb, morva-rb, morva-sx and morva-rx beside morva-xfer,
// the name it is run by (argv[0]'s base name) picks the direction and the
// protocol as lrzsz's names do (s send, r receive; z Zmodem, b Ymodem,
// x Xmodem), and its command line is the one a board's protocol table
// already passes to lrzsz:
//
//   morva-sz [OPTIONS] FILE...      morva-rz [OPTIONS]
//   morva-sb [OPTIONS] FILE...      morva-rb [OPTIONS]
//   morva-sx [OPTIONS] FILE         morva-rx [OPTIONS] FILE
//
// The command line is translated into the options form's CommandLine
// (command_line.h) and runs as that one does: on standard input and output,
// into the working folder. Options are read the way getopt_long reads them
// (grouped short ones, -w1024 or -w 1024, --name=VALUE, a unique prefix of
// a long name, "--"). One table holds every option, with the sides (send,
// receive) that take it as lrzsz's programs of that side do, and what it
// does here: an option of the behaviour of this program (-y overwrite, -E
// rename, -p protect, -c Xmodem CRC, -e escape, -s time limit, -q, -v,
// -X/--ymodem/-Z); one that asks for what this program always does (-b
// binary, -r resume, -R restricted); a tuning of lrzsz's that cannot change
// what arrives (-8, -w, -l, -L, -k, -B, -t), taken and ignored; or one that
// would change it and is refused with its reason (-a, -+, -y and the other
// instructions to a receiver on a send). Anything else is a usage error
// that names the option.
//
// Parsing only, as parse_command_line: nothing is opened.
#ifndef MORVA_CONTROL_LRZSZ_NAMES_H_
#define MORVA_CONTROL_LRZSZ_NAMES_H_

#include <string>

#include "control/command_line.h"

namespace morva {

struct LrzszName {
  const char* name;  // "morva-sz", as installed
  Direction direction;
  Protocol protocol;
};

// The lrzsz name that `argv0` ends in (after its last '/'), or nullptr for
// any other name (morva-xfer's own).
const LrzszName* lrzsz_name(const char* argv0);

// Reads argv[1...] as `name`'s command line into `*out`: its direction and
// protocol, then the options and the files. False for a usage error, with
// the reason in `*error` ("unknown option '-j'", "-a (--ascii): not offered:
// ..."). The checks of the options form follow (check_command_line), and
// these of lrzsz's: a receive of Zmodem or Ymodem names no FILE (the sender
// names the files), an Xmodem receive names one.
bool parse_lrzsz_command_line(const LrzszName& name, int argc, const char* const* argv,
                              CommandLine* out, std::string* error);

// `name`'s usage line and its options, each with what it does here, as
// --help prints them; each line ended by LF.
std::string lrzsz_help(const LrzszName& name);

// `name`'s usage line, ended by LF.
std::string lrzsz_usage(const LrzszName& name);

}  // namespace morva

#endif  // MORVA_CONTROL_LRZSZ_NAMES_H_
