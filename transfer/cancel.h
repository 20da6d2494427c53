// The cancel sequence. When a transfer cannot go on, abort_transfer closes
// the transfer file, sends CAN x5, BS x5, purges the input, shows
// "Transfer aborted " and the reason on the message line, and sends one more
// CAN: 24 24 24 24 24 8 8 8 8 8 24 on the line.
#ifndef MORVA_TRANSFER_CANCEL_H_
#define MORVA_TRANSFER_CANCEL_H_

#include "platform/files.h"
#include "transfer/context.h"

namespace morva {

enum AbortReason {
  kByOperator = 1,
  kByCaller = 2,
  kAtEofTimeout = 3,
  kTooManyErrors = 4,
  kProtocolTimeout = 5,
  // The received data could not be stored.
  kWriteFailed = 6,
};

// The reason text shown at row 19, column 40.
const char* abort_reason_text(AbortReason reason);

void abort_transfer(TransferContext& ctx, File& file, AbortReason reason);

}  // namespace morva

#endif  // MORVA_TRANSFER_CANCEL_H_
