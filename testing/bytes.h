// Bytes on a line as the tests write them: a vector, joined with +.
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

}  // namespace morva

#endif  // MORVA_TESTING_BYTES_H_
