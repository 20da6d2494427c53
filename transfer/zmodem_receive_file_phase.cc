// The file half of the Zmodem receiver (transfer/zmodem_receive_session.h):
// a ZFILE offered to the placer through the intake, the part taken up and
// checked, the data of ZDATA written at our position, ZEOF and the commit.
#include <algorithm>

#include "transfer/zmodem_receive_session.h"
#include "transfer/zmodem_receiver.h"
#include "transfer/zmodem_resume_rule.h"

namespace morva {

namespace {

// Files passed over in a row (skipped, refused, or with nowhere to go)
// that end the session.
constexpr int kMostSkipsInARow = 1000;

// What the sender's ZFILE tells of the file, as the placer is asked.
OfferedFile offered_file(const ZmodemFileInfo& info) {
  OfferedFile offered;
  offered.name = info.name;
  offered.size = info.size;
  if (info.fields >= 2 && info.mtime > 0) offered.mtime = static_cast<int64_t>(info.mtime);
  if (info.fields >= 3 && info.mode != 0) offered.mode = info.mode;
  if (info.fields >= 5) offered.files_left = info.files_left;
  if (info.fields >= 6) offered.bytes_left = static_cast<int64_t>(info.bytes_left);
  return offered;
}

}  // namespace

void ZmodemReceiver::take_file_info(const uint8_t* data, size_t size) {
  ZmodemFileInfo info;
  const ZmodemFileInfoFault fault = parse_zmodem_file_info(data, size, info);
  if (fault != ZmodemFileInfoFault::kNone) {
    cancel(fault == ZmodemFileInfoFault::kTooLarge ? kFileTooLarge : kBadFileInfo);
    return;
  }
  switch (phase_) {
    case ZmodemPhase::kStart:
    case ZmodemPhase::kDone:
      if (!skipped_name_.empty() && info.name == skipped_name_) {
        pass_over(info);  // our ZSKIP crossed it
        return;
      }
      offer(info);
      return;
    case ZmodemPhase::kData:
      if (info.name == file_.info.name && info.size == file_.info.size) {
        // Our ZRPOS for the first is on its way; the one after that is
        // answered again.
        if (++file_.zfile_repeats == 1) return;
        if (!count_error()) return;
        ask_position();
        return;
      }
      refuse(FrameError::kHeader);
      return;
    case ZmodemPhase::kClosing:
      return;
  }
}

// A new file offered: the placer says where it goes.
void ZmodemReceiver::offer(const ZmodemFileInfo& info) {
  const OfferedFile offered = offered_file(info);
  ++offered_;
  switch (intake_.offer(offered, true)) {
    case IntakeOffer::kStore:
      break;
    case IntakeOffer::kDiscard:
    case IntakeOffer::kRefuse:
      skip_file(info);
      return;
    case IntakeOffer::kNotOpened:
      // Nowhere to put it: the sender learns at once, and the batch goes on.
      ctx_.report.file_open_failed(intake_.file().open_error());
      ctx_.report.stopped(StopCause::kFileNotOpened);
      skip_file(info);
      return;
  }
  // A part that an earlier receive of the same offer kept is checked
  // against the sender's file before the data go on from its end.
  ZmodemPart part;
  part.take_up(intake_.file(), intake_.decision().path, offered,
               zmodem_sender_checks_parts(file_header_, file_header_kind_));
  begin_file(info, part);
}

// Files passed over bring no progress: the waits go on as they stood, so
// that a sender that offers only such files still ends within the bound,
// and a run of kMostSkipsInARow of them ends the session at once.
void ZmodemReceiver::skip_file(const ZmodemFileInfo& info) {
  watch_.file_ended(ctx_.clock.now_ms());
  pass_over(info);
}

void ZmodemReceiver::pass_over(const ZmodemFileInfo& info) {
  skipped_name_ = info.name;
  phase_ = ZmodemPhase::kDone;
  if (++skips_in_a_row_ > kMostSkipsInARow) {
    cancel(kTooManyZmodemErrors);
    return;
  }
  send_hex(zmodem_position_header(kZskip, 0));
}

void ZmodemReceiver::begin_file(const ZmodemFileInfo& info, const ZmodemPart& part) {
  file_ = ZmodemFile{};
  file_.info = info;
  file_.part = part;
  skips_in_a_row_ = 0;
  skipped_name_.clear();
  phase_ = ZmodemPhase::kData;
  fin_waits_ = 0;
  ctx_.state.file_size = info.size;
  ctx_.state.bytes_transferred = 0;
  ctx_.report.clear_message();
  ctx_.report.transfer_initiated();
  watch_.file_begun(0, ctx_.clock.now_ms());
  if (file_.part.checking()) {
    send_hex(zmodem_position_header(kZcrc, file_.part.length()));
  } else {
    send_position(kZrpos);
  }
  restart_waits();
}

// The sender's CRC-32 of its file's first bytes, as many as the part
// holds: the part goes on from its end when its own bytes give the same,
// else the receive starts from 0 over it.
void ZmodemReceiver::take_part_check(uint32_t crc) {
  if (file_.part.matches(intake_.file(), crc)) {
    file_.offset = file_.part.length();
    ctx_.state.bytes_transferred = file_.offset;
    ctx_.report.resumed(file_.offset);
    watch_.file_begun(file_.offset, ctx_.clock.now_ms());
  } else {
    abandon_part();
  }
  send_position(kZrpos);
  restart_waits();
}

void ZmodemReceiver::abandon_part() {
  file_.part.abandon(intake_.file());
  file_.offset = 0;
  ctx_.state.bytes_transferred = 0;
}

// Ends a file that failed: what arrived of it is kept beside its target
// as its part, for a later receive of the same offer, when `keep` and
// the sender gave the file's time; else nothing is left of it.
void ZmodemReceiver::drop_file(bool keep) {
  File& file = intake_.file();
  if (keep && phase_ == ZmodemPhase::kData && file_.part.may_keep(file_.offset)) {
    if (intake_.settle() && file_.part.keep(file, file_.offset)) {
      ctx_.report.receive_kept(file_.offset);
      return;
    }
  }
  // A device written in place keeps what reached it; a file beside the
  // target is gone.
  intake_.report_kept(static_cast<int64_t>(file_.offset) -
                      static_cast<int64_t>(intake_.unwritten()));
  file.discard();
}

void ZmodemReceiver::take_data_header(uint32_t position) {
  if (phase_ != ZmodemPhase::kData) {
    if (phase_ == ZmodemPhase::kStart) refuse(FrameError::kHeader);
    return;
  }
  if (file_.part.checking()) abandon_part();  // the sender does not check
  if (position != file_.offset) {
    refuse(FrameError::kWrongNumber);
    return;
  }
  file_.resyncing = false;
  in_data_ = true;
}

void ZmodemReceiver::take_data(const uint8_t* data, size_t size, uint8_t end) {
  if (static_cast<uint64_t>(file_.offset) + size > kZmodemMaxFileSize) {
    cancel(kFileTooLarge);
    return;
  }
  if (passes_byte_limit(intake_.decision(), file_.offset, static_cast<int64_t>(size), -1)) {
    cancel(kOverLimit);
    return;
  }
  if (size > file_.largest_subpacket) {
    file_.largest_subpacket = size;
    ctx_.report.block_size_chosen(static_cast<int>(size));
  }
  if (!intake_.take(data, size)) {
    cancel(kWriteFailed);
    return;
  }
  file_.offset += static_cast<uint32_t>(size);
  ctx_.state.bytes_transferred = file_.offset;
  ++file_.subpackets;
  // Only data beyond the furthest position are progress: empty subpackets
  // and data sent again do not hold the receive.
  if (watch_.data_reached(file_.offset, now_ms_)) file_.errors = 0;
  report_progress(false);
  if (end == kZcrcq || end == kZcrcw) send_position(kZack);
  if (end == kZcrce || end == kZcrcw) in_data_ = false;
}

void ZmodemReceiver::take_end_of_file(uint32_t position) {
  if (phase_ == ZmodemPhase::kDone) {
    // Our ZRINIT after it was lost.
    send_zrinit();
    return;
  }
  if (phase_ != ZmodemPhase::kData) {
    refuse(FrameError::kHeader);
    return;
  }
  if (position != file_.offset) {
    // While our ZRPOS is on its way, the first such ZEOF may end the old
    // stream. After damage, or the second time, it ends a new stream whose
    // ZDATA was spoilt, and nothing more comes: asked for again at once.
    if (file_.resyncing && !file_.damage_since_request && ++file_.stray_ends < 2) return;
    file_.resyncing = false;
    refuse(FrameError::kWrongNumber);
    return;
  }
  // The placer says under which name the file is kept, or that the name
  // was taken meanwhile; the file's parts go with a commit.
  if (!intake_.commit(file_.offset)) {
    cancel(kWriteFailed);
    return;
  }
  phase_ = ZmodemPhase::kDone;
  watch_.file_ended(ctx_.clock.now_ms());
  fin_waits_ = 0;
  report_progress(true);
  ctx_.report.clear_message();
  if (intake_.report_end(file_.offset)) ++completed_;
  send_zrinit();
  restart_waits();
}

// ZRPOS with our position; what comes before a ZDATA there is dropped.
void ZmodemReceiver::ask_position() {
  if (file_.part.checking()) abandon_part();
  send_position(kZrpos);
  in_data_ = false;
  file_.resyncing = true;
  file_.damage_since_request = false;
  file_.stray_ends = 0;
}

// The progress for the display, now and then while data flow (at once
// when `now`).
void ZmodemReceiver::report_progress(bool now) {
  if (!progress_throttle_.due(now_ms_, now)) return;
  // The subpackets taken, the last of them the one acknowledged.
  BlockProgress p = progress();
  p.block = std::max<int64_t>(file_.subpackets, 1);
  p.error_percent = file_.total_errors * 100 / p.block;
  ctx_.report.block_started(p.block);
  ctx_.report.block_acknowledged(p);
}

BlockProgress ZmodemReceiver::progress() const {
  BlockProgress p;
  p.block = file_.subpackets + 1;
  p.bytes = file_.offset;
  if (phase_ != ZmodemPhase::kStart) {
    const int64_t size = file_.info.size;
    p.percent_transferred = size == 0 ? 100 : static_cast<int64_t>(file_.offset) * 100 / size;
  }
  p.errors_this_block = file_.errors;
  p.total_errors = file_.total_errors;
  p.error_percent = file_.total_errors * 100 / p.block;
  return p;
}

}  // namespace morva
