// The flushes to the disk of the files a session puts in a folder,
// grouped: a file is put in place under its name at once (File::commit_as
// with SyncTime::kLater) and waits in the group; one flush writes the data
// and the names of every waiting file at once.
//
// The group is flushed by its owner: when a file comes while the oldest
// waiting one has waited kMostWaitMs or more, and always before the
// session's records count any file as stored, so a file that a record
// calls completed is on the disk first. When a flush fails, every file it
// held is in failed() with the system's reason in error(); nothing waits
// after a flush, whatever its outcome.
//
// The flush itself is behind DiskFlush, so that the tests count and fail
// it; FolderFlush is the system's: one sync of the folder's file system
// through the folder's descriptor (syncfs), which writes the files put
// there and the folder itself in one call, instead of two flushes a file.
#ifndef MORVA_PLATFORM_SYNC_GROUP_H_
#define MORVA_PLATFORM_SYNC_GROUP_H_

#include <cstdint>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/folder.h"

namespace morva {

class DiskFlush {
 public:
  virtual ~DiskFlush() = default;
  // Writes to the disk what was put in the folder so far, the files' data
  // and their names: true, or false with the system's reason in `*error`.
  virtual bool flush(std::string* error) = 0;
};

// The flush of the file system that holds `folder` (opened before, and
// outliving this): syncfs of its descriptor.
class FolderFlush : public DiskFlush {
 public:
  explicit FolderFlush(const Folder& folder) : folder_(folder) {}
  bool flush(std::string* error) override;

 private:
  const Folder& folder_;
};

class SyncGroup {
 public:
  // The longest a file waits for the next flush while files keep coming.
  static constexpr int64_t kMostWaitMs = 100;

  // Waits are timed on `clock`; flushes go to `disk`. Both outlive the
  // group.
  SyncGroup(Clock& clock, DiskFlush& disk) : clock_(clock), disk_(disk) {}

  // The file `path` was put in place without its flush: it waits for the
  // next one.
  void add(const std::string& path);
  // True when a file has waited kMostWaitMs or more.
  bool due();
  // Flushes the waiting files with one flush of the disk: true when none
  // waited or the flush succeeded; else false, with the files it held
  // added to failed() and the reason in error().
  bool flush();

  // How many files wait for a flush.
  size_t waiting() const { return waiting_.size(); }
  // The files of the flushes that failed, in the order they were added.
  const std::vector<std::string>& failed() const { return failed_; }
  // The system's reason of the last flush that failed; empty while none did.
  const std::string& error() const { return error_; }

 private:
  Clock& clock_;
  DiskFlush& disk_;
  std::vector<std::string> waiting_;
  int64_t first_added_ms_ = 0;
  std::vector<std::string> failed_;
  std::string error_;
};

}  // namespace morva

#endif  // MORVA_PLATFORM_SYNC_GROUP_H_
