/*
 * Finishes a block send in two steps that share only the context and its link. send_end_of_file
 * closes the file and repeats EOT until an answer or a failure settles the result; when that is 1
 * and the protocol has headers, send_file goes on to send_batch_end, which returns nothing because
 * the files are already through.
 */
#include "transfer/send_ending.h"

#include "transfer/cancel.h"
#include "transfer/frame.h"
#include "transfer/wire_bytes.h"

namespace morva {

namespace {

constexpr int kMostRetries = 10;
constexpr int16_t kEotSeconds = 15;
constexpr int64_t kBatchEndWaitMs = 10000;

// Takes a byte that comes by `deadline_ms` into `*byte`, showing nothing.
// False at the deadline, on carrier loss or ESC.
bool take_byte_by(TransferContext& ctx, int64_t deadline_ms, uint8_t* byte) {
  if (ctx.link.wait_for_byte(deadline_ms) != LinkWait::kByte) return false;
  // The byte is already waiting, so no further seconds are given; ESC still shows in the result.
  const ReceivedByte r = ctx.link.receive_byte(0);
  *byte = r.byte;
  return r.result == kByteReceived;
}

}  // namespace

void send_batch_end(TransferContext& ctx) {
  // One deadline covers the whole wait, so stray bytes that are passed over do not lengthen it.
  const int64_t deadline = ctx.clock.now_ms() + kBatchEndWaitMs;
  for (;;) {
    uint8_t b = 0;
    if (!take_byte_by(ctx, deadline, &b)) return;
    if (b == kCan) return;
    if (b == kLetterC || b == kLetterG) break;
  }
  uint8_t frame[kMaxFrame];
  const uint8_t empty[128] = {};
  build_frame(ctx.state, frame, 128, 0, empty, 128);
  for (int sending = 0; sending < 2; ++sending) {
    if (transmit_block(ctx, frame, 128) != 1) return;
    const int64_t answer_deadline = ctx.clock.now_ms() + kBatchEndWaitMs;
    for (;;) {
      uint8_t b = 0;
      if (!take_byte_by(ctx, answer_deadline, &b)) return;
      if (b == kAck || b == kCan) return;
      // Leaves only the inner loop: the first refusal leads to the second sending, the second ends
      // the batch.
      if (b == kNak || b == kLetterC || b == kLetterG) break;
    }
  }
}

int16_t send_end_of_file(TransferContext& ctx, File& file, CancelWatch& watch,
                         const std::string& file_name, int16_t grace_seconds) {
  file.close();
  int64_t errors = 0;
  ctx.report.clear_message();
  for (;;) {
    ctx.report.clear_message();
    ctx.report.eot_sent();
    ctx.link.send_byte(kEot);
    // Asked before the purge and the wait, because CANs the watch has already taken will not come
    // again as an answer.
    if (watch.cancelled()) {
      end_cancelled_while_waiting(ctx, file);
      return 0;
    }
    // A late byte from before this EOT, such as an old ACK, would otherwise pass for its answer.
    ctx.link.purge_input();
    const ReceivedByte r = ctx.link.receive_byte(static_cast<int16_t>(kEotSeconds + grace_seconds));
    // With a grace of 4 the first wait is 19 seconds, each later one 15.
    grace_seconds = 0;
    if (carrier_went(ctx, file, r)) return -1;
    if (r.result == kNoByte) {
      for (int i = 0; i < 5; ++i) ctx.link.send_byte(kCan);
      for (int i = 0; i < 5; ++i) ctx.link.send_byte(kBs);
      ctx.report.clear_message();
      ctx.report.cancelled(kAtEofTimeout);
      return -1;
    }
    if (r.result == kEscPressed) {
      ctx.report.stopped(StopCause::kOperatorEscape);
      return -1;
    }
    if (r.byte == kAck) {
      ctx.report.eot_acknowledged();
      ctx.report.clear_message();
      ctx.report.completed(file_name, ctx.state.bytes_transferred);
      return 1;
    }
    if (ctx.link.carrier_present() == 0) {
      ctx.report.stopped(StopCause::kCarrierLost);
      return -1;
    }
    // A receiver that cancelled (it could not store the file) answers no
    // EOT sent again: the send ends now, as at the answer to a block.
    if (r.byte == kCan) {
      abort_transfer(ctx, file, kByCaller);
      return 0;
    }
    ++errors;
    if (errors > kMostRetries) {
      ctx.report.clear_message();
      ctx.report.improperly_completed();
      abort_transfer(ctx, file, kTooManyErrors);
      return -1;
    }
    ctx.report.eot_refused();
  }
}

}  // namespace morva
