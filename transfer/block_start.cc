/*
 * Polls the link for a waiting byte and, each time the interval runs out, sends another start
 * character, which also settles the check mode the receive will use.
 */
#include "transfer/block_start.h"

#include "transfer/wire_bytes.h"

namespace morva {

namespace {

// Start characters sent before the transfer is given up.
constexpr int16_t kMaxStartTries = 20;
// The first four start characters ask for CRC mode.
constexpr int16_t kCrcStartTries = 4;

void send_start_character(TransferContext& ctx, bool streamed, int16_t tries) {
  if (streamed) {
    // A stream leaves crc_mode as the caller set it.
    ctx.link.send_byte(kLetterG);
  } else if (tries < kCrcStartTries && !ctx.settings.force_checksum) {
    // With tries at 0 to 3 this goes four times; the fifth call, with tries 4, falls to NAK.
    ctx.link.send_byte(kLetterC);
  } else {
    ctx.link.send_byte(kNak);
    ctx.state.crc_mode = 0;
  }
}

}  // namespace

BlockStart invite_sender(TransferContext& ctx, bool streamed) {
  TransferReport& report = ctx.report;
  Link& link = ctx.link;
  int16_t tries = 0;
  int16_t interval = 1;
  report.clear_message();
  link.purge_input();
  report.waiting_for_start();
  while (link.byte_waiting() == 0) {
    if (ctx.clock.seconds_elapsed(interval) != 0) {
      // Only the first wait is one second.
      interval = 5;
      send_start_character(ctx, streamed, tries);
      link.purge_input();
      ctx.clock.start_timer();
      if (++tries > kMaxStartTries) {
        report.clear_message();
        report.start_abandoned();
        return BlockStart::kAbandoned;
      }
    }
    if (link.carrier_present() == 0) return BlockStart::kCarrierLost;
    if (link.escape_pressed()) return BlockStart::kEscape;
    link.idle();
  }
  report.clear_message();
  // Read only now, since a NAK sent in the loop may have cleared crc_mode.
  report.check_mode_chosen(ctx.state.crc_mode != 0);
  report.transfer_initiated();
  return BlockStart::kBegun;
}

}  // namespace morva
