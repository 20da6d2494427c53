// What the run's records need from the system: the local time with its
// offset from UTC, the process id, the text of a system error, an append
// of one line to a log file that several programs may share, and a line
// to the system log.
//
// The system log is reached as syslog(3) reaches it: a datagram on the
// local socket /dev/log (a stream there when the socket is one) carrying
// "<PRI>Mmm dd hh:mm:ss IDENT[PID]: TEXT", PRI the facility times 8 plus the
// severity. Unlike syslog(3) it never waits: a daemon that is not there or
// does not keep up loses the line, and nothing else changes.
#ifndef MORVA_PLATFORM_RECORDS_H_
#define MORVA_PLATFORM_RECORDS_H_

#include <cstdint>
#include <string>

namespace morva {

// A moment in local time: year in full, month 1-12, and the offset of the
// local time from UTC in seconds (east positive).
struct LocalTime {
  int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  int utc_offset_seconds = 0;
};

// Now, in local time (UTC with offset 0 when the local time is unknown).
LocalTime local_time_now();

// This process's id.
int64_t current_process_id();

// The system's text for error number `error` ("No such file or directory").
std::string system_error_text(int error);

// Appends `text` to the file at `path` (created with mode 0666 less the
// umask when missing) with one write() on a descriptor opened with O_APPEND,
// so that lines of programs writing the same file at once never mix. Never
// waits: a FIFO without a reader, a locked or full device is a failure.
// False when the file cannot be opened or the write stored less than all.
bool append_to_file(const std::string& path, const std::string& text);

// True when descriptors `a` and `b` are open on the same file (the same
// device and inode, a socket or pipe included).
bool same_open_file(int a, int b);

// True when descriptor `fd` is open on the file at `path`.
bool same_file_as_path(int fd, const std::string& path);

// Where a run's lines for the system log go.
class SystemLog {
 public:
  virtual ~SystemLog() = default;
  // One line, without its line end; `failure` for a file that did not go.
  virtual void log_line(const std::string& text, bool failure) = 0;
};

// The socket of the system log.
extern const char kSystemLogSocket[];

// The system log of the socket at `socket_path`, as ident `ident` with the
// facility user: severity info for a line, warning for a failure's.
class SyslogSocket : public SystemLog {
 public:
  explicit SyslogSocket(std::string ident, std::string socket_path = kSystemLogSocket);
  void log_line(const std::string& text, bool failure) override;

 private:
  std::string ident_;
  std::string socket_path_;
};

// "<12>Jan  3 08:40:07 IDENT[PID]: TEXT": the message of `text` with the
// priority `priority` at `time` from process `pid`.
std::string syslog_message(int priority, const LocalTime& time, const std::string& ident,
                           int64_t pid, const std::string& text);

}  // namespace morva

#endif  // MORVA_PLATFORM_RECORDS_H_
