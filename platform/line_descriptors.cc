/*
 * Opens, reads, writes and gives back the descriptors of a line, with one LineDescriptors record
 * carrying the state from open to close. Opening picks a helper by address kind; the helper sets
 * O_NONBLOCK and notes who owns the descriptors and which flags to restore. Types are worked out
 * only after a successful open, and later calls depend on them: they choose between write and
 * send, pick the queue ioctl, and tell the close whether input must be dropped. Closing resets the
 * record, so closing it again does nothing.
 */
#include "platform/line_descriptors.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "platform/clock.h"
#include "platform/records.h"
#include "platform/stop_signals.h"

namespace morva {

namespace {

// How much waiting input a close drops at most.
constexpr int kDropLimit = 1 << 20;

DescriptorType type_of(int fd) {
  struct stat st {};
  // When fstat fails, isatty fails as well on a bad descriptor, so the answer falls through to
  // kStream.
  if (fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode)) return DescriptorType::kSocket;
  if (isatty(fd)) return DescriptorType::kTerminal;
  return DescriptorType::kStream;
}

// Sets O_NONBLOCK on `fd`; the flags before, or -1 when `fd` is not open.
int make_nonblocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return -1;
  if ((flags & O_NONBLOCK) == 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return -1;
  // The flags as found, not as set: a caller keeps them for restore_flags, where -1 means there is
  // nothing to put back.
  return flags;
}

void restore_flags(int fd, int flags) {
  if (fd >= 0 && flags >= 0) fcntl(fd, F_SETFL, flags);
}

void set_types(LineDescriptors* line) {
  line->read_type = type_of(line->read_fd);
  // Stdio may mix types, such as a terminal on 0 and a pipe on 1, so the write side is looked at
  // by itself unless both are one descriptor.
  line->write_type = line->write_fd == line->read_fd ? line->read_type : type_of(line->write_fd);
}

// Turns Nagle's delay off on `fd` when it is a socket (it fails harmlessly
// on a local one): a block that leaves in pieces would otherwise wait for
// the other side's delayed acknowledgement of the first.
void send_without_delay(int fd) {
  if (type_of(fd) != DescriptorType::kSocket) return;
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// Waits for a nonblocking connect on `fd` to finish; true when it made it,
// else false with errno set to why not. A stop signal ends the wait (the
// run is being ended).
bool finish_connect(int fd) {
  pollfd pfd{fd, POLLOUT, 0};
  const int64_t deadline_us = monotonic_us() + int64_t{kConnectTimeoutMs} * 1000;
  int ready;
  do {
    // The time left is worked out afresh on every turn, so interrupted waits do not add up beyond
    // the deadline. With 2500000 us left the wait is 2 s and 500000000 ns; past the deadline it is
    // 0, never negative.
    const int64_t left_us = std::max<int64_t>(0, deadline_us - monotonic_us());
    const timespec wait{static_cast<time_t>(left_us / 1000000),
                        static_cast<long>(left_us % 1000000) * 1000};
    ready = wait_for_events(&pfd, 1, &wait);
  } while (ready < 0 && errno == EINTR && !stop_requested());
  // A wait that runs out returns 0 without setting errno, and the caller builds its error text
  // from errno.
  if (ready == 0) errno = ETIMEDOUT;
  if (ready <= 0) return false;
  // A socket turns writable when its connect fails too, so only SO_ERROR tells the two apart; 0
  // means connected.
  int error = 0;
  socklen_t length = sizeof error;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return false;
  errno = error;
  return error == 0;
}

// The connected socket, or -1 with the reason in `*error`.
int connect_tcp(const LineAddress& address, std::string* error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int looked_up = getaddrinfo(address.host.c_str(), address.port.c_str(), &hints, &found);
  if (looked_up != 0) {
    *error = gai_strerror(looked_up);
    return -1;
  }
  int fd = -1;
  // Tries the resolved addresses in order until one connects. If none does, `*error` holds the
  // reason of the last one tried.
  for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      *error = system_error_text(errno);
      continue;
    }
    // On a nonblocking socket EINPROGRESS means the connect is under way; any other errno is a
    // final failure for this address.
    const bool made =
        connect(fd, a->ai_addr, a->ai_addrlen) == 0 || (errno == EINPROGRESS && finish_connect(fd));
    if (!made) {
      *error = system_error_text(errno);
      // Closed only after the error text is taken, since close may change errno.
      close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(found);
  if (fd >= 0) send_without_delay(fd);
  return fd;
}

bool open_device(const LineAddress& address, LineDescriptors* line, std::string* error) {
  const int fd = open(address.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *error = system_error_text(errno);
    return false;
  }
  line->read_fd = line->write_fd = fd;
  line->owned = true;
  return true;
}

bool open_stdio(LineDescriptors* line, std::string* error) {
  line->read_fd = STDIN_FILENO;
  line->write_fd = STDOUT_FILENO;
  line->saved_read_flags = make_nonblocking(STDIN_FILENO);
  if (line->saved_read_flags < 0) {
    *error = "standard input: " + system_error_text(errno);
    return false;
  }
  // 0 and 1 may be one open file (a socket, a terminal): its flags were
  // saved with descriptor 0 and are now nonblocking already.
  line->saved_write_flags = make_nonblocking(STDOUT_FILENO);
  if (line->saved_write_flags < 0) {
    *error = "standard output: " + system_error_text(errno);
    // The caller resets the record on failure and the saved flags go with it, so standard input
    // has to be put back here.
    restore_flags(STDIN_FILENO, line->saved_read_flags);
    return false;
  }
  send_without_delay(STDIN_FILENO);
  send_without_delay(STDOUT_FILENO);
  return true;
}

bool open_inherited(int fd, LineDescriptors* line, std::string* error) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0) {
    *error = system_error_text(errno);
    return false;
  }
  // Checked before O_NONBLOCK is set, so that refusing a one-way descriptor leaves its flags
  // untouched.
  if ((flags & O_ACCMODE) != O_RDWR) {
    *error = "not open for reading and writing";
    return false;
  }
  line->saved_read_flags = make_nonblocking(fd);
  if (line->saved_read_flags < 0) {
    *error = system_error_text(errno);
    return false;
  }
  line->read_fd = line->write_fd = fd;
  // Descriptors 0 to 2 stay open at the close and only get their flags back; fd:3 and above are
  // closed as well.
  line->owned = fd > STDERR_FILENO;
  send_without_delay(fd);
  return true;
}

