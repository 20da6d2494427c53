/* Preloaded into the lrzsz programs during the benchmark. They flush their
 * terminal at exit; on a pseudo-terminal that throws away output the other
 * side has not read yet (the last ACK, the end-of-batch block), which a real
 * serial line would have sent. Output flushes are dropped, a flush of both
 * queues only empties the input. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <termios.h>

int tcflush(int fd, int queue) {
  static int (*real_tcflush)(int, int);
  if (!real_tcflush) real_tcflush = (int (*)(int, int))dlsym(RTLD_NEXT, "tcflush");
  if (queue == TCOFLUSH) return 0;
  if (queue == TCIOFLUSH) queue = TCIFLUSH;
  return real_tcflush(fd, queue);
}
