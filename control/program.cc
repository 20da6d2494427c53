#include "control/program.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "control/command_line.h"
#include "control/command_run.h"
#include "control/deadline_stops.h"
#include "control/lrzsz_names.h"
#include "control/options.h"
#include "control/run_record.h"
#include "control/startup.h"
#include "display/progress_line.h"
#include "display/report_screen.h"
#include "display/status_line.h"
#include "platform/clock.h"
#include "platform/line_address.h"
#include "platform/line_descriptors.h"
#include "platform/records.h"
#include "platform/serial_port.h"
#include "platform/stop_signals.h"
#include "platform/terminal.h"
#include "platform/text_output.h"
#include "platform/text_screen.h"

namespace morva {

namespace {

// The lines of the two ports for this run: what the environment names,
// the options form's --line in the place of COM1's.
struct RunLines {
  std::string address[2];
};

RunLines run_lines(bool by_options, const CommandLine& command) {
  RunLines lines{{com_device_path(0), com_device_path(1)}};
  if (by_options) lines.address[0] = command.line;
  return lines;
}

// True when standard error is one of the lines, or may be: a line that is
// stdio, or standard error itself, or the same open file as a line's
// descriptor or device. A reason written there would go to the caller.
bool standard_error_is_a_line(const RunLines& lines) {
  for (const std::string& text : lines.address) {
    LineAddress address;
    if (parse_line_address(text, &address) && descriptor_may_be_line(kStandardError, address)) {
      return true;
    }
  }
  return false;
}

// "COM1 /dev/ttyS0": the port the parameter file chose and what names it.
std::string line_as_named(const TransferParameters& params, const RunLines& lines) {
  const int port = params.port_index == 0 ? 0 : 1;
  return "COM" + std::to_string(port + 1) + " " + lines.address[port];
}

// How the operator's terminal shows the report: the report screen, or a
// status line when the terminal is smaller than the screen or dumb.
struct ScreenKind {
  bool status_line = false;
  int columns = kScreenColumns;
  bool plain = false;
};

ScreenKind screen_kind(int fd) {
  ScreenKind kind;
  if (fd < 0 || !is_terminal(fd)) return kind;
  const char* term = getenv("TERM");  // NOLINT(concurrency-mt-unsafe): one thread
  kind.plain = term != nullptr && strcmp(term, "dumb") == 0;
  int rows = 0, columns = 0;
  const bool sized = terminal_size(fd, &rows, &columns);
  if (sized) kind.columns = columns;
  kind.status_line = kind.plain || (sized && (rows < kScreenRows || columns < kScreenColumns));
  return kind;
}

// Text straight to a descriptor; its width read again after a resize.
class DescriptorOutput : public TextOutput {
 public:
  DescriptorOutput(int fd, int columns) : fd_(fd), columns_(columns), seen_(resize_count()) {}
  void write_text(const std::string& text) override { morva::write_text(fd_, text); }
  int columns() override {
    if (resize_count() != seen_) {
      seen_ = resize_count();
      int rows = 0, columns = 0;
      if (terminal_size(fd_, &rows, &columns)) columns_ = columns;
    }
    return columns_;
  }

