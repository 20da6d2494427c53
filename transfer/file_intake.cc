/*
 * Carries each offered file from the placer's decision to its place on disk. offer() resets the
 * per-file state, then opens the file or marks its data for discarding; take() gathers data until
 * flush() writes them; commit() and then report_end() finish it. A first target opened before any
 * offer occupies the same file_, so the first offer either adopts it or discards it.
 */
#include "transfer/file_intake.h"

namespace morva {

FileIntake::FileIntake(TransferContext& ctx, FilePlacer& placer, size_t write_chunk)
    : ctx_(ctx), placer_(placer), write_chunk_(write_chunk) {
  unwritten_.reserve(write_chunk_);
}

IntakeOpen FileIntake::open_first_target() {
  first_ = placer_.first_target();
  if (first_.empty()) return IntakeOpen::kOpened;
  ctx_.report.receive_started(first_);
  const IntakeOpen opened = open(store_at(first_));
  holding_first_ = opened == IntakeOpen::kOpened;
  return opened;
}

IntakeOpen FileIntake::open(const PlacementDecision& decision) {
  current_.decision = decision;
  if (placer_.open(file_, decision, ctx_.settings.share_open)) return IntakeOpen::kOpened;
  return file_.old_file_kept() ? IntakeOpen::kOldFileKept : IntakeOpen::kNotOpened;
}

IntakeOffer FileIntake::offer(const OfferedFile& offered, bool report_offer) {
  // The first offer uses up the flag whatever its decision, so a later offer naming the same path
  // is opened afresh.
  const bool first = holding_first_;
  holding_first_ = false;
  current_ = Current{};
  current_.offered = offered;
  unwritten_.clear();
  written_ = 0;
  // A file opened before the session is the run's already: its records
  // began with receive_started, and the offer does not move it.
  if (report_offer && !first) ctx_.report.file_offered(offered);
  const PlacementDecision decision = placer_.place(offered);
  if (decision.placement != Placement::kStore) {
    if (first) file_.discard();
    ctx_.report.file_skipped(offered.name, decision.reason);
    if (decision.placement == Placement::kRefuse) return IntakeOffer::kRefuse;
    current_.discarding = true;
    return IntakeOffer::kDiscard;
  }
  if (first && decision.path == first_) {
    // The placer's limit holds for the file the run named.
    current_.decision = store_at(first_);
    current_.decision.byte_limit = decision.byte_limit;
  } else {
    if (first) file_.discard();
    ctx_.report.receive_started(decision.path);
    if (open(decision) != IntakeOpen::kOpened) return IntakeOffer::kNotOpened;
  }
  if (offered.mtime >= 0) file_.set_write_time(offered.mtime);
  if (offered.mode >= 0) file_.set_new_file_mode(static_cast<uint32_t>(offered.mode));
  return IntakeOffer::kStore;
}

bool FileIntake::take(const uint8_t* data, size_t count) {
  if (current_.discarding) return true;
  unwritten_.insert(unwritten_.end(), data, data + count);
  // Pieces are never split, so a write can exceed the chunk: with 4096 and pieces of 1000, the
  // fifth makes 5000 and all go out together.
  if (unwritten_.size() < write_chunk_) return true;
  return flush();
}

bool FileIntake::flush() {
  if (flush_quietly()) return true;
  ctx_.report.file_write_failed(file_.last_error());
  return false;
}

bool FileIntake::flush_quietly() {
  if (unwritten_.empty()) return true;
  if (!file_.write(unwritten_.data(), unwritten_.size())) return false;
  // Counted and cleared only on success: after a failed write the bytes still wait, and another
  // flush would hand them over again.
  written_ += static_cast<int64_t>(unwritten_.size());
  unwritten_.clear();
  return true;
}

bool FileIntake::commit(int64_t size) {
  if (current_.discarding) return true;
  if (!flush()) return false;
  // The flush has to come first: 1500 bytes sent in two blocks of 1024 put 2048 in the file, and
  // this cuts the last 548.
  file_.truncate(size);
  // The placer says under which name the file is kept, or that the name
  // was taken meanwhile.
  current_.outcome = placer_.commit(file_, current_.decision);
  if (current_.outcome.result != CommitResult::kFailed) return true;
  ctx_.report.file_write_failed(current_.outcome.reason);
  return false;
}

// Call only after commit() returned true, since any result but kSkipped is reported here as
// completed.
bool FileIntake::report_end(int64_t bytes) {
  if (current_.discarding) return false;
  if (current_.outcome.result == CommitResult::kSkipped) {
    ctx_.report.file_skipped(current_.offered.name, current_.outcome.reason);
    return false;
  }
  ctx_.report.completed(current_.outcome.path, bytes);
  return true;
}

void FileIntake::report_kept(int64_t reached) {
  const bool in_place = file_.is_open() && !file_.writes_aside() && !current_.discarding;
  ctx_.report.receive_kept(in_place && reached > 0 ? reached : 0);
}

}  // namespace morva
