/*
 * Runs real programs for tests, as child processes and on pseudo-terminals, with helpers that wait
 * for them, generate test data and find peer programs. A test usually makes a Pty, passes its
 * slave path or other descriptors to a Process through ProcessOptions, exchanges bytes over the
 * master, then waits for the end and reads the captured output. The timed waits poll against a
 * deadline taken from now_ms(). A Process must reap its child before its exit status means
 * anything, and the ended_ flag then keeps it from using the process number again.
 */
#include "testing/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <system_error>

// POSIX leaves this declaration to the program; Process copies the test's environment from it.
extern char** environ;

namespace morva {

namespace {

// Where a child puts its inherited descriptors before they get their numbers.
constexpr int kHandedBase = 256;

// A file that cannot be opened reads as an empty string, so callers cannot tell the two apart.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

// Monotonic, so setting the system's date during a test neither shortens nor stretches a deadline.
int64_t now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool wait_until(const std::function<bool()>& condition, int limit_ms, int poll_ms) {
  const int64_t end = now_ms() + limit_ms;
  while (now_ms() < end) {
    if (condition()) return true;
    usleep(static_cast<useconds_t>(poll_ms) * 1000);
  }
  // The last look catches a condition that came true during the final sleep, and gives a limit of
  // 0 its single look.
  return condition();
}

// An empty XDG_CACHE_HOME counts as unset. With no HOME either, the path leads nowhere, so later
// checks simply do not find the package.
std::string npm_modules() {
  const char* cache = getenv("XDG_CACHE_HOME");
  const char* home = getenv("HOME");
  const std::string base = cache != nullptr && *cache != '\0' ? std::string(cache)
                           : home != nullptr                  ? std::string(home) + "/.cache"
                                                              : std::string("/nonexistent");
  return base + "/morva-xfer/npm/node_modules";
}

std::string zmodem_js_folder() {
  const char* named = getenv("MORVA_ZMODEM_JS");
  const std::string folder =
      named != nullptr && *named != '\0' ? std::string(named) : npm_modules() + "/zmodem.js";
  if (!is_program("/usr/bin/node")) return "";
  return access((folder + "/package.json").c_str(), R_OK) == 0 ? folder : "";
}

int64_t wait_both(Process& one, Process& two, int limit_ms) {
  const int64_t end = now_ms() + limit_ms;
  int64_t first = -1;
  while (now_ms() < end) {
    // Both are polled in every round, so whichever ends first is reaped at once. If the first is
    // seen ended at 1000 ms and the second at 1250, the result is 250; both ending within one
    // round gives about 0.
    const bool a = one.wait(0), b = two.wait(0);
    if ((a || b) && first < 0) first = now_ms();
    if (a && b) return now_ms() - first;
    usleep(5000);
  }
  return limit_ms;
}

std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory order is unspecified; sorting lets tests compare the list directly.
  std::sort(names.begin(), names.end());
  return names;
}

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

bool is_program(const std::string& path) {
  return access(path.c_str(), X_OK) == 0;
}

Pty::Pty() {
  // O_NOCTTY keeps the pty from becoming the test's controlling terminal. O_CLOEXEC keeps the
  // master out of programs the test executes, where a leftover copy would stop close_master() from
  // hanging up.
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
    throw std::runtime_error("no pty");
  }
  slave_path_ = ptsname(master_);
  // Raw on the slave side from the start, so nothing is translated even
  // before the program sets its own modes.
  int slave = ::open(slave_path_.c_str(), O_RDWR | O_NOCTTY);
  // The modes outlive this brief opening because the master stays open. On Linux the closing also
  // makes the master report POLLHUP until a program opens the slave, which wait_opened() relies
  // on.
  if (slave >= 0) {
    termios t{};
    tcgetattr(slave, &t);
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
    ::close(slave);
  }
}

Pty::~Pty() {
  close_master();
}

void Pty::close_master() {
  if (master_ >= 0) ::close(master_);
  master_ = -1;
}

