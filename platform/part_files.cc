#include "platform/part_files.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/folder.h"
#include "platform/path_parts.h"

namespace morva {

namespace {

constexpr char kPartPrefix[] = ".morva-part-";
constexpr int64_t kDaySeconds = 24 * 60 * 60;

// The part names' stem for the target named `target_name`: the prefix
// and the hash of the name.
std::string part_stem(const std::string& target_name) {
  char hex[17];
  snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(name_hash(target_name)));
  return std::string(kPartPrefix) + hex + "-";
}

bool is_ours(const struct stat& st) {
  return S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == geteuid();
}

// Opens `name` in `dir` without following a link and without waiting, for
// a look at it: the descriptor when it is a part of ours, else -1.
int open_ours(int dir, const char* name, int flags, struct stat* st) {
  const int fd = openat(dir, name, flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  if (fstat(fd, st) != 0 || !is_ours(*st)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Removes the part `name` in `dir` when it is ours and nobody holds it.
void remove_part(int dir, const char* name) {
  struct stat st {};
  const int fd = open_ours(dir, name, O_RDONLY, &st);
  if (fd < 0) return;
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) unlink_if_names(dir, name, fd);
  ::close(fd);
}

// The names in `dir` that begin with `stem`.
std::vector<std::string> names_beginning(int dir, const std::string& stem) {
  std::vector<std::string> names;
  const int listed = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listed < 0) return names;
  DIR* entries = fdopendir(listed);
  if (entries == nullptr) {
    ::close(listed);
    return names;
  }
  while (const dirent* entry = readdir(entries)) {
    if (strncmp(entry->d_name, stem.c_str(), stem.size()) == 0) names.emplace_back(entry->d_name);
  }
  closedir(entries);
  return names;
}

}  // namespace

std::string part_path_for(const std::string& target, int64_t size, int64_t mtime) {
  return folder_of(target) + "/" + part_stem(base_name_of(target)) + std::to_string(size) + "-" +
         std::to_string(mtime);
}

int open_part(int dir, const std::string& name, int64_t* length) {
  struct stat st {};
  const int fd = open_ours(dir, name.c_str(), O_RDWR, &st);
  if (fd < 0) return -1;
  if (!lock_exclusively(fd) || !make_blocking(fd)) {
    ::close(fd);
    return -1;
  }
  *length = static_cast<int64_t>(st.st_size);
  return fd;
}

void remove_parts_in(int dir, const std::string& target_name, const std::string& except) {
  for (const std::string& name : names_beginning(dir, part_stem(target_name))) {
    if (name != except) remove_part(dir, name.c_str());
  }
}

void remove_parts_among(int dir, std::vector<std::string>* known, const std::string& target_name,
                        const std::string& except) {
  const std::string stem = part_stem(target_name);
  std::vector<std::string> left;
  for (const std::string& name : *known) {
    if (name != except && name.compare(0, stem.size(), stem) == 0) {
      remove_part(dir, name.c_str());
    } else {
      left.push_back(name);
    }
  }
  known->swap(left);
}

std::vector<std::string> bound_parts_in(int dir, int64_t now_seconds, const std::string& kept_now) {
  // Last write (to the nanosecond, so that parts kept in one second are
  // told apart), name.
  std::vector<std::pair<std::pair<int64_t, int64_t>, std::string>> kept;
  for (const std::string& name : names_beginning(dir, kPartPrefix)) {
    struct stat st {};
    if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !is_ours(st)) continue;
    const auto written = static_cast<int64_t>(st.st_mtim.tv_sec);
    if (name != kept_now && now_seconds - written >= kPartDays * kDaySeconds) {
      remove_part(dir, name.c_str());
    } else if (name != kept_now) {
      kept.push_back({{written, static_cast<int64_t>(st.st_mtim.tv_nsec)}, name});
    }
  }
  // Room for the part kept now, which is the newest.
  const size_t room = kept_now.empty() ? kMostParts : kMostParts - 1;
  std::sort(kept.begin(), kept.end());
  std::vector<std::string> left;
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i + room < kept.size()) {
      remove_part(dir, kept[i].second.c_str());
    } else {
      left.push_back(kept[i].second);
    }
  }
  if (!kept_now.empty()) left.push_back(kept_now);
  return left;
}

}  // namespace morva
