/*
 * Tells a receiver's cancel from a lost carrier during a send and ends the send for either; only
 * the cancel still goes through abort_transfer.
 */
#include "transfer/send_watch.h"

#include "transfer/cancel.h"
#include "transfer/wire_bytes.h"

namespace morva {

namespace {
// Most bytes taken at once from what waits after a streamed block.
constexpr int kMostStreamAnswerBytes = 4096;
}  // namespace

bool cancel_waiting(Link& link) {
  int cans = 0;
  uint8_t bytes[256];
  for (int taken = 0; taken < kMostStreamAnswerBytes;) {
    const int n = link.take_waiting(bytes, static_cast<int>(sizeof bytes));
    if (n <= 0) break;
    for (int i = 0; i < n; ++i) cans += bytes[i] == kCan ? 1 : 0;
    taken += n;
  }
  // The CANs need not be adjacent, but both must be taken within this one call.
  return cans >= 2;
}

void stop_carrier_lost(TransferContext& ctx, File& file) {
  file.close();
  ctx.report.stopped(StopCause::kCarrierLost);
}

bool carrier_went(TransferContext& ctx, File& file, const ReceivedByte& r) {
  if (r.result != kNoByte || ctx.link.carrier_present() != 0) return false;
  stop_carrier_lost(ctx, file);
  return true;
}

void end_cancelled_while_waiting(TransferContext& ctx, File& file) {
  ctx.link.purge_output();
  abort_transfer(ctx, file, kByCaller);
}

}  // namespace morva
