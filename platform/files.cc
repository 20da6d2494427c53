#include "platform/files.h"

#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <vector>

#include "platform/records.h"

namespace morva {

namespace {

// Writes all of `data`, going on after short writes and interruptions.
bool write_all(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) errno = ENOSPC;  // stored nothing and told nothing: full
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Reads until `size` bytes are in or the file ends: the count, or -1.
long read_full(int fd, void* data, size_t size) {
  char* p = static_cast<char*>(data);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::read(fd, p + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<long>(done);
}

bool close_fd(int fd) {
  return ::close(fd) == 0 || errno == EINTR;
}

// Why a file of mode `mode` is no regular file.
std::string not_regular_text(mode_t mode) {
  if (S_ISDIR(mode)) return system_error_text(EISDIR);
  const char* kind = S_ISFIFO(mode)   ? "a FIFO"
                     : S_ISCHR(mode)  ? "a character device"
                     : S_ISBLK(mode)  ? "a block device"
                     : S_ISSOCK(mode) ? "a socket"
                                      : "a special file";
  return std::string(kind) + ", not a regular file";
}

// Opens a regular file for reading, following symbolic links: the
// descriptor, or -1 with the reason in `*error`. Anything else (a FIFO, a
// directory, a device) is refused at once. A name that stat() shows to be
// no regular file is never opened; the open itself does not wait (a FIFO
// put there meanwhile has no writer), and the descriptor is looked at again
// before it is kept and made blocking.
int open_regular_for_reading(const std::string& path, std::string* error) {
  struct stat st {};
  if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    *error = not_regular_text(st.st_mode);
    return -1;
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    *error = system_error_text(errno);
    return -1;
  }
  const bool looked = fstat(fd, &st) == 0;
  if (!looked || !S_ISREG(st.st_mode)) {
    *error = looked ? not_regular_text(st.st_mode) : system_error_text(errno);
    ::close(fd);
    return -1;
  }
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    *error = system_error_text(errno);
    ::close(fd);
    return -1;
  }
  error->clear();
  return fd;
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

std::string folder_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

void sync_folder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  ::close(fd);
}

// Exclusive locks of both kinds on the whole file, without waiting: flock,
// and a record lock, which other programs take instead. The record lock
// belongs to the open file (where the system has such locks), so that
// another descriptor of the file closed in this process does not drop it.
bool lock_exclusively(int fd) {
  int locked;
  do {
    locked = flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) return false;
  struct flock range {};
  range.l_type = F_WRLCK;
  range.l_whence = SEEK_SET;
  range.l_start = 0;
  range.l_len = 0;  // to the end, however far it grows
#ifdef F_OFD_SETLK
  const int command = F_OFD_SETLK;
#else
  const int command = F_SETLK;
#endif
  do {
    locked = fcntl(fd, command, &range);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    const int refused = errno;
    flock(fd, LOCK_UN);
    errno = refused;
    return false;
  }
  return true;
}

// The prefix of the files of ours made beside another: ".morva-" and six
// letters or digits, a name of fixed length whatever the other file's name.
constexpr char kBesidePrefix[] = ".morva-";
constexpr size_t kBesideNameLength = sizeof kBesidePrefix - 1 + 6;
// A file of ours that nothing holds and nothing has touched for this long
// was left by a run that was killed.
constexpr int64_t kStaleSeconds = 10;

bool is_beside_name(const char* name) {
  const size_t prefix = sizeof kBesidePrefix - 1;
  if (strlen(name) != kBesideNameLength || strncmp(name, kBesidePrefix, prefix) != 0) return false;
  for (size_t i = prefix; i < kBesideNameLength; ++i) {
    if (isalnum(static_cast<unsigned char>(name[i])) == 0) return false;
  }
  return true;
}

}  // namespace

