// Preloaded into lrzsz peers on ptys: their exit flushes the tty's pending
// output, and on a pty that output has not yet been read by the other side
// (a serial line would have sent it). Output flushes are dropped and a flush
// of both directions becomes an input flush, so the peer's last answers
// reach our program as they would over a real line.
#include <dlfcn.h>
#include <termios.h>

extern "C" int tcflush(int fd, int queue) {
  using Flush = int (*)(int, int);
  static Flush real = reinterpret_cast<Flush>(dlsym(RTLD_NEXT, "tcflush"));
  if (queue == TCOFLUSH) return 0;
  if (queue == TCIOFLUSH) queue = TCIFLUSH;
  return real != nullptr ? real(fd, queue) : 0;
}
