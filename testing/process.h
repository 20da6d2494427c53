// End-to-end test support: pseudo-terminals, and child processes with their
// own environment and descriptors.
#ifndef MORVA_TESTING_PROCESS_H_
#define MORVA_TESTING_PROCESS_H_

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace morva {

// A pseudo-terminal: the master stays with the test, the slave is a device
// path a program opens.
class Pty {
 public:
  Pty();
  ~Pty();
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;
  int master() const { return master_; }
  const std::string& slave_path() const { return slave_path_; }
  // Closing the master is the pty's hang-up.
  void close_master();
  // Waits until a program has the slave open (the master no longer reports
  // a hang-up); false when none has within `limit_ms`.
  bool wait_opened(int limit_ms) const;
  // Writes all of `bytes` to the master.
  void write(const std::string& bytes);
  // Reads what arrives until nothing more comes for `quiet_ms` or the
  // whole wait passes `limit_ms`.
  std::string read(int quiet_ms, int limit_ms = 10000);

 private:
  int master_ = -1;
  std::string slave_path_;
};

struct ProcessOptions {
  std::vector<std::string> argv;
  std::map<std::string, std::string> env;  // added to (or replacing) the test's environment
  std::string cwd;
  std::string stdin_path;            // opened read-write for stdin; empty: /dev/null
  std::string stdout_path;           // opened read-write for stdout; empty: a capture file
  std::string stderr_path;           // empty: a capture file
  std::vector<std::string> preload;  // LD_PRELOAD libraries
  // Descriptors handed to the child: its number -> the test's descriptor.
  // 0, 1 or 2 here take the place of the paths above.
  std::map<int, int> inherit;
};

// A child process, in a process group of its own. Its captured output lives
// in a folder of its own, removed with the Process; destroying a Process
// whose child still runs kills the child's whole group first.
class Process {
 public:
  explicit Process(const ProcessOptions& options);
  ~Process();
  pid_t pid() const { return pid_; }
  // Waits up to `timeout_ms`; returns true when it ended. Then exit_status()
  // is its exit status, or 128 + the signal that ended it.
  bool wait(int timeout_ms);
  int exit_status() const { return status_; }
  void kill(int signal);
  std::string captured_stdout() const;
  std::string captured_stderr() const;

 private:
  pid_t pid_ = -1;
  int status_ = -1;
  bool ended_ = false;
  std::string folder_;
  std::string out_path_, err_path_;
};

// The monotonic clock, in milliseconds.
int64_t now_ms();

// Looks at `condition` every `poll_ms` until it holds or `limit_ms` have
// passed; then once more: its last answer.
bool wait_until(const std::function<bool()>& condition, int limit_ms, int poll_ms = 10);

// Waits up to `limit_ms` for both processes to end; returns how long after
// the first one ended the second one did (a side left waiting for a
// closing exchange shows here), or `limit_ms` when they did not both end.
int64_t wait_both(Process& one, Process& two, int limit_ms);

// The names in `folder` ("." and ".." left out), sorted; none when it
// cannot be read.
std::vector<std::string> names_in(const std::string& folder);

// True when `part` stands somewhere in `text`.
bool has(const std::string& text, const std::string& part);

// The node_modules folder where scripts/setup installs the npm peers
// (zmodem.js): in $XDG_CACHE_HOME, else in ~/.cache.
std::string npm_modules();

// The folder of the zmodem.js package: the one $MORVA_ZMODEM_JS names,
// else the one scripts/setup installs (in npm_modules()); empty when node
// or the package is not there to run.
std::string zmodem_js_folder();

// True when `path` is a program the test may run (a peer that may not be
// installed).
bool is_program(const std::string& path);

// The size of the file that process `pid` writes beside the files of
// `folder` for a receive over an existing one: a file without a name, or
// one named ".morva-..."; -1 while there is none.
int64_t size_of_file_beside(pid_t pid, const std::string& folder);

// A file of `size` bytes of reproducible pseudo-random data.
std::string random_bytes(size_t size, uint32_t seed);
// `size` bytes, reproducible, in which `pieces` stand everywhere: a third
// of the time one of them, picked at random, else a random byte; the last
// piece is cut at `size`.
std::string bytes_among(const std::vector<std::string>& pieces, size_t size, uint32_t seed);

// The peer program `name` (qodem, sexyz) in $MORVA_PEERS_DIR, else in
// /work/shared/peers; empty when it is not there to run.
std::string peer_program(const std::string& name);

}  // namespace morva

#endif  // MORVA_TESTING_PROCESS_H_
