#include "control/upload_limit.h"

#include <algorithm>
#include <utility>

namespace morva {

namespace {

PlacementDecision refuse(std::string reason) {
  PlacementDecision decision;
  decision.placement = Placement::kRefuse;
  decision.reason = std::move(reason);
  return decision;
}

}  // namespace

int64_t free_space_margin(int64_t size) {
  return std::max(size / 100, kLeastFreeSpaceMargin);
}

PlacementDecision LimitedPlacer::place(const OfferedFile& offered) {
  if (max_bytes_ >= 0 && offered.size > max_bytes_) {
    return refuse("it is bigger than the upload limit of " + std::to_string(max_bytes_) + " bytes");
  }
  int64_t available = 0;
  int64_t size = 0;
  if (offered.size > 0 && space_ != nullptr && space_->measure(&available, &size)) {
    const int64_t margin = free_space_margin(size);
    if (offered.size > available - margin) {
      return refuse("it is bigger than the folder's free space (" + std::to_string(available) +
                    " bytes, less a margin of " + std::to_string(margin) + ")");
    }
  }
  PlacementDecision decision = placer_.place(offered);
  if (decision.placement == Placement::kStore) decision.byte_limit = max_bytes_;
  return decision;
}

}  // namespace morva
