// The state of the running transfer that the sender and the receiver share:
// the check mode and its registers, the one frame being built or received,
// its data length, the size of a file being sent and the bytes moved. The
// link keeps its own last byte and the clock the start of a wait; the
// display keeps the values it shows.
#ifndef MORVA_TRANSFER_TRANSFER_STATE_H_
#define MORVA_TRANSFER_TRANSFER_STATE_H_

#include <cstdint>

namespace morva {

// The one frame being built or received: header byte, number, complement,
// up to 1024 data bytes and up to two check bytes.
constexpr int kMaxFrame = 3 + 1024 + 2;
struct BlockBuffer {
  uint8_t bytes[kMaxFrame] = {};
};

struct TransferState {
  int16_t crc_mode = 0;
  uint16_t crc = 0;
  uint16_t checksum = 0;
  BlockBuffer block;
  int16_t block_size = 128;
  int64_t file_size = 0;  // measured by the sender when it opens the file
  int64_t bytes_transferred = 0;
  int16_t small_block_fallback = 0;
};

}  // namespace morva

#endif  // MORVA_TRANSFER_TRANSFER_STATE_H_
