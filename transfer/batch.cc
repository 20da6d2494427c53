#include "transfer/batch.h"

#include "transfer/receiver.h"
#include "transfer/sender.h"
#include "transfer/zmodem_receiver.h"
#include "transfer/zmodem_sender.h"

namespace morva {

int send_batch(TransferContext& ctx, const std::vector<std::string>& files) {
  if (files.empty()) return 0;
  if (ctx.settings.protocol == Protocol::kZmodem) return zmodem_send_batch(ctx, files);
  // For now one file a session: the first.
  ctx.report.send_opening(files.front());
  const int16_t result = ctx.settings.protocol == Protocol::kZmodem
                             ? zmodem_send_file(ctx, files.front())
                             : send_file(ctx, files.front());
  return result == 1 ? 1 : 0;
}

int receive_batch(TransferContext& ctx, FilePlacer& placer) {
  if (ctx.settings.protocol == Protocol::kZmodem) return zmodem_receive_batch(ctx, placer);
  // For now one file a session, placed before its header is seen.
  const PlacementDecision decision = placer.place(OfferedFile{});
  if (decision.placement != Placement::kStore) return 0;
  ctx.report.receive_started(decision.path);
  const int16_t result = ctx.settings.protocol == Protocol::kZmodem
                             ? zmodem_receive_file(ctx, decision.path)
                             : receive_file(ctx, decision.path);
  return result == 1 ? 1 : 0;
}

}  // namespace morva
