// A disk flush for tests: counts its calls, notes the names it found in a
// folder at each one, and fails (with the system's words for a failed
// write) when told to.
#ifndef MORVA_TESTING_WATCHING_FLUSH_H_
#define MORVA_TESTING_WATCHING_FLUSH_H_

#include <filesystem>
#include <set>
#include <string>
#include <utility>

#include "platform/sync_group.h"

namespace morva {

class WatchingFlush : public DiskFlush {
 public:
  explicit WatchingFlush(std::string folder) : folder_(std::move(folder)) {}
  bool flush(std::string* error) override {
    ++calls;
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
      flushed.insert(entry.path().filename().string());
    }
    if (fails) *error = "Input/output error";
    return !fails;
  }
  int calls = 0;
  bool fails = false;
  std::set<std::string> flushed;

 private:
  std::string folder_;
};

}  // namespace morva

#endif  // MORVA_TESTING_WATCHING_FLUSH_H_
