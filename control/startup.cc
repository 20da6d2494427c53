#include "control/startup.h"

#include "control/parameter_file.h"
#include "control/run.h"
#include "control/run_record.h"
#include "control/run_settings.h"
#include "display/file_statistics.h"
#include "display/report_layout.h"
#include "display/report_screen.h"
#include "link/line_settings.h"
#include "link/port_setup.h"
#include "transfer/batch.h"
#include "transfer/named_target.h"
#include "transfer/protocol_table.h"

namespace morva {

const char kSevenBitRefusal[] = "Sorry, this protocol requires that you dial in using 8 data bits.";

namespace {

void run_transfer(Run& run, const std::vector<std::string>& files, FilePlacer& placer) {
  switch (run.settings.transfer.direction) {
    case Direction::kReceive:
      receive_batch(run.context, placer);
      return;
    case Direction::kSend:
      send_batch(run.context, files);
      return;
    case Direction::kNone:
      break;
  }
}

int shut_down(Run& run) {
  // What is still queued is given to the line under the link's bounds
  // first: a line that took nothing for ten seconds is not waited on again.
  run.link.drain_output();
  return shut_down(run.platform, run.settings.line);
}

// A run that ends before the parameter file's settings are known.
int shut_down_unread(Platform& platform) {
  return shut_down(platform, LineSettings{});
}

// Why the port could not be opened and set up. The system's reason names
// what names the line ("/dev/ttyUSB0: ..."): the parameter file's port goes
// before it; a line the options named is that name alone.
std::string port_problem(const ComServices& com, const LineSettings& line) {
  const std::string port = "COM" + std::to_string(line.port_index + 1);
  const std::string open_error = com.com_open_error(line.port_index);
  if (!open_error.empty()) return line.address.empty() ? port + " " + open_error : open_error;
  std::string refusal = line_speed_refusal(line.baud);
  if (!refusal.empty()) return refusal;
  return (line.address.empty() ? port : line.address) + " could not be set up";
}

// The reason of a run that a stop signal ended, one text per signal
// whatever the run was doing: "ended by SIGTERM".
std::string stopped_by(StopNotice& stops) {
  return std::string("ended by ") + stops.signal_name();
}

// A stop signal came before the transfer began.
int stopped_before_transfer(Run& run) {
  run.record.reason = stopped_by(run.platform.stops);
  return shut_down(run);
}

// Fills in the record what the parameter file told.
void note_parameters(const TransferParameters& p, RunRecord& record) {
  record.direction = p.direction;
  record.file = p.file_name;
  record.baud = p.baud;
}

}  // namespace

int run_with_settings(Run& run, const std::vector<std::string>& files, FilePlacer& placer) {
  const RunSettings& settings = run.settings;
  RunRecord& record = run.record;
  StopNotice& stops = run.platform.stops;
  ComServices& com = run.platform.com;
  // A stop signal before the transfer begins ends the run before anything
  // goes on the line, is drawn or is created (it may also cut the opening of
  // the line short); once the transfer runs, the keyboard reports it as the
  // operator's ESC.
  if (stops.requested()) return stopped_before_transfer(run);
  const int ring_size = protocol_entry(run.settings.transfer.protocol).ring_size;
  if (open_port(com, run.settings.line, run.rings, ring_size) == -1) {
    if (stops.requested()) return stopped_before_transfer(run);
    record.reason = port_problem(com, settings.line);
    return shut_down(run);
  }
  if (stops.requested()) return stopped_before_transfer(run);
  if (run.settings.line.data_bits == 7) {
    const int port = run.settings.line.port_index;
    run.screen.put_text(kRefusalLine, kSevenBitRefusal);
    com.com_put_byte(port, 13);
    com.com_put_byte(port, 10);
    com_put_string(com, port, kSevenBitRefusal);
    com.com_put_byte(port, 13);
    com.com_put_byte(port, 10);
    run.clock.delay_hundredths(90);
    record.reason = "caller turned away: parity " + settings.parity_word + " means 7 data bits";
    return shut_down(run);
  }
  if (run.settings.transfer.direction == Direction::kNone) {
    record.reason = std::string("direction ") + settings.direction_letter + " is neither s nor r";
    return shut_down(run);
  }
  const int64_t start_ms = run.platform.clock.now_ms();
  run.record_report.begin();
  run_transfer(run, files, placer);
  // A run of one file is timed as the session, its end included; in a
  // batch every file keeps the time of its own transfer.
  if (run.record_report.files() <= 1) record.elapsed_ms = run.platform.clock.now_ms() - start_ms;
  // A stop signal reached the transfer as the operator's ESC; the record
  // of the file it ended gives the signal's text for its reason.
  RunRecord& last = run.record_report.last_record();
  if (stops.requested() && last.outcome != RunOutcome::kCompleted &&
      last.outcome != RunOutcome::kSkipped) {
    last.reason = stopped_by(stops);
  }
  return shut_down(run);
}

int run_program(int argc, const char* const* argv, Platform& platform, TransferParameters& params,
                RunRecord& record, std::vector<RunRecord>* later) {
  if (argc < 2) return 2;
  const char* const letter = argc >= 3 ? argv[2] : nullptr;
  {
    const Protocol protocol = protocol_by_letter(letter).protocol;
    record.protocol = protocol_name(protocol);
    record.block_size = packet_size_for(protocol);
  }
  record.outcome = RunOutcome::kNoTransfer;
  const std::string first = argv[1];
  if (first.size() > kMaxFieldLength) {
    record.reason =
        "the parameter file name is longer than " + std::to_string(kMaxFieldLength) + " bytes";
    return shut_down_unread(platform);
  }
  params.parameter_file_name = first;
  std::string problem;
  if (read_parameter_file(params, &problem) == 0) {
    record.reason = "parameter file " + first + ": " + problem;
    return shut_down_unread(platform);
  }
  note_parameters(params, record);
  Run run(platform, settings_from(params, letter), record, later);
  NamedTarget target(params.file_name);
  return run_with_settings(run, {params.file_name}, target);
}

}  // namespace morva
