#include "platform/path_kind.h"

#include <errno.h>
#include <sys/stat.h>

namespace morva {

PathKind path_kind(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) {
    // A name that exists but cannot be looked at is no free name.
    return errno == ENOENT || errno == ENOTDIR ? PathKind::kNothing : PathKind::kOther;
  }
  if (S_ISREG(st.st_mode)) return PathKind::kRegular;
  if (S_ISLNK(st.st_mode)) return PathKind::kLink;
  if (S_ISDIR(st.st_mode)) return PathKind::kFolder;
  return PathKind::kOther;
}

bool is_folder(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace morva
