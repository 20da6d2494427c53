// A connected pair of local stream sockets for tests that hand one end to
// a program and keep or hand on the other. The descriptors are closed on
// exec and with the object; close_both() closes them earlier, once the
// programs have their copies.
#ifndef MORVA_TESTING_SOCKET_PAIR_H_
#define MORVA_TESTING_SOCKET_PAIR_H_

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

namespace morva {

struct SocketPair {
  SocketPair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fd), 0); }
  ~SocketPair() { close_both(); }
  SocketPair(const SocketPair&) = delete;
  SocketPair& operator=(const SocketPair&) = delete;
  void close_both() {
    for (int& f : fd) {
      if (f >= 0) close(f);
      f = -1;
    }
  }
  int fd[2] = {-1, -1};
};

}  // namespace morva

#endif  // MORVA_TESTING_SOCKET_PAIR_H_
