// A folder that receives go into, opened once, and the steps that store a
// file there. The header is free of platform headers; folder.cc holds the
// POSIX calls.
//
// An upload folder is shared by the nodes of a board and by local users,
// so nothing about it is trusted between two calls: the folder is opened
// once and every later step goes through that descriptor (openat, linkat,
// renameat, unlinkat, fstatat without following a link), so a folder
// swapped for a link meanwhile redirects nothing; a name is decided at the
// moment of the act, atomically (a link made from the open file's
// descriptor fails when the name is taken, where a rename would replace
// what is there); a name of ours is removed only while it still names the
// file we hold.
//
// The receives made through one Folder are one session of the folder:
// its parts (platform/part_files.h) are bounded and listed once, at the
// first receive, and again only when a part is kept, so a batch of many
// files never reads the folder once per file.
#ifndef MORVA_PLATFORM_FOLDER_H_
#define MORVA_PLATFORM_FOLDER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "platform/path_kind.h"

namespace morva {

class Folder {
 public:
  Folder() = default;
  ~Folder();
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  // Opens the folder at `path` ("" or "." for the working folder); a link
  // in `path` itself is followed, at this open only. False with the
  // system's reason in open_error().
  bool open(const std::string& path);
  bool is_open() const { return fd_ >= 0; }
  // The descriptor every step goes through; -1 when not open.
  int descriptor() const { return fd_; }
  // `name` as a path beside the folder's as it was given, for the records.
  std::string path_of(const std::string& name) const;
  // What `name` in the folder is, a link not followed.
  PathKind kind_of(const std::string& name) const;
  // The room on the folder's file system, looked at through its
  // descriptor (fstatvfs): the bytes a writer without privileges may still
  // put there in `*available`, the file system's size in `*size`. False
  // when the folder is not open or the system cannot tell.
  bool space(int64_t* available, int64_t* size) const;
  const std::string& open_error() const { return open_error_; }

  // A receive into the folder begins (File::open_in_folder): at the
  // session's first, the folder's parts are bounded at the calendar time
  // `now_seconds` and those left are listed, and the process's umask is
  // read; later ones change nothing.
  void begin_receive(int64_t now_seconds);
  // Whether the session has removed the files a killed run left beside
  // (make_file_in), which it does once.
  bool* left_removed() { return &left_removed_; }
  // The process's umask as the session's first receive read it, which
  // its new files' permission bits are made with.
  uint32_t session_umask() const { return umask_; }
  // True when the session's listing has the part `name`: a part that is
  // not listed is not looked for.
  bool lists_part(const std::string& name) const;
  // A file of the target named `target_name` is whole under its name: its
  // parts of the session's listing but `except` are removed.
  void remove_parts_of(const std::string& target_name, const std::string& except = "");
  // The part `name` was just kept at `now_seconds`: the target's other
  // parts are removed and the folder's parts bounded and listed again, that
  // one among them.
  void part_kept(const std::string& target_name, const std::string& name, int64_t now_seconds);

 private:
  int fd_ = -1;
  std::string path_;
  std::string open_error_;
  // The session's listing of the parts of ours, once it began.
  bool receiving_ = false;
  std::vector<std::string> parts_;
  uint32_t umask_ = 022;
  bool left_removed_ = false;
};

// The descriptor of the folder at `path` (read only, close-on-exec), or -1
// with errno set.
int open_folder(const std::string& path);

// Exclusive locks of both kinds on the whole file, without waiting: flock,
// and a record lock (of the open file where the system has them). False
// with errno set when either is held elsewhere.
bool lock_exclusively(int fd);
// Why an exclusive lock could not be taken (errno `error`): "locked by
// another program" when it is held, else the system's text.
std::string lock_failure_text(int error);
// Clears O_NONBLOCK of `fd` (opened so as never to wait at the open):
// false with errno set when that fails.
bool make_blocking(int fd);
// A hash of `name` (64-bit FNV-1a), from which short names of a fixed
// length are made for a name of any length.
uint64_t name_hash(const std::string& name);

// A new file in the folder `dir`, read-write and locked exclusively, meant
// to take a name there later: its descriptor, and its name in `*name`,
// empty for a file without a name (made where the file system has such
// files and /proc lets one be linked in), else ".morva-" and six letters
// or digits. -1 with errno set when nothing can be made.
//
// Before a file with a name is made, the files that a killed run left in
// `dir` are removed (remove_files_left_in): each time without
// `left_removed`, else only while `*left_removed` is false, which is then
// set (a session of receives does it once).
int make_file_in(int dir, std::string* name, bool* left_removed = nullptr);
// The new file that marks a receive of the missing name `base` in `dir`
// in progress: ".morva-" and six letters or digits made from `base`,
// emptied and locked exclusively, so that a second such receive of the
// same name, in any process, finds it locked (`*held`). -1 with errno set
// when it cannot be made. The files a killed run left are removed first,
// as by make_file_in().
int open_marked_in(int dir, const std::string& base, std::string* name, bool* held,
                   bool* left_removed = nullptr);
// Removes the files named ".morva-" and six letters or digits in `dir`
// that a killed run left: regular, held by nobody, unchanged for 10 s
// before `now_seconds`.
void remove_files_left_in(int dir, int64_t now_seconds);

// How an attempt to give a file a name ended.
enum class PutResult {
  kPut,     // the file has the name
  kTaken,   // something has the name already; nothing was changed
  kFailed,  // errno tells why
};

// Gives the open file `fd` (in `dir`, with the name `aside` there, or
// none) the name `name` in `dir` unless the name is taken, atomically: a
// link made from the descriptor (through /proc), else, where there is no
// /proc, a rename without replacing of `aside` (or a link of it, where the
// file system has no such rename) once `aside` is seen to be still `fd`'s
// file. `aside` is removed after, while it still names `fd`'s file.
PutResult put_without_replacing(int fd, int dir, const std::string& aside, const std::string& name);
// The same, replacing what has the name (a link itself, never what it
// leads to): the file is linked from its descriptor under a new name of
// ours, which is renamed over `name`.
bool put_replacing(int fd, int dir, const std::string& aside, const std::string& name);
// True when `name` in `dir` (a link not followed) is the file open as `fd`.
bool names_file(int dir, const std::string& name, int fd);
// Removes `name` from `dir` when it names the file open as `fd`.
void unlink_if_names(int dir, const std::string& name, int fd);

}  // namespace morva

#endif  // MORVA_PLATFORM_FOLDER_H_
