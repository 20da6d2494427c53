/*
 * Tests data against a placement's byte limit and supplies the default opening and commit, which
 * rely on File alone.
 */
#include "transfer/file_placer.h"

#include <algorithm>

namespace morva {

bool passes_byte_limit(const PlacementDecision& decision, int64_t offset, int64_t count,
                       int64_t announced) {
  if (decision.byte_limit < 0) return false;
  int64_t end = offset + count;
  // With limit and announced size both 1000, 128 bytes at 896 end at 1000 and pass; at 1000 they
  // end at 1128, over the limit.
  if (announced >= 0 && offset < announced) end = std::min(end, announced);
  return end > decision.byte_limit;
}

bool FilePlacer::open(File& file, const PlacementDecision& decision, bool exclusive) {
  return file.open_for_receiving(decision.path, exclusive);
}

CommitOutcome FilePlacer::commit(File& file, const PlacementDecision& decision) {
  CommitOutcome outcome;
  if (file.commit()) {
    outcome.result = CommitResult::kStored;
    outcome.path = decision.path;
  } else {
    outcome.result = CommitResult::kFailed;
    outcome.reason = file.last_error();
  }
  return outcome;
}

}  // namespace morva
