// The receive's side of File: the open of the file a receive stores into,
// its commit under a name, and the parts kept for a later receive. Every
// step after the open goes through the descriptor of the target's folder.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "platform/file_io.h"
#include "platform/files.h"
#include "platform/folder.h"
#include "platform/part_files.h"
#include "platform/path_parts.h"
#include "platform/records.h"

namespace morva {

namespace {

// Tries of a name that comes and goes while a commit looks at it.
constexpr int kCommitTries = 8;

// Gives the file `fd` the owner, group and permission bits of `old` as far
// as this process may: the owner and group together, else the group alone
// (a group this process belongs to), else neither. The setuid bit is kept
// only with the owner, the setgid bit only with the group, set after the
// owner (whose change clears them). False when the permission bits could
// not be set.
bool take_owner_and_mode(int fd, const struct stat& old) {
  mode_t mode = old.st_mode & 07777;
  struct stat now {};
  if (fchown(fd, old.st_uid, old.st_gid) != 0 &&
      fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) {
    errno = 0;
  }
  if (fstat(fd, &now) == 0) {
    if (now.st_uid != old.st_uid) mode &= ~static_cast<mode_t>(S_ISUID);
    if (now.st_gid != old.st_gid) mode &= ~static_cast<mode_t>(S_ISGID);
  } else {
    mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
  }
  return fchmod(fd, mode) == 0;
}

// Truncates the file at `path` (creating it when missing) and writes `data`.
bool rewrite_in_place(const std::string& path, const std::string& data) {
  // Never waits: a FIFO without a reader fails the open, a full one the write.
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  const bool written = write_all(fd, data.data(), data.size());
  const bool closed = close_fd(fd);
  return written && closed;
}

}  // namespace

void remove_files_left_beside(const std::string& folder, int64_t now_seconds) {
  const int dir = open_folder(folder);
  if (dir < 0) return;
  remove_files_left_in(dir, now_seconds);
  close_fd(dir);
}

void File::reset_for_receiving() {
  close();
  folder_ = nullptr;
  old_file_kept_ = false;
  new_mode_ = 0666;
  write_time_ = -1;
}

bool File::open_for_receiving(const std::string& path, bool exclusive) {
  reset_for_receiving();
  if (has_nul(path)) {
    open_error_ = kNulNameText;
    return false;
  }
  struct stat st {};
  // A FIFO or a socket is never opened: a FIFO without a reader would hold
  // the first write that fills it for good.
  if (stat(path.c_str(), &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) {
    open_error_ = not_regular_text(st.st_mode);
    return false;
  }
  const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT && lstat(path.c_str(), &st) != 0) {
    const int dir = open_folder(folder_of(path));
    if (dir < 0) {
      open_error_ = system_error_text(errno);
      return false;
    }
    return open_new(dir, base_name_of(path), exclusive);
  }
  if (fd < 0) {
    open_error_ = system_error_text(errno);
    return false;
  }
  const bool looked = fstat(fd, &st) == 0;
  if (!looked || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) {
    open_error_ = looked ? not_regular_text(st.st_mode) : system_error_text(errno);
    close_fd(fd);
    return false;
  }
  if (!make_blocking(fd)) {
    open_error_ = system_error_text(errno);
    close_fd(fd);
    return false;
  }
  if (exclusive && !lock_exclusively(fd)) {
    open_error_ = lock_failure_text(errno);
    close_fd(fd);
    return false;
  }
  open_error_.clear();
  last_error_.clear();
  fd_ = fd;
  if (!S_ISREG(st.st_mode)) return true;  // a device: written in place

  // An existing regular file stays as it is until commit(): the data go to
  // a new file beside it (beside the file a symbolic link leads to), or
  // the receive is refused.
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) == nullptr) {
    open_error_ = system_error_text(errno);
    close();
    return false;
  }
  dir_fd_ = open_folder(folder_of(resolved));
  if (dir_fd_ < 0) {
    // Without its folder no new file can be made beside the old one.
    open_error_ = "no new file can be made beside it: " + system_error_text(errno);
    close();
    old_file_kept_ = true;
    return false;
  }
  name_ = base_name_of(resolved);
  target_fd_ = fd;
  fd_ = -1;
  return open_aside(false);
}

