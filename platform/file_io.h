// The small steps that the files of platform/ share (files.cc holds them):
// whole reads and writes over interruptions, a close, the words for a file
// that is no regular one. Not for use outside platform/.
#ifndef MORVA_PLATFORM_FILE_IO_H_
#define MORVA_PLATFORM_FILE_IO_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace morva {

// The process's file mode creation mask, read without changing it where
// the system tells it (/proc), else set and set back.
uint32_t process_umask();
// Writes all of `data`, going on after short writes and interruptions.
bool write_all(int fd, const void* data, size_t size);
// Reads until `size` bytes are in or the file ends: the count, or -1.
long read_full(int fd, void* data, size_t size);
// Closes `fd`: false when closing reported an error (but an interruption).
bool close_fd(int fd);
// Why a file of mode `mode` (the system's type and permission bits) is no
// regular file: "Is a directory", "a FIFO, not a regular file", ...
std::string not_regular_text(uint32_t mode);
// True when `name` holds a NUL byte, which no name in the system can:
// such a name is refused, never cut short at it.
bool has_nul(const std::string& name);
// The reason an open of such a name fails with.
extern const char kNulNameText[];

}  // namespace morva

#endif  // MORVA_PLATFORM_FILE_IO_H_
