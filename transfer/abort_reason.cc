/*
 * Maps each cancel reason to the closing words of the operator's message, returned as string
 * literals that the caller must not free.
 */
#include "transfer/abort_reason.h"

namespace morva {

const char* abort_reason_text(AbortReason reason) {
  switch (reason) {
    case kByOperator:
      return "by Operator.";
    case kByCaller:
      return "by caller.";
    case kAtEofTimeout:
      return "at EOF due to timeout.";
    case kTooManyErrors:
      return "due to too many XMODEM errors.";
    case kProtocolTimeout:
      return "due to protocol timeout.";
    case kWriteFailed:
      return "due to a file write error.";
    case kFileChanged:
      return "because the file changed.";
    case kTooManyZmodemErrors:
      return "due to too many ZMODEM errors.";
    case kBadFileInfo:
      return "because the file's description was malformed.";
    case kFileTooLarge:
      return "because the file is 4 GiB or more.";
    case kNoProgress:
      return "because the transfer made no progress.";
    case kOverLimit:
      return "because the file went past the upload limit.";
  }
  // Reached only by a value that is none of the enumerators. With no default above, a compiler
  // that checks switches over enums can point out a reason added without words.
  return "";
}

}  // namespace morva
