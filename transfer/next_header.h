// The request for the next header block of a Ymodem or Gmodem batch.
//
// After the EOT of a file has been acknowledged, the receiver asks for the
// next file's header block: the request ("C", NAK in checksum mode, "G" in
// Gmodem) goes in a write of its own, after the acknowledgement has been
// handed to the line. A sender that closes its file may throw away what
// arrives meanwhile and then wait for a request of its own, so the request
// goes again after every kRequestIntervalMs of silence, and after a frame
// that is not a good block 0 (once the line has gone quiet), kMaxRequests
// times at most: the limits of the first header's handshake. A repeated
// EOT (the sender did not see its acknowledgement) is acknowledged again
// and the request follows. Each byte of a frame is awaited for
// kRequestIntervalMs at most, the frame as a whole until `frame_ms` after
// its first byte; no request goes later than kMaxRequests intervals after
// the first, so the wait ends within that time and one frame.
#ifndef MORVA_TRANSFER_NEXT_HEADER_H_
#define MORVA_TRANSFER_NEXT_HEADER_H_

#include <cstdint>

#include "transfer/context.h"

namespace morva {

// The pause between requests of a next header block, and their count.
constexpr int64_t kRequestIntervalMs = 5000;
constexpr int kMaxRequests = 20;

// What followed the requests.
enum class NextHeader {
  kHeader,       // a good block 0 naming a file: the next file begins
  kBatchEnd,     // the empty block 0: the batch has ended (not yet answered)
  kMissing,      // the requests ran out: the sender's batch did not end
  kCancelled,    // the sender's cancel (CAN, then CAN or silence)
  kEscape,       // the operator's ESC
  kCarrierLost,  // the line went
};

// Asks for the next header block with `request` and reads the answer into
// `block` (room for the longest frame), a good block 0 of 128 or 1024
// data bytes (`*data_length` tells which) for kHeader and kBatchEnd.
NextHeader await_next_header(TransferContext& ctx, uint8_t request, int64_t frame_ms,
                             uint8_t* block, int* data_length);

}  // namespace morva

#endif  // MORVA_TRANSFER_NEXT_HEADER_H_
