// morva-line: a null-modem cable made of two pseudo-terminals. See --help.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tools/line/cable.h"
#include "tools/line/options.h"
#include "tools/line/summary.h"

namespace {

// File-level because a signal handler receives no context: the handler writes to [1], and the
// cable polls [0] as its stop descriptor.
int stop_pipe[2] = {-1, -1};

void on_stop_signal(int) {
  const char byte = 1;
  // write() is async-signal-safe. The pipe is non-blocking, so a full one cannot stall the
  // handler, and the lost byte does not matter: the pipe is already readable.
  const ssize_t ignored = write(stop_pipe[1], &byte, 1);
  (void)ignored;
}

bool install_stop_signals() {
  // Created before any handler is installed, so the handler never writes to descriptor -1.
  if (pipe2(stop_pipe, O_NONBLOCK | O_CLOEXEC) != 0) return false;
  struct sigaction action = {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    if (sigaction(signal_number, &action, nullptr) != 0) return false;
  }
  // Writing to a closed pipe or socket then fails with EPIPE instead of killing the process.
  signal(SIGPIPE, SIG_IGN);
  return true;
}

}  // namespace

// Exits with 2 for a bad command line, 1 when a step fails, and 0 otherwise, including when a
// signal stopped the cable.
int main(int argc, char** argv) {
  using morva::line::ParsedCommandLine;
  const std::vector<std::string> args(argv + 1, argv + argc);
  const ParsedCommandLine parsed = morva::line::parse_command_line(args);
  if (parsed.kind == ParsedCommandLine::Kind::kHelp ||
      parsed.kind == ParsedCommandLine::Kind::kVersion) {
    const char* text = parsed.kind == ParsedCommandLine::Kind::kHelp ? morva::line::help_text()
                                                                     : morva::line::version_text();
    // Cleared so that a stale value is not reported as the cause. The flush matters because
    // buffered output may fail only there.
    errno = 0;
    if (std::fputs(text, stdout) >= 0 && std::fflush(stdout) == 0) return 0;
    std::fprintf(stderr, "morva-line: cannot write to standard output: %s\n",
                 errno != 0 ? std::strerror(errno) : "write error");
    return 1;
  }
  if (parsed.kind == ParsedCommandLine::Kind::kUsageError) {
    std::fprintf(stderr, "morva-line: %s\nTry 'morva-line --help'.\n", parsed.error.c_str());
    return 2;
  }
  const morva::line::LineOptions& options = parsed.options;
  // Done before the cable is created: a signal arriving during creation leaves its byte in the
  // pipe, and run() finds it there.
  if (!install_stop_signals()) {
    std::perror("morva-line: signals");
    return 1;
  }
  std::string error;
  std::unique_ptr<morva::line::Cable> cable = morva::line::Cable::create(options, &error);
  if (!cable) {
    std::fprintf(stderr, "morva-line: %s\n", error.c_str());
    return 1;
  }
  if (!options.quiet) {
    // A link and the device it points at; a socket end is its own name.
    auto end = [](const std::string& path, const std::string& device) {
      return path == device ? path : path + " -> " + device;
    };
    std::fprintf(stderr, "morva-line: A %s, B %s\n",
                 end(options.path_a, cable->slave_path_a()).c_str(),
                 end(options.path_b, cable->slave_path_b()).c_str());
  }
  const morva::line::CableReport report = cable->run(stop_pipe[0]);
  cable.reset();  // removes the links
  if (!options.quiet) std::fputs(morva::line::format_summary(report).c_str(), stderr);
  // Reported even with `quiet`, which silences only the opening line and the summary.
  if (report.reason == morva::line::EndReason::kError) {
    std::fprintf(stderr, "morva-line: %s\n", report.error.c_str());
    return 1;
  }
  return 0;
}
