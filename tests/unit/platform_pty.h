// A pseudo-terminal pair for the platform tests: the master plays the far
// end of a line (or the user at a terminal), the slave is the device under
// test.
#ifndef MORVA_TESTS_UNIT_PLATFORM_PTY_H_
#define MORVA_TESTS_UNIT_PLATFORM_PTY_H_

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace morva {

class PtyPair {
 public:
  PtyPair() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    const char* name = ptsname(master_);
    if (name != nullptr) slave_path_ = name;
  }
  ~PtyPair() {
    close_master();
    if (slave_ >= 0) ::close(slave_);
  }
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  bool ok() const { return master_ >= 0 && !slave_path_.empty(); }
  int master() const { return master_; }
  const std::string& slave_path() const { return slave_path_; }
  // Opens the slave (once) and returns it.
  int slave() {
    if (slave_ < 0) slave_ = ::open(slave_path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    return slave_;
  }
  void close_master() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

  bool write_master(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

  // What the master can read until nothing more arrives for `quiet_ms`.
  std::string read_master(int quiet_ms = 50) {
    std::string got;
    char buffer[4096];
    for (;;) {
      pollfd pfd{master_, POLLIN, 0};
      if (poll(&pfd, 1, quiet_ms) <= 0 || (pfd.revents & POLLIN) == 0) break;
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      got.append(buffer, static_cast<size_t>(n));
    }
    return got;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string slave_path_;
};

}  // namespace morva

#endif  // MORVA_TESTS_UNIT_PLATFORM_PTY_H_
