// A driver for the Zmodem decoder that takes arbitrary bytes as the line
// and checks what must hold whatever they are, for the fuzz target and for
// the tests that replay its seeds.
//
// The bytes are decoded three times: in one piece, one byte at a time, and
// in pieces whose lengths the bytes themselves choose; the three must give
// the same events. Every subpacket must be at most kZmodemSubpacketLimit
// long and come after a header that carries data, within its frame. Each
// header and subpacket that passed is encoded again by our encoder, in the
// form it came in, and must decode to the same events. A subpacket after a
// ZFILE header is given to the ZFILE parser; what the parser takes must
// build again and read back the same.
#ifndef MORVA_TESTING_ZMODEM_DECODER_CHECK_H_
#define MORVA_TESTING_ZMODEM_DECODER_CHECK_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace morva {

// What one decode of the input gave.
struct ZmodemDecodeCounts {
  int headers = 0;
  int subpackets = 0;
  int errors = 0;
  int cancels = 0;
  int files = 0;  // ZFILE subpackets the parser took
};

// "" when everything held, else the first thing that did not. `counts`,
// when given, gets the events of the decode in one piece.
std::string check_zmodem_decoder_input(const uint8_t* data, size_t size,
                                       ZmodemDecodeCounts* counts = nullptr);

}  // namespace morva

#endif  // MORVA_TESTING_ZMODEM_DECODER_CHECK_H_
