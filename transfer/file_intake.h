// The intake of a receive's files, the same for every receiving engine: a
// file the sender offers is handed to the run's FilePlacer, opened where
// the placer says (or, for the run's own first target, before the session
// begins), written as its data come, and at its end put in place by the
// placer, or given up. The engine keeps only its protocol: what it answers
// the sender at each of these steps and when it takes them.
//
// What the intake reports on the way is the same for every protocol:
// receive_started when a file is opened (for the first target before the
// session), file_offered for each later offer, file_skipped for an offer
// not stored or a commit that found the name taken, completed for a file
// in place, file_write_failed for a write or a commit that failed, and
// receive_kept for what a file that is given up leaves. A file that could
// not be opened the engine reports, as its protocol answers it.
//
// The state of one file (what was offered, the placer's decision, whether
// its data are thrown away, the bytes not yet written) is made afresh by
// each offer.
#ifndef MORVA_TRANSFER_FILE_INTAKE_H_
#define MORVA_TRANSFER_FILE_INTAKE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/files.h"
#include "transfer/context.h"
#include "transfer/file_placer.h"
#include "transfer/offered_file.h"

namespace morva {

// How the opening of a file ended.
enum class IntakeOpen {
  kOpened,      // the file is open and takes the data
  kNotOpened,   // it could not be opened, and nothing of an old file is
                // at stake
  kOldFileKept  // it could not be opened, and an old file had to be kept:
                // the sender is to learn at once that its data would have
                // nowhere to go
};
// Nothing is reported of a file that could not be opened: the engine
// reports it as its protocol answers it (file.open_error() tells why).

// How an offer was taken.
enum class IntakeOffer {
  kStore,      // stored: the file is open for the data
  kDiscard,    // not wanted (kSkip): its data are taken and thrown away,
               // or, where the protocol can skip, not asked for
  kRefuse,     // not taken at all (kRefuse)
  kNotOpened,  // to be stored but could not be opened (nothing reported)
};

class FileIntake {
 public:
  // `write_chunk`: the data are gathered and written that many bytes at a
  // time (0: each piece as it comes).
  FileIntake(TransferContext& ctx, FilePlacer& placer, size_t write_chunk);

  // Opens the placer's first target, when it names one, before the
  // session: receive_started(path), then the opening. kOpened as well when
  // there is no first target (nothing is opened).
  IntakeOpen open_first_target();
  // The first target is open and its offer has not come yet.
  bool holds_first_target() const { return holding_first_; }

  // A file offered: file_offered (when `report_offer` and the offer is not
  // of the first target already open), then the placer's decision. A file
  // to store is opened (receive_started first), the first target kept open
  // when the decision names it, and it takes the offered time and
  // permission bits; one not stored hears file_skipped.
  IntakeOffer offer(const OfferedFile& offered, bool report_offer);

  // Takes `count` bytes of data for the file (dropped when discarding).
  // False when a write failed: file_write_failed is reported and the
  // engine cancels.
  bool take(const uint8_t* data, size_t count);
  // Writes what was gathered; false as take().
  bool flush();
  // Writes what was gathered, reporting nothing: false when that failed.
  bool flush_quietly();
  // Writes what was gathered as flush_quietly() does and drops what that
  // could not write: nothing is left waiting (the file is given up).
  bool settle() {
    const bool written = flush_quietly();
    drop_unwritten();
    return written;
  }
  // Bytes taken and not written yet.
  size_t unwritten() const { return unwritten_.size(); }
  // Drops what was gathered and not written.
  void drop_unwritten() { unwritten_.clear(); }
  // Bytes of the current file written so far (what the file holds of
  // them, for one written from its start).
  int64_t written() const { return written_; }

  // Puts the whole file of `size` bytes in place (nothing for a file that
  // is discarded): true unless that failed, when file_write_failed is
  // reported and the engine cancels.
  bool commit(int64_t size);
  // Reports how the committed file ended: completed(path, `bytes`), or
  // file_skipped when its name was taken meanwhile (nothing for a file
  // discarded). True for a completed file.
  bool report_end(int64_t bytes);

  // Reports what a file given up leaves: `reached` bytes for one written
  // in place (a device), none for one written beside its target.
  void report_kept(int64_t reached);

  File& file() { return file_; }
  const OfferedFile& offered() const { return current_.offered; }
  const PlacementDecision& decision() const { return current_.decision; }
  bool discarding() const { return current_.discarding; }

 private:
  IntakeOpen open(const PlacementDecision& decision);

  // One file's intake, made afresh by each offer.
  struct Current {
    OfferedFile offered;
    PlacementDecision decision;
    bool discarding = false;
    CommitOutcome outcome;
  };

  TransferContext& ctx_;
  FilePlacer& placer_;
  const size_t write_chunk_;
  std::string first_;
  bool holding_first_ = false;
  File file_;
  Current current_;
  std::vector<uint8_t> unwritten_;
  int64_t written_ = 0;
};

}  // namespace morva

#endif  // MORVA_TRANSFER_FILE_INTAKE_H_
