// Files: the transfer file, the parameter file, and the file-status query.
// The header is free of platform headers; files.cc holds the POSIX calls,
// file_receive.cc those of a receive's open, commit and parts. A name that
// holds a NUL byte is refused by every open ("the name holds a NUL byte"),
// never cut short at it.
// Reads and writes go on over interruptions and short transfers, so a count
// short of the request means the end of the file or an error.
#ifndef MORVA_PLATFORM_FILES_H_
#define MORVA_PLATFORM_FILES_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/folder.h"

namespace morva {

// What a commit may do to a file that has the name already.
enum class Naming {
  kNoReplace,       // nothing is replaced: a taken name is kTaken
  kReplaceRegular,  // a regular file is replaced; anything else is kTaken
  kReplaceAny,      // whatever has the name is replaced (never written through)
};

// When a commit's file and folder are flushed to the disk.
enum class SyncTime {
  kAtCommit,  // by the commit, before it returns
  kLater,     // by the caller, for several files at once (platform/sync_group.h),
              // before it counts the file as stored
};

// One open file, binary, no translation. Closed on destruction.
class File {
 public:
  File() = default;
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens an existing regular file for reading (a symbolic link to one
  // included). False when it cannot be opened, or at once, without waiting,
  // when it is no regular file (a FIFO, a directory, a device); open_error()
  // then tells why.
  bool open_for_reading(const std::string& path);
  // Opens the file a receive stores into, for reading and writing,
  // positioned at the first byte.
  //
  // Nothing is ever written under the path itself: the data go to a new
  // file in its folder (the folder of the file a symbolic link leads to),
  // which takes the path's place only in commit(), so the path holds either
  // what it held before (nothing, or the old file untouched) or the whole
  // new file. That file has no name where the file system allows (nothing
  // is left of it when the program is killed), else a short name of fixed
  // length (".morva-XXXXXX", whatever the length of the target's), and
  // files of that kind that a killed run left there are removed first. When
  // no such file can be made (a folder without write access, out of
  // inodes, no descriptor left) the open fails: for a missing path with the
  // system's reason, for an existing one with old_file_kept() and the old
  // file untouched. A FIFO or a socket is refused at once; another special
  // file (a device) is written in place. An existing file must be writable.
  //
  // With `exclusive`, takes exclusive locks of both kinds, flock and a POSIX
  // record lock, on the file without waiting; a file that another process
  // has locked is an open failure ("locked by another program"). The new
  // file beside it is always locked so, as the mark of a file in use; for a
  // path that does not exist yet, that file has a name made from the
  // path's (".morva-" and six letters or digits), so that a second
  // exclusive receive of the same path, here or in another process, finds
  // it locked and fails the same way.
  bool open_for_receiving(const std::string& path, bool exclusive);
  // After the open: the permission bits that commit() gives a file that did not exist
  // before the open: `permissions` & 0777, less the process's umask (never
  // setuid, setgid or sticky). Without a call 0666 less the umask. A file
  // received over an existing one keeps that one's bits whatever is set.
  void set_new_file_mode(uint32_t permissions) { new_mode_ = permissions & 0777; }
  // After the open: the last write time (seconds since 1970, UTC) that commit() gives the
  // file; the last access is the time of the commit. Without a call, or
  // with a negative time, the file keeps the time of its last write.
  void set_write_time(int64_t seconds) { write_time_ = seconds; }
  // Opens the file a receive stores into the folder `folder` under `name`
  // (one component, no '/'), as open_for_receiving() does but through the
  // folder's descriptor, held from here to the end: a folder swapped for a
  // link meanwhile redirects nothing, and no link under `name` is followed.
  // A regular file under `name` is opened as the old file (it must be
  // writable; locked with `exclusive`); anything else there is left to the
  // commit. Nothing has the name until commit_as(). The receive is one of
  // the folder's session (platform/folder.h), which looks at the parts
  // once for all its receives; `folder` outlives the file's receive.
  bool open_in_folder(Folder& folder, const std::string& name, bool exclusive);
  // Ends a receive that completed: the file written beside the target is
  // flushed to the disk, given its permission bits and write time (above)
  // and, over an old file (the one opened as the target), the old one's
  // owner and group as far as this process may set them (the group alone
  // where the owner cannot be), its permission bits (setuid only with the
  // owner kept, setgid only with the group), and given the name `name` in
  // the target's folder atomically, as `naming` allows: the name is looked
  // at and taken in one step (a link made from the open file's
  // descriptor), so a file that took the name meanwhile is never replaced
  // unless `naming` says so. Then the folder is flushed, the parts kept for
  // the target are removed, and the file is closed: kPut. With
  // SyncTime::kLater neither the file nor the folder is flushed here: the
  // file has its name at once, and its caller flushes both. kTaken when the
  // name is taken (with kNoReplace) or held by no regular file (with
  // kReplaceRegular): nothing was changed and the file stays open, for
  // another name or a discard(). kFailed when the file could not be put
  // in place (last_error() tells why); it is then removed and the name is
  // as it was. A file written in place (a device) is closed: kPut unless
  // the close failed.
  PutResult commit_as(const std::string& name, Naming naming, SyncTime sync = SyncTime::kAtCommit);
  // The commit of a receive opened by open_for_receiving(): commit_as() of
  // the target's name with kReplaceAny (a file that appeared under a
  // missing path meanwhile is replaced). False unless kPut.
  bool commit();
  // Ends a receive that brought nothing to keep: the file written beside is
  // removed and the path is as it was before the open; a device written in
  // place is closed as it stands.
  void discard();
  // Ends a receive that failed but whose data are worth keeping for a
  // later one to go on from: the file written beside the target is flushed
  // and takes the name of `part` (part_path_for() of the target; only its
  // last component counts, in the target's folder) unless something has it
  // already (a part that is not ours is left as it is), the target staying
  // as it was; the other parts of the target are removed and the folder's
  // parts bounded (platform/part_files.h). A part taken up by take_part()
  // keeps its name. False (and the file removed, as by discard()) when that
  // cannot be done or nothing is written beside.
  bool keep_as_part(const std::string& part);
  // After a successful open: the data go on into the part `part` that
  // keep_as_part() kept, in place of the new file beside the target, when
  // it is ours (a regular file with one link, of this program's user,
  // opened without following a link) and this process can lock it
  // exclusively; positioned at its first byte, its length in `*length`.
  // Its commit puts that file, by its descriptor, under the target's name.
  // False, with the new file kept and the part left as it is, otherwise.
  bool take_part(const std::string& part, int64_t* length);
  // True while the data go to a file beside the one they are meant for
  // (always, but for a device).
  bool writes_aside() const { return aside_; }

  bool is_open() const { return fd_ >= 0; }
  // Bytes read, fewer than `size` only at the end of the file (0 there), or
  // -1 on a read error or when no file is open.
  long read(void* data, size_t size);
  // True only when all `size` bytes were stored.
  bool write(const void* data, size_t size);
  // Position after seeking to the end, or -1.
  int64_t seek_end();
  bool seek_start();
  // Positions the next read at byte `position` from the start.
  bool seek_to(int64_t position);
  // The open file's last write, in seconds since 1970 (UTC), and its mode
  // bits (type and permissions) as the system keeps them. False when the
  // file cannot be looked at.
  bool write_time_and_mode(int64_t* seconds, uint32_t* mode) const;
  // Cuts or extends the file to `size` bytes.
  bool truncate(int64_t size);
  // Closes the file if open. A file written beside the target is removed
  // (its name only while it is still that file's), the target staying as
  // it was (as discard()); a device written in place keeps what was
  // written. False when closing reported an error.
  bool close();
  // Why the last open failed: the system's error text, "locked by another
  // program" for a lock that could not be taken, or "no new file can be
  // made beside it: " and the system's text. Empty after a successful open.
  const std::string& open_error() const { return open_error_; }
  // True after an open for receiving that failed only because no new file
  // could be made beside the existing one.
  bool old_file_kept() const { return old_file_kept_; }
  // Why the last write, cut, commit or close since the open failed: the
  // system's error text ("No space left on device", "File too large").
  const std::string& last_error() const { return last_error_; }

 private:
  void reset_for_receiving();
  bool open_new(int dir, const std::string& name, bool exclusive);
  bool open_aside(bool marked);

  int fd_ = -1;
  std::string open_error_;
  std::string last_error_;
  // The file meant, while the data go beside it (held for its locks and
  // its mode); the descriptor of its folder and its name there; the file
  // beside it and its name in the folder (empty for a file without a name).
  int target_fd_ = -1;
  int dir_fd_ = -1;
  std::string name_;
  bool aside_ = false;
  std::string aside_name_;
  // The folder whose session the receive is one of; null for a receive
  // opened by its path.
  Folder* folder_ = nullptr;
  // The bits and time commit() sets.
  uint32_t new_mode_ = 0666;
  int64_t write_time_ = -1;
  bool old_file_kept_ = false;
};

// Local date and time of a file's last write: year in full, month 1-12.
struct FileDate {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0;
};
// False when the file cannot be looked at.
bool file_last_write(const std::string& path, FileDate* date);

// Reads at most `limit` bytes of the file at `path` into `text`. False when
// the file cannot be opened or read, or closing it reports an error, and at
// once, without waiting, when it is no regular file (a FIFO, a directory, a
// device); the reason (mostly the system's error text) is then put in
// `error` when given.
bool read_file_prefix(const std::string& path, size_t limit, std::string* text,
                      std::string* error = nullptr);

// Removes the files that a run killed while it wrote beside another file
// left in `folder`: regular files named ".morva-" and six letters or
// digits that nobody holds locked and that have not changed for 10 s
// before `now_seconds` (the calendar time in seconds). Called before such
// a file is made with a name.
void remove_files_left_beside(const std::string& folder, int64_t now_seconds);

// Replaces the content of the file at `path` with `data`: written to a new
// file in the same folder (made as for a receive, see open_for_receiving),
// flushed, then put in its place atomically, so that the file holds either
// its old content or the whole new one. Where that cannot be done (a folder
// without write access, a special file, a symbolic link, which stays a
// link), the file is rewritten in place, without ever waiting (a FIFO
// without a reader is a failure); a missing file is created. The replaced
// file keeps its owner, group and permission bits as for a receive's
// commit(). No temporary file is left behind. False when the file cannot
// be written at all.
bool replace_file_content(const std::string& path, const std::string& data);

}  // namespace morva

#endif  // MORVA_PLATFORM_FILES_H_
