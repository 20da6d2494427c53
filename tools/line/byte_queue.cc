/*
 * Keeps a head offset and a byte count over a fixed buffer, so bytes that wrap past its end are
 * offered as two successive spans.
 */
#include "tools/line/byte_queue.h"

#include <algorithm>

namespace morva {
namespace line {

ByteQueue::ByteQueue(size_t capacity) : buffer_(std::max<size_t>(1, capacity)) {}

size_t ByteQueue::tail_length() const {
  const size_t tail_at = (head_ + size_) % buffer_.size();
  // When full, tail_at equals head_ just as when empty; only size_ tells them apart.
  if (size_ == buffer_.size()) return 0;
  return tail_at >= head_ ? buffer_.size() - tail_at : head_ - tail_at;
}

void ByteQueue::commit(size_t n) {
  size_ += n;
}

size_t ByteQueue::head_length() const {
  return std::min(size_, buffer_.size() - head_);
}

void ByteQueue::consume(size_t n) {
  size_ -= n;
  head_ = size_ == 0 ? 0 : (head_ + n) % buffer_.size();
}

}  // namespace line
}  // namespace morva