// Reads and drops what waits on socket `fd`, up to kDropLimit bytes.
void drop_input(int fd) {
  uint8_t buffer[4096];
  // The limit keeps a peer that never stops sending from holding up the close: 1 << 20 bytes is
  // 256 full buffers. It ends sooner at end of file or when nothing waits, which relies on `fd`
  // being nonblocking.
  for (int dropped = 0; dropped < kDropLimit;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    dropped += static_cast<int>(n);
  }
}

}  // namespace

bool open_line_descriptors(const LineAddress& address, LineDescriptors* line, std::string* error) {
  *line = LineDescriptors{};
  std::string why;
  bool opened = false;
  switch (address.kind) {
    case LineKind::kDevice:
      opened = open_device(address, line, &why);
      break;
    case LineKind::kStdio:
      opened = open_stdio(line, &why);
      break;
    case LineKind::kDescriptor:
      opened = open_inherited(address.fd, line, &why);
      break;
    case LineKind::kTcp: {
      const int fd = connect_tcp(address, &why);
      opened = fd >= 0;
      line->read_fd = line->write_fd = fd;
      line->owned = opened;
      break;
    }
  }
  // Resetting the record leaves read_fd at -1, which close_line_descriptors takes as nothing to
  // do. `why` is copied out only here, so text left by a failed address before a successful
  // connect is not reported.
  if (!opened) {
    *line = LineDescriptors{};
    if (error != nullptr) *error = why;
    return false;
  }
  set_types(line);
  return true;
}

bool descriptor_may_be_line(int fd, const LineAddress& address) {
  switch (address.kind) {
    case LineKind::kStdio:
      return same_open_file(fd, STDIN_FILENO) || same_open_file(fd, STDOUT_FILENO);
    case LineKind::kDescriptor:
      return address.fd == fd || same_open_file(fd, address.fd);
    case LineKind::kDevice:
      return same_file_as_path(fd, address.path);
    case LineKind::kTcp:
      return false;
  }
  return false;
}

void close_line_descriptors(LineDescriptors* line) {
  if (line->read_fd < 0) return;
  // Must come before the flags are restored: on a blocking socket the last read would wait for
  // more input.
  if (line->owned && line->read_type == DescriptorType::kSocket) drop_input(line->read_fd);
  // The write side first: when 0 and 1 share one open file, the flags saved
  // with 0 are the ones from before.
  if (line->write_fd != line->read_fd) restore_flags(line->write_fd, line->saved_write_flags);
  // O_NONBLOCK belongs to the open file, which a parent may share, so the flags go back even when
  // the descriptor is closed next.
  restore_flags(line->read_fd, line->saved_read_flags);
  if (line->owned) {
    close(line->read_fd);
    if (line->write_fd != line->read_fd) close(line->write_fd);
  }
  *line = LineDescriptors{};
}

ssize_t line_read(const LineDescriptors& line, uint8_t* buffer, size_t size) {
  return read(line.read_fd, buffer, size);
}

ssize_t line_write(const LineDescriptors& line, const uint8_t* bytes, size_t size) {
  if (line.write_type == DescriptorType::kSocket) {
    // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error instead of a SIGPIPE.
    return send(line.write_fd, bytes, size, MSG_NOSIGNAL);
  }
  return write(line.write_fd, bytes, size);
}

ssize_t line_read2(const LineDescriptors& line, uint8_t* first, size_t first_size, uint8_t* second,
                   size_t second_size) {
  iovec pieces[2] = {{first, first_size}, {second, second_size}};
  // An empty second piece is left out of the count, so its pointer is not used.
  return readv(line.read_fd, pieces, second_size > 0 ? 2 : 1);
}

ssize_t line_write2(const LineDescriptors& line, const uint8_t* first, size_t first_size,
                    const uint8_t* second, size_t second_size) {
  iovec pieces[2] = {{const_cast<uint8_t*>(first), first_size},
                     {const_cast<uint8_t*>(second), second_size}};
  const int count = second_size > 0 ? 2 : 1;
  if (line.write_type == DescriptorType::kSocket) {
    // writev takes no flags, so a socket needs sendmsg to send both pieces in one call with
    // MSG_NOSIGNAL.
    msghdr message{};
    message.msg_iov = pieces;
    message.msg_iovlen = static_cast<size_t>(count);
    return sendmsg(line.write_fd, &message, MSG_NOSIGNAL);
  }
  return writev(line.write_fd, pieces, count);
}

int line_output_queue(const LineDescriptors& line) {
  int queued = 0;
  int result = -1;
  switch (line.write_type) {
    case DescriptorType::kTerminal:
      result = ioctl(line.write_fd, TIOCOUTQ, &queued);
      break;
    case DescriptorType::kSocket:
      result = ioctl(line.write_fd, SIOCOUTQ, &queued);
      break;
    case DescriptorType::kStream:
      result = ioctl(line.write_fd, FIONREAD, &queued);
      break;
  }
  // A failed ioctl counts as an empty queue, so 0 does not prove that everything has left.
  return result == 0 ? queued : 0;
}

}  // namespace morva
