// One end of the cable, as the relay sees it: a descriptor it reads what a
// program sends from and writes what the program is sent to.
//
// There are two kinds. A pty end (pty_end.h) is a device that programs open
// and close as they come and go; the cable keeps running across them. A
// socket end (socket_end.h) is one connected stream socket handed to the
// cable, whose other end a program holds: when that program closes it, the
// end is gone for good.
#ifndef MORVA_TOOLS_LINE_END_H_
#define MORVA_TOOLS_LINE_END_H_

#include <string>

namespace morva {
namespace line {

class End {
 public:
  virtual ~End() = default;

  // The descriptor the cable reads and writes (non-blocking), or -1 after
  // hang_up().
  virtual int fd() const = 0;
  // What a program opens to reach this end: the slave device of a pty, or
  // "fd:N" for a socket.
  virtual const std::string& device() const = 0;
  // Whether programs may come and go: true for a pty, false for a socket.
  virtual bool reopens() const = 0;
  // Bytes handed to the program that it has not read yet; -1 if unknown.
  // Use it only when ending (a pty counts as opened by it).
  virtual int unread_by_program() = 0;
  // Tells the program that nothing more will come, keeping the way back
  // open: end of file on a socket; nothing for a pty.
  virtual void end_output() = 0;
  // Closes the end (idempotent): a program still on it sees carrier lost.
  virtual void hang_up() = 0;
};

}  // namespace line
}  // namespace morva

#endif  // MORVA_TOOLS_LINE_END_H_
