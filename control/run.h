// One run's objects, wired in one place: the program builds a run this way
// and so do the tests, so that a test exercises the program's own wiring.
//
// A run is made from the platform it works on and the settings its command
// asked for (run_settings.h), once they are known. The engine reports to
// `reports`, which passes every event to the progress display, then to the
// platform's watcher (if any), to the result line and to the run's record.
// Every member that holds a reference holds it to the run's own members or
// to what the constructor was given, which outlives the run.
#ifndef MORVA_CONTROL_RUN_H_
#define MORVA_CONTROL_RUN_H_

#include <vector>

#include "control/result_line_report.h"
#include "control/run_record.h"
#include "control/run_record_report.h"
#include "control/run_settings.h"
#include "display/progress_report.h"
#include "display/screen_writer.h"
#include "link/line_clock.h"
#include "link/line_settings.h"
#include "link/link.h"
#include "link/port_setup.h"
#include "platform/clock.h"
#include "platform/com_services.h"
#include "platform/keyboard.h"
#include "platform/video.h"
#include "transfer/context.h"
#include "transfer/report_fan_out.h"
#include "transfer/transfer_report.h"
#include "transfer/transfer_state.h"

namespace morva {

// Whether a stop signal came, and which: in the program the process's
// signal handlers answer, in a test its script.
class StopNotice {
 public:
  virtual ~StopNotice() = default;
  // True once a stop signal came.
  virtual bool requested() = 0;
  // The first signal that came ("SIGTERM"); asked only once requested().
  virtual const char* signal_name() = 0;
};

// The stop signals of this process (install_stop_signals).
class SignalStopNotice : public StopNotice {
 public:
  bool requested() override;
  const char* signal_name() override;
};

// The platform a run works on.
struct Platform {
  ComServices& com;
  Keyboard& keyboard;
  Clock& clock;
  Video& video;
  StopNotice& stops;
  // A report that hears the engine's events after the progress display,
  // such as a status line in the place of the report screen; or none.
  TransferReport* watcher = nullptr;
};

class Run {
 public:
  // The run on `platform` with `settings` (copied; the run's members read
  // the copy, the result line its parameter_file when the transfer
  // completes); `record` is filled as the engine's events come, and
  // outlives the run. The records of a batch's later files go to `later`
  // when given.
  Run(Platform& platform, const RunSettings& settings, RunRecord& record,
      std::vector<RunRecord>* later = nullptr);
  // The members refer to each other: a run stays where it was made.
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;
  ~Run() = default;

  Platform& platform;
  RunRecord& record;
  RunSettings settings;
  TransferState state;
  LineClock clock;
  ScreenWriter screen;
  ProgressReport display;
  ResultLineReport result_line;
  RunRecordReport record_report;
  ReportFanOut reports;
  Link link;
  TransferContext context;
  LinkRings rings;
};

// The end of every run that named a parameter file: the port of `line`
// closed (the close waits, within its bounds, only until the line took
// what was queued; nothing waits after it), the cursor hidden.
// Before the parameter file is read the line is the defaults' (COM1).
// Returns 0, the run's exit status.
int shut_down(Platform& platform, const LineSettings& line);

}  // namespace morva

#endif  // MORVA_CONTROL_RUN_H_
