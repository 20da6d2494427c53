// A bounded first-in first-out queue of bytes, used for the bytes on their
// way through one direction of the cable.
//
// It is a ring: bytes go in at the tail and come out at the head, and both
// are offered as contiguous spans so that a read(2) can fill the queue and a
// write(2) can empty it without copying. When the queue runs empty both ends
// go back to the start, so the spans are as long as possible.
#ifndef MORVA_TOOLS_LINE_BYTE_QUEUE_H_
#define MORVA_TOOLS_LINE_BYTE_QUEUE_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace morva {
namespace line {

class ByteQueue {
 public:
  // A queue for up to `capacity` bytes (at least 1).
  explicit ByteQueue(size_t capacity);

  size_t size() const { return size_; }
  size_t space() const { return buffer_.size() - size_; }
  bool empty() const { return size_ == 0; }

  // The free bytes following the tail, in one piece (0 long when full).
  uint8_t* tail() { return buffer_.data() + (head_ + size_) % buffer_.size(); }
  size_t tail_length() const;
  // Adds `n` bytes written at tail(); n <= tail_length().
  void commit(size_t n);

  // The oldest bytes, in one piece (0 long when empty).
  const uint8_t* head() const { return buffer_.data() + head_; }
  size_t head_length() const;
  // Removes `n` bytes from the head; n <= head_length().
  void consume(size_t n);

 private:
  std::vector<uint8_t> buffer_;
  size_t head_ = 0;
  size_t size_ = 0;
};

}  // namespace line
}  // namespace morva

#endif  // MORVA_TOOLS_LINE_BYTE_QUEUE_H_
