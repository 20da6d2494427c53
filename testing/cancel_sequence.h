// The bytes a side sends when it cancels a transfer: CAN five times, BS
// five times, then one more CAN (and the Zmodem cancel). Written out here on their own, so that a
// test that expects them does not take them from the code it checks.
#ifndef MORVA_TESTING_CANCEL_SEQUENCE_H_
#define MORVA_TESTING_CANCEL_SEQUENCE_H_

#include <cstdint>
#include <string>
#include <vector>

namespace morva {

// The cancel sequence as bytes, and as the text a pty reader collects.
inline const std::vector<uint8_t> kCancelSequence = {24, 24, 24, 24, 24, 8, 8, 8, 8, 8, 24};
inline const std::string kCancelSequenceText(kCancelSequence.begin(), kCancelSequence.end());

// The Zmodem cancel: CAN eight times, then BS ten times.
inline const std::vector<uint8_t> kZmodemCancelSequence = {24, 24, 24, 24, 24, 24, 24, 24, 8,
                                                           8,  8,  8,  8,  8,  8,  8,  8,  8};

}  // namespace morva

#endif  // MORVA_TESTING_CANCEL_SEQUENCE_H_
