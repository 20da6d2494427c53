// Bytes on a line as the tests write them: a vector, joined with +, and
// the block family's control bytes written out here, so that what a test
// expects on the wire does not come from the program's own constants.
#ifndef MORVA_TESTING_BYTES_H_
#define MORVA_TESTING_BYTES_H_

#include <cstdint>
#include <vector>

namespace morva {

using Bytes = std::vector<uint8_t>;

// `a` followed by `b`.
inline Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

namespace wire {
constexpr uint8_t kSoh = 0x01;
constexpr uint8_t kStx = 0x02;
constexpr uint8_t kEot = 0x04;
constexpr uint8_t kAck = 0x06;
constexpr uint8_t kNak = 0x15;
constexpr uint8_t kCan = 0x18;
constexpr uint8_t kFill = 0x1A;
constexpr uint8_t kLetterC = 0x43;  // 'C'
constexpr uint8_t kLetterG = 0x47;  // 'G'
}  // namespace wire

}  // namespace morva

#endif  // MORVA_TESTING_BYTES_H_