void remove_files_left_beside(const std::string& folder, int64_t now_seconds) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return;
  const auto now = static_cast<time_t>(now_seconds);
  while (const dirent* entry = readdir(dir)) {
    if (!is_beside_name(entry->d_name)) continue;
    const int fd = openat(dirfd(dir), entry->d_name,
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && now - st.st_ctime >= kStaleSeconds &&
        flock(fd, LOCK_EX | LOCK_NB) == 0) {
      unlinkat(dirfd(dir), entry->d_name, 0);
    }
    ::close(fd);
  }
  closedir(dir);
}

namespace {

// Six letters or digits, different at each call.
std::string random_letters() {
  static unsigned long counter = 0;
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  unsigned long long x = static_cast<unsigned long long>(now.tv_nsec) ^
                         (static_cast<unsigned long long>(now.tv_sec) << 20) ^
                         (static_cast<unsigned long long>(getpid()) << 40) ^ (++counter * 7919);
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string out;
  for (int i = 0; i < 6; ++i) {
    x = x * 6364136223846793005ULL + 1442695040888963407ULL;
    out += kLetters[(x >> 33) % (sizeof kLetters - 1)];
  }
  return out;
}

// A new file in `folder`, meant to take the place of a file there: its
// descriptor (read-write, locked exclusively with both kinds of lock), and
// its name in `*name`, empty for a file without a name (made where the
// file system has such files and this process can link one in). -1 when
// nothing can be made, with errno set.
int make_file_beside(const std::string& folder, std::string* name) {
  name->clear();
  int fd = -1;
#ifdef O_TMPFILE
  fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) {
    struct stat st {};
    // It is linked in through its /proc entry.
    if (stat(("/proc/self/fd/" + std::to_string(fd)).c_str(), &st) == 0 && lock_exclusively(fd)) {
      return fd;
    }
    ::close(fd);
  } else if (errno == EMFILE || errno == ENFILE) {
    return -1;
  }
#endif
  remove_files_left_beside(folder, time(nullptr));
  std::string path = folder + "/" + kBesidePrefix + "XXXXXX";
  fd = mkostemp(&path[0], O_CLOEXEC);
  if (fd < 0) return -1;
  if (!lock_exclusively(fd)) {
    const int refused = errno;
    ::close(fd);
    unlink(path.c_str());
    errno = refused;
    return -1;
  }
  *name = path;
  return fd;
}

// Why an exclusive lock could not be taken (errno `error`).
std::string lock_failure_text(int error) {
  const bool held = error == EWOULDBLOCK || error == EAGAIN || error == EACCES;
  return held ? "locked by another program" : system_error_text(error);
}

