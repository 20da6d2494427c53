#include "transfer/zmodem_receiver.h"

#include <algorithm>

#include "transfer/cancel.h"
#include "transfer/zmodem_receive_session.h"

namespace morva {

namespace {

// Bytes taken from the link in one go, and written to the file in one go.
constexpr int kReadChunk = 16384;
constexpr size_t kWriteChunk = 65536;
// How often the keyboard and the carrier are looked at while bytes flow.
constexpr int64_t kWatchMs = 50;
// How often the progress is reported while bytes flow.
constexpr int64_t kProgressReportMs = 100;
// A wait without progress lasts at least this many times the line time of
// two of the largest subpackets, escaped, on a line with a known speed.
constexpr int64_t kProgressTimes = 3;
constexpr int64_t kLargestFrame = 2 * static_cast<int64_t>(kZmodemMaxSubpacket) + 64;
// Waits for ZFIN after our file is whole, each kZmodemQuietMs.
constexpr int kFinWaits = 3;

}  // namespace

ZmodemReceiver::ZmodemReceiver(TransferContext& ctx, FilePlacer& placer)
    : ctx_(ctx),
      intake_(ctx, placer, kWriteChunk),
      decoder_(*this),
      progress_throttle_(kProgressReportMs) {}

int ZmodemReceiver::run() {
  const IntakeOpen opened = intake_.open_first_target();
  if (opened == IntakeOpen::kOldFileKept) {
    // The caller learns at once that its data would have nowhere to go.
    ctx_.report.file_write_failed(intake_.file().open_error());
    cancel(kWriteFailed);
    return 0;
  }
  if (opened == IntakeOpen::kNotOpened) {
    ctx_.report.file_open_failed(intake_.file().open_error());
    ctx_.report.stopped(StopCause::kFileNotOpened);
    return 0;
  }
  watch_.start(ctx_.clock.now_ms(), kZmodemProgressMs, progress_limit_ms());
  ctx_.state.bytes_transferred = 0;
  ctx_.report.clear_message();
  ctx_.report.waiting_for_start();
  send_zrinit();
  restart_waits();
  uint8_t bytes[kReadChunk];
  while (!over_) {
    if (!watch_line()) break;
    const int n = ctx_.link.take_stream(bytes, kReadChunk);
    if (n > 0) {
      quiet_deadline_ = now_ms_ + kZmodemQuietMs;
      last_heard_ms_ = now_ms_;
      take_bytes(bytes, n);
      continue;
    }
    const int64_t deadline = std::min(quiet_deadline_, watch_.deadline_ms());
    switch (ctx_.link.wait_for_byte(deadline)) {
      case LinkWait::kByte:
        break;
      case LinkWait::kDeadline:
        if (watch_.expired(ctx_.clock.now_ms())) {
          no_progress();
        } else {
          timed_out();
        }
        break;
      case LinkWait::kCarrierLost:
        stop(StopCause::kCarrierLost);
        break;
      case LinkWait::kEscape:
        cancel(kByOperator);
        break;
    }
  }
  return completed_;
}

// Bytes from the line: to the decoder, or, once ZFIN was answered, looked
// at for the sender's "OO".
void ZmodemReceiver::take_bytes(const uint8_t* bytes, int count) {
  if (phase_ != ZmodemPhase::kClosing) {
    decoder_.feed(bytes, static_cast<size_t>(count));
    if (over_ || phase_ != ZmodemPhase::kClosing) return;
    // The bytes behind the ZFIN were fed too; "OO" among them ends it.
  }
  for (int i = 0; i < count; ++i) {
    const bool o = bytes[i] == 'O';
    if (o && half_over_) {
      end_session();
      return;
    }
    half_over_ = o;
  }
}

// While bytes flow, the keyboard and the carrier are looked at every
// kWatchMs. False when that ended the transfer.
bool ZmodemReceiver::watch_line() {
  now_ms_ = ctx_.clock.now_ms();
  if (now_ms_ < next_watch_ms_) return true;
  next_watch_ms_ = now_ms_ + kWatchMs;
  if (watch_.expired(now_ms_)) {
    // Bytes that never stop do not hold the bound.
    no_progress();
    return false;
  }
  if (ctx_.link.carrier_present() == 0) {
    stop(StopCause::kCarrierLost);
    return false;
  }
  if (ctx_.link.escape_pressed()) {
    cancel(kByOperator);
    return false;
  }
  return true;
}

void ZmodemReceiver::restart_waits() {
  const int64_t now = ctx_.clock.now_ms();
  quiet_deadline_ = now + (phase_ == ZmodemPhase::kClosing ? kZmodemOverAndOutMs : kZmodemQuietMs);
}

// The longest wait without progress: kZmodemProgressMs, or on a slow line
// kProgressTimes the time of two of the largest subpackets.
int64_t ZmodemReceiver::progress_limit_ms() const {
  return std::max(kZmodemProgressMs, line_time_ms(ctx_.line, kProgressTimes * kLargestFrame));
}

// No progress within the limit, however the sender kept the line busy: the
// receive ends (the session's end once the file is whole).
void ZmodemReceiver::no_progress() {
  ctx_.report.wait_timed_out();
  if (phase_ == ZmodemPhase::kClosing) {
    end_session();
    return;
  }
  if (phase_ == ZmodemPhase::kStart) {
    ctx_.report.clear_message();
    ctx_.report.start_abandoned();
  }
  // A sender that went quiet timed out; one that kept talking made no
  // progress.
  const int64_t now = ctx_.clock.now_ms();
  const bool quiet = last_heard_ms_ < 0 || now - last_heard_ms_ >= kZmodemQuietMs;
  cancel(quiet ? kProtocolTimeout : kNoProgress);
}

// Nothing for kZmodemQuietMs: an error, and our last request goes again.
void ZmodemReceiver::timed_out() {
  ctx_.report.wait_timed_out();
  if (phase_ == ZmodemPhase::kClosing) {
    end_session();
    return;
  }
  if (phase_ == ZmodemPhase::kDone) {
    // The file is whole; a sender that does not end the session is left.
    if (++fin_waits_ >= kFinWaits) {
      end_session();
      return;
    }
    send_zrinit();
    restart_waits();
    return;
  }
  ++file_.errors;
  ++file_.total_errors;
  ctx_.report.block_failed(progress());
  if (file_.errors >= kMaxZmodemErrors) {
    if (phase_ == ZmodemPhase::kStart) {
      ctx_.report.clear_message();
      ctx_.report.start_abandoned();
    }
    cancel(kProtocolTimeout);
    return;
  }
  send_request();
  restart_waits();
}

void ZmodemReceiver::on_header(const ZmodemHeader& header, ZmodemHeaderKind kind) {
  if (over_) return;
  data_type_ = zmodem_type_has_data(header.type) ? header.type : -1;
  in_data_ = false;
  if (header.type != kZrqinit) zrqinit_run_ = 0;
  if (!check_reported_ && (header.type == kZfile || header.type == kZdata)) {
    check_reported_ = true;
    ctx_.report.zmodem_check_chosen(kind == ZmodemHeaderKind::kBinary32);
  }
  if (header.type == kZfile) {
    file_header_ = header;
    file_header_kind_ = kind;
  }
  switch (header.type) {
    case kZrqinit:
      // The second of two in a row is not answered: our ZRINIT for the
      // first is on its way.
      if (phase_ == ZmodemPhase::kStart && ++zrqinit_run_ != 2) send_zrinit();
      return;
    case kZdata:
      take_data_header(zmodem_position(header));
      return;
    case kZeof:
      take_end_of_file(zmodem_position(header));
      return;
    case kZfin:
      take_finish();
      return;
    case kZnak:
      send_request();
      return;
    case kZcrc:
      if (phase_ == ZmodemPhase::kData && file_.part.checking()) {
        take_part_check(zmodem_position(header));
      }
      return;
    case kZcan:
    case kZabort:
    case kZferr:
      if (phase_ == ZmodemPhase::kDone) {
        end_session();
      } else {
        cancel(kByCaller);
      }
      return;
    default:
      // ZSINIT and ZFILE are answered once their data came; the rest
      // (commands, the other side's answers) are not taken.
      return;
  }
}

void ZmodemReceiver::on_subpacket(const uint8_t* data, size_t size, uint8_t end) {
  if (over_) return;
  switch (data_type_) {
    case kZsinit:
      take_init_data();
      break;
    case kZfile:
      take_file_info(data, size);
      break;
    case kZdata:
      if (in_data_) take_data(data, size, end);
      break;
    default:
      break;
  }
  if (end == kZcrce || end == kZcrcw) data_type_ = -1;
}

void ZmodemReceiver::on_error(ZmodemError error, int /*type*/) {
  if (over_) return;
  in_data_ = false;
  data_type_ = -1;
  const bool data_error = error == ZmodemError::kDataCheck || error == ZmodemError::kTooLong ||
                          error == ZmodemError::kBadEscape;
  refuse(data_error ? FrameError::kCrc : FrameError::kHeader);
}

void ZmodemReceiver::on_cancel() {
  if (over_) return;
  if (phase_ == ZmodemPhase::kDone || phase_ == ZmodemPhase::kClosing) {
    end_session();
    return;
  }
  cancel(kByCaller);
}

// ZSINIT's data: the attention string, which this receiver never needs to
// send (it never interrupts the sender). Its flags may ask for every
// control character to be escaped: the receiver sends hex headers alone,
// whose bytes are printable but for the line end and XON that every
// receiver expects there.
void ZmodemReceiver::take_init_data() {
  send_hex(zmodem_position_header(kZack, 1));
}

void ZmodemReceiver::take_finish() {
  switch (phase_) {
    case ZmodemPhase::kStart:
      // The sender has no file.
      if (offered_ > 0) {
        // Only files that were skipped or had nowhere to go.
        send_hex(zmodem_position_header(kZfin, 0));
        phase_ = ZmodemPhase::kClosing;
        restart_waits();
        return;
      }
      send_hex(zmodem_position_header(kZfin, 0));
      intake_.file().discard();
      ctx_.report.stopped(StopCause::kNoFile);
      over_ = true;
      return;
    case ZmodemPhase::kData:
      cancel(kByCaller);
      return;
    case ZmodemPhase::kDone:
      send_hex(zmodem_position_header(kZfin, 0));
      phase_ = ZmodemPhase::kClosing;
      restart_waits();
      return;
    case ZmodemPhase::kClosing:
      return;
  }
}

// A damaged frame, or one at another position: answered with our request
// (ZRPOS with the last good byte's position, while the file comes), unless
// such a request is on its way already.
void ZmodemReceiver::refuse(FrameError error) {
  if (phase_ == ZmodemPhase::kData && file_.resyncing) {
    if (error != FrameError::kWrongNumber) file_.damage_since_request = true;
    return;
  }
  if (phase_ == ZmodemPhase::kDone || phase_ == ZmodemPhase::kClosing) return;
  ctx_.report.frame_rejected(error);
  if (!count_error()) return;
  send_request();
}

// Counts an error: false when it was the last one allowed (the transfer is
// then cancelled).
bool ZmodemReceiver::count_error() {
  ++file_.errors;
  ++file_.total_errors;
  ctx_.report.block_failed(progress());
  if (file_.errors < kMaxZmodemErrors) return true;
  cancel(kTooManyZmodemErrors);
  return false;
}

// What we ask of the sender where we stand.
void ZmodemReceiver::send_request() {
  if (phase_ == ZmodemPhase::kData) {
    ask_position();
  } else if (phase_ != ZmodemPhase::kClosing) {
    send_zrinit();
  }
}

void ZmodemReceiver::send_hex(const ZmodemHeader& header) {
  const size_t n = encoder_.hex_header(header_out_, header);
  ctx_.link.send_bytes(header_out_, static_cast<int>(n));
}

void ZmodemReceiver::send_zrinit() {
  ZmodemReceiverInit init;
  init.flags = kCanFdx | kCanOvio | kCanFc32;
  if (ctx_.settings.escape_controls) init.flags |= kEscCtl;
  init.buffer_size = 0;
  send_hex(zmodem_zrinit_header(init));
}

void ZmodemReceiver::cancel(AbortReason reason) {
  over_ = true;
  if (phase_ == ZmodemPhase::kDone || phase_ == ZmodemPhase::kClosing) {
    // The file is whole and reported so; the sender is only told to stop.
    ctx_.link.send_bytes(kZmodemCancel, static_cast<int>(kZmodemCancelLength));
    return;
  }
  // A file cut at its byte limit is no use to go on from: no part.
  drop_file(reason != kWriteFailed && reason != kOverLimit);
  abort_zmodem_transfer(ctx_, intake_.file(), reason);
}

void ZmodemReceiver::stop(StopCause cause) {
  over_ = true;
  if (phase_ == ZmodemPhase::kDone || phase_ == ZmodemPhase::kClosing) return;
  drop_file(true);
  ctx_.report.stopped(cause);
}

int zmodem_receive_batch(TransferContext& ctx, FilePlacer& placer) {
  ZmodemReceiver receiver(ctx, placer);
  return receiver.run();
}

}  // namespace morva
