// A ring of bytes over memory that its owner lends: the receive and
// transmit rings of the serial port services (which belong to the link),
// and the queues of morva-line's cable (over memory of their own).
//
// Bytes go in at the head and come out at the tail. Both ends are offered
// as contiguous runs up to the end of the memory, so that one read(2) can
// fill the ring and one write(2) can empty it without copying. When the
// ring runs empty both ends go back to the start, so that the runs are as
// long as they can be. Sizes count in `Size`: int for the port's rings,
// whose sizes com_open is given as int; size_t for the cable's queues.
#ifndef MORVA_PLATFORM_BYTE_RING_H_
#define MORVA_PLATFORM_BYTE_RING_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace morva {

template <typename Size>
class BasicByteRing {
 public:
  // Uses the `size` bytes at `data` (size > 0), empty.
  void attach(uint8_t* data, Size size) {
    data_ = data;
    size_ = size;
    clear();
  }

  Size count() const { return count_; }
  Size room() const { return size_ - count_; }
  bool empty() const { return count_ == 0; }
  void clear() { head_ = tail_ = count_ = 0; }

  // The free bytes from the head on, up to the end of the memory.
  uint8_t* free_start() { return data_ + head_; }
  Size free_run() const { return std::min(room(), size_ - head_); }
  // The free bytes after those, from the start of the memory (0 unless the
  // free space wraps round).
  uint8_t* free_wrapped_start() { return data_; }
  Size free_wrapped_run() const { return room() - free_run(); }
  // Counts `n` bytes written at free_start() and then free_wrapped_start();
  // n <= room().
  void added(Size n) {
    head_ = (head_ + n) % size_;
    count_ += n;
  }

  // The queued bytes from the tail on, up to the end of the memory.
  const uint8_t* used_start() const { return data_ + tail_; }
  Size used_run() const { return std::min(count_, size_ - tail_); }
  // The queued bytes after those, from the start of the memory (0 unless
  // they wrap round).
  const uint8_t* used_wrapped_start() const { return data_; }
  Size used_wrapped_run() const { return count_ - used_run(); }
  // Takes `n` bytes from the tail; n <= count().
  void removed(Size n) {
    count_ -= n;
    tail_ = count_ == 0 ? 0 : (tail_ + n) % size_;
    if (count_ == 0) head_ = 0;
  }

  // One byte in (room() > 0) and out (count() > 0).
  void push(uint8_t byte) {
    data_[head_] = byte;
    added(1);
  }
  uint8_t pop() {
    const uint8_t byte = data_[tail_];
    removed(1);
    return byte;
  }

 private:
  uint8_t* data_ = nullptr;
  Size size_ = 0;
  Size head_ = 0;  // where the next byte goes
  Size tail_ = 0;  // where the oldest byte is
  Size count_ = 0;
};

using ByteRing = BasicByteRing<int>;

}  // namespace morva

#endif  // MORVA_PLATFORM_BYTE_RING_H_
