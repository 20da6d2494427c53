// The placer of a run that names the file it receives (a parameter file's
// run, a receive given its FILE): the first file the sender offers goes
// there, whatever the sender calls it; every later one is refused, so
// that a caller with a batch is told at once that the run takes one file.
#ifndef MORVA_TRANSFER_NAMED_TARGET_H_
#define MORVA_TRANSFER_NAMED_TARGET_H_

#include <string>
#include <utility>

#include "transfer/file_placer.h"

namespace morva {

// The reason a later file is refused with.
extern const char kOneFileReason[];

class NamedTarget : public FilePlacer {
 public:
  explicit NamedTarget(std::string path) : path_(std::move(path)) {}

  // kStore at the path for the first offer; kRefuse with kOneFileReason
  // for every later one.
  PlacementDecision place(const OfferedFile& offered) override;
  // The path: the engine opens it before the start handshake.
  std::string first_target() override { return path_; }

 private:
  std::string path_;
  bool placed_ = false;
};

}  // namespace morva

#endif  // MORVA_TRANSFER_NAMED_TARGET_H_
