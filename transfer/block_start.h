// The start handshake of a block-family receive (Xmodem, Ymodem, Gmodem):
// the receiver invites the sender with start characters until its first
// byte comes. The first goes a second after the start, the others every
// five seconds: "C" four times then NAK (the checksum's, which the
// receive then uses) in Xmodem and Ymodem, NAK every time when the
// checksum is forced, "G" every time in Gmodem. The twenty-first is sent
// and not waited for: the sender is then given up.
#ifndef MORVA_TRANSFER_BLOCK_START_H_
#define MORVA_TRANSFER_BLOCK_START_H_

#include "transfer/context.h"

namespace morva {

// How the start handshake ended.
enum class BlockStart {
  kBegun,      // the sender's first byte waits (it is left in the buffer);
               // check_mode_chosen and transfer_initiated are reported
  kAbandoned,  // no byte after the last start character (start_abandoned reported)
  kCarrierLost,
  kEscape,  // the operator's ESC
};

// Invites the sender; `streamed` for Gmodem. ctx.state.crc_mode falls to
// the checksum once a NAK went.
BlockStart invite_sender(TransferContext& ctx, bool streamed);

}  // namespace morva

#endif  // MORVA_TRANSFER_BLOCK_START_H_
