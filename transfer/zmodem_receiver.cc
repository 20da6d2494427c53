#include "transfer/zmodem_receiver.h"

#include <algorithm>
#include <vector>

#include "platform/files.h"
#include "platform/part_files.h"
#include "transfer/batch.h"
#include "transfer/cancel.h"
#include "transfer/named_target.h"
#include "transfer/zmodem_crc.h"
#include "transfer/zmodem_decoder.h"
#include "transfer/zmodem_file_info.h"
#include "transfer/zmodem_frame.h"
#include "transfer/zmodem_progress_watch.h"
#include "transfer/zmodem_resume_rule.h"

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
// Files passed over in a row (skipped, refused, or with nowhere to go)
// that end the session.
constexpr int kMostSkipsInARow = 1000;

enum class Phase {
  kStart,    // before a ZFILE was taken
  kData,     // the file is being received
  kDone,     // the file is whole (or skipped); waiting for the next ZFILE or ZFIN
  kClosing,  // ZFIN answered; waiting for "OO"
};

// What a wait for the line found.
class ZmodemReceiver : public ZmodemListener {
 public:
  // `batch`: the events of a batch (receive_started, file_offered,
  // file_skipped) are reported; else the caller reported receive_started.
  ZmodemReceiver(TransferContext& ctx, FilePlacer& placer, bool batch)
      : ctx_(ctx), placer_(placer), batch_(batch), decoder_(*this) {}

  int16_t run();
  int completed() const { return completed_; }

  void on_header(const ZmodemHeader& header, ZmodemHeaderKind kind) override;
  void on_subpacket(const uint8_t* data, size_t size, uint8_t end) override;
  void on_error(ZmodemError error, int type) override;
  void on_cancel() override;

 private:
  bool open_file();
  void offer(const ZmodemFileInfo& info);
  void skip_file(const ZmodemFileInfo& info, const std::string& reason);
  void pass_over(const ZmodemFileInfo& info);
  void begin_file(const ZmodemFileInfo& info);
  void take_part_check(uint32_t crc);
  void abandon_part();
  void drop_file(bool keep);
  void take_bytes(const uint8_t* bytes, int count);
  bool watch_line();
  void timed_out();
  void no_progress();
  void restart_waits();

  void take_init_data(const uint8_t* data, size_t size);
  void take_file_info(const uint8_t* data, size_t size);
  void take_data(const uint8_t* data, size_t size, uint8_t end);
  void take_data_header(uint32_t position);
  void take_end_of_file(uint32_t position);
  void take_finish();
  void refuse(FrameError error);
  bool count_error();
  void send_request();
  void ask_position();

  bool flush_writes();
  void report_progress(bool now);
  BlockProgress progress() const;
  int64_t progress_limit_ms() const;

  void send_hex(const ZmodemHeader& header);
  void send_zrinit();
  void send_position(uint8_t type) { send_hex(zmodem_position_header(type, offset_)); }

  void cancel(AbortReason reason);
  void stop(StopCause cause);
  void end_session();

  TransferContext& ctx_;
  FilePlacer& placer_;
  const bool batch_;
  std::string file_name_;
  PlacementDecision decision_;
  // The file opened before the start, for the first file offered.
  bool opened_first_ = false;
  // Files offered so far, completed so far; the name of the last one
  // skipped, whose ZFILE may come again before our ZSKIP reached the sender.
  int offered_ = 0;
  int completed_ = 0;
  std::string skipped_name_;
  int skips_in_a_row_ = 0;
  // The part this file's offer keeps when it fails, and the length of one
  // that an earlier receive kept, while the sender's CRC of as many bytes
  // is awaited.
  std::string part_path_;
  uint32_t part_length_ = 0;
  bool checking_part_ = false;
  File file_;
  ZmodemDecoder decoder_;
  ZmodemEncoder encoder_;

  Phase phase_ = Phase::kStart;
  bool over_ = false;
  int16_t result_ = -1;

