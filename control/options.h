// The answers of the command line that need no run: -h/--help,
// -V/--version, and the usage errors of an options command line
// (command_line.h). A first argument that does not begin with '-' is the
// parameter file and is no option.
#ifndef MORVA_CONTROL_OPTIONS_H_
#define MORVA_CONTROL_OPTIONS_H_

#include <cstdio>
#include <optional>

namespace morva {

// "morva-xfer VERSION", the line --version prints.
extern const char kVersionLine[];

// When the command line is an option, a usage error or empty, answers it on
// `out` and `err` and returns the exit status: 0 for help and version, 1 when
// their text could not be written, 2 for a usage error. Otherwise returns
// nothing and writes nothing: the command line names a parameter file, or
// is a send or receive to run.
std::optional<int> answer_options(int argc, const char* const* argv, FILE* out, FILE* err);

// Writes `text` to `out` and makes sure it left: status 0, or 1 with the
// reason on `err`.
int write_answer(const char* text, FILE* out, FILE* err);

}  // namespace morva

#endif  // MORVA_CONTROL_OPTIONS_H_
