/*
 * Drives one stage at a time over the link: each turn of the loop settles what is due, then lets
 * the stage write, drain or wait for input. Received bytes go through the decoder, whose callbacks
 * pass headers and damage on to the stage. Those callbacks only note a cancel or an answer that
 * must be sent, and settle() sends it outside the decoder. The link calls back in its waits too,
 * so input can be taken while a write is under way. Once `ended_` is set, the stage gets no more
 * headers and run() returns false.
 */
#include "transfer/zmodem_send_session.h"

#include "transfer/cancel.h"
#include "transfer/progress_percent.h"

namespace morva {

namespace {

// Errors without progress before the send is cancelled.
constexpr int kMostErrors = 10;
// Most bytes taken from the line at once, and most takes without waiting
// between two pieces a stage writes.
constexpr int kMostTaken = 16 * 1024;
// With the 16 KiB limit of one take, at most 64 KiB are read between two pieces.
constexpr int kMostReads = 4;

}  // namespace

// `out_` holds one write of up to two headers and the largest subpacket. The put functions do not
// check its bounds, so a stage must keep within that.
ZmodemSendSession::ZmodemSendSession(TransferContext& ctx)
    : ctx_(ctx),
      decoder_(*this),
      sizes_(ctx.line.baud),
      out_(2 * kZmodemHeaderRoom + zmodem_subpacket_room(kZmodemMaxSubpacket) + 16) {
  // The link may call ends_wait() from now until the destructor takes the watch away.
  ctx.link.set_input_watch(this);
}

ZmodemSendSession::~ZmodemSendSession() {
  ctx_.link.set_input_watch(nullptr);
}

// True means only that the stage is done, whatever its outcome; false means that the whole send
// has ended.
bool ZmodemSendSession::run(ZmodemSendStage& stage) {
  Link& link = ctx_.link;
  stage_ = &stage;
  for (;;) {
    settle();
    if (ended_) break;
    if (link.escape_pressed()) {
      cancel(kByOperator);
      break;
    }
    const ZmodemWant want = stage.want();
    if (want == ZmodemWant::kDone) break;
    if (want == ZmodemWant::kWrite) {
      stage.write();
      if (!ended_) take_between();
      continue;
    }
    if (want == ZmodemWant::kDrain) {
      // An idle transmitter, a lost carrier and the deadline all end the drain alike; a lost
      // carrier is not reported here.
      if (link.transmit_idle() || link.carrier_present() == 0 ||
          ctx_.clock.now_ms() >= stage.deadline_ms()) {
        stage.drained();
      } else if (link.byte_waiting() == 0 || !take_line()) {
        link.idle_for_transmit();
      }
      continue;
    }
    // The deadline before the input: headers that keep coming do not hold
    // the wait.
    if (ctx_.clock.now_ms() >= stage.deadline_ms()) {
      stage.on_deadline();
      continue;
    }
    if (take_line()) continue;
    switch (link.wait_for_byte(stage.deadline_ms())) {
      case LinkWait::kByte:
      case LinkWait::kDeadline:
        break;
      case LinkWait::kCarrierLost:
        carrier_lost();
        break;
      case LinkWait::kEscape:
        cancel(kByOperator);
        break;
    }
  }
  // The stage may live on the caller's stack, and the link can still deliver input after this, so
  // the pointer must not outlast the run.
  stage_ = nullptr;
  return !ended_;
}

void ZmodemSendSession::set_file(ZmodemSendFile* file) {
  file_ = file;
  if (file == nullptr) return;
  sizes_.new_file();
  throttle_.restart();
}

void ZmodemSendSession::take_init(const ZmodemReceiverInit& init) {
  init_ = init;
  crc32_ = zmodem_sends_crc32(init);
  encoder_.set_escape_controls(ctx_.settings.escape_controls || zmodem_escapes_controls(init));
  if (sizes_.cap(init.buffer_size)) ctx_.report.block_size_chosen(static_cast<int>(sizes_.size()));
}

// An open frame is ended first. The offset returned is where the next piece of the same write
// goes.
size_t ZmodemSendSession::put_header(size_t at, const ZmodemHeader& header) {
  at += frame_.end(encoder_, out_.data() + at, crc32_);
  return at + encoder_.binary_header(out_.data() + at, header, crc32_);
}

size_t ZmodemSendSession::put_hex(size_t at, const ZmodemHeader& header) {
  at += frame_.end(encoder_, out_.data() + at, crc32_);
  return at + encoder_.hex_header(out_.data() + at, header);
}

size_t ZmodemSendSession::put_subpacket(size_t at, const uint8_t* data, size_t size, uint8_t end) {
  return at + encoder_.subpacket(out_.data() + at, data, size, end, crc32_);
}

// `line_clear_ms_` estimates when all that was sent has left the line. At 1000 with the line busy
// until 1500, a piece of 200 ms moves it to 1700; with the line clear, to 1200.
bool ZmodemSendSession::send_out(size_t length) {
  const int64_t now = ctx_.clock.now_ms();
  const int64_t from = line_clear_ms_ > now ? line_clear_ms_ : now;
  line_clear_ms_ = from + line_time_ms(ctx_.line, static_cast<int64_t>(length));
  if (ctx_.link.send_bytes(out_.data(), static_cast<int>(length)) == 1 && !ended_) return true;
  if (cancel_due_) {
    settle();  // the receiver cancelled while the write waited for room
  } else if (ended_) {
    // It ended quietly meanwhile.
  } else if (ctx_.link.carrier_present() == 0) {
    carrier_lost();
  } else {
    cancel(kProtocolTimeout);
  }
  return false;
}

// Only an error further on than any before restarts the count, so going back and failing again at
// old positions still adds up. Ten errors are let pass and the eleventh cancels. A file must be
// set.
bool ZmodemSendSession::error(int64_t at) {
  ZmodemSendFile& f = *file_;
  ++f.total_errors;
  if (at > f.furthest_error) {
    f.furthest_error = at;
    f.errors = 0;
  }
  ++f.errors;
  // An error close to the one before halves the subpackets.
  if (sizes_.error_at(at)) ctx_.report.block_size_chosen(static_cast<int>(sizes_.size()));
  BlockProgress p;
  p.block = f.subpackets;
  p.bytes = f.position;
  p.percent_transferred = percent_transferred(f.position, f.size);
  p.errors_this_block = f.errors;
  p.total_errors = f.total_errors;
  p.error_percent = percent_packet_errors(f.total_errors, f.subpackets);
  ctx_.report.block_failed(p);
  if (f.errors <= kMostErrors) return true;
  cancel(kTooManyZmodemErrors);
  return false;
}

void ZmodemSendSession::subpacket_sent(int64_t now_ms) {
  ++file_->subpackets;
  if (sizes_.sent()) ctx_.report.block_size_chosen(static_cast<int>(sizes_.size()));
  report_progress(now_ms);
}

void ZmodemSendSession::report_progress(int64_t now_ms) {
  const ZmodemSendFile& f = *file_;
  // Set before the throttle, so the state is current even when no report is due.
  ctx_.state.bytes_transferred = f.position;
  if (!throttle_.due(now_ms, f.position >= f.size)) return;
  BlockProgress p;
  p.block = f.subpackets;
  p.bytes = f.position;
  p.percent_transferred = percent_transferred(f.position, f.size);
  p.errors_this_block = 0;
  p.total_errors = f.total_errors;
  p.error_percent = percent_packet_errors(f.total_errors, f.subpackets);
  ctx_.report.block_acknowledged(p);
}

// The first ending wins, and `ended_` holds at once even when the cancel itself is sent later.
void ZmodemSendSession::cancel(AbortReason reason) {
  if (ended_) return;
  ended_ = true;
  // Once the file is through, the session's end stops quietly: the
  // transfer has had its ending.
  if (file_ == nullptr || file_->completed) return;
  if (feeding_) {
    // Sent once the decoder is done.
    cancel_due_ = true;
    // Kept for settle(), as is `cancel_due_`; send_out() also calls it when a write was broken off
    // by the cancel.
    due_reason_ = reason;
    return;
  }
  send_cancel(reason);
}

void ZmodemSendSession::send_cancel(AbortReason reason) {
  // The subpackets still queued are of no use: the cancel goes first.
  ctx_.link.purge_output();
  // The purge may have dropped part of an open frame, so its end is not to be written any more.
  frame_.forget();
  abort_zmodem_transfer(ctx_, file_->file, reason);
  result_ = reason == kByCaller ? 0 : -1;
}

// Nothing is sent, as there is no line to send on; the file is closed here instead of by the
// cancel.
void ZmodemSendSession::carrier_lost() {
  if (ended_) return;
  ended_ = true;
  if (file_ == nullptr || file_->completed) return;
  file_->file.close();
  ctx_.report.stopped(StopCause::kCarrierLost);
  result_ = -1;
}

void ZmodemSendSession::end_for_read(ZmodemFileRead read) {
  cancel(read == ZmodemFileRead::kCut ? kFileChanged : kTooManyZmodemErrors);
}

// This can run while send_out() waits with a piece in `out_`, so answers are not built here: they
// would overwrite it. A second request before settle() replaces the first.
void ZmodemSendSession::on_header(const ZmodemHeader& header, ZmodemHeaderKind /*kind*/) {
  if (ended_) return;
  switch (header.type) {
    case kZchallenge:
      challenge_due_ = true;
      challenge_ = header;
      return;
    case kZcrc:
      crc_due_ = true;
      crc_length_ = zmodem_position(header);
      return;
    case kZskip:
      // The receiver does not want the file: what is queued of it goes
      // whole (the frame is ended before the next header), and the batch
      // goes on with the next one. After the file is through it means
      // nothing.
      if (file_ != nullptr && file_->offered && !file_->completed) file_->skipped = true;
      return;
    case kZcan:
    case kZabort:
    case kZferr:
      cancel(kByCaller);
      return;
    default:
      if (stage_ != nullptr) stage_->on_header(header);
      return;
  }
}

void ZmodemSendSession::on_error(ZmodemError /*error*/, int /*type*/) {
  if (!ended_ && stage_ != nullptr) stage_->on_bad_frame();
}

void ZmodemSendSession::on_cancel() {
  cancel(kByCaller);
}

// `feeding_` keeps the decoder from being entered again from inside its own callbacks. True makes
// the link give up its wait, and the cancel noted is then sent by settle().
bool ZmodemSendSession::ends_wait(Link& /*link*/) {
  if (!feeding_ && !ended_) take_line();
  return ended_;
}

bool ZmodemSendSession::take_line() {
  uint8_t bytes[kMostTaken];
  const int n = ctx_.link.take_stream(bytes, kMostTaken);
  if (n <= 0) return false;
  last_heard_ms_ = ctx_.clock.now_ms();
  // While this is set, a cancel from a callback is put off.
  feeding_ = true;
  decoder_.feed(bytes, static_cast<size_t>(n));
  feeding_ = false;
  return true;
}

void ZmodemSendSession::take_between() {
  for (int reads = 0; reads < kMostReads && !ended_; ++reads) {
    if (ctx_.link.byte_waiting() == 0 || !take_line()) return;
  }
}

void ZmodemSendSession::settle() {
  // Looked at before `ended_`, which cancel() has already set: the other order would never send
  // the cancel.
  if (cancel_due_) {
    cancel_due_ = false;
    send_cancel(due_reason_);
    return;
  }
  if (ended_) return;
  if (challenge_due_) {
    // Cleared before the write, since a new challenge may arrive during it and must stay due.
    challenge_due_ = false;
    ZmodemHeader answer = challenge_;
    answer.type = kZack;
    if (!send_out(put_hex(0, answer))) return;
  }
  if (crc_due_ && file_ != nullptr) {
    crc_due_ = false;
    send_out(put_header(0, zmodem_position_header(kZcrc, file_->crc_of_first(crc_length_))));
  }
}

}  // namespace morva
