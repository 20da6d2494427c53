// One end of the cable that is a connected stream socket (a socket pair's
// end, a TCP connection) handed to the cable as an inherited descriptor,
// named "fd:N" in place of a path. A program holds the socket's other end:
// what it writes there the cable reads here.
//
// Creating the end checks that N is a stream socket and makes it
// non-blocking and close-on-exec. There is no link and no device to open:
// the program already has its end, and once it closes it the end is gone.
// end_output() shuts down the cable's sending side, so the program reads
// end of file after the last byte; hang_up() closes the descriptor.
#ifndef MORVA_TOOLS_LINE_SOCKET_END_H_
#define MORVA_TOOLS_LINE_SOCKET_END_H_

#include <memory>
#include <string>

#include "tools/line/end.h"

namespace morva {
namespace line {

// Whether `path` names a socket end ("fd:" and a descriptor number); sets
// `*fd` when it does.
bool parse_socket_path(const std::string& path, int* fd);

class SocketEnd : public End {
 public:
  // The end on descriptor `fd`, or null with `*error` set.
  static std::unique_ptr<SocketEnd> create(int fd, std::string* error);
  ~SocketEnd() override;
  SocketEnd(const SocketEnd&) = delete;
  SocketEnd& operator=(const SocketEnd&) = delete;

  int fd() const override { return fd_; }
  const std::string& device() const override { return device_; }
  bool reopens() const override { return false; }
  // What waits in the socket for the program (its send queue).
  int unread_by_program() override;
  void end_output() override;
  void hang_up() override;

 private:
  SocketEnd() = default;
  void close_socket();

  int fd_ = -1;
  std::string device_;
};

}  // namespace line
}  // namespace morva

#endif  // MORVA_TOOLS_LINE_SOCKET_END_H_