 private:
  int fd_;
  int columns_;
  int seen_;
};

// Writes `text` to standard output: status 0, or 1 when it did not leave.
int answer(const std::string& text) {
  return write_answer(text.c_str(), stdout, stderr);
}

// The line a person at a terminal reads before the handshake.
std::string waiting_line(const char* program, const CommandLine& command) {
  return std::string(program) + ": waiting to " +
         (command.direction == Direction::kSend ? "send" : "receive") + " (" +
         protocol_name(command.protocol) + "); press Ctrl-X five times to cancel\n";
}

}  // namespace

int program_main(int argc, char** argv) {
  // Under one of lrzsz's names the command line is lrzsz's, translated
  // into the options form's.
  const LrzszName* lrzsz = lrzsz_name(argc > 0 ? argv[0] : nullptr);
  const char* program = lrzsz != nullptr ? lrzsz->name : "morva-xfer";
  CommandLine command;
  std::string usage_error;
  bool by_options = true;
  if (lrzsz != nullptr) {
    if (!parse_lrzsz_command_line(*lrzsz, argc, argv, &command, &usage_error)) {
      fprintf(stderr, "%s: %s\n%s", program, usage_error.c_str(), lrzsz_usage(*lrzsz).c_str());
      return kUsageError;
    }
    if (command.answer == CommandLine::Answer::kHelp) return answer(lrzsz_help(*lrzsz));
    if (command.answer == CommandLine::Answer::kVersion) {
      return answer(std::string(program) + " (" + kVersionLine + ")\n");
    }
  } else {
    if (const std::optional<int> answered = answer_options(argc, argv, stdout, stderr)) {
      return *answered;
    }
    by_options = is_command_line(argc, argv);
    if (by_options) parse_command_line(argc, argv, &command, &usage_error);
  }
  // A send or receive of the options: its line is COM1 for the run.
  const RunLines lines = run_lines(by_options, command);
  install_stop_signals();
  OperatorTerminal terminal(line_is_stdio(lines.address[0]) || line_is_stdio(lines.address[1]));
  PosixComServices com;
  MonotonicClock clock;
  TerminalKeyboard terminal_keyboard(terminal.keyboard_fd());
  TextScreen screen;
  // NO_COLOR set (and not empty): the same screen without colours.
  const char* no_colour = getenv("NO_COLOR");  // NOLINT(concurrency-mt-unsafe): one thread
  TerminalRenderer renderer(terminal.screen_fd(), no_colour == nullptr || no_colour[0] == '\0');
  // The engine looks at the keys in all its waits: a resized terminal gets
  // the report again even while nothing on it changes.
  RepaintingKeyboard repainting_keyboard(terminal_keyboard, renderer);
  // A stop signal is the operator's ESC from the moment it comes.
  StopKeyboard keyboard(repainting_keyboard);
  const ScreenKind kind = screen_kind(terminal.screen_fd());
  DescriptorOutput status_output(terminal.screen_fd(), kind.columns);
  StatusLine status_line(screen, clock, status_output, kind.columns, kind.plain);
  SignalStopNotice stops;
  Platform base{com, keyboard, clock, screen, stops};
  // Looked at before the run: a line's descriptor is closed with it.
  const bool error_is_line = standard_error_is_a_line(lines);
  // The command line without --screen: the progress line on a standard
  // error that is a terminal and not the line.
  const bool error_watched = !error_is_line && is_terminal(kStandardError);
  const ScreenKind error_kind = screen_kind(kStandardError);
  DescriptorOutput error_output(kStandardError, error_kind.columns);
  ProgressLine progress_line(clock, error_output, error_kind.columns, error_kind.plain);
  if (by_options && !command.screen) {
    if (!command.quiet && error_watched) base.watcher = &progress_line;
  } else if (kind.status_line) {
    base.watcher = &status_line;
  } else {
    screen.set_observer(&renderer);
  }
  // The time limit and the end of the wait for a person's terminal stop
  // the run as a stop signal does. A person is at a terminal when the line
  // is one, or when standard error is one beside the line.
  DeadlinePlatform limited(base);
  Platform& platform = limited.platform();
  const bool person =
      (line_is_stdio(lines.address[0]) && is_terminal(kStandardInput)) || error_watched;
  if (by_options && command.time_limit.kind != TimeLimit::Kind::kNone) {
    limited.stops.set_time_limit(clock.now_ms() +
                                 1000 * seconds_to_limit(command.time_limit, local_time_now()));
  }
  if (by_options && person) limited.stops.set_answer_wait(clock.now_ms() + kAnswerWaitMs);
  // Before the handshake; on standard error only, never on the line.
  if (by_options && usage_error.empty() && error_watched && !command.quiet && !command.screen) {
    fputs(waiting_line(program, command).c_str(), stderr);
    fflush(stderr);
  }
  TransferParameters params;
  RunRecord record;
  std::vector<RunRecord> later;
  const int status = by_options ? run_command(command, platform, record, later, &usage_error)
                                : run_program(argc, argv, platform, params, record, &later);
  renderer.finish();
  if (base.watcher == &status_line) status_line.finish();
  restore_terminal();
  if (status == kUsageError && by_options) {
    fprintf(stderr, "%s: %s\n%s", program, usage_error.c_str(),
            lrzsz != nullptr ? lrzsz_usage(*lrzsz).c_str() : kCommandUsage);
    return status;
  }
  const LocalTime now = local_time_now();
  const int64_t pid = current_process_id();
  std::string line;
  if (by_options) {
    line = command.line;
  } else if (!params.port_name.empty()) {
    line = line_as_named(params, lines);
  }
  std::vector<RunRecord*> all = {&record};
  for (RunRecord& r : later) all.push_back(&r);
  for (RunRecord* r : all) {
    r->time = now;
    r->pid = pid;
    r->line = line;
  }
  SyslogSocket system_log("morva-xfer");
  write_run_records(record, later, by_options, command.syslog ? &system_log : nullptr);
  if (error_is_line || (by_options && command.quiet)) return status;
  const bool verbose = by_options && command.verbose;
  for (const RunRecord* r : all) {
    if (verbose) {
      fputs(format_file_line(*r).c_str(), stderr);
    } else if (reason_for_standard_error(*r)) {
      fputs(format_error_line(*r).c_str(), stderr);
    }
  }
  return status;
}

}  // namespace morva