bool File::open_in_folder(Folder& folder, const std::string& name, bool exclusive) {
  reset_for_receiving();
  folder_ = &folder;
  if (has_nul(name) || name.empty() || name.find('/') != std::string::npos) {
    open_error_ = has_nul(name) ? kNulNameText : system_error_text(EINVAL);
    return false;
  }
  const int dir = fcntl(folder.descriptor(), F_DUPFD_CLOEXEC, 0);
  if (dir < 0) {
    open_error_ = system_error_text(errno);
    return false;
  }
  struct stat st {};
  if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
    // Nothing there, or something that is never stored over: the commit
    // decides what becomes of the name.
    return open_new(dir, name, exclusive);
  }
  // An old file that the receive may replace: held for its locks, and it
  // must be writable, as for a receive into a named file.
  dir_fd_ = dir;
  name_ = name;
  const int fd = openat(dir, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  bool ok = fd >= 0 && make_blocking(fd);
  if (ok && exclusive && !lock_exclusively(fd)) {
    open_error_ = lock_failure_text(errno);
    ok = false;
  } else if (!ok) {
    open_error_ = system_error_text(errno);
  }
  if (!ok) {
    if (fd >= 0) close_fd(fd);
    close();
    return false;
  }
  target_fd_ = fd;
  return open_aside(false);
}

// No file has the name yet: the data go to a new file beside it all the
// same, which takes the name only in a commit. With `exclusive` that file
// has a name made from the target's, so that a second receive of the same
// target finds it locked.
bool File::open_new(int dir, const std::string& name, bool exclusive) {
  dir_fd_ = dir;
  name_ = name;
  return open_aside(exclusive);
}

// The new file beside the target in dir_fd_, where the data go; the parts
// of the folder are bounded first when its session of receives begins (a
// receive opened by its path is a session of its own).
bool File::open_aside(bool marked) {
  if (folder_ != nullptr) {
    folder_->begin_receive(time(nullptr));
  } else {
    bound_parts_in(dir_fd_, time(nullptr));
  }
  bool held = false;
  bool* left_removed = folder_ != nullptr ? folder_->left_removed() : nullptr;
  const int fd = marked ? open_marked_in(dir_fd_, name_, &aside_name_, &held, left_removed)
                        : make_file_in(dir_fd_, &aside_name_, left_removed);
  if (fd < 0) {
    const int failed = errno;
    if (target_fd_ >= 0) {
      open_error_ = "no new file can be made beside it: " + system_error_text(failed);
      old_file_kept_ = true;
    } else {
      open_error_ = held ? lock_failure_text(failed) : system_error_text(failed);
    }
    aside_name_.clear();
    close();
    return false;
  }
  open_error_.clear();
  last_error_.clear();
  fd_ = fd;
  aside_ = true;
  return true;
}

bool File::commit() {
  return commit_as(name_, Naming::kReplaceAny) == PutResult::kPut;
}