  // The type of the header whose subpackets come.
  int data_type_ = -1;
  // The subpackets of a ZDATA at our position are taken.
  bool in_data_ = false;
  // ZRPOS went: what comes before a ZDATA at our position is dropped.
  bool resyncing_ = false;
  // Since that ZRPOS: a damaged frame came; the ZEOFs at other positions.
  bool damage_since_request_ = false;
  int stray_ends_ = 0;
  bool check_reported_ = false;

  ZmodemFileInfo info_;
  // The last ZFILE header and its form, which tell whether the sender is
  // asked to check a part.
  ZmodemHeader file_header_;
  ZmodemHeaderKind file_header_kind_ = ZmodemHeaderKind::kHex;
  ZmodemProgressWatch watch_;
  uint32_t offset_ = 0;
  std::vector<uint8_t> unwritten_;
  size_t largest_subpacket_ = 0;
  int64_t subpackets_ = 0;

  int errors_ = 0;
  int64_t total_errors_ = 0;
  int zrqinit_run_ = 0;
  int zfile_repeats_ = 0;
  int fin_waits_ = 0;
  // A trailing 'O' of the bytes after our ZFIN.
  bool half_over_ = false;

  int64_t quiet_deadline_ = 0;
  // When the sender's last bytes came (-1: never).
  int64_t last_heard_ms_ = -1;
  // The clock when the bytes being taken were read.
  int64_t now_ms_ = 0;
  int64_t next_watch_ms_ = 0;
  int64_t next_report_ms_ = 0;
  uint8_t header_out_[kZmodemHeaderRoom] = {};
};