std::string base_name_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The new file beside a missing target `base` in `folder` that marks a
// receive of it in progress: ".morva-" and six letters or digits made from
// the target's name (so it is cleared away like every file of ours left
// beside another), opened read-write, emptied and locked exclusively with
// both kinds of lock. -1 with errno set when it cannot be made, and with
// `*held` set when another process holds it.
int open_marked_beside(const std::string& folder, const std::string& base, std::string* name,
                       bool* held) {
  *held = false;
  uint64_t hash = 14695981039346656037ULL;
  for (const char c : base) {
    hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
  }
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string letters;
  for (int i = 0; i < 6; ++i) {
    letters += kLetters[hash % (sizeof kLetters - 1)];
    hash /= sizeof kLetters - 1;
  }
  *name = folder + "/" + kBesidePrefix + letters;
  remove_files_left_beside(folder, time(nullptr));
  // A stale file of that name that a cleaner removes between our open and
  // our lock is made again, a few times at most.
  for (int attempt = 0; attempt < 4; ++attempt) {
    const int fd = ::open(name->c_str(),
                          O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    struct stat mine {
    }, named{};
    if (fstat(fd, &mine) != 0 || !S_ISREG(mine.st_mode)) {
      ::close(fd);
      errno = EEXIST;
      return -1;
    }
    if (!lock_exclusively(fd)) {
      const int refused = errno;
      *held = refused == EWOULDBLOCK || refused == EAGAIN || refused == EACCES;
      ::close(fd);
      errno = refused;
      return -1;
    }
    if (lstat(name->c_str(), &named) != 0 || named.st_ino != mine.st_ino ||
        named.st_dev != mine.st_dev) {
      ::close(fd);
      continue;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (ftruncate(fd, 0) != 0 || flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
      const int failed = errno;
      ::close(fd);
      unlink(name->c_str());
      errno = failed;
      return -1;
    }
    return fd;
  }
  errno = EAGAIN;
  return -1;
}

// The process's file mode creation mask.
mode_t current_umask() {
  std::string status;
  const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    char buffer[4096];
    const long got = read_full(fd, buffer, sizeof buffer);
    ::close(fd);
    if (got > 0) status.assign(buffer, static_cast<size_t>(got));
  }
  const size_t at = status.find("Umask:");
  if (at != std::string::npos) {
    return static_cast<mode_t>(strtoul(status.c_str() + at + 6, nullptr, 8) & 0777);
  }
  const mode_t mask = umask(022);
  umask(mask);
  return mask;
}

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

// Puts the file `fd` made by make_file_beside() (`name` its name, empty for
// none) in the place of `path`, atomically: a file without a name is first
// linked in under a name of ours, which is then renamed over `path`. False
// with errno set when that failed; a name linked in here is then removed
// again (a file made with its name is the caller's to remove).
bool put_in_place(int fd, const std::string& name, const std::string& path) {
  std::string linked = name;
  if (linked.empty()) {
    const std::string folder = folder_of(path);
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    for (int attempt = 0; attempt < 100 && linked.empty(); ++attempt) {
      const std::string candidate = folder + "/" + kBesidePrefix + random_letters();
      if (linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        linked = candidate;
      } else if (errno != EEXIST) {
        return false;
      }
    }
    if (linked.empty()) return false;
  }
  if (rename(linked.c_str(), path.c_str()) != 0) {
    const int failed = errno;
    if (name.empty()) unlink(linked.c_str());
    errno = failed;
    return false;
  }
  return true;
}

}  // namespace

File::~File() {
  close();
}

bool File::open_for_reading(const std::string& path) {
  close();
  fd_ = open_regular_for_reading(path, &open_error_);
  return fd_ >= 0;
}

bool File::open_for_receiving(const std::string& path, bool exclusive) {
  close();
  created_ = false;
  old_file_kept_ = false;
  new_mode_ = 0666;
  write_time_ = -1;
  struct stat st {};
  // A FIFO or a socket is never opened: a FIFO without a reader would hold
  // the first write that fills it for good.
  if (stat(path.c_str(), &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) {
    open_error_ = not_regular_text(st.st_mode);
    return false;
  }
  int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT && lstat(path.c_str(), &st) != 0) return open_new(path, exclusive);
  if (fd < 0) {
    open_error_ = system_error_text(errno);
    return false;
  }
  const bool looked = fstat(fd, &st) == 0;
  if (!looked || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) {
    open_error_ = looked ? not_regular_text(st.st_mode) : system_error_text(errno);
    ::close(fd);
    return false;
  }
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    open_error_ = system_error_text(errno);
    ::close(fd);
    return false;
  }
  if (exclusive && !lock_exclusively(fd)) {
    open_error_ = lock_failure_text(errno);
    ::close(fd);
    return false;
  }
  open_error_.clear();
  last_error_.clear();
  path_ = path;
  fd_ = fd;
  if (!S_ISREG(st.st_mode)) return true;

  // An existing regular file stays as it is until commit(): the data go to
  // a new file beside it (beside the file a symbolic link leads to), or
  // the receive is refused.
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) == nullptr) {
    open_error_ = system_error_text(errno);
    close();
    return false;
  }
  path_ = resolved;
  const int aside_fd = make_file_beside(folder_of(path_), &aside_name_);
  if (aside_fd < 0) {
    open_error_ = "no new file can be made beside it: " + system_error_text(errno);
    close();
    old_file_kept_ = true;
    return false;
  }
  target_fd_ = fd;
  fd_ = aside_fd;
  aside_ = true;
  return true;
}

