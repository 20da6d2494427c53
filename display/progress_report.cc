#include "display/progress_report.h"

#include "display/report_screen.h"

namespace morva {

void ProgressReport::wait_timed_out() {
  screen_.put_text(kMessageRow, kMessageSuffixColumn, " - timeout");
}

}  // namespace morva
