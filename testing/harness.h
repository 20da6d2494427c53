// A whole program's surroundings for tests: the virtual clock, the simulated
// line, a scripted keyboard, the in-memory screen, the records, and a
// scratch folder for the transfer file and the parameter file.
#ifndef MORVA_TESTING_HARNESS_H_
#define MORVA_TESTING_HARNESS_H_

#include <string>
#include <vector>

#include "control/result_line_report.h"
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

struct Harness {
  Harness();
  // The reports point at the members: a harness stays where it was made.
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;

  VirtualClock clock;
  SimLine line{clock};
  ScriptedKeyboard keyboard{clock};
  TextScreen screen;
  TransferParameters params;
  // What the engine, the link and the display work with: screen on
  // (attribute 31), COM1 at 2400 bits a second, a receive in Xmodem.
  RunSettings settings;
  TransferState state;
  LineClock line_clock{clock, line, settings.line.port_index};
  ScreenWriter writer{screen, settings.screen};
  // The engine's report goes, as in the program, to the display and then
  // to the result line, and here also to `recording`.
  ProgressReport display{writer, settings.transfer, settings.line};
  ResultLineReport result_line{params};
  RecordingReport recording;
  ReportFanOut reports;
  Link link{line, keyboard, line_clock, reports, settings.line.port_index};
  TransferContext context{settings.transfer, settings.line, state, link, line_clock, reports};
  ScratchDir dir;
  LinkRings rings;

  // The parameter file, holding `text`; sets parameter_file_name.
  void write_parameter_file(const std::string& text);
  std::string parameter_file() const { return read_file(params.parameter_file_name); }
  // Text of the screen at (row, column).
  std::string screen_text(int row, int column, int length) const {
    return screen.text(row, column, length);
  }
  // The protocol message line, columns 23 to 76.
  std::string message_line() const { return screen.text(19, 23, 54); }
};

}  // namespace morva

#endif  // MORVA_TESTING_HARNESS_H_
