// Arbitrary line bytes for the Zmodem decoder.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_target.h"
#include "testing/zmodem_decoder_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  morva::fail_on(morva::check_zmodem_decoder_input(data, size));
  return 0;
}
