// What a block send watches on the line besides its answers: the
// receiver's cancel among the bytes that come while it streams or waits for
// room, and the carrier. A Gmodem receiver that found a bad block sends its
// cancel and leaves, so no answer follows and the bytes themselves must
// tell: two CANs among what waits are that cancel, anything else is thrown
// away.
#ifndef MORVA_TRANSFER_SEND_WATCH_H_
#define MORVA_TRANSFER_SEND_WATCH_H_

#include "link/link.h"
#include "platform/files.h"
#include "transfer/context.h"

namespace morva {

// Takes every byte that waits (at most 4 KiB, so that a flood cannot hold
// the send): true when two CANs were among them.
bool cancel_waiting(Link& link);

// Looks at the input that comes while the send waits for room, from its
// making until its end: two CANs among it are the receiver's cancel, which
// ends the wait (and then the send) at once. The rest is thrown away, as
// the send throws away what comes before an answer.
class CancelWatch : public InputWatch {
 public:
  explicit CancelWatch(Link& link) : link_(link) { link_.set_input_watch(this); }
  ~CancelWatch() override { link_.set_input_watch(nullptr); }
  CancelWatch(const CancelWatch&) = delete;
  CancelWatch& operator=(const CancelWatch&) = delete;
  bool ends_wait(Link& link) override {
    if (!cancelled_ && cancel_waiting(link)) cancelled_ = true;
    return cancelled_;
  }
  bool cancelled() const { return cancelled_; }

 private:
  Link& link_;
  bool cancelled_ = false;
};

// The end of a send whose line went away: the file is closed and nothing
// goes on the line, which nobody listens to any more.
void stop_carrier_lost(TransferContext& ctx, File& file);

// A wait for an answer that gave no byte: a lost carrier stops the send
// (true); otherwise the time ran out (false).
bool carrier_went(TransferContext& ctx, File& file, const ReceivedByte& r);

// The receiver's cancel, seen while the send waited for the line to take
// its bytes: what is queued is dropped (nobody will use it), so that the
// cancel's own bytes find room at once.
void end_cancelled_while_waiting(TransferContext& ctx, File& file);

}  // namespace morva

#endif  // MORVA_TRANSFER_SEND_WATCH_H_