bool Pty::wait_opened(int limit_ms) const {
  const int64_t end = now_ms() + limit_ms;
  while (now_ms() < end) {
    // No events are requested: poll reports POLLHUP regardless.
    pollfd p{master_, 0, 0};
    if (poll(&p, 1, 0) >= 0 && (p.revents & POLLHUP) == 0) return true;
    usleep(2000);
  }
  return false;
}

// The master is blocking and may accept only part of the bytes, so this loops until all are taken
// and can wait while the terminal is full.
void Pty::write(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("pty write failed");
    done += static_cast<size_t>(n);
  }
}

std::string Pty::read(int quiet_ms, int limit_ms) {
  std::string got;
  const int64_t end = now_ms() + limit_ms;
  char buffer[4096];
  while (now_ms() < end) {
    pollfd p{master_, POLLIN, 0};
    // The quiet time is capped by what is left of the limit: with quiet_ms 200 and 50 ms
    // remaining, poll waits 50.
    const int wait = static_cast<int>(std::min<int64_t>(quiet_ms, end - now_ms()));
    if (poll(&p, 1, wait) <= 0) break;
    if ((p.revents & POLLIN) == 0) {
      // No slave open right now (the program has not opened it yet, or it
      // has ended): wait a little instead of spinning on POLLHUP.
      if (!got.empty()) break;
      usleep(2000);
      continue;
    }
    const ssize_t n = ::read(master_, buffer, sizeof buffer);
    // On Linux, reading the master fails once the slave is closed. That ends the read if something
    // was gathered; otherwise a program may still come, so it goes on until the limit.
    if (n <= 0) {
      if (!got.empty()) break;
      usleep(2000);
      continue;
    }
    got.append(buffer, static_cast<size_t>(n));
  }
  return got;
}

Process::Process(const ProcessOptions& o) {
  char tmpl[] = "/tmp/morva-proc-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp");
  folder_ = tmpl;
  out_path_ = o.stdout_path.empty() ? std::string(tmpl) + "/stdout" : o.stdout_path;
  err_path_ = o.stderr_path.empty() ? std::string(tmpl) + "/stderr" : o.stderr_path;
  std::vector<std::string> env_strings;
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const char* eq = strchr(*e, '=');
    if (eq != nullptr) env[std::string(*e, static_cast<size_t>(eq - *e))] = eq + 1;
  }
  for (const auto& [k, v] : o.env) env[k] = v;
  // This replaces any LD_PRELOAD from the environment or from `o.env`; a.so and b.so become
  // "a.so:b.so".
  if (!o.preload.empty()) {
    std::string list;
    for (const std::string& lib : o.preload) list += (list.empty() ? "" : ":") + lib;
    env["LD_PRELOAD"] = list;
  }
  for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp, argv;
  // The pointers borrow from env_strings and args, which must not change between here and execve.
  for (std::string& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = o.argv;
  for (std::string& s : args) argv.push_back(s.data());
  argv.push_back(nullptr);

  std::vector<std::pair<int, int>> handed(o.inherit.begin(), o.inherit.end());
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0) {
    // A new session makes the child leader of a group numbered like its pid, which the
    // destructor's group kill needs, and detaches it from the test's terminal.
    setsid();
    // The inherited descriptors first out of the way of the others.
    for (auto& [number, fd] : handed) fd = fcntl(fd, F_DUPFD, kHandedBase);
    const std::string in = o.stdin_path.empty() ? "/dev/null" : o.stdin_path;
    const int in_fd = ::open(in.c_str(), O_RDWR | O_NOCTTY);
    const int out_fd = o.stdout_path.empty()
                           ? ::open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)
                           : ::open(out_path_.c_str(), O_RDWR | O_NOCTTY);
    const int err_fd = ::open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
    if (in_fd < 0 || out_fd < 0 || err_fd < 0) _exit(127);
    dup2(in_fd, 0);
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    // Done after the standard three, so an inherited 0, 1 or 2 wins. As the sources sit at 256 or
    // above, even swapped numbers (5 to 6, 6 to 5) cannot overwrite one another.
    for (const auto& [number, fd] : handed) dup2(fd, number);
    // Closes 3 to 319 except the numbers handed over, which also removes the temporary copies. A
    // stray copy of a pty or socket would hide its closing from the other side.
    for (int fd = 3; fd < kHandedBase + 64; ++fd) {
      if (o.inherit.count(fd) == 0) ::close(fd);
    }
    if (!o.cwd.empty() && chdir(o.cwd.c_str()) != 0) _exit(127);
    // An ignored signal stays ignored across exec, so the default is restored explicitly.
    signal(SIGPIPE, SIG_DFL);
    // There is no PATH search: argv[0] must be a path, and a relative one is resolved after the
    // chdir. Returning at all means failure, reported as 127.
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
}

