#include "platform/files.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <vector>

#include "platform/file_io.h"
#include "platform/folder.h"
#include "platform/records.h"

namespace morva {

uint32_t process_umask() {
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
    return static_cast<uint32_t>(strtoul(status.c_str() + at + 6, nullptr, 8) & 0777);
  }
  const mode_t mask = umask(022);
  umask(mask);
  return static_cast<uint32_t>(mask);
}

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
std::string not_regular_text(uint32_t mode) {
  if (S_ISDIR(mode)) return system_error_text(EISDIR);
  const char* kind = S_ISFIFO(mode)   ? "a FIFO"
                     : S_ISCHR(mode)  ? "a character device"
                     : S_ISBLK(mode)  ? "a block device"
                     : S_ISSOCK(mode) ? "a socket"
                                      : "a special file";
  return std::string(kind) + ", not a regular file";
}

bool has_nul(const std::string& name) {
  return name.find('\0') != std::string::npos;
}

const char kNulNameText[] = "the name holds a NUL byte";

namespace {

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
  if (!make_blocking(fd)) {
    *error = system_error_text(errno);
    ::close(fd);
    return -1;
  }
  error->clear();
  return fd;
}

}  // namespace

File::~File() {
  close();
}

bool File::open_for_reading(const std::string& path) {
  close();
  if (has_nul(path)) {
    open_error_ = kNulNameText;
    return false;
  }
  fd_ = open_regular_for_reading(path, &open_error_);
  return fd_ >= 0;
}

void File::discard() {
  close();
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
  bool closed = true;
  if (fd_ >= 0) {
    const int fd = fd_;
    fd_ = -1;
    // A file beside loses its name while still locked, so that no other
    // receive takes it up in between, and only while the name is still
    // its own; one without a name goes with its descriptor.
    if (!aside_name_.empty()) unlink_if_names(dir_fd_, aside_name_, fd);
    closed = close_fd(fd);
    if (!closed) last_error_ = system_error_text(errno);
  }
  if (target_fd_ >= 0) {
    closed = close_fd(target_fd_) && closed;
    target_fd_ = -1;
  }
  if (dir_fd_ >= 0) {
    close_fd(dir_fd_);
    dir_fd_ = -1;
  }
  aside_ = false;
  aside_name_.clear();
  name_.clear();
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
  if (has_nul(path)) {
    if (error != nullptr) *error = kNulNameText;
    return false;
  }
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

}  // namespace morva
