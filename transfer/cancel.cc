#include "transfer/cancel.h"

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
  }
  return "";
}

void abort_transfer(TransferContext& ctx, File& file, AbortReason reason) {
  file.close();
  for (int i = 0; i < 5; ++i) ctx.link.send_byte(kCan);
  for (int i = 0; i < 5; ++i) ctx.link.send_byte(kBs);
  ctx.link.purge_input();
  ctx.screen.clear_message_line();
  ctx.screen.put_text(19, 23, "Transfer aborted ");
  ctx.screen.put_text(19, 40, abort_reason_text(reason));
  ctx.link.send_byte(kCan);
}

}  // namespace morva
