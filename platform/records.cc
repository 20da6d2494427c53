/*
 * Answers small questions about time, process, errors and files with direct system calls, and
 * appends text to a log. The functions keep no state here and leave no descriptor open between
 * calls. Failure shows only in what they return: default fields, a fallback text or false.
 */
#include "platform/records.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace morva {

LocalTime local_time_now() {
  const time_t now = time(nullptr);
  struct tm local {};
  LocalTime t;
  // gmtime_r runs only if localtime_r fails; if both do, the caller gets the defaults, midnight of
  // 1 January 1970.
  if (localtime_r(&now, &local) == nullptr && gmtime_r(&now, &local) == nullptr) return t;
  t.year = local.tm_year + 1900;
  t.month = local.tm_mon + 1;
  t.day = local.tm_mday;
  t.hour = local.tm_hour;
  t.minute = local.tm_min;
  t.second = local.tm_sec;
  t.utc_offset_seconds = static_cast<int>(local.tm_gmtoff);
  return t;
}

int64_t current_process_id() {
  return static_cast<int64_t>(getpid());
}

std::string system_error_text(int error) {
  char buffer[256] = {};
  // The GNU strerror_r may return a static text instead of filling buffer.
  const char* text = strerror_r(error, buffer, sizeof buffer);
  return text != nullptr ? std::string(text) : std::string("error ") + std::to_string(error);
}

bool append_to_file(const std::string& path, const std::string& text) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  ssize_t written;
  // Only a write that stored nothing is tried again; the rest of a short one, sent separately,
  // could land behind another program's line.
  do {
    written = ::write(fd, text.data(), text.size());
  } while (written < 0 && errno == EINTR);
  ::close(fd);
  return written == static_cast<ssize_t>(text.size());
}

bool same_open_file(int a, int b) {
  struct stat sa {
  }, sb{};
  if (fstat(a, &sa) != 0 || fstat(b, &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool same_file_as_path(int fd, const std::string& path) {
  struct stat sf {
  }, sp{};
  if (fstat(fd, &sf) != 0 || stat(path.c_str(), &sp) != 0) return false;
  // Inode numbers are unique only within one device, so both must match.
  if (sf.st_dev == sp.st_dev && sf.st_ino == sp.st_ino) return true;
  // The same terminal reached through another name (/dev/tty, a link).
  return S_ISCHR(sf.st_mode) && S_ISCHR(sp.st_mode) && sf.st_rdev == sp.st_rdev;
}

}  // namespace morva
