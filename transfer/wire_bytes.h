// The bytes of the wire protocol, by their ASCII names: the header bytes of
// a frame, the answers, the cancel sequence's bytes, the fill of a short
// block and the start letters.
#ifndef MORVA_TRANSFER_WIRE_BYTES_H_
#define MORVA_TRANSFER_WIRE_BYTES_H_

#include <cstdint>

namespace morva {

// Wire bytes.
constexpr uint8_t kSoh = 1;
constexpr uint8_t kStx = 2;
constexpr uint8_t kEot = 4;
constexpr uint8_t kAck = 6;
constexpr uint8_t kBs = 8;
constexpr uint8_t kNak = 21;
constexpr uint8_t kCan = 24;
constexpr uint8_t kFill = 26;
constexpr uint8_t kLetterC = 'C';
constexpr uint8_t kLetterG = 'G';

}  // namespace morva

#endif  // MORVA_TRANSFER_WIRE_BYTES_H_
