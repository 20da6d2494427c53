/*
 * Opens a pseudo-terminal master, prepares its slave for raw traffic and publishes the slave's
 * device name under a symbolic link. create() runs these steps in order, and a failure destroys
 * the half-built end, whose destructor closes the master. The link comes last, so a program that
 * follows it finds raw mode already set. close_master() serves both hang_up() and the destructor
 * and resets the descriptors, so it can run twice.
 */
#include "tools/line/pty_end.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace morva {
namespace line {
namespace {

std::string system_error(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

bool make_slave_raw(const std::string& slave_path, std::string* error) {
  const int fd = open(slave_path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *error = system_error("cannot open " + slave_path);
    return false;
  }
  termios settings;
  bool ok = tcgetattr(fd, &settings) == 0;
  if (ok) {
    cfmakeraw(&settings);
    settings.c_cflag |= CLOCAL | CREAD;
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    ok = tcsetattr(fd, TCSANOW, &settings) == 0;
  }
  // The message is built before close(), which could overwrite errno.
  if (!ok) *error = system_error("cannot set raw mode on " + slave_path);
  close(fd);
  return ok;
}

std::string read_link(const std::string& path) {
  std::vector<char> buffer(4096);
  const ssize_t n = readlink(path.c_str(), buffer.data(), buffer.size() - 1);
  if (n < 0) return std::string();
  return std::string(buffer.data(), static_cast<size_t>(n));
}

// Points `link_path` at `target`, replacing a symbolic link but nothing else.
bool place_link(const std::string& link_path, const std::string& target, std::string* error) {
  struct stat st;
  if (lstat(link_path.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
    *error = "refusing to replace " + link_path + ": it exists and is not a symbolic link";
    return false;
  }
  // rename() swaps the new link in as one step, so the path is never without a link in between.
  // symlink() fails on an existing name, so a leftover temporary is removed first.
  const std::string temporary = link_path + ".morva-line." + std::to_string(getpid());
  unlink(temporary.c_str());
  if (symlink(target.c_str(), temporary.c_str()) != 0) {
    *error = system_error("cannot create symbolic link " + temporary);
    return false;
  }
  if (rename(temporary.c_str(), link_path.c_str()) != 0) {
    *error = system_error("cannot create symbolic link " + link_path);
    unlink(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace

std::unique_ptr<PtyEnd> PtyEnd::create(const std::string& link_path, std::string* error) {
  std::unique_ptr<PtyEnd> end(new PtyEnd());
  end->link_path_ = link_path;
  end->master_fd_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (end->master_fd_ < 0) {
    *error = system_error("cannot create a pseudo-terminal");
    return nullptr;
  }
  char name[128];
  if (grantpt(end->master_fd_) != 0 || unlockpt(end->master_fd_) != 0 ||
      ptsname_r(end->master_fd_, name, sizeof name) != 0) {
    *error = system_error("cannot set up a pseudo-terminal");
    return nullptr;
  }
  end->slave_path_ = name;
  if (!make_slave_raw(end->slave_path_, error)) return nullptr;
  if (!place_link(link_path, end->slave_path_, error)) return nullptr;
  // Set only once the link is in place, so a failed create() does not remove what stands at the
  // path.
  end->linked_ = true;
  return end;
}

PtyEnd::~PtyEnd() {
  close_master();
  // The link may have been pointed at another device in the meantime; it is then left alone.
  if (linked_ && read_link(link_path_) == slave_path_) unlink(link_path_.c_str());
}

int PtyEnd::unread_by_program() {
  if (master_fd_ < 0) return -1;
  // The probe stays open for later calls and is closed together with the master.
  if (probe_fd_ < 0) {
    probe_fd_ = open(slave_path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (probe_fd_ < 0) return -1;
  }
  int unread = 0;
  if (ioctl(probe_fd_, TIOCINQ, &unread) != 0) return -1;
  return unread;
}

void PtyEnd::hang_up() {
  close_master();
}

void PtyEnd::close_master() {
  if (master_fd_ >= 0) close(master_fd_);
  if (probe_fd_ >= 0) close(probe_fd_);
  master_fd_ = -1;
  probe_fd_ = -1;
}

}  // namespace line
}  // namespace morva
