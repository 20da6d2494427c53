// Arbitrary line bytes for a Zmodem receive on the simulated line. One
// scratch folder serves the whole process; the driver empties it for every
// input.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_target.h"
#include "testing/fuzz_drivers.h"
#include "testing/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static morva::ScratchDir folder;
  morva::fail_on(morva::run_zmodem_receive_input(data, size, folder.path()));
  return 0;
}
