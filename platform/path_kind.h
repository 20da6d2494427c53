// What a name in a folder stands for, looked at without following a
// symbolic link: the check a receive makes before it stores a file under a
// name its sender chose.
#ifndef MORVA_PLATFORM_PATH_KIND_H_
#define MORVA_PLATFORM_PATH_KIND_H_

#include <string>

namespace morva {

enum class PathKind {
  kNothing,  // no such name
  kRegular,  // a regular file
  kLink,     // a symbolic link, wherever it points
  kFolder,   // a directory
  kOther,    // a FIFO, a socket, a device
};

// What `path` is, its last component not followed when it is a link.
PathKind path_kind(const std::string& path);

// True when `path` is a folder, a link to one included.
bool is_folder(const std::string& path);

}  // namespace morva

#endif  // MORVA_PLATFORM_PATH_KIND_H_