PutResult File::commit_as(const std::string& name, Naming naming, SyncTime sync) {
  if (fd_ < 0) return PutResult::kFailed;
  if (!aside_) return close() ? PutResult::kPut : PutResult::kFailed;
  const bool sync_now = sync == SyncTime::kAtCommit;
  // Put in place while still open, so that the locks cover the new file.
  struct stat old {};
  bool ok = !sync_now || fsync(fd_) == 0;
  if (ok && target_fd_ >= 0) {
    ok = fstat(target_fd_, &old) == 0 && take_owner_and_mode(fd_, old);
  } else if (ok) {
    const uint32_t mask = folder_ != nullptr ? folder_->session_umask() : process_umask();
    ok = fchmod(fd_, static_cast<mode_t>(new_mode_ & 0777 & ~mask)) == 0;
  }
  if (ok && write_time_ >= 0) {
    struct timespec times[2] = {};
    times[0].tv_nsec = UTIME_NOW;
    times[1].tv_sec = static_cast<time_t>(write_time_);
    ok = futimens(fd_, times) == 0;
  }
  PutResult result = ok ? PutResult::kTaken : PutResult::kFailed;
  for (int attempt = 0; ok && attempt < kCommitTries && result == PutResult::kTaken; ++attempt) {
    // A name that nothing may replace is taken or not in one step, unlooked.
    struct stat there {};
    const bool free =
        naming == Naming::kNoReplace ||
        (fstatat(dir_fd_, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT);
    if (free) {
      result = put_without_replacing(fd_, dir_fd_, aside_name_, name);
      // Taken while looked at: looked at again, where it may be replaced.
      if (result == PutResult::kTaken && naming == Naming::kNoReplace) return result;
      continue;
    }
    if (naming == Naming::kReplaceRegular && !S_ISREG(there.st_mode)) return PutResult::kTaken;
    result = put_replacing(fd_, dir_fd_, aside_name_, name) ? PutResult::kPut : PutResult::kFailed;
  }
  if (result != PutResult::kPut) {
    if (result == PutResult::kTaken) errno = EEXIST;
    last_error_ = system_error_text(errno);
    close();  // removes the file beside
    return PutResult::kFailed;
  }
  if (sync_now) fsync(dir_fd_);
  // A whole file has the target's name: no part of it is needed now.
  if (folder_ != nullptr) {
    folder_->remove_parts_of(name_);
  } else {
    remove_parts_in(dir_fd_, name_);
  }
  aside_ = false;
  aside_name_.clear();
  return close() ? PutResult::kPut : PutResult::kFailed;
}

bool File::keep_as_part(const std::string& part) {
  if (fd_ < 0) return false;
  if (!aside_) {
    discard();
    return false;
  }
  const std::string name = base_name_of(part);
  bool ok = fsync(fd_) == 0;
  if (ok && aside_name_ == name) {
    ok = names_file(dir_fd_, name, fd_);  // a part taken up keeps its name
  } else if (ok) {
    // A name of a part that is not ours is left as it is.
    ok = put_without_replacing(fd_, dir_fd_, aside_name_, name) == PutResult::kPut;
  }
  if (!ok) {
    close();
    return false;
  }
  aside_name_.clear();
  aside_ = false;
  // Still locked: the part just kept is not removed by the bound.
  if (folder_ != nullptr) {
    folder_->part_kept(name_, name, time(nullptr));
  } else {
    remove_parts_in(dir_fd_, name_, name);
    bound_parts_in(dir_fd_, time(nullptr), name);
  }
  close();
  return true;
}

bool File::take_part(const std::string& part, int64_t* length) {
  if (fd_ < 0 || !aside_) return false;
  const std::string name = base_name_of(part);
  // In a folder's session the listing of its parts tells whether there is one.
  if (folder_ != nullptr && !folder_->lists_part(name)) return false;
  int64_t size = 0;
  const int fd = open_part(dir_fd_, name, &size);
  if (fd < 0) return false;
  // The new file beside goes; the part takes its place.
  unlink_if_names(dir_fd_, aside_name_, fd_);
  close_fd(fd_);
  fd_ = fd;
  aside_name_ = name;
  *length = size;
  return true;
}

bool replace_file_content(const std::string& path, const std::string& data) {
  struct stat old {};
  // Links and special files are written through; a missing file is created.
  if (lstat(path.c_str(), &old) != 0 || !S_ISREG(old.st_mode)) {
    return rewrite_in_place(path, data);
  }
  const int dir = open_folder(folder_of(path));
  std::string name;
  const int fd = dir >= 0 ? make_file_in(dir, &name) : -1;
  if (fd < 0) {
    // The folder takes no new file.
    if (dir >= 0) close_fd(dir);
    return rewrite_in_place(path, data);
  }
  bool ok = write_all(fd, data.data(), data.size()) && fsync(fd) == 0 &&
            take_owner_and_mode(fd, old) && put_replacing(fd, dir, name, base_name_of(path));
  unlink_if_names(dir, name, fd);
  ok = close_fd(fd) && ok;
  if (ok) fsync(dir);
  close_fd(dir);
  return ok;
}

}  // namespace morva
