// A receive into one named file as a parameter file's run makes it: the
// run's protocol through receive_batch, the file placed by a NamedTarget
// (the first offer goes there, every later one is refused).
#ifndef MORVA_TESTING_NAMED_RECEIVE_H_
#define MORVA_TESTING_NAMED_RECEIVE_H_

#include <cstdint>
#include <string>

#include "transfer/batch.h"
#include "transfer/context.h"
#include "transfer/named_target.h"

namespace morva {

// 1 when the file at `path` completed, -1 otherwise.
inline int16_t receive_named(TransferContext& ctx, const std::string& path) {
  NamedTarget target(path);
  return receive_batch(ctx, target) == 1 ? 1 : -1;
}

}  // namespace morva

#endif  // MORVA_TESTING_NAMED_RECEIVE_H_
