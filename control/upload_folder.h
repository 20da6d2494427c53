// The placer of a receive into a folder: each file the sender offers is
// stored in the folder under the name its header gives, made safe, and a
// name that is taken is dealt with as the run says.
//
// A safe name is one component of a path, in the folder and nowhere else:
// the sender's name is cut to what follows its last '/' or '\' (a DOS
// sender's "C:\UP\FILE.TXT" is FILE.TXT), its control characters (below
// 0x20, and 0x7F) are dropped, then any '.' and '-' it begins with (no
// hidden file, no name that reads as an option), and it is cut to at most
// kSafeNameBytes bytes, never inside a UTF-8 character. What is left must
// not be empty: "..", "", "---" cannot be made safe, and such a file is
// skipped.
//
// The folder is opened once, when the placer is made, and every look at a
// name and every store goes through that descriptor: a folder swapped for
// a link while a file comes redirects nothing.
//
// The name is looked at without following a symbolic link: a free name is
// stored; a regular file under it is skipped (kSkip, "it exists"),
// replaced (--overwrite: once the new one is whole), or passed by for the
// first free NAME.1, NAME.2, ... (--rename). A link, a folder or a special
// file under the name is never stored over: --rename passes it by as
// taken, the other two skip the file. So nothing is ever written through a
// link, in the folder or out of it.
//
// The name is decided again when the whole file is put in place, in one
// step with the store (File::commit_as): a name that another node's upload,
// a link or anything else took while the file came is never replaced but
// with --overwrite (a regular file only); by default the file is then
// skipped ("it exists", its data dropped), with --rename it takes the first
// name of NAME, NAME.1, NAME.2, ... free at that moment. The engine reports
// the name actually used.
//
// A file put in place has its name at once, but its flush to the disk
// waits in a group with the files that follow (platform/sync_group.h): the
// group is flushed at the commit of a file that comes kMostWaitMs or more
// after the group's first, and by finish_syncs(), which the run calls
// before it writes any record. A commit whose flush of the files before it
// fails puts nothing in place (kFailed, with the system's reason); the
// files of a flush that failed are in unsynced(), and their records must
// not call them completed.
#ifndef MORVA_CONTROL_UPLOAD_FOLDER_H_
#define MORVA_CONTROL_UPLOAD_FOLDER_H_

#include <cstddef>
#include <string>
#include <vector>

#include "control/command_line.h"
#include "platform/clock.h"
#include "platform/folder.h"
#include "platform/sync_group.h"
#include "transfer/file_placer.h"

namespace morva {

constexpr size_t kSafeNameBytes = 255;
// The most NAME.N tried for --rename.
constexpr int kMostRenames = 999;

// The safe name of `offered` as above; empty when none can be made.
std::string safe_file_name(const std::string& offered);

class UploadFolder : public FilePlacer {
 public:
  // Files go to `folder` ("" or "." for the working folder), opened here.
  // The flushes' waits are timed on `clock` and go to `disk` when given
  // (both outlive the placer), else to the system's clock and the
  // folder's file system.
  UploadFolder(const std::string& folder, ExistingFile existing, Clock* clock = nullptr,
               DiskFlush* disk = nullptr);
  // The files still waiting are flushed.
  ~UploadFolder() override;
  UploadFolder(const UploadFolder&) = delete;
  UploadFolder& operator=(const UploadFolder&) = delete;

  // kStore with the path in the folder; kSkip with the reason in words:
  // "its name cannot be made safe", "it exists", "NAME is a symbolic
  // link", "NAME is a folder", "NAME is a special file", "no free name up
  // to NAME.999", "the folder cannot be opened: " and the system's text.
  PlacementDecision place(const OfferedFile& offered) override;
  // Opens the file in the folder, through its descriptor.
  bool open(File& file, const PlacementDecision& decision, bool exclusive) override;
  // Puts the file in place under the name decided now (above): kStored with
  // the path of the name used, or kSkipped with the reason of place().
  CommitOutcome commit(File& file, const PlacementDecision& decision) override;
  // The folder, opened when the placer was made (its room is measured
  // through it: control/upload_limit.h).
  const Folder& folder() const { return folder_; }
  // Flushes the files that wait for it: true when none failed, in this
  // flush or an earlier one.
  bool finish_syncs();
  // The paths of the files put in place whose flush failed, as commit()
  // gave them, and the system's reason.
  const std::vector<std::string>& unsynced() const { return syncs_.failed(); }
  const std::string& sync_error() const { return syncs_.error(); }

 private:
  // The skip of a name taken by something of `kind`, in the words above.
  std::string taken_reason(const std::string& name) const;

  Folder folder_;
  ExistingFile existing_;
  MonotonicClock own_clock_;
  FolderFlush own_flush_{folder_};
  SyncGroup syncs_;
};

}  // namespace morva

#endif  // MORVA_CONTROL_UPLOAD_FOLDER_H_
