// A whole program's surroundings for tests: the virtual clock, the simulated
// line, a scripted keyboard, the in-memory screen, scripted stop signals, the
// records, and a scratch folder for the transfer file and the parameter
// file; and on that platform one run, wired by the program's own Run.
#ifndef MORVA_TESTING_HARNESS_H_
#define MORVA_TESTING_HARNESS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "control/result_line_report.h"
#include "control/run.h"
#include "control/run_record.h"
#include "control/run_settings.h"
#include "control/transfer_parameters.h"
#include "display/progress_report.h"
#include "display/screen_writer.h"
#include "link/line_clock.h"
#include "link/link.h"
#include "link/port_setup.h"
#include "platform/text_screen.h"
#include "testing/recording_report.h"
#include "testing/sim_line.h"
#include "transfer/context.h"
#include "transfer/report_fan_out.h"
#include "transfer/transfer_state.h"
#include "transfer/wire_bytes.h"

namespace morva {

// The protocol of the ymodem and gmodem flags (ymodem first), else Xmodem.
inline Protocol protocol_for(bool ymodem, bool gmodem) {
  return ymodem ? Protocol::kYmodem : gmodem ? Protocol::kGmodem : Protocol::kXmodem;
}

// A fresh folder under the system's temporary folder, removed with its
// content on destruction.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// What a completed transfer leaves in the parameter file, written out here
// independently of the program's own formatting.
std::string expected_result_line(const std::string& name, int64_t count);
// What a receiver of the protocol letter (nullptr: none) must hold after
// receiving `data`: Xmodem stores whole 128-byte blocks, the fill included;
// Ymodem and Gmodem cut the file to the size their header block gave.
std::string expected_received(const std::string& data, const char* letter);

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& data);
bool file_exists(const std::string& path);
// The size of the file at `path`, links followed; -1 when there is none.
int64_t size_of(const std::string& path);
// The paths of the entries of `folder` whose names begin with `prefix`, in
// the order the folder lists them.
std::vector<std::string> files_named(const std::string& folder, const std::string& prefix);
// The lines of a record file, each without its LF (no empty line after the
// last LF).
std::vector<std::string> record_lines(const std::string& text);

// Stop signals as a test sets them: none until `signal` names one.
class ScriptedStops : public StopNotice {
 public:
  bool requested() override { return !signal.empty(); }
  const char* signal_name() override { return signal.c_str(); }
  std::string signal;
};

// What the harness's run starts with: screen on (attribute 31), COM1 at
// 2400 bits a second, a receive in Xmodem.
RunSettings harness_settings();

struct Harness {
  Harness();
  // The reports point at the members: a harness stays where it was made.
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;

  VirtualClock clock;
  SimLine line{clock};
  ScriptedKeyboard keyboard{clock};
  TextScreen screen;
  ScriptedStops stops;
  // The parameter record, as a test of the parameter-file form reads it or
  // hands it to run_program; its file is the run's parameter file.
  TransferParameters params;
  // Hears the engine's events after the display, as a status line would.
  RecordingReport recording;
  Platform platform{line, keyboard, clock, screen, stops, &recording};
  RunRecord record;
  // The run as the program wires it, with harness_settings(); a test may
  // change `settings` before it starts the engine.
  Run run{platform, harness_settings(), record};
  // The run's parts, by the names the tests use.
  RunSettings& settings = run.settings;
  TransferState& state = run.state;
  LineClock& line_clock = run.clock;
  ScreenWriter& writer = run.screen;
  ProgressReport& display = run.display;
  ResultLineReport& result_line = run.result_line;
  ReportFanOut& reports = run.reports;
  Link& link = run.link;
  TransferContext& context = run.context;
  LinkRings& rings = run.rings;
  ScratchDir dir;

  // The parameter file at `path`: the record's and the one whose result
  // line the run writes.
  void use_parameter_file(const std::string& path);
  // The parameter file (param.txt in `dir`), holding `text`.
  void write_parameter_file(const std::string& text);
  std::string parameter_file() const { return read_file(settings.parameter_file); }
  // Text of the screen at (row, column).
  std::string screen_text(int row, int column, int length) const {
    return screen.text(row, column, length);
  }
  // The protocol message line, columns 23 to 76.
  std::string message_line() const { return screen.text(19, 23, 54); }
};

}  // namespace morva

#endif  // MORVA_TESTING_HARNESS_H_
