#include "transfer/file_placer.h"

namespace morva {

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
