// The cancel sequence. When a transfer cannot go on, abort_transfer closes
// the transfer file, sends CAN x5, BS x5, purges the input, blanks the
// message line and reports the cancel with its reason (the screen then
// reads "Transfer aborted " and the reason's words), and sends one more
// CAN: 24 24 24 24 24 8 8 8 8 8 24 on the line.
#ifndef MORVA_TRANSFER_CANCEL_H_
#define MORVA_TRANSFER_CANCEL_H_

#include "platform/files.h"
#include "transfer/abort_reason.h"
#include "transfer/context.h"

namespace morva {

void abort_transfer(TransferContext& ctx, File& file, AbortReason reason);

}  // namespace morva

#endif  // MORVA_TRANSFER_CANCEL_H_
