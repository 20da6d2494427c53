/*
 * Wraps an inherited stream socket as a cable end. parse_socket_path() gets the descriptor number
 * from the text, create() checks and configures the descriptor, and the finished object owns it
 * until hang_up() or the destructor closes it.
 */
#include "tools/line/socket_end.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace morva {
namespace line {

bool parse_socket_path(const std::string& path, int* fd) {
  // "fd:3" gives 3. The length limit leaves at most nine digits, so n cannot overflow even a
  // 32-bit long.
  if (path.size() < 4 || path.size() > 12 || path.compare(0, 3, "fd:") != 0) return false;
  long n = 0;
  for (size_t i = 3; i < path.size(); ++i) {
    if (path[i] < '0' || path[i] > '9') return false;
    n = n * 10 + (path[i] - '0');
  }
  if (n > INT_MAX) return false;
  *fd = static_cast<int>(n);
  return true;
}

std::unique_ptr<SocketEnd> SocketEnd::create(int fd, std::string* error) {
  const std::string device = "fd:" + std::to_string(fd);
  int type = 0;
  socklen_t length = sizeof type;
  // Cleared so that a socket of the wrong type, where getsockopt() succeeds, does not report a
  // stale error.
  errno = 0;
  if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM) {
    *error = device + " is not a connected stream socket" +
             (errno != 0 ? std::string(": ") + std::strerror(errno) : std::string());
    return nullptr;
  }
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0 ||
      fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) {
    *error = "cannot set up " + device + ": " + std::strerror(errno);
    return nullptr;
  }
  // Ownership passes only here; after an earlier failure the descriptor is still open.
  std::unique_ptr<SocketEnd> end(new SocketEnd());
  end->fd_ = fd;
  end->device_ = device;
  return end;
}

SocketEnd::~SocketEnd() {
  close_socket();
}

int SocketEnd::unread_by_program() {
  int unread = 0;
  if (fd_ < 0 || ioctl(fd_, TIOCOUTQ, &unread) != 0) return -1;
  return unread;
}

void SocketEnd::end_output() {
  if (fd_ >= 0) shutdown(fd_, SHUT_WR);
}

void SocketEnd::hang_up() {
  close_socket();
}

void SocketEnd::close_socket() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

}  // namespace line
}  // namespace morva
