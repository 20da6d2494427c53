#include "platform/folder.h"

#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "platform/file_io.h"
#include "platform/part_files.h"
#include "platform/records.h"

namespace morva {

namespace {

// The prefix of the files of ours made beside another: ".morva-" and six
// letters or digits, a name of fixed length whatever the other file's name.
constexpr char kBesidePrefix[] = ".morva-";
constexpr size_t kBesideNameLength = sizeof kBesidePrefix - 1 + 6;
// A file of ours that nothing holds and nothing has touched for this long
// was left by a run that was killed.
constexpr int64_t kStaleSeconds = 10;
// New names of ours tried before a link is given up.
constexpr int kNameTries = 100;

constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

bool is_beside_name(const char* name) {
  const size_t prefix = sizeof kBesidePrefix - 1;
  if (strlen(name) != kBesideNameLength || strncmp(name, kBesidePrefix, prefix) != 0) return false;
  for (size_t i = prefix; i < kBesideNameLength; ++i) {
    if (isalnum(static_cast<unsigned char>(name[i])) == 0) return false;
  }
  return true;
}

// Six letters or digits, different at each call.
std::string random_letters() {
  static unsigned long counter = 0;
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  unsigned long long x = static_cast<unsigned long long>(now.tv_nsec) ^
                         (static_cast<unsigned long long>(now.tv_sec) << 20) ^
                         (static_cast<unsigned long long>(getpid()) << 40) ^ (++counter * 7919);
  std::string out;
  for (int i = 0; i < 6; ++i) {
    x = x * 6364136223846793005ULL + 1442695040888963407ULL;
    out += kLetters[(x >> 33) % (sizeof kLetters - 1)];
  }
  return out;
}

std::string proc_path(int fd) {
  return "/proc/self/fd/" + std::to_string(fd);
}

// A rename of `from` to `to` in `dir` that never replaces: -1 with EEXIST
// when `to` is taken, EINVAL or ENOSYS where the system or the file system
// has no such rename.
int rename_without_replacing(int dir, const char* from, const char* to) {
#ifdef RENAME_NOREPLACE
  return renameat2(dir, from, dir, to, RENAME_NOREPLACE);
#else
  errno = ENOSYS;
  return -1;
#endif
}

}  // namespace

Folder::~Folder() {
  if (fd_ >= 0) ::close(fd_);
}

bool Folder::open(const std::string& path) {
  if (fd_ >= 0) ::close(fd_);
  receiving_ = false;
  left_removed_ = false;
  parts_.clear();
  path_ = path;
  fd_ = open_folder(path.empty() ? "." : path);
  open_error_ = fd_ < 0 ? system_error_text(errno) : std::string();
  return fd_ >= 0;
}

std::string Folder::path_of(const std::string& name) const {
  if (path_.empty()) return name;
  return path_.back() == '/' ? path_ + name : path_ + "/" + name;
}

PathKind Folder::kind_of(const std::string& name) const {
  struct stat st {};
  if (fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    // A name that exists but cannot be looked at is no free name.
    return errno == ENOENT ? PathKind::kNothing : PathKind::kOther;
  }
  if (S_ISREG(st.st_mode)) return PathKind::kRegular;
  if (S_ISLNK(st.st_mode)) return PathKind::kLink;
  if (S_ISDIR(st.st_mode)) return PathKind::kFolder;
  return PathKind::kOther;
}

bool Folder::space(int64_t* available, int64_t* size) const {
  struct statvfs fs {};
  if (fd_ < 0 || fstatvfs(fd_, &fs) != 0) return false;
  const auto unit = static_cast<int64_t>(fs.f_frsize != 0 ? fs.f_frsize : fs.f_bsize);
  *available = static_cast<int64_t>(fs.f_bavail) * unit;
  *size = static_cast<int64_t>(fs.f_blocks) * unit;
  return true;
}

void Folder::begin_receive(int64_t now_seconds) {
  if (receiving_ || fd_ < 0) return;
  receiving_ = true;
  parts_ = bound_parts_in(fd_, now_seconds);
  umask_ = process_umask();
}

bool Folder::lists_part(const std::string& name) const {
  return std::find(parts_.begin(), parts_.end(), name) != parts_.end();
}

void Folder::remove_parts_of(const std::string& target_name, const std::string& except) {
  if (fd_ >= 0) remove_parts_among(fd_, &parts_, target_name, except);
}

void Folder::part_kept(const std::string& target_name, const std::string& name,
                       int64_t now_seconds) {
  if (fd_ < 0) return;
  remove_parts_in(fd_, target_name, name);
  if (!receiving_) umask_ = process_umask();
  receiving_ = true;
  parts_ = bound_parts_in(fd_, now_seconds, name);
}

int open_folder(const std::string& path) {
  return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC);
}

