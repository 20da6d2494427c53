// The stages of a block send after its data: the end of the file (EOT,
// sent again while it is refused, until the receiver's ACK; then the
// completion is reported and the run writes the result line) and, after the
// last file of a Ymodem or Gmodem batch, the batch's end (the receiver's
// next "C" or "G" answered with an empty block 0).
#ifndef MORVA_TRANSFER_SEND_ENDING_H_
#define MORVA_TRANSFER_SEND_ENDING_H_

#include <cstdint>
#include <string>

#include "platform/files.h"
#include "transfer/context.h"
#include "transfer/send_watch.h"

namespace morva {

// The end-of-file stage of `file_name`, whose data are all through (the
// file is closed here). The first wait for the answer to EOT gets
// `grace_seconds` on top of its 15 (what the line may still hold). 1 once
// the ACK came (completed reported); 0 when the receiver cancelled (CAN as
// the answer, or two CANs that `watch` saw); -1 on a time-out (the cancel
// bytes then go), ESC, a lost carrier or too many refusals.
int16_t send_end_of_file(TransferContext& ctx, File& file, CancelWatch& watch,
                         const std::string& file_name, int16_t grace_seconds);

// Closes a Ymodem or Gmodem batch after its last file: the receiver's next
// "C" or "G" is answered with an empty block 0, sent again once when it is
// refused. Any other byte before the request is passed over; CAN, ten
// seconds of silence, ESC or a lost carrier end it quietly.
void send_batch_end(TransferContext& ctx);

}  // namespace morva

#endif  // MORVA_TRANSFER_SEND_ENDING_H_