// No file has the name yet: the data go to a new file beside it all the
// same, which takes the name only in commit(). With `exclusive` that file
// has a name made from the target's, so that a second receive of the same
// target finds it locked.
bool File::open_new(const std::string& path, bool exclusive) {
  const std::string folder = folder_of(path);
  bool held = false;
  const int fd = exclusive ? open_marked_beside(folder, base_name_of(path), &aside_name_, &held)
                           : make_file_beside(folder, &aside_name_);
  if (fd < 0) {
    open_error_ = held ? lock_failure_text(errno) : system_error_text(errno);
    aside_name_.clear();
    return false;
  }
  open_error_.clear();
  last_error_.clear();
  path_ = path;
  fd_ = fd;
  aside_ = true;
  created_ = true;
  return true;
}

bool File::commit() {
  if (fd_ < 0) return false;
  if (!aside_) return close();
  struct stat old {};
  // Renamed while still open, so that the locks cover the new file too.
  bool ok = fsync(fd_) == 0;
  if (ok && created_) {
    ok = fchmod(fd_, static_cast<mode_t>(new_mode_ & 0777 & ~current_umask())) == 0;
  } else if (ok) {
    ok = fstat(target_fd_, &old) == 0 && take_owner_and_mode(fd_, old);
  }
  if (ok && write_time_ >= 0) {
    struct timespec times[2] = {};
    times[0].tv_nsec = UTIME_NOW;
    times[1].tv_sec = static_cast<time_t>(write_time_);
    ok = futimens(fd_, times) == 0;
  }
  ok = ok && put_in_place(fd_, aside_name_, path_);
  if (!ok) {
    last_error_ = system_error_text(errno);
    close();  // removes the file beside
    return false;
  }
  sync_folder(folder_of(path_));
  aside_ = false;
  aside_name_.clear();
  return close();
}

void File::discard() {
  close();
}

bool File::keep_as_part(const std::string& part) {
  if (fd_ < 0) return false;
  if (!aside_) {
    discard();
    return false;
  }
  bool ok = fsync(fd_) == 0;
  if (ok && aside_name_ != part) {
    ok = aside_name_.empty() ? put_in_place(fd_, "", part)
                             : rename(aside_name_.c_str(), part.c_str()) == 0;
  }
  if (!ok) {
    close();
    return false;
  }
  aside_name_.clear();  // the part keeps its name
  aside_ = false;
  close();
  return true;
}

bool File::take_part(const std::string& part, int64_t* length) {
  if (fd_ < 0 || !aside_) return false;
  const int fd = ::open(part.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  const int flags = fcntl(fd, F_GETFL);
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !lock_exclusively(fd) || flags < 0 ||
      fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    ::close(fd);
    return false;
  }
  // The new file beside goes; the part takes its place.
  if (!aside_name_.empty()) unlink(aside_name_.c_str());
  close_fd(fd_);
  fd_ = fd;
  aside_name_ = part;
  *length = static_cast<int64_t>(st.st_size);
  return true;
}

long File::read(void* data, size_t size) {
  if (fd_ < 0) return -1;
  return read_full(fd_, data, size);
}

bool File::write(const void* data, size_t size) {
  if (fd_ < 0) return false;
  if (write_all(fd_, data, size)) return true;
  last_error_ = system_error_text(errno);
  return false;
}

int64_t File::seek_end() {
  if (fd_ < 0) return -1;
  return static_cast<int64_t>(lseek(fd_, 0, SEEK_END));
}

bool File::seek_start() {
  return fd_ >= 0 && lseek(fd_, 0, SEEK_SET) == 0;
}

bool File::seek_to(int64_t position) {
  return fd_ >= 0 && position >= 0 &&
         lseek(fd_, static_cast<off_t>(position), SEEK_SET) == static_cast<off_t>(position);
}

bool File::write_time_and_mode(int64_t* seconds, uint32_t* mode) const {
  struct stat st {};
  if (fd_ < 0 || fstat(fd_, &st) != 0) return false;
  *seconds = static_cast<int64_t>(st.st_mtime);
  *mode = static_cast<uint32_t>(st.st_mode);
  return true;
}

