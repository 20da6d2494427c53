#include "platform/files.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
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

std::string name_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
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

// The open file is a regular file, and `path` names it directly (not
// through a symbolic link).
bool is_plain_file(const std::string& path, int fd) {
  struct stat opened {
  }, named{};
  return fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && lstat(path.c_str(), &named) == 0 &&
         S_ISREG(named.st_mode) && opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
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
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd >= 0) {
    created_ = true;
  } else if (errno == EEXIST) {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  }
  if (fd < 0) {
    open_error_ = system_error_text(errno);
    return false;
  }
  open_error_.clear();
  if (exclusive && !lock_exclusively(fd)) {
    const bool held = errno == EWOULDBLOCK || errno == EAGAIN || errno == EACCES;
    open_error_ = held ? "locked by another program" : system_error_text(errno);
    ::close(fd);
    created_ = false;
    return false;
  }
  path_ = path;
  fd_ = fd;
  if (created_ || !is_plain_file(path, fd)) return true;

  std::string aside = folder_of(path) + "/." + name_of(path) + ".XXXXXX";
  const int aside_fd = mkostemp(&aside[0], O_CLOEXEC);
  if (aside_fd < 0) return true;  // nothing can be created beside it
  if (exclusive && !lock_exclusively(aside_fd)) {
    ::close(aside_fd);
    unlink(aside.c_str());
    return true;
  }
  target_fd_ = fd;
  fd_ = aside_fd;
  aside_path_ = aside;
  return true;
}

bool File::commit() {
  if (fd_ < 0) return false;
  if (aside_path_.empty()) return close();
  struct stat old {};
  bool ok = fsync(fd_) == 0 && fstat(target_fd_, &old) == 0;
  if (ok) {
    ok = fchmod(fd_, old.st_mode & 07777) == 0;
    // Ownership can be kept only by a privileged user; not needed otherwise.
    if (fchown(fd_, old.st_uid, old.st_gid) != 0) errno = 0;
  }
  // Renamed while still open, so that the locks cover the new file too.
  if (ok) ok = rename(aside_path_.c_str(), path_.c_str()) == 0;
  if (!ok) {
    close();  // removes the file beside
    return false;
  }
  sync_folder(folder_of(path_));
  aside_path_.clear();
  return close();
}

void File::discard() {
  if (fd_ < 0) return;
  if (created_) {
    // Removed only while the name still stands for this file.
    struct stat mine {
    }, named{};
    if (fstat(fd_, &mine) == 0 && lstat(path_.c_str(), &named) == 0 &&
        mine.st_dev == named.st_dev && mine.st_ino == named.st_ino) {
      unlink(path_.c_str());
    }
  }
  close();
}

long File::read(void* data, size_t size) {
  if (fd_ < 0) return -1;
  return read_full(fd_, data, size);
}

bool File::write(const void* data, size_t size) {
  return fd_ >= 0 && write_all(fd_, data, size);
}

int64_t File::seek_end() {
  if (fd_ < 0) return -1;
  return static_cast<int64_t>(lseek(fd_, 0, SEEK_END));
}

bool File::seek_start() {
  return fd_ >= 0 && lseek(fd_, 0, SEEK_SET) == 0;
}

bool File::truncate(int64_t size) {
  if (fd_ < 0 || size < 0) return false;
  int result;
  do {
    result = ftruncate(fd_, static_cast<off_t>(size));
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

bool File::close() {
  if (fd_ < 0) return true;
  const int fd = fd_;
  fd_ = -1;
  bool closed = close_fd(fd);
  if (target_fd_ >= 0) {
    closed = close_fd(target_fd_) && closed;
    target_fd_ = -1;
  }
  if (!aside_path_.empty()) {
    unlink(aside_path_.c_str());
    aside_path_.clear();
  }
  created_ = false;
  return closed;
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
  std::string temp = folder + "/." + name_of(path) + ".XXXXXX";
  const int fd = mkstemp(&temp[0]);
  if (fd < 0) return rewrite_in_place(path, data);  // the folder takes no new file

  bool ok = write_all(fd, data.data(), data.size()) && fsync(fd) == 0;
  if (ok) {
    ok = fchmod(fd, old.st_mode & 07777) == 0;
    // Ownership can be kept only by a privileged user; not needed otherwise.
    if (fchown(fd, old.st_uid, old.st_gid) != 0) errno = 0;
  }
  ok = close_fd(fd) && ok;
  if (ok) ok = rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) {
    unlink(temp.c_str());
    return false;
  }
  sync_folder(folder);
  return true;
}

}  // namespace morva
