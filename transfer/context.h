// What a transfer works with: the run's settings (the transfer's and the
// line's), the transfer state, the link, the clock and the report that
// hears what happens. One instance per run.
#ifndef MORVA_TRANSFER_CONTEXT_H_
#define MORVA_TRANSFER_CONTEXT_H_

#include "link/line_clock.h"
#include "link/line_settings.h"
#include "link/link.h"
#include "transfer/transfer_report.h"
#include "transfer/transfer_settings.h"
#include "transfer/transfer_state.h"

namespace morva {

struct TransferContext {
  const TransferSettings& settings;
  const LineSettings& line;
  TransferState& state;
  Link& link;
  LineClock& clock;
  TransferReport& report;
};

}  // namespace morva

#endif  // MORVA_TRANSFER_CONTEXT_H_