bool File::truncate(int64_t size) {
  if (fd_ < 0 || size < 0) return false;
  int result;
  do {
    result = ftruncate(fd_, static_cast<off_t>(size));
  } while (result != 0 && errno == EINTR);
  if (result != 0) last_error_ = system_error_text(errno);
  return result == 0;
}

bool File::close() {
  if (fd_ < 0) return true;
  const int fd = fd_;
  fd_ = -1;
  // A file beside loses its name while still locked, so that no other
  // receive takes it up in between; one without a name goes with its
  // descriptor.
  if (!aside_name_.empty()) unlink(aside_name_.c_str());
  bool closed = close_fd(fd);
  if (!closed) last_error_ = system_error_text(errno);
  if (target_fd_ >= 0) {
    closed = close_fd(target_fd_) && closed;
    target_fd_ = -1;
  }
  aside_ = false;
  aside_name_.clear();
  created_ = false;
  return closed;
}

namespace {

constexpr char kPartPrefix[] = ".morva-part-";

// The part names' stem for `target`: the folder, the prefix and the hash
// of the target's name.
std::string part_stem(const std::string& target) {
  uint64_t hash = 14695981039346656037ULL;
  for (const char c : base_name_of(target)) {
    hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
  }
  char hex[17];
  snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  return folder_of(target) + "/" + kPartPrefix + hex + "-";
}

}  // namespace

std::string part_path_for(const std::string& target, int64_t size, int64_t mtime) {
  return part_stem(target) + std::to_string(size) + "-" + std::to_string(mtime);
}

void remove_parts_of(const std::string& target, const std::string& except) {
  const std::string stem = part_stem(target);
  const std::string folder = folder_of(target);
  const std::string name_stem = stem.substr(folder.size() + 1);
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return;
  while (const dirent* entry = readdir(dir)) {
    if (strncmp(entry->d_name, name_stem.c_str(), name_stem.size()) != 0) continue;
    const std::string path = folder + "/" + entry->d_name;
    if (path != except) unlinkat(dirfd(dir), entry->d_name, 0);
  }
  closedir(dir);
}

bool file_last_write(const std::string& path, FileDate* date) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return false;
  const time_t written = st.st_mtime;
  struct tm local {};
  if (localtime_r(&written, &local) == nullptr) return false;
  date->year = local.tm_year + 1900;
  date->month = local.tm_mon + 1;
  date->day = local.tm_mday;
  date->hour = local.tm_hour;
  date->minute = local.tm_min;
  return true;
}

bool read_file_prefix(const std::string& path, size_t limit, std::string* text,
                      std::string* error) {
  std::string why;
  const int fd = open_regular_for_reading(path, &why);
  if (fd < 0) {
    if (error != nullptr) *error = why;
    return false;
  }
  std::vector<char> buffer(limit);
  const long got = read_full(fd, buffer.data(), limit);
  const int read_errno = errno;
  const bool closed = close_fd(fd);
  if (got < 0 || !closed) {
    if (error != nullptr) *error = system_error_text(got < 0 ? read_errno : errno);
    return false;
  }
  text->assign(buffer.data(), static_cast<size_t>(got));
  return true;
}

bool replace_file_content(const std::string& path, const std::string& data) {
  struct stat old {};
  // Links and special files are written through; a missing file is created.
  if (lstat(path.c_str(), &old) != 0 || !S_ISREG(old.st_mode)) {
    return rewrite_in_place(path, data);
  }
  const std::string folder = folder_of(path);
  std::string name;
  const int fd = make_file_beside(folder, &name);
  if (fd < 0) return rewrite_in_place(path, data);  // the folder takes no new file

  bool ok = write_all(fd, data.data(), data.size()) && fsync(fd) == 0 &&
            take_owner_and_mode(fd, old) && put_in_place(fd, name, path);
  if (!ok && !name.empty()) unlink(name.c_str());
  ok = close_fd(fd) && ok;
  if (ok) sync_folder(folder);
  return ok;
}

}  // namespace morva
