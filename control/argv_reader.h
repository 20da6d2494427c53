// The reading of a command line the way getopt_long reads one, for the
// command lines that share it (the options form, lrzsz's names): each
// keeps its own table of options and what they do; the reader walks argv.
//
// Arguments are read in order. One that does not begin with '-', a lone
// "-", and every one after "--" is a file. "--NAME" is a long option: NAME
// or a unique prefix of one, with its value after '=' or in the next
// argument ("--NAME=" gives an empty one); an option whose value is
// optional takes one only after '=' ("--NAME" alone gives an empty one).
// "-abc" is short options grouped
// behind one dash: a letter that takes a value takes the rest of the
// argument, or the next argument when it is the last letter.
//
// The usage errors, in `*error`: "unknown option '--NAME'", "ambiguous
// option '--NAME'", "unknown option '-x'", "--NAME wants a value" (the
// option's whole name), "-x wants a value", "--NAME takes no value", and
// whatever the table's take() says.
#ifndef MORVA_CONTROL_ARGV_READER_H_
#define MORVA_CONTROL_ARGV_READER_H_

#include <cstddef>
#include <string>
#include <vector>

namespace morva {

// One option as the reader needs to know it.
struct ArgvOption {
  const char* name;  // the long name
  char letter;       // the short one, or 0
  bool takes_value;
  // The value may be left out, and is given only after '=' (no letter).
  bool value_after_equals_only = false;
};

// The options a command line knows, and what each does.
class ArgvOptions {
 public:
  virtual ~ArgvOptions() = default;
  // How many options there are, and the one at `index` (0 to count() - 1):
  // a name is looked up in that order, the first exact name or letter wins.
  virtual size_t count() const = 0;
  virtual ArgvOption option(size_t index) const = 0;
  // The option at `index` was given, with `value` (empty for one that takes
  // none): false for a usage error, with `*error` set.
  virtual bool take(size_t index, const std::string& value, std::string* error) = 0;
};

// Reads argv[1] to argv[argc - 1]: the files go to `*files` in order, the
// options to `options`. False at the first usage error, with `*error` set.
bool read_argv(int argc, const char* const* argv, ArgvOptions& options,
               std::vector<std::string>* files, std::string* error);

}  // namespace morva

#endif  // MORVA_CONTROL_ARGV_READER_H_
