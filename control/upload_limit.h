// The limits a board sets on what a receive takes: the most bytes of a
// file (--max-bytes) and the room left on the disk, laid over the run's
// placer (the upload folder, or the one FILE the run names).
//
// Each offered file is measured before the placer is asked. One whose
// offered size is bigger than the limit, or bigger than the room where it
// goes, is refused (kRefuse) with its reason in words: Zmodem answers
// ZSKIP and the batch goes on; Ymodem and Gmodem, which cannot skip before
// the data, cancel the session at once, so the caller learns that the
// file did not go, and nothing of it is written. A file the placer stores
// has the limit as its byte limit (transfer/file_placer.h): a sender that
// gave no size (Xmodem never does) or a smaller one than it sends is
// cancelled as its data pass the limit, and nothing of the file is kept.
//
// The room is what a writer without privileges may still put on the file
// system, less a margin of 1% of the file system's size but at least
// 16 MiB (kLeastFreeSpaceMargin), left for the records, the other nodes'
// uploads and the system: no upload fills a file system past 99%. A file
// offered without a size is not measured against the room, nor is one
// where the system cannot tell the room: a write that finds the disk full
// cancels as every failed write does.
#ifndef MORVA_CONTROL_UPLOAD_LIMIT_H_
#define MORVA_CONTROL_UPLOAD_LIMIT_H_

#include <cstdint>
#include <string>

#include "platform/folder.h"
#include "transfer/file_placer.h"

namespace morva {

constexpr int64_t kLeastFreeSpaceMargin = 16 * 1024 * 1024;

// The room on the file system where the received files go.
class FreeSpace {
 public:
  virtual ~FreeSpace() = default;
  // The bytes that may still be written there in `*available`, the file
  // system's size in `*size`; false when that cannot be told.
  virtual bool measure(int64_t* available, int64_t* size) = 0;
};

// The room of an open folder's file system, through its descriptor.
class FolderSpace : public FreeSpace {
 public:
  explicit FolderSpace(const Folder& folder) : folder_(folder) {}
  bool measure(int64_t* available, int64_t* size) override {
    return folder_.space(available, size);
  }

 private:
  const Folder& folder_;
};

// The margin kept free on a file system of `size` bytes: 1% of it, at
// least kLeastFreeSpaceMargin.
int64_t free_space_margin(int64_t size);

class LimitedPlacer : public FilePlacer {
 public:
  // The files of `placer`, at most `max_bytes` each (-1: no limit) and,
  // with `space`, no bigger than its room less the margin.
  LimitedPlacer(FilePlacer& placer, int64_t max_bytes, FreeSpace* space)
      : placer_(placer), max_bytes_(max_bytes), space_(space) {}

  // kRefuse for a file offered bigger than the limit ("it is bigger than
  // the upload limit of N bytes") or than the room ("it is bigger than the
  // folder's free space (A bytes, less a margin of M)"); else the placer's
  // decision, with the limit as the byte limit of a file stored.
  PlacementDecision place(const OfferedFile& offered) override;
  std::string first_target() override { return placer_.first_target(); }
  bool open(File& file, const PlacementDecision& decision, bool exclusive) override {
    return placer_.open(file, decision, exclusive);
  }
  CommitOutcome commit(File& file, const PlacementDecision& decision) override {
    return placer_.commit(file, decision);
  }

 private:
  FilePlacer& placer_;
  int64_t max_bytes_;
  FreeSpace* space_;
};

}  // namespace morva

#endif  // MORVA_CONTROL_UPLOAD_LIMIT_H_
