// Files: the transfer file, the parameter file, and the file-status query.
// The header is free of platform headers; files.cc holds the POSIX calls.
// Reads and writes go on over interruptions and short transfers, so a count
// short of the request means the end of the file or an error.
#ifndef MORVA_PLATFORM_FILES_H_
#define MORVA_PLATFORM_FILES_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace morva {

// One open file, binary, no translation. Closed on destruction.
class File {
 public:
  File() = default;
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens an existing file for reading. False when it cannot be opened.
  bool open_for_reading(const std::string& path);
  // Opens for reading and writing, creating an ordinary read-write file when
  // none exists, positioned at the first byte; the old content stays until
  // it is overwritten or cut. With `exclusive`, takes an exclusive advisory
  // lock (flock) without waiting; a file locked by another process is an
  // open failure.
  bool open_for_receiving(const std::string& path, bool exclusive);

  bool is_open() const { return fd_ >= 0; }
  // Bytes read, fewer than `size` only at the end of the file (0 there), or
  // -1 on a read error or when no file is open.
  long read(void* data, size_t size);
  // True only when all `size` bytes were stored.
  bool write(const void* data, size_t size);
  // Position after seeking to the end, or -1.
  int64_t seek_end();
  bool seek_start();
  // Cuts or extends the file to `size` bytes.
  bool truncate(int64_t size);
  // Closes the file if open. False when closing reported an error.
  bool close();
  // Why the last open failed: the system's error text, or "locked by
  // another program" for a lock that could not be taken. Empty after a
  // successful open.
  const std::string& open_error() const { return open_error_; }

 private:
  int fd_ = -1;
  std::string open_error_;
};

// Local date and time of a file's last write: year in full, month 1-12.
struct FileDate {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0;
};
// False when the file cannot be looked at.
bool file_last_write(const std::string& path, FileDate* date);

// Reads at most `limit` bytes of the file at `path` into `text`. False when
// the file cannot be opened or read, or closing it reports an error; the
// system's error text is then put in `error` when given.
bool read_file_prefix(const std::string& path, size_t limit, std::string* text,
                      std::string* error = nullptr);

// Replaces the content of the file at `path` with `data`: written to a
// temporary file in the same folder, flushed, then renamed over it, so that
// the file holds either its old content or the whole new one. Where that
// cannot be done (a folder without write access, a special file, a symbolic
// link, which stays a link), the file is rewritten in place; a missing file
// is created. The replaced file keeps its permission bits (and its owner
// where that is allowed). No temporary file is left behind. False when the
// file cannot be written at all.
bool replace_file_content(const std::string& path, const std::string& data);

}  // namespace morva

#endif  // MORVA_PLATFORM_FILES_H_
