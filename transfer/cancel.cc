#include "transfer/cancel.h"

#include "transfer/wire_bytes.h"

namespace morva {

void abort_transfer(TransferContext& ctx, File& file, AbortReason reason) {
  file.close();
  for (int i = 0; i < 5; ++i) ctx.link.send_byte(kCan);
  for (int i = 0; i < 5; ++i) ctx.link.send_byte(kBs);
  ctx.link.purge_input();
  ctx.report.clear_message();
  ctx.report.cancelled(reason);
  ctx.link.send_byte(kCan);
}

}  // namespace morva
