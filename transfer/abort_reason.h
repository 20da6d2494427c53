// Why a transfer was cancelled, and the words the operator reads for it
// behind "Transfer aborted ".
#ifndef MORVA_TRANSFER_ABORT_REASON_H_
#define MORVA_TRANSFER_ABORT_REASON_H_

namespace morva {

enum AbortReason {
  kByOperator = 1,
  kByCaller = 2,
  kAtEofTimeout = 3,
  kTooManyErrors = 4,
  kProtocolTimeout = 5,
  // The received data could not be stored.
  kWriteFailed = 6,
  // The file being sent became shorter than its header block said.
  kFileChanged = 7,
};

// "by Operator.", "by caller.", "at EOF due to timeout.", "due to too many
// XMODEM errors.", "due to protocol timeout.", "due to a file write error.",
// "because the file changed."; "" for any other value.
const char* abort_reason_text(AbortReason reason);

}  // namespace morva

#endif  // MORVA_TRANSFER_ABORT_REASON_H_
