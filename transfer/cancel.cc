#include "transfer/cancel.h"

#include "transfer/wire_bytes.h"
#include "transfer/zmodem_frame.h"

namespace morva {

namespace {

// The whole sequence, as it goes again.
constexpr uint8_t kSequence[] = {kCan, kCan, kCan, kCan, kCan, kBs, kBs, kBs, kBs, kBs, kCan};

// What the other side sent since our sequence went: whether anything came,
// and the CANs in the run of CAN and BS that ends it (a cancel of its own
// when two or more).
class Answer {
 public:
  void take(const uint8_t* bytes, int count) {
    for (int i = 0; i < count; ++i) {
      came_ = true;
      if (bytes[i] == kCan) {
        ++trailing_cans_;
      } else if (bytes[i] != kBs) {
        trailing_cans_ = 0;
      }
    }
  }
  bool came() const { return came_; }
  bool cancelled() const { return trailing_cans_ >= 2; }
  void restart() { *this = Answer(); }

 private:
  bool came_ = false;
  int trailing_cans_ = 0;
};

// Takes into `answer` everything that waits: true when anything did.
bool take_waiting(Link& link, Answer& answer) {
  bool any = false;
  uint8_t bytes[256];
  for (;;) {
    const int n = link.take_waiting(bytes, static_cast<int>(sizeof bytes));
    if (n <= 0) return any;
    answer.take(bytes, n);
    any = true;
  }
}

// Waits, taking what comes into `answer`, until the line has been quiet
// for kCancelQuietMs since our bytes left, or `give_up_ms`. False when the
// carrier went.
bool wait_for_quiet(TransferContext& ctx, Answer& answer, int64_t give_up_ms) {
  Link& link = ctx.link;
  int64_t quiet_since = ctx.clock.now_ms();
  for (;;) {
    if (link.carrier_present() == 0) return false;
    const int64_t now = ctx.clock.now_ms();
    if (take_waiting(link, answer) || !link.transmit_idle()) quiet_since = now;
    if (now - quiet_since >= kCancelQuietMs || now >= give_up_ms) return true;
    link.idle();
  }
}

// The watch after the sequence went; `went_on`: the other side had sent
// something just before it. The repeats send the `count` bytes at
// `sequence`.
void see_it_heard(TransferContext& ctx, bool went_on, const uint8_t* sequence, int count) {
  Link& link = ctx.link;
  const int64_t give_up = ctx.clock.now_ms() + kCancelWatchMs;
  Answer answer;
  for (int repeats = 1;; ++repeats) {
    if (!wait_for_quiet(ctx, answer, give_up)) return;
    if (answer.cancelled() || !(went_on || answer.came())) return;
    link.send_bytes(sequence, count);
    link.purge_input();
    // The last repeat (at the end of the watch, into a line that never
    // went quiet, or the kCancelRepeats-th) is not watched.
    if (repeats == kCancelRepeats || ctx.clock.now_ms() >= give_up) return;
    went_on = false;
    answer.restart();
  }
}

// A cancel sequence: `before` of its `count` bytes go before the report
// hears of the cancel, the rest after it; a repeat sends all of them.
struct CancelBytes {
  const uint8_t* bytes;
  int before;
  int count;
};

void cancel_with(TransferContext& ctx, File& file, AbortReason reason, const CancelBytes& cancel) {
  file.close();
  ctx.link.send_bytes(cancel.bytes, cancel.before);
  // What the other side sent last, dropped here, tells whether it went on
  // while the sequence was on its way.
  Answer before;
  take_waiting(ctx.link, before);
  ctx.link.purge_input();
  ctx.report.clear_message();
  ctx.report.cancelled(reason);
  if (cancel.before < cancel.count) {
    ctx.link.send_bytes(cancel.bytes + cancel.before, cancel.count - cancel.before);
  }
  if (reason == kByCaller) return;
  see_it_heard(ctx, before.came() && !before.cancelled(), cancel.bytes, cancel.count);
}

}  // namespace

// The block family's: five CAN and five BS, then one CAN more.
void abort_transfer(TransferContext& ctx, File& file, AbortReason reason) {
  const int count = static_cast<int>(sizeof kSequence);
  cancel_with(ctx, file, reason, {kSequence, count - 1, count});
}

void abort_zmodem_transfer(TransferContext& ctx, File& file, AbortReason reason) {
  const int count = static_cast<int>(kZmodemCancelLength);
  cancel_with(ctx, file, reason, {kZmodemCancel, count, count});
}

}  // namespace morva
