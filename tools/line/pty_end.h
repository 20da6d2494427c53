// One end of the cable: a pseudo-terminal whose master the cable keeps and
// whose slave device a program opens through a symbolic link.
//
// Creating an end opens a master (non-blocking, close-on-exec), puts the
// slave into raw mode (8 bits clean, no echo, no translation, no signals) by
// opening it once and closing it again, and points the link at the slave
// device. A link path that is already a symbolic link is replaced atomically;
// any other file there is refused. The slave keeps its settings across the
// opens and closes of programs for as long as the master stays open.
//
// Destroying the end, or hang_up(), closes the master: a program still on the
// slave then sees carrier lost. The link is removed when the end is destroyed
// if it still points at this end's slave.
#ifndef MORVA_TOOLS_LINE_PTY_END_H_
#define MORVA_TOOLS_LINE_PTY_END_H_

#include <memory>
#include <string>

#include "tools/line/end.h"

namespace morva {
namespace line {

class PtyEnd : public End {
 public:
  // A new end linked at `link_path`, or null with `*error` set.
  static std::unique_ptr<PtyEnd> create(const std::string& link_path, std::string* error);
  ~PtyEnd() override;
  PtyEnd(const PtyEnd&) = delete;
  PtyEnd& operator=(const PtyEnd&) = delete;

  // The master, or -1 after hang_up().
  int fd() const override { return master_fd_; }
  const std::string& device() const override { return slave_path_; }
  bool reopens() const override { return true; }
  const std::string& slave_path() const { return slave_path_; }
  const std::string& link_path() const { return link_path_; }

  // Bytes sent to the slave that no program has read yet, as seen through a
  // descriptor of the slave the cable opens for the purpose; -1 if unknown.
  // Opening the slave makes it count as open, so use it only when ending.
  int unread_by_program() override;

  void end_output() override {}

  // Closes the master (idempotent).
  void hang_up() override;

 private:
  PtyEnd() = default;
  void close_master();

  int master_fd_ = -1;
  int probe_fd_ = -1;  // the slave opened by unread_by_slave(), closed with the master
  std::string slave_path_;
  std::string link_path_;
  bool linked_ = false;
};

}  // namespace line
}  // namespace morva

#endif  // MORVA_TOOLS_LINE_PTY_END_H_
