/*
 * Times a batch of placed files from its first path and settles the whole batch with one syncfs,
 * whether that call succeeds or fails.
 */
#include "platform/sync_group.h"

#include <errno.h>
#include <unistd.h>

#include "platform/records.h"

namespace morva {

bool FolderFlush::flush(std::string* error) {
  if (!folder_.is_open()) {
    *error = system_error_text(EBADF);
    return false;
  }
  if (syncfs(folder_.descriptor()) == 0) return true;
  *error = system_error_text(errno);
  return false;
}

void SyncGroup::add(const std::string& path) {
  // Later paths leave the time alone: with the first added at 500 ms, due() turns true at 600 ms.
  if (waiting_.empty()) first_added_ms_ = clock_.now_ms();
  waiting_.push_back(path);
}

bool SyncGroup::due() {
  return !waiting_.empty() && clock_.now_ms() - first_added_ms_ >= kMostWaitMs;
}

bool SyncGroup::flush() {
  if (waiting_.empty()) return true;
  std::string reason;
  const bool flushed = disk_.flush(&reason);
  if (!flushed) {
    failed_.insert(failed_.end(), waiting_.begin(), waiting_.end());
    error_ = reason;
  }
  waiting_.clear();
  return flushed;
}

}  // namespace morva
