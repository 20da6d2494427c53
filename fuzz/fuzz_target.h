// The common end of every fuzz target: a driver's complaint is printed and
// turned into an abort, which the fuzzer reports as a crash and keeps the
// input for.
#ifndef MORVA_FUZZ_FUZZ_TARGET_H_
#define MORVA_FUZZ_FUZZ_TARGET_H_

#include <cstdio>
#include <cstdlib>
#include <string>

namespace morva {

inline void fail_on(const std::string& problem) {
  if (problem.empty()) return;
  fprintf(stderr, "fuzz invariant broken: %s\n", problem.c_str());
  abort();
}

}  // namespace morva

#endif  // MORVA_FUZZ_FUZZ_TARGET_H_
