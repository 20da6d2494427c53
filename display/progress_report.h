// The progress display's side of the engine's reports: it turns what the
// lower layers tell into texts of the progress report screen.
#ifndef MORVA_DISPLAY_PROGRESS_REPORT_H_
#define MORVA_DISPLAY_PROGRESS_REPORT_H_

#include "display/screen_writer.h"
#include "link/link_report.h"

namespace morva {

class ProgressReport : public LinkReport {
 public:
  explicit ProgressReport(ScreenWriter& screen) : screen_(screen) {}

  // " - timeout" behind the text of the protocol message line.
  void wait_timed_out() override;

 private:
  ScreenWriter& screen_;
};

}  // namespace morva

#endif  // MORVA_DISPLAY_PROGRESS_REPORT_H_
