/*
 * Collects the time, process id and error text that log records carry, and delivers finished lines
 * to a file or to the system log. A system log line passes from log_line through syslog_message,
 * which builds the text, to send_to_socket, which opens a fresh socket for it. No connection is
 * kept between lines, so a restarted daemon is reached by the next one.
 */
#include "platform/records.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <utility>

namespace morva {

LocalTime local_time_now() {
  const time_t now = time(nullptr);
  struct tm local {};
  LocalTime t;
  // UTC stands in when the local conversion fails; if both fail, the result keeps its defaults,
  // the start of 1970.
  if (localtime_r(&now, &local) == nullptr && gmtime_r(&now, &local) == nullptr) return t;
  t.year = local.tm_year + 1900;
  t.month = local.tm_mon + 1;
  t.day = local.tm_mday;
  t.hour = local.tm_hour;
  t.minute = local.tm_min;
  t.second = local.tm_sec;
  t.utc_offset_seconds = static_cast<int>(local.tm_gmtoff);
  return t;
}

int64_t current_process_id() {
  return static_cast<int64_t>(getpid());
}

std::string system_error_text(int error) {
  char buffer[256] = {};
  // The GNU strerror_r may return a static text instead of filling buffer.
  const char* text = strerror_r(error, buffer, sizeof buffer);
  return text != nullptr ? std::string(text) : std::string("error ") + std::to_string(error);
}

bool append_to_file(const std::string& path, const std::string& text) {
  int fd;
  do {
    // O_NONBLOCK makes opening a FIFO with no reader fail at once, and O_NOCTTY keeps a terminal
    // at this path from becoming the controlling one.
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  ssize_t written;
  do {
    written = ::write(fd, text.data(), text.size());
  } while (written < 0 && errno == EINTR);
  ::close(fd);
  // A short write is reported, not continued, since another program's line could land before the
  // rest.
  return written == static_cast<ssize_t>(text.size());
}

bool same_open_file(int a, int b) {
  struct stat sa {
  }, sb{};
  if (fstat(a, &sa) != 0 || fstat(b, &sb) != 0) return false;
  // Inode numbers are unique only within one device, so both must match.
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool same_file_as_path(int fd, const std::string& path) {
  struct stat sf {
  }, sp{};
  if (fstat(fd, &sf) != 0 || stat(path.c_str(), &sp) != 0) return false;
  if (sf.st_dev == sp.st_dev && sf.st_ino == sp.st_ino) return true;
  // The same terminal reached through another name (/dev/tty, a link).
  return S_ISCHR(sf.st_mode) && S_ISCHR(sp.st_mode) && sf.st_rdev == sp.st_rdev;
}

const char kSystemLogSocket[] = "/dev/log";

namespace {

constexpr int kFacilityUser = 1;
constexpr int kSeverityWarning = 4;
constexpr int kSeverityInfo = 6;

// Sends `message` on a socket of `type` connected to `path`, without
// waiting; the errno of the failure, or 0.
int send_to_socket(const std::string& path, int type, const std::string& message) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // An equal length is refused too, as the terminating NUL needs the last byte.
  if (path.size() >= sizeof address.sun_path) return ENAMETOOLONG;
  memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return errno;
  int error = 0;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    error = errno;
  } else {
    // A stream's messages end with a NUL, as syslog(3) ends them.
    const size_t size = message.size() + (type == SOCK_STREAM ? 1 : 0);
    ssize_t sent;
    do {
      // MSG_NOSIGNAL turns a vanished reader into an EPIPE error instead of a SIGPIPE that could
      // end the program.
      sent = ::send(fd, message.c_str(), size, MSG_DONTWAIT | MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) error = errno;
  }
  ::close(fd);
  return error;
}

}  // namespace

std::string syslog_message(int priority, const LocalTime& t, const std::string& ident, int64_t pid,
                           const std::string& text) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const char* month = t.month >= 1 && t.month <= 12 ? kMonths[t.month - 1] : "Jan";
  char header[64];
  snprintf(header, sizeof header, "<%d>%s %2d %02d:%02d:%02d ", priority, month, t.day, t.hour,
           t.minute, t.second);
  return header + ident + "[" + std::to_string(pid) + "]: " + text;
}

SyslogSocket::SyslogSocket(std::string ident, std::string socket_path)
    : ident_(std::move(ident)), socket_path_(std::move(socket_path)) {}

void SyslogSocket::log_line(const std::string& text, bool failure) {
  const int priority = kFacilityUser * 8 + (failure ? kSeverityWarning : kSeverityInfo);
  const std::string message =
      syslog_message(priority, local_time_now(), ident_, current_process_id(), text);
  // The connect reports EPROTOTYPE when the socket at the path is of another type, so only then is
  // a stream tried; any other error drops the line.
  if (send_to_socket(socket_path_, SOCK_DGRAM, message) == EPROTOTYPE) {
    send_to_socket(socket_path_, SOCK_STREAM, message);
  }
}

}  // namespace morva
