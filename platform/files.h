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

  // Opens an existing regular file for reading (a symbolic link to one
  // included). False when it cannot be opened, or at once, without waiting,
  // when it is no regular file (a FIFO, a directory, a device); open_error()
  // then tells why.
  bool open_for_reading(const std::string& path);
  // Opens the file a receive stores into, for reading and writing,
  // positioned at the first byte.
  //
  // A missing file is created (an ordinary read-write file) and written in
  // place. An existing regular file (or the one a symbolic link leads to) is
  // never written: the data go to a new file in its folder, which takes its
  // place only in commit(). That file has no name where the file system
  // allows (nothing is left of it when the program is killed), else a short
  // name of fixed length (".morva-XXXXXX", whatever the length of the old
  // one's), and files of that kind that a killed run left there are removed
  // first. When no such file can be made (a folder without write access,
  // out of inodes, no descriptor left) the open fails and the old file is
  // untouched. A FIFO or a socket is refused at once; another special file
  // (a device) is written in place. The file must be writable in every case.
  //
  // With `exclusive`, takes exclusive locks of both kinds, flock and a POSIX
  // record lock, on the file without waiting; a file that another process
  // has locked is an open failure. The new file beside it is always locked
  // so, as the mark of a file in use.
  bool open_for_receiving(const std::string& path, bool exclusive);
  // Ends a receive that completed. A file written beside the old one is
  // flushed to the disk, given the old one's owner and group as far as this
  // process may set them (the group alone where the owner cannot be), its
  // permission bits (setuid only with the owner kept, setgid only with the
  // group), and put in its place atomically, and the folder is flushed: the
  // path then holds either the old file or the whole new one. A file
  // written in place is closed. False when that failed (last_error() tells
  // why); the file written beside is then removed and the old one is as it
  // was.
  bool commit();
  // Ends a receive that brought nothing to keep: a file that this open
  // created is removed, as is a file written beside the old one; a file
  // written in place is closed as it stands.
  void discard();
  // True while the data go to a file beside the one they are meant for.
  bool writes_aside() const { return aside_; }

  bool is_open() const { return fd_ >= 0; }
  // Bytes read, fewer than `size` only at the end of the file (0 there), or
  // -1 on a read error or when no file is open.
  long read(void* data, size_t size);
  // True only when all `size` bytes were stored.
  bool write(const void* data, size_t size);
  // Position after seeking to the end, or -1.
  int64_t seek_end();
  bool seek_start();
  // Positions the next read at byte `position` from the start.
  bool seek_to(int64_t position);
  // The open file's last write, in seconds since 1970 (UTC), and its mode
  // bits (type and permissions) as the system keeps them. False when the
  // file cannot be looked at.
  bool write_time_and_mode(int64_t* seconds, uint32_t* mode) const;
  // Cuts or extends the file to `size` bytes.
  bool truncate(int64_t size);
  // Closes the file if open. A file written beside another is removed,
  // the other staying as it was; a file written in place keeps what was
  // written. False when closing reported an error.
  bool close();
  // Why the last open failed: the system's error text, "locked by another
  // program" for a lock that could not be taken, or "no new file can be
  // made beside it: " and the system's text. Empty after a successful open.
  const std::string& open_error() const { return open_error_; }
  // True after an open for receiving that failed only because no new file
  // could be made beside the existing one.
  bool old_file_kept() const { return old_file_kept_; }
  // Why the last write, cut, commit or close since the open failed: the
  // system's error text ("No space left on device", "File too large").
  const std::string& last_error() const { return last_error_; }

 private:
  int fd_ = -1;
  std::string open_error_;
  std::string last_error_;
  // The file meant, while the data go beside it (held for its locks and
  // its mode); the path the data end up at; the file beside it and its
  // name (empty for a file without a name).
  int target_fd_ = -1;
  std::string path_;
  bool aside_ = false;
  std::string aside_name_;
  // This open created the file at path_.
  bool created_ = false;
  bool old_file_kept_ = false;
};

// Local date and time of a file's last write: year in full, month 1-12.
struct FileDate {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0;
};
// False when the file cannot be looked at.
bool file_last_write(const std::string& path, FileDate* date);

// Reads at most `limit` bytes of the file at `path` into `text`. False when
// the file cannot be opened or read, or closing it reports an error, and at
// once, without waiting, when it is no regular file (a FIFO, a directory, a
// device); the reason (mostly the system's error text) is then put in
// `error` when given.
bool read_file_prefix(const std::string& path, size_t limit, std::string* text,
                      std::string* error = nullptr);

// Removes the files that a run killed while it wrote beside another file
// left in `folder`: regular files named ".morva-" and six letters or
// digits that nobody holds locked and that have not changed for 10 s
// before `now_seconds` (the calendar time in seconds). Called before such
// a file is made with a name.
void remove_files_left_beside(const std::string& folder, int64_t now_seconds);

// Replaces the content of the file at `path` with `data`: written to a new
// file in the same folder (made as for a receive, see open_for_receiving),
// flushed, then put in its place atomically, so that the file holds either
// its old content or the whole new one. Where that cannot be done (a folder
// without write access, a special file, a symbolic link, which stays a
// link), the file is rewritten in place, without ever waiting (a FIFO
// without a reader is a failure); a missing file is created. The replaced
// file keeps its owner, group and permission bits as for a receive's
// commit(). No temporary file is left behind. False when the file cannot
// be written at all.
bool replace_file_content(const std::string& path, const std::string& data);

}  // namespace morva

#endif  // MORVA_PLATFORM_FILES_H_