bool lock_exclusively(int fd) {
  int locked;
  do {
    locked = flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) return false;
  struct flock range {};
  range.l_type = F_WRLCK;
  range.l_whence = SEEK_SET;
  range.l_start = 0;
  range.l_len = 0;  // to the end, however far it grows
#ifdef F_OFD_SETLK
  const int command = F_OFD_SETLK;
#else
  const int command = F_SETLK;
#endif
  do {
    locked = fcntl(fd, command, &range);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    const int refused = errno;
    flock(fd, LOCK_UN);
    errno = refused;
    return false;
  }
  return true;
}

std::string lock_failure_text(int error) {
  const bool held = error == EWOULDBLOCK || error == EAGAIN || error == EACCES;
  return held ? "locked by another program" : system_error_text(error);
}

void remove_files_left_in(int dir, int64_t now_seconds) {
  const int listed = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listed < 0) return;
  DIR* entries = fdopendir(listed);
  if (entries == nullptr) {
    ::close(listed);
    return;
  }
  const auto now = static_cast<time_t>(now_seconds);
  while (const dirent* entry = readdir(entries)) {
    if (!is_beside_name(entry->d_name)) continue;
    const int fd =
        openat(dir, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && now - st.st_ctime >= kStaleSeconds &&
        flock(fd, LOCK_EX | LOCK_NB) == 0) {
      unlink_if_names(dir, entry->d_name, fd);
    }
    ::close(fd);
  }
  closedir(entries);
}

namespace {

// The files a killed run left in `dir`, removed once for `left_removed`
// (every time without it).
void remove_left_once(int dir, bool* left_removed) {
  if (left_removed != nullptr && *left_removed) return;
  remove_files_left_in(dir, time(nullptr));
  if (left_removed != nullptr) *left_removed = true;
}

}  // namespace

int make_file_in(int dir, std::string* name, bool* left_removed) {
  name->clear();
  int fd = -1;
#ifdef O_TMPFILE
  // Whether /proc shows the process's descriptors is looked at once.
  static bool proc_seen = false;
  fd = openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) {
    struct stat st {};
    // It is linked in through its /proc entry.
    if (!proc_seen) proc_seen = stat(proc_path(fd).c_str(), &st) == 0;
    if (proc_seen && lock_exclusively(fd)) return fd;
    ::close(fd);
  } else if (errno == EMFILE || errno == ENFILE) {
    return -1;
  }
#endif
  remove_left_once(dir, left_removed);
  for (int attempt = 0; attempt < kNameTries; ++attempt) {
    const std::string candidate = kBesidePrefix + random_letters();
    fd = openat(dir, candidate.c_str(),
                O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return -1;
    if (!lock_exclusively(fd)) {
      const int refused = errno;
      unlinkat(dir, candidate.c_str(), 0);
      ::close(fd);
      errno = refused;
      return -1;
    }
    *name = candidate;
    return fd;
  }
  errno = EEXIST;
  return -1;
}

bool make_blocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

uint64_t name_hash(const std::string& name) {
  uint64_t hash = 14695981039346656037ULL;
  for (const char c : name) {
    hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
  }
  return hash;
}

