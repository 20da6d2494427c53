// A bounded first-in first-out queue of bytes, used for the bytes on their
// way through one direction of the cable: the program's byte ring over
// memory of its own. Bytes go in at the tail and come out at the head, both
// offered as contiguous spans so that a read(2) can fill the queue and a
// write(2) can empty it without copying; when the queue runs empty both
// ends go back to the start, so the spans are as long as possible.
#ifndef MORVA_TOOLS_LINE_BYTE_QUEUE_H_
#define MORVA_TOOLS_LINE_BYTE_QUEUE_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/byte_ring.h"

namespace morva {
namespace line {

class ByteQueue {
 public:
  // A queue for up to `capacity` bytes (at least 1).
  explicit ByteQueue(size_t capacity) : buffer_(std::max<size_t>(1, capacity)) {
    ring_.attach(buffer_.data(), buffer_.size());
  }
  ByteQueue(const ByteQueue&) = delete;
  ByteQueue& operator=(const ByteQueue&) = delete;

  size_t size() const { return ring_.count(); }
  size_t space() const { return ring_.room(); }
  bool empty() const { return ring_.empty(); }

  // The free bytes following the tail, in one piece (0 long when full).
  uint8_t* tail() { return ring_.free_start(); }
  size_t tail_length() const { return ring_.free_run(); }
  // Adds `n` bytes written at tail(); n <= tail_length().
  void commit(size_t n) { ring_.added(n); }

  // The oldest bytes, in one piece (0 long when empty).
  const uint8_t* head() const { return ring_.used_start(); }
  size_t head_length() const { return ring_.used_run(); }
  // Removes `n` bytes from the head; n <= head_length().
  void consume(size_t n) { ring_.removed(n); }

 private:
  std::vector<uint8_t> buffer_;
  BasicByteRing<size_t> ring_;
};

}  // namespace line
}  // namespace morva

#endif  // MORVA_TOOLS_LINE_BYTE_QUEUE_H_
