#include "platform/file_stamp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

namespace morva {

bool path_taken(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

bool set_modification_time(const std::string& path, int64_t seconds) {
  struct timespec times[2] = {};
  times[0].tv_nsec = UTIME_NOW;
  times[1].tv_sec = static_cast<time_t>(seconds);
  times[1].tv_nsec = 0;
  return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

bool set_permission_bits(const std::string& path, int64_t mode) {
  // The umask can only be read by setting it; it is put back at once.
  const mode_t mask = umask(022);
  umask(mask);
  const auto bits = static_cast<mode_t>(mode & 0777) & static_cast<mode_t>(~mask);
  return chmod(path.c_str(), bits) == 0;
}

}  // namespace morva