int open_marked_in(int dir, const std::string& base, std::string* name, bool* held,
                   bool* left_removed) {
  *held = false;
  uint64_t hash = name_hash(base);
  std::string letters;
  for (int i = 0; i < 6; ++i) {
    letters += kLetters[hash % (sizeof kLetters - 1)];
    hash /= sizeof kLetters - 1;
  }
  *name = kBesidePrefix + letters;
  remove_left_once(dir, left_removed);
  // A stale file of that name that a cleaner removes between our open and
  // our lock is made again, a few times at most.
  for (int attempt = 0; attempt < 4; ++attempt) {
    const int fd = openat(dir, name->c_str(),
                          O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    struct stat mine {};
    if (fstat(fd, &mine) != 0 || !S_ISREG(mine.st_mode) || mine.st_nlink != 1 ||
        mine.st_uid != geteuid()) {
      ::close(fd);
      errno = EEXIST;
      return -1;
    }
    if (!lock_exclusively(fd)) {
      const int refused = errno;
      *held = refused == EWOULDBLOCK || refused == EAGAIN || refused == EACCES;
      ::close(fd);
      errno = refused;
      return -1;
    }
    if (!names_file(dir, *name, fd)) {
      ::close(fd);
      continue;
    }
    if (ftruncate(fd, 0) != 0 || !make_blocking(fd)) {
      const int failed = errno;
      unlink_if_names(dir, *name, fd);
      ::close(fd);
      errno = failed;
      return -1;
    }
    return fd;
  }
  errno = EAGAIN;
  return -1;
}

bool names_file(int dir, const std::string& name, int fd) {
  struct stat named {
  }, open{};
  return !name.empty() && fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         fstat(fd, &open) == 0 && named.st_ino == open.st_ino && named.st_dev == open.st_dev;
}

void unlink_if_names(int dir, const std::string& name, int fd) {
  if (names_file(dir, name, fd)) unlinkat(dir, name.c_str(), 0);
}

PutResult put_without_replacing(int fd, int dir, const std::string& aside,
                                const std::string& name) {
  if (linkat(AT_FDCWD, proc_path(fd).c_str(), dir, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
    unlink_if_names(dir, aside, fd);
    return PutResult::kPut;
  }
  if (errno == EEXIST) return PutResult::kTaken;
  // No /proc: only a file with a name of ours can be put in place, once
  // that name is seen to be still the file held.
  if (!names_file(dir, aside, fd)) {
    errno = ENOENT;
    return PutResult::kFailed;
  }
  if (rename_without_replacing(dir, aside.c_str(), name.c_str()) == 0) return PutResult::kPut;
  if (errno == EEXIST) return PutResult::kTaken;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return PutResult::kFailed;
  if (linkat(dir, aside.c_str(), dir, name.c_str(), 0) != 0) {
    return errno == EEXIST ? PutResult::kTaken : PutResult::kFailed;
  }
  unlink_if_names(dir, aside, fd);
  return PutResult::kPut;
}

bool put_replacing(int fd, int dir, const std::string& aside, const std::string& name) {
  std::string linked;
  for (int attempt = 0; attempt < kNameTries && linked.empty(); ++attempt) {
    const std::string candidate = kBesidePrefix + random_letters();
    if (linkat(AT_FDCWD, proc_path(fd).c_str(), dir, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      linked = candidate;
    } else if (errno != EEXIST) {
      break;
    }
  }
  if (linked.empty()) {
    // No /proc: the name of ours the file has, while it is still the file.
    if (!names_file(dir, aside, fd)) {
      errno = ENOENT;
      return false;
    }
    return renameat(dir, aside.c_str(), dir, name.c_str()) == 0;
  }
  if (renameat(dir, linked.c_str(), dir, name.c_str()) != 0) {
    const int failed = errno;
    unlink_if_names(dir, linked, fd);
    errno = failed;
    return false;
  }
  unlink_if_names(dir, aside, fd);
  return true;
}

}  // namespace morva