Process::~Process() {
  if (!ended_ && pid_ > 0) {
    // The whole group, so that nothing the child started outlives the test;
    // the child is not reaped yet, so the group's number is still its own.
    // The child itself as well, in case it has not made its group yet.
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    // Reaps the killed child so that no zombie remains.
    wait(5000);
  }
  for (const char* name : {"/stdout", "/stderr"}) ::unlink((folder_ + name).c_str());
  ::rmdir(folder_.c_str());
}

// A timeout of 0 looks once without sleeping. A child ended by SIGKILL (9) gives status 137.
bool Process::wait(int timeout_ms) {
  if (ended_) return true;
  const int64_t end = now_ms() + timeout_ms;
  for (;;) {
    int status = 0;
    const pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      ended_ = true;
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return true;
    }
    if (now_ms() >= end) return false;
    usleep(5000);
  }
}

void Process::kill(int signal) {
  // Once reaped, the number may belong to another process, so nothing is sent.
  if (!ended_ && pid_ > 0) ::kill(pid_, signal);
}

std::string Process::captured_stdout() const {
  return slurp(out_path_);
}
std::string Process::captured_stderr() const {
  return slurp(err_path_);
}

// The standard fixes mt19937's output, so a seed gives the same bytes everywhere.
std::string random_bytes(size_t size, uint32_t seed) {
  std::mt19937 gen(seed);
  std::string s(size, '\0');
  for (char& c : s) c = static_cast<char>(gen() & 0xFF);
  return s;
}

// `pieces` must hold at least one entry, since the pick is a remainder by its size.
std::string bytes_among(const std::vector<std::string>& pieces, size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::string data;
  while (data.size() < size) {
    if (random() % 3 == 0) {
      data += pieces[random() % pieces.size()];
    } else {
      data.push_back(static_cast<char>(random() & 0xFF));
    }
  }
  data.resize(size);
  return data;
}

std::string peer_program(const std::string& name) {
  const char* dir = getenv("MORVA_PEERS_DIR");
  const std::string path =
      std::string(dir != nullptr && *dir != '\0' ? dir : "/work/shared/peers") + "/" + name;
  return is_program(path) ? path : std::string();
}

// Looks through the process's open descriptors in /proc, since a nameless file appears in no
// folder listing. The slash after `folder` keeps /tmp/ab from matching /tmp/a.
int64_t size_of_file_beside(pid_t pid, const std::string& folder) {
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(fds, ec)) {
    const std::string to = std::filesystem::read_symlink(entry.path(), ec).string();
    if (ec || to.rfind(folder + "/", 0) != 0) continue;
    // Linux appends these 10 characters to the link text of a file that has no name.
    const bool unnamed = to.size() > 10 && to.compare(to.size() - 10, 10, " (deleted)") == 0;
    if (!unnamed && to.find("/.morva-") == std::string::npos) continue;
    // Going through the descriptor's entry reaches the open file even when its link text is not a
    // usable path.
    struct stat st {};
    if (stat(entry.path().c_str(), &st) == 0) return static_cast<int64_t>(st.st_size);
  }
  return -1;
}

}  // namespace morva
