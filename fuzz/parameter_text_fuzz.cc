// Arbitrary text as a parameter line.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_target.h"
#include "testing/fuzz_drivers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  morva::fail_on(morva::run_parameter_input(data, size));
  return 0;
}
