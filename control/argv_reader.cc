/*
 * Walks argv once from left to right and hands each option to the caller's ArgvOptions table by
 * index. read_argv collects the files itself and passes an option argument to read_long or
 * read_short, which find the index, settle the value and call take(). Both share the walk's
 * position through a pointer, so an option that uses the next argument as its value moves the walk
 * past it. The first failure stops the walk, and what was taken before it stays in the caller's
 * objects.
 */
#include "control/argv_reader.h"

#include <cstring>

namespace morva {

namespace {

// The option of long name `name` or of a unique prefix of one; -1 with
// `*error` set otherwise.
int long_option(const ArgvOptions& options, const std::string& name, std::string* error) {
  int found = -1;
  int matches = 0;
  for (size_t i = 0; i < options.count(); ++i) {
    const char* spec = options.option(i).name;
    // An exact name wins at once, even when prefix matches were already counted, so a name that
    // begins a longer one can still be given.
    if (name == spec) return static_cast<int>(i);
    // Comparing zero characters matches any name, so without the empty test "--=x" would be called
    // ambiguous instead of unknown.
    if (!name.empty() && strncmp(spec, name.c_str(), name.size()) == 0) {
      found = static_cast<int>(i);
      ++matches;
    }
  }
  if (matches == 1) return found;
  *error = (matches == 0 ? "unknown option '--" : "ambiguous option '--") + name + "'";
  return -1;
}

// The option of letter `letter`; -1 with `*error` set when there is none.
int short_option(const ArgvOptions& options, char letter, std::string* error) {
  for (size_t i = 0; i < options.count(); ++i) {
    if (options.option(i).letter == letter) return static_cast<int>(i);
  }
  *error = std::string("unknown option '-") + letter + "'";
  return -1;
}

// The long option `arg` ("--NAME" or "--NAME=VALUE"), its value taken from
// argv[*i + 1] when it wants one there.
bool read_long(const std::string& arg, int argc, const char* const* argv, int* i,
               ArgvOptions& options, std::string* error) {
  const size_t equals = arg.find('=');
  // For "--dir=in" equals is 5, so 3 characters after the dashes are the name.
  const std::string name = arg.substr(2, equals == std::string::npos ? equals : equals - 2);
  const int index = long_option(options, name, error);
  if (index < 0) return false;
  const ArgvOption spec = options.option(static_cast<size_t>(index));
  std::string value;
  if (spec.value_after_equals_only) {
    if (equals != std::string::npos) value = arg.substr(equals + 1);
  } else if (spec.takes_value) {
    if (equals != std::string::npos) {
      value = arg.substr(equals + 1);
    } else if (*i + 1 < argc) {
      value = argv[++*i];
    } else {
      *error = std::string("--") + spec.name + " wants a value";
      return false;
    }
  } else if (equals != std::string::npos) {
    *error = std::string("--") + spec.name + " takes no value";
    return false;
  }
  return options.take(static_cast<size_t>(index), value, error);
}

// The short options grouped in `arg` ("-abc"), as read_long.
bool read_short(const std::string& arg, int argc, const char* const* argv, int* i,
                ArgvOptions& options, std::string* error) {
  for (size_t at = 1; at < arg.size(); ++at) {
    const int index = short_option(options, arg[at], error);
    if (index < 0) return false;
    if (!options.option(static_cast<size_t>(index)).takes_value) {
      if (!options.take(static_cast<size_t>(index), std::string(), error)) return false;
      continue;
    }
    std::string value;
    // The rest is taken as it stands, even where its letters are options too; an '=' stays in it,
    // so "-d=in" gives "=in".
    if (at + 1 < arg.size()) {
      value = arg.substr(at + 1);
    } else if (*i + 1 < argc) {
      value = argv[++*i];
    } else {
      *error = std::string("-") + arg[at] + " wants a value";
      return false;
    }
    return options.take(static_cast<size_t>(index), value, error);
  }
  return true;
}

}  // namespace

bool read_argv(int argc, const char* const* argv, ArgvOptions& options,
               std::vector<std::string>* files, std::string* error) {
  bool options_end = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // The size test catches the empty argument and a lone "-", and so arg[1] below is a real
    // character.
    if (options_end || arg.size() < 2 || arg[0] != '-') {
      files->push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_end = true;
      continue;
    }
    const bool read = arg[1] == '-' ? read_long(arg, argc, argv, &i, options, error)
                                    : read_short(arg, argc, argv, &i, options, error);
    if (!read) return false;
  }
  return true;
}

}  // namespace morva
