// The stamps a received file takes from its sender: the modification time
// and, for a file that did not exist before, the permission bits. Small
// POSIX helpers on a path; the header is free of platform headers.
#ifndef MORVA_PLATFORM_FILE_STAMP_H_
#define MORVA_PLATFORM_FILE_STAMP_H_

#include <cstdint>
#include <string>

namespace morva {

// True when something (a file, a folder, a link, even a dangling one) has
// the name `path`.
bool path_taken(const std::string& path);

// Sets the modification time of the file at `path` to `seconds` since
// 1970 (UTC), and its access time to now; a symbolic link is followed.
// False when that failed.
bool set_modification_time(const std::string& path, int64_t seconds);

// Gives the file at `path` the permission bits of `mode` (its low nine
// bits: setuid, setgid and sticky are never set) less the process's umask.
// False when that failed.
bool set_permission_bits(const std::string& path, int64_t mode);

}  // namespace morva

#endif  // MORVA_PLATFORM_FILE_STAMP_H_
