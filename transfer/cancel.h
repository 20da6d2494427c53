// The cancel sequence. When a transfer cannot go on, abort_transfer closes
// the transfer file, sends CAN x5, BS x5, purges the input, blanks the
// message line and reports the cancel with its reason (the screen then
// reads "Transfer aborted " and the reason's words), and sends one more
// CAN: 24 24 24 24 24 8 8 8 8 8 24 on the line.
//
// A sequence must reach the other side while it still listens. A sender
// that purges its input after it queued a block (or that streams), and a
// receiver that purges right after an answer, throw away a sequence that
// arrives just then, go on, and wait out their own timeouts. So once a
// sequence has gone, the line is watched: when the other side sent nothing
// just before it and sends nothing for kCancelQuietMs after our bytes have
// left, it has stopped (or heard it) and the ending is over. When it sent
// something, the sequence goes again once the line has been quiet for
// kCancelQuietMs, now as the answer that side waits for. A side that answers
// with a cancel of its own has stopped. The watch never reads the keyboard
// (ESC or a stop signal started the cancel; it cannot end it) and never
// takes longer than kCancelWatchMs; a lost carrier ends it at once, and so
// does a line that the link gives up because it took nothing for ten
// seconds (counted from the last byte it took, before the cancel or in it).
#ifndef MORVA_TRANSFER_CANCEL_H_
#define MORVA_TRANSFER_CANCEL_H_

#include <cstdint>

#include "platform/files.h"
#include "transfer/abort_reason.h"
#include "transfer/context.h"

namespace morva {

// How long the line must be quiet before the other side counts as stopped,
// or before the sequence goes again.
constexpr int64_t kCancelQuietMs = 500;
// Longest watch after the first sequence, its repeats included.
constexpr int64_t kCancelWatchMs = 10000;
// Most times a sequence goes again.
constexpr int kCancelRepeats = 3;

// The cancel with a reason; the watch follows unless the other side
// cancelled (kByCaller).
void abort_transfer(TransferContext& ctx, File& file, AbortReason reason);

// The same for Zmodem, whose sequence is eight CAN then ten BS, sent in one
// piece and sent again, whole, by the watch: the file is closed, the
// sequence goes, the input is purged, the message line blanked and the
// cancel reported with its reason, then the watch as above.
void abort_zmodem_transfer(TransferContext& ctx, File& file, AbortReason reason);

}  // namespace morva

#endif  // MORVA_TRANSFER_CANCEL_H_
