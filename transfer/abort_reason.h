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
  // Zmodem: errors in a row without progress went past the bound.
  kTooManyZmodemErrors = 8,
  // Zmodem: the sender's description of the file could not be trusted.
  kBadFileInfo = 9,
  // Zmodem: the file is too large for the protocol's 32-bit positions.
  kFileTooLarge = 10,
  // Zmodem: the receive moved no file on within its bound, however the
  // sender kept the line busy.
  kNoProgress = 11,
  // A receive: the data went past the most bytes the run takes of a file.
  kOverLimit = 12,
};

// "by Operator.", "by caller.", "at EOF due to timeout.", "due to too many
// XMODEM errors.", "due to protocol timeout.", "due to a file write error.",
// "because the file changed.", "due to too many ZMODEM errors.", "because
// the file's description was malformed.", "because the file is 4 GiB or
// more.", "because the transfer made no progress.", "because the file
// went past the upload limit."; "" for any other value.
const char* abort_reason_text(AbortReason reason);

}  // namespace morva

#endif  // MORVA_TRANSFER_ABORT_REASON_H_
