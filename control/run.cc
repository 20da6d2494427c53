/*
 * Wires one run's engine, displays and reports together, passes on the process's stop signals, and
 * at the end closes the port and hides the cursor.
 */
#include "control/run.h"

#include "platform/stop_signals.h"

namespace morva {

bool SignalStopNotice::requested() {
  return stop_requested();
}

const char* SignalStopNotice::signal_name() {
  return stop_signal_name();
}

// Members are initialised in the order the class declares them, whatever the order of this list. A
// new or moved member must stand below those it reads: display needs settings and screen built
// first.
Run::Run(Platform& p, const RunSettings& s, RunRecord& r, std::vector<RunRecord>* later)
    : platform(p),
      record(r),
      settings(s),
      clock(p.clock, p.com, settings.line.port_index),
      screen(p.video, settings.screen),
      display(screen, settings.transfer, settings.line),
      result_line(settings.parameter_file),
      record_report(record, settings.transfer, later, &p.clock),
      link(p.com, p.keyboard, clock, reports, settings.line.port_index),
      context{settings.transfer, settings.line, state, link, clock, reports} {
  reports.add(display);
  if (p.watcher != nullptr) reports.add(*p.watcher);
  reports.add(result_line);
  reports.add(record_report);
}

int shut_down(Platform& platform, const LineSettings& line) {
  platform.com.com_close(line.port_index);
  platform.video.set_cursor_shape(kCursorHidden, 6, 7);
  platform.video.present();
  return 0;
}

}  // namespace morva
