/*
 * Answers placement requests from one flag, set when the path is handed out and never reset, so
 * each run needs its own object.
 */
#include "transfer/named_target.h"

namespace morva {

const char kOneFileReason[] = "this run takes one file";

PlacementDecision NamedTarget::place(const OfferedFile& /*offered*/) {
  PlacementDecision decision;
  if (placed_) {
    decision.placement = Placement::kRefuse;
    decision.reason = kOneFileReason;
    return decision;
  }
  placed_ = true;
  decision.placement = Placement::kStore;
  decision.path = path_;
  return decision;
}

}  // namespace morva