int16_t ZmodemReceiver::run() {
  file_name_ = placer_.first_target();
  if (!file_name_.empty()) {
    if (batch_) ctx_.report.receive_started(file_name_);
    if (!open_file()) return -1;
    opened_first_ = true;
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
  return result_;
}

bool ZmodemReceiver::open_file() {
  decision_ = store_at(file_name_);
  if (placer_.open(file_, decision_, ctx_.settings.share_open)) return true;
  if (file_.old_file_kept()) {
    // The caller learns at once that its data would have nowhere to go.
    ctx_.report.file_write_failed(file_.open_error());
    cancel(kWriteFailed);
    return false;
  }
  ctx_.report.file_open_failed(file_.open_error());
  ctx_.report.stopped(StopCause::kFileNotOpened);
  return false;
}

// Bytes from the line: to the decoder, or, once ZFIN was answered, looked
// at for the sender's "OO".
void ZmodemReceiver::take_bytes(const uint8_t* bytes, int count) {
  int i = 0;
  if (phase_ != Phase::kClosing) {
    decoder_.feed(bytes, static_cast<size_t>(count));
    if (over_ || phase_ != Phase::kClosing) return;
    // The bytes behind the ZFIN were fed too; "OO" among them ends it.
  }
  for (; i < count; ++i) {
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
  quiet_deadline_ = now + (phase_ == Phase::kClosing ? kZmodemOverAndOutMs : kZmodemQuietMs);
}

// The longest wait without progress: kZmodemProgressMs, or on a slow line
// kProgressTimes the time of two of the largest subpackets.
int64_t ZmodemReceiver::progress_limit_ms() const {
  const LineSettings& line = ctx_.line;
  int64_t limit = kZmodemProgressMs;
  if (line.baud > 0) {
    const int64_t bits =
        1 + line.data_bits + (line.parity != Parity::kNone ? 1 : 0) + line.stop_bits;
    limit = std::max(limit, kProgressTimes * kLargestFrame * bits * 1000 / line.baud);
  }
  return limit;
}

// No progress within the limit, however the sender kept the line busy: the
// receive ends (the session's end once the file is whole).
void ZmodemReceiver::no_progress() {
  ctx_.report.wait_timed_out();
  if (phase_ == Phase::kClosing) {
    end_session();
    return;
  }
  if (phase_ == Phase::kStart) {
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
  if (phase_ == Phase::kClosing) {
    end_session();
    return;
  }
  if (phase_ == Phase::kDone) {
    // The file is whole; a sender that does not end the session is left.
    if (++fin_waits_ >= kFinWaits) {
      end_session();
      return;
    }
    send_zrinit();
    restart_waits();
    return;
  }
  ++errors_;
  ++total_errors_;
  ctx_.report.block_failed(progress());
  if (errors_ >= kMaxZmodemErrors) {
    if (phase_ == Phase::kStart) {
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
      if (phase_ == Phase::kStart && ++zrqinit_run_ != 2) send_zrinit();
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
      if (phase_ == Phase::kData && checking_part_) take_part_check(zmodem_position(header));
      return;
    case kZcan:
    case kZabort:
    case kZferr:
      if (phase_ == Phase::kDone) {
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
      take_init_data(data, size);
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
  if (phase_ == Phase::kDone || phase_ == Phase::kClosing) {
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
void ZmodemReceiver::take_init_data(const uint8_t* /*data*/, size_t /*size*/) {
  send_hex(zmodem_position_header(kZack, 1));
}

void ZmodemReceiver::take_file_info(const uint8_t* data, size_t size) {
  ZmodemFileInfo info;
  const ZmodemFileInfoFault fault = parse_zmodem_file_info(data, size, info);
  if (fault != ZmodemFileInfoFault::kNone) {
    cancel(fault == ZmodemFileInfoFault::kTooLarge ? kFileTooLarge : kBadFileInfo);
    return;
  }
  switch (phase_) {
    case Phase::kStart:
    case Phase::kDone:
      if (!skipped_name_.empty() && info.name == skipped_name_) {
        pass_over(info);  // our ZSKIP crossed it
        return;
      }
      offer(info);
      return;
    case Phase::kData:
      if (info.name == info_.name && info.size == info_.size) {
        // Our ZRPOS for the first is on its way; the one after that is
        // answered again.
        if (++zfile_repeats_ == 1) return;
        if (!count_error()) return;
        ask_position();
        return;
      }
      refuse(FrameError::kHeader);
      return;
    case Phase::kClosing:
      return;
  }
}

// A new file offered: the placer says where it goes.
void ZmodemReceiver::offer(const ZmodemFileInfo& info) {
  OfferedFile offered;
  offered.name = info.name;
  offered.size = info.size;
  if (info.fields >= 2 && info.mtime > 0) offered.mtime = static_cast<int64_t>(info.mtime);
  if (info.fields >= 3 && info.mode != 0) offered.mode = info.mode;
  if (info.fields >= 5) offered.files_left = info.files_left;
  if (info.fields >= 6) offered.bytes_left = static_cast<int64_t>(info.bytes_left);
  ++offered_;
  const bool first = offered_ == 1 && opened_first_;
  // A file opened before the session is the run's already: its records
  // began with receive_started, and the offer does not move them.
  if (batch_ && !first) ctx_.report.file_offered(offered);
  const PlacementDecision decision = placer_.place(offered);
  if (decision.placement != Placement::kStore) {
    if (first) file_.discard();
    skip_file(info, decision.reason);
    return;
  }
  if (!first || decision.path != file_name_) {
    if (first) file_.discard();
    file_name_ = decision.path;
    if (batch_) ctx_.report.receive_started(file_name_);
    decision_ = decision;
    if (!placer_.open(file_, decision_, ctx_.settings.share_open)) {
      // Nowhere to put it: the sender learns at once, and the batch goes on.
      ctx_.report.file_open_failed(file_.open_error());
      ctx_.report.stopped(StopCause::kFileNotOpened);
      watch_.file_ended(ctx_.clock.now_ms());
      pass_over(info);
      return;
    }
  }
  decision_.byte_limit = decision.byte_limit;  // the first target's too
  if (offered.mtime >= 0) file_.set_write_time(offered.mtime);
  if (offered.mode >= 0) file_.set_new_file_mode(static_cast<uint32_t>(offered.mode));
  // A part that an earlier receive of the same offer kept is checked
  // against the sender's file before the data go on from its end.
  part_path_.clear();
  part_length_ = 0;
  checking_part_ = false;
  if (offered.mtime >= 0) {
    part_path_ = part_path_for(file_name_, offered.size, offered.mtime);
    int64_t length = 0;
    // Only a sender that answers ZCRC is asked to check the part; for any
    // other the part is left as it is and the file comes from 0.
    if (zmodem_sender_checks_parts(file_header_, file_header_kind_) &&
        file_.take_part(part_path_, &length)) {
      if (length > 0 && length <= offered.size) {
        part_length_ = static_cast<uint32_t>(length);
        checking_part_ = true;
      } else {
        file_.truncate(0);
      }
    }
  }
  begin_file(info);
}

// The sender's CRC-32 of its file's first part_length_ bytes: the part
// goes on from its end when its own bytes give the same, else the receive
// starts from 0 over it.
void ZmodemReceiver::take_part_check(uint32_t crc) {
  checking_part_ = false;
  uint32_t mine = 0;
  bool read = file_.seek_start();
  std::vector<uint8_t> chunk(kWriteChunk);
  for (uint32_t done = 0; read && done < part_length_;) {
    const size_t want = std::min<size_t>(chunk.size(), part_length_ - done);
    const long got = file_.read(chunk.data(), want);
    read = got == static_cast<long>(want);
    if (read) mine = crc32(mine, chunk.data(), want);
    done += static_cast<uint32_t>(want);
  }
  if (read && mine == crc && file_.seek_to(part_length_)) {
    offset_ = part_length_;
    ctx_.state.bytes_transferred = offset_;
    ctx_.report.resumed(offset_);
    watch_.file_begun(offset_, ctx_.clock.now_ms());
  } else {
    abandon_part();
  }
  send_position(kZrpos);
  restart_waits();
}

// The part is not gone on from: its bytes are dropped and the file starts
// from 0.
void ZmodemReceiver::abandon_part() {
  checking_part_ = false;
  file_.truncate(0);
  file_.seek_start();
  offset_ = 0;
  ctx_.state.bytes_transferred = 0;
}

// Ends a file that failed: what arrived of it is kept beside its target
// as its part, for a later receive of the same offer, when `keep` and
// the sender gave the file's time; else nothing is left of it.
void ZmodemReceiver::drop_file(bool keep) {
  if (keep && phase_ == Phase::kData && !part_path_.empty() && !checking_part_ && offset_ > 0) {
    const bool written = unwritten_.empty() || file_.write(unwritten_.data(), unwritten_.size());
    unwritten_.clear();
    if (written && file_.truncate(offset_) && file_.keep_as_part(part_path_)) {
      ctx_.report.receive_kept(offset_);
      return;
    }
  }
  // A device written in place keeps what reached it; a file beside the
  // target is gone.
  const int64_t reached = static_cast<int64_t>(offset_) - static_cast<int64_t>(unwritten_.size());
  ctx_.report.receive_kept(file_.is_open() && !file_.writes_aside() ? std::max<int64_t>(reached, 0)
                                                                    : 0);
  file_.discard();
}

// Files passed over bring no progress: the waits go on as they stood, so
// that a sender that offers only such files still ends within the bound,
// and a run of kMostSkipsInARow of them ends the session at once.
void ZmodemReceiver::skip_file(const ZmodemFileInfo& info, const std::string& reason) {
  if (batch_) ctx_.report.file_skipped(info.name, reason);
  watch_.file_ended(ctx_.clock.now_ms());
  pass_over(info);
}

void ZmodemReceiver::pass_over(const ZmodemFileInfo& info) {
  skipped_name_ = info.name;
  phase_ = Phase::kDone;
  if (++skips_in_a_row_ > kMostSkipsInARow) {
    cancel(kTooManyZmodemErrors);
    return;
  }
  send_hex(zmodem_position_header(kZskip, 0));
}

void ZmodemReceiver::begin_file(const ZmodemFileInfo& info) {
  info_ = info;
  skips_in_a_row_ = 0;
  skipped_name_.clear();
  phase_ = Phase::kData;
  offset_ = 0;
  errors_ = 0;
  total_errors_ = 0;
  subpackets_ = 0;
  largest_subpacket_ = 0;
  resyncing_ = false;
  damage_since_request_ = false;
  stray_ends_ = 0;
  zfile_repeats_ = 0;
  fin_waits_ = 0;
  unwritten_.clear();
  ctx_.state.file_size = info.size;
  ctx_.state.bytes_transferred = 0;
  ctx_.report.clear_message();
  ctx_.report.transfer_initiated();
  watch_.file_begun(0, ctx_.clock.now_ms());
  if (checking_part_) {
    send_hex(zmodem_position_header(kZcrc, part_length_));
  } else {
    send_position(kZrpos);
  }
  restart_waits();
}

void ZmodemReceiver::take_data_header(uint32_t position) {
  if (phase_ != Phase::kData) {
    if (phase_ == Phase::kStart) refuse(FrameError::kHeader);
    return;
  }
  if (checking_part_) abandon_part();  // the sender does not check
  if (position != offset_) {
    refuse(FrameError::kWrongNumber);
    return;
  }
  resyncing_ = false;
  in_data_ = true;
}

void ZmodemReceiver::take_data(const uint8_t* data, size_t size, uint8_t end) {
  if (static_cast<uint64_t>(offset_) + size > kZmodemMaxFileSize) {
    cancel(kFileTooLarge);
    return;
  }
  if (passes_byte_limit(decision_, offset_, static_cast<int64_t>(size), -1)) {
    cancel(kOverLimit);
    return;
  }
  if (size > largest_subpacket_) {
    largest_subpacket_ = size;
    ctx_.report.block_size_chosen(static_cast<int>(size));
  }
  unwritten_.insert(unwritten_.end(), data, data + size);
  if (unwritten_.size() >= kWriteChunk && !flush_writes()) return;
  offset_ += static_cast<uint32_t>(size);
  ctx_.state.bytes_transferred = offset_;
  ++subpackets_;
  // Only data beyond the furthest position are progress: empty subpackets
  // and data sent again do not hold the receive.
  if (watch_.data_reached(offset_, now_ms_)) errors_ = 0;
  report_progress(false);
  if (end == kZcrcq || end == kZcrcw) send_position(kZack);
  if (end == kZcrce || end == kZcrcw) in_data_ = false;
}

void ZmodemReceiver::take_end_of_file(uint32_t position) {
  if (phase_ == Phase::kDone) {
    // Our ZRINIT after it was lost.
    send_zrinit();
    return;
  }
  if (phase_ != Phase::kData) {
    refuse(FrameError::kHeader);
    return;
  }
  if (position != offset_) {
    // While our ZRPOS is on its way, the first such ZEOF may end the old
    // stream. After damage, or the second time, it ends a new stream whose
    // ZDATA was spoilt, and nothing more comes: asked for again at once.
    if (resyncing_ && !damage_since_request_ && ++stray_ends_ < 2) return;
    resyncing_ = false;
    refuse(FrameError::kWrongNumber);
    return;
  }
  if (!flush_writes()) return;
  file_.truncate(offset_);
  // The placer says under which name the file is kept, or that the name
  // was taken meanwhile; the file's parts go with a commit.
  const CommitOutcome outcome = placer_.commit(file_, decision_);
  if (outcome.result == CommitResult::kFailed) {
    ctx_.report.file_write_failed(outcome.reason);
    cancel(kWriteFailed);
    return;
  }
  phase_ = Phase::kDone;
  watch_.file_ended(ctx_.clock.now_ms());
  fin_waits_ = 0;
  report_progress(true);
  ctx_.report.clear_message();
  if (outcome.result == CommitResult::kSkipped) {
    if (batch_) ctx_.report.file_skipped(info_.name, outcome.reason);
  } else {
    ctx_.report.completed(outcome.path, offset_);
    if (++completed_ == 1) result_ = 1;
  }
  send_zrinit();
  restart_waits();
}

void ZmodemReceiver::take_finish() {
  switch (phase_) {
    case Phase::kStart:
      // The sender has no file.
      if (offered_ > 0) {
        // Only files that were skipped or had nowhere to go.
        send_hex(zmodem_position_header(kZfin, 0));
        phase_ = Phase::kClosing;
        restart_waits();
        return;
      }
      send_hex(zmodem_position_header(kZfin, 0));
      file_.discard();
      ctx_.report.stopped(StopCause::kNoFile);
      over_ = true;
      return;
    case Phase::kData:
      cancel(kByCaller);
      return;
    case Phase::kDone:
      send_hex(zmodem_position_header(kZfin, 0));
      phase_ = Phase::kClosing;
      restart_waits();
      return;
    case Phase::kClosing:
      return;
  }
}

// A damaged frame, or one at another position: answered with our request
// (ZRPOS with the last good byte's position, while the file comes), unless
// such a request is on its way already.
void ZmodemReceiver::refuse(FrameError error) {
  if (phase_ == Phase::kData && resyncing_) {
    if (error != FrameError::kWrongNumber) damage_since_request_ = true;
    return;
  }
  if (phase_ == Phase::kDone || phase_ == Phase::kClosing) return;
  ctx_.report.frame_rejected(error);
  if (!count_error()) return;
  send_request();
}

// Counts an error: false when it was the last one allowed (the transfer is
// then cancelled).
bool ZmodemReceiver::count_error() {
  ++errors_;
  ++total_errors_;
  ctx_.report.block_failed(progress());
  if (errors_ < kMaxZmodemErrors) return true;
  cancel(kTooManyZmodemErrors);
  return false;
}

// What we ask of the sender where we stand.
void ZmodemReceiver::send_request() {
  if (phase_ == Phase::kData) {
    ask_position();
  } else if (phase_ != Phase::kClosing) {
    send_zrinit();
  }
}

// ZRPOS with our position; what comes before a ZDATA there is dropped.
void ZmodemReceiver::ask_position() {
  if (checking_part_) abandon_part();
  send_position(kZrpos);
  in_data_ = false;
  resyncing_ = true;
  damage_since_request_ = false;
  stray_ends_ = 0;
}

bool ZmodemReceiver::flush_writes() {
  if (unwritten_.empty()) return true;
  if (file_.write(unwritten_.data(), unwritten_.size())) {
    unwritten_.clear();
    return true;
  }
  ctx_.report.file_write_failed(file_.last_error());
  cancel(kWriteFailed);
  return false;
}

// The progress for the display, at most every kProgressReportMs unless
// `now`.
void ZmodemReceiver::report_progress(bool now) {
  if (!now && now_ms_ < next_report_ms_) return;
  next_report_ms_ = now_ms_ + kProgressReportMs;
  // The subpackets taken, the last of them the one acknowledged.
  BlockProgress p = progress();
  p.block = std::max<int64_t>(subpackets_, 1);
  p.error_percent = total_errors_ * 100 / p.block;
  ctx_.report.block_started(p.block);
  ctx_.report.block_acknowledged(p);
}

BlockProgress ZmodemReceiver::progress() const {
  BlockProgress p;
  p.block = subpackets_ + 1;
  p.bytes = offset_;
  if (phase_ != Phase::kStart) {
    p.percent_transferred =
        info_.size == 0 ? 100 : static_cast<int64_t>(offset_) * 100 / info_.size;
  }
  p.errors_this_block = errors_;
  p.total_errors = total_errors_;
  p.error_percent = total_errors_ * 100 / p.block;
  return p;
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
  if (phase_ == Phase::kDone || phase_ == Phase::kClosing) {
    // The file is whole and reported so; the sender is only told to stop.
    ctx_.link.send_bytes(kZmodemCancel, static_cast<int>(kZmodemCancelLength));
    return;
  }
  result_ = -1;
  // A file cut at its byte limit is no use to go on from: no part.
  drop_file(reason != kWriteFailed && reason != kOverLimit);
  abort_zmodem_transfer(ctx_, file_, reason);
}

void ZmodemReceiver::stop(StopCause cause) {
  over_ = true;
  if (phase_ == Phase::kDone || phase_ == Phase::kClosing) return;
  result_ = -1;
  drop_file(true);
  ctx_.report.stopped(cause);
}

// The file is whole and the session over, however its end went.
void ZmodemReceiver::end_session() {
  over_ = true;
}

}  // namespace

int16_t zmodem_receive_file(TransferContext& ctx, const std::string& file_name) {
  NamedTarget placer(file_name);
  ZmodemReceiver receiver(ctx, placer, false);
  return receiver.run();
}

int zmodem_receive_batch(TransferContext& ctx, FilePlacer& placer) {
  ZmodemReceiver receiver(ctx, placer, true);
  receiver.run();
  return receiver.completed();
}

}  // namespace morva
