// The reading of one frame of the block family (Xmodem, Ymodem, Gmodem) by
// its receiver: every byte is waited for on its own (the bytes that
// already wait are taken in one go), the first for the byte's ten seconds,
// the others no later than the frame's deadline, so that a frame is whole
// within three minutes of its first byte, or three times its time at the
// line's speed when that is longer. SOH opens 128 data bytes, STX 1024
// where long blocks are taken; a lone EOT ends the file; a CAN that opens
// a frame, followed by a second CAN, silence or ESC within two seconds, is
// the sender's cancel.
//
// In Gmodem, while the first block after the "G" that answered a header
// block does not begin, the "G" goes again every five seconds, four times
// at most for a file, as the start character does.
//
// The reader judges nothing of the frame (the receiver does) and ends
// nothing: it says how the reading ended, and the receiver answers.
#ifndef MORVA_TRANSFER_BLOCK_FRAME_READER_H_
#define MORVA_TRANSFER_BLOCK_FRAME_READER_H_

#include <cstdint>

#include "link/line_settings.h"
#include "transfer/context.h"

namespace morva {

// How the reading of a frame ended.
enum class FrameRead {
  kComplete,        // the whole frame is in the buffer
  kEot,             // EOT (eot_received reported)
  kMissingByte,     // a byte did not come in its time (byte_missing reported)
  kTooSlow,         // the frame was not whole by its deadline (byte_missing reported)
  kEscape,          // the operator's ESC
  kCarrierLost,     // the carrier went while a byte was awaited
  kCarrierDropped,  // the carrier went while the waiting rest of a frame was taken
  kCallerCancel,    // the sender's cancel
};

// When a frame of `length` bytes whose first byte came at `first_byte_ms`
// must be whole on `line`.
int64_t block_frame_deadline_ms(const LineSettings& line, int64_t first_byte_ms, int length);

// A Gmodem file whose stream has not begun: the first byte is awaited
// with the repeats of the "G", counted in `requests` (for the file), each
// reported as the start of block `block`.
struct StreamWait {
  bool awaiting = false;
  int64_t block = 1;
  int* requests = nullptr;
};

class BlockFrameReader {
 public:
  // Reads into `block`, which holds the largest frame; `long_blocks`: STX
  // opens a 1024-byte block.
  BlockFrameReader(TransferContext& ctx, uint8_t* block, bool long_blocks)
      : ctx_(ctx), block_(block), long_blocks_(long_blocks) {}

  // Reads one frame into the block buffer.
  FrameRead read(const StreamWait& stream);
  // The data bytes of the frame read last (128 or 1024).
  int data_length() const { return data_length_; }

 private:
  ReceivedByte wait_for_byte(int position, int64_t deadline_ms, const StreamWait& stream,
                             bool* late);
  ReceivedByte wait_for_stream(const StreamWait& stream);
  bool caller_cancels();
  int64_t eot_quiet_deadline_ms() const;

  TransferContext& ctx_;
  uint8_t* block_;
  const bool long_blocks_;
  int data_length_ = 128;
};

}  // namespace morva

#endif  // MORVA_TRANSFER_BLOCK_FRAME_READER_H_
