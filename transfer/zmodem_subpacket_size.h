// How long the Zmodem sender's data subpackets are.
//
// They start at 1024 bytes: ZRINIT tells nothing of the largest subpacket a
// receiver takes, and 1024 is the size every receiver takes. A slower line
// than 9600 bit/s gets smaller ones, of about a second on the line (256
// bytes at 2400), so that a wait for room in the transmit ring stays short,
// and a receiver's buffer size caps them too. A second error within a short
// clean run (a few subpackets' length from the one before) halves them,
// down to 32 bytes; a long clean run doubles them again, up to where they
// began. The size lasts the whole session; each file starts its clean run
// and its errors afresh.
#ifndef MORVA_TRANSFER_ZMODEM_SUBPACKET_SIZE_H_
#define MORVA_TRANSFER_ZMODEM_SUBPACKET_SIZE_H_

#include <cstddef>
#include <cstdint>

namespace morva {

class ZmodemSubpacketSize {
 public:
  // For a line of `baud` bit/s (0 or less: not known, taken as 110).
  explicit ZmodemSubpacketSize(int64_t baud);

  // The receiver's buffer size (0: none) caps the size: true when it
  // changed.
  bool cap(uint32_t buffer_size);
  // A new file: its clean run and its last error start afresh.
  void new_file();
  // An error at the file position `at`: true when it halved the size.
  bool error_at(int64_t at);
  // A subpacket went: true when the clean run doubled the size.
  bool sent();

  size_t size() const { return size_; }

 private:
  size_t most_;
  size_t size_;
  int clean_run_ = 0;
  int64_t last_error_at_ = -1;
};

}  // namespace morva

#endif  // MORVA_TRANSFER_ZMODEM_SUBPACKET_SIZE_H_
