// Test support: a TCP socket on the loopback address, on a port the system
// picks.
#ifndef MORVA_TESTING_LOOPBACK_H_
#define MORVA_TESTING_LOOPBACK_H_

#include <string>

namespace morva {

class LoopbackSocket {
 public:
  // Bound to 127.0.0.1 and listening with `backlog`; a negative backlog:
  // bound only, never listened on, so that a connection to it is refused.
  explicit LoopbackSocket(int backlog);
  ~LoopbackSocket();
  LoopbackSocket(const LoopbackSocket&) = delete;
  LoopbackSocket& operator=(const LoopbackSocket&) = delete;
  int fd() const { return fd_; }
  int port() const { return port_; }
  // The line name of a connection to it: tcp:127.0.0.1:PORT.
  std::string line_name() const;
  // A new connection to it, the caller's to close; -1 when none is made.
  int connect_to() const;
  void close();

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace morva

#endif  // MORVA_TESTING_LOOPBACK_H_
