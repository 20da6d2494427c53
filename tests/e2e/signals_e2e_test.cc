// Stop signals: SIGTERM, SIGHUP and SIGINT (a board ending a node on its time
// limit) end a run the way the operator's ESC does. During the start
// handshake and in mid-transfer the other side gets the cancel sequence and
// stops at once, the program ends promptly with status 0, the terminal's
// modes are put back and the screen reset, the parameter file is left as it
// was and nothing is left beside it. A signal during the start-up ends the
// run as promptly. A sender signalled at random moments around the end of
// its transfer leaves either the old parameter line or the whole result
// line, never anything between, and no temporary file.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "testing/cancel_sequence.h"
#include "testing/harness.h"
#include "testing/loopback.h"
#include "testing/null_modem.h"
#include "testing/process.h"

namespace morva {
namespace {

using Clock = std::chrono::steady_clock;

constexpr char kScreenReset[] = "\033[0m\033[?25h\033[25;1H";
// A signalled program must be gone within this time.
constexpr int kPromptEndMs = 3000;

// Everything a program writes to the terminal, read from the pty master on a
// thread of its own so the program never blocks on its screen.
class TerminalCapture {
 public:
  explicit TerminalCapture(Pty& pty) : pty_(pty), thread_([this] { run(); }) {}
  ~TerminalCapture() {
    stop_ = true;
    thread_.join();
  }
  std::string text() {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
  }

 private:
  void run() {
    char buffer[4096];
    while (!stop_) {
      pollfd pfd{pty_.master(), POLLIN, 0};
      if (poll(&pfd, 1, 20) <= 0 || (pfd.revents & POLLIN) == 0) continue;
      const ssize_t n = ::read(pty_.master(), buffer, sizeof buffer);
      if (n <= 0) continue;
      std::lock_guard<std::mutex> lock(mutex_);
      text_.append(buffer, static_cast<size_t>(n));
    }
  }
  Pty& pty_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::string text_;
  std::thread thread_;
};

// The local console: a pty in ordinary line mode (canonical, echo, signal
// keys), as a shell leaves it.
struct Console {
  Console() {
    slave = ::open(pty.slave_path().c_str(), O_RDWR | O_NOCTTY);
    termios t{};
    tcgetattr(slave, &t);
    t.c_iflag |= ICRNL | IXON;
    t.c_oflag |= OPOST | ONLCR;
    t.c_lflag |= ICANON | ECHO | ECHOE | ECHOK | ISIG | IEXTEN;
    tcsetattr(slave, TCSANOW, &t);
  }
  ~Console() { ::close(slave); }
  termios modes() const {
    termios t{};
    tcgetattr(slave, &t);
    return t;
  }
  Pty pty;
  int slave = -1;
};

bool same_modes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::equal(a.c_cc, a.c_cc + NCCS, b.c_cc);
}

// One of our programs on an end of the cable; the report screen on
// `console` when one is given, its transfer log in `log` when one is named.
std::unique_ptr<Process> start_program(const std::string& param, const std::string& device,
                                       const char* letter, Console* console,
                                       const std::string& log = "") {
  ProcessOptions o;
  o.argv = {MORVA_XFER_PATH, param};
  if (letter != nullptr) o.argv.push_back(letter);
  o.env["MORVA_COM1"] = device;
  if (!log.empty()) o.env["MORVA_LOG"] = log;
  if (console != nullptr) {
    o.stdin_path = console->pty.slave_path();
    o.stdout_path = console->pty.slave_path();
  }
  return std::make_unique<Process>(o);
}

off_t file_size(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// How far the receive into `target` has come: our receiver writes beside
// it, a peer may write under its name.
int64_t received_so_far(const Process& receiver, const std::string& target) {
  const std::string folder = target.substr(0, target.rfind('/'));
  return std::max<int64_t>(file_size(target), size_of_file_beside(receiver.pid(), folder));
}

// The names in `folder` that are not in `expected` (a temporary file left
// behind shows here).
std::vector<std::string> unexpected_files(const std::string& folder,
                                          const std::vector<std::string>& expected) {
  std::vector<std::string> extra;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return {"(cannot list " + folder + ")"};
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (std::find(expected.begin(), expected.end(), name) == expected.end()) {
      extra.push_back(name);
    }
  }
  closedir(dir);
  return extra;
}

bool ends_with(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

enum class Phase { kHandshake, kMidTransfer };

struct StopCase {
  int signal;
  Phase phase;
  char victim;  // 's' or 'r'
};

const char* signal_name(int signal_number) {
  return signal_number == SIGTERM ? "SIGTERM" : signal_number == SIGHUP ? "SIGHUP" : "SIGINT";
}

std::string stop_case_name(const StopCase& c) {
  return std::string(c.signal == SIGTERM  ? "term"
                     : c.signal == SIGHUP ? "hup"
                                          : "int") +
         (c.phase == Phase::kHandshake ? "_handshake_" : "_mid_transfer_") +
         (c.victim == 's' ? "sender" : "receiver");
}

void PrintTo(const StopCase& c, std::ostream* os) {
  *os << stop_case_name(c);
}

class StopTest : public ::testing::TestWithParam<StopCase> {};

// In the handshake the other side is the test on a bare pty, which sees the
// bytes; in mid-transfer it is our own program.
TEST_P(StopTest, EndsLikeTheOperatorsEsc) {
  const StopCase& c = GetParam();
  ScratchDir dir;
  NullModem cable;
  Pty line;
  TerminalCapture line_bytes(line);
  Console console;
  TerminalCapture screen(console.pty);
  const termios before = console.modes();

  const std::string source = dir.file("source.bin");
  const std::string target = dir.file("target.bin");
  // Big enough that the transfer is still running when the signal comes.
  const std::string data = random_bytes(8 << 20, 7);
  write_file(source, data);
  const std::string send_param = dir.file("send.par");
  const std::string receive_param = dir.file("receive.par");
  const std::string send_line = "s " + source + " COM1 9600 none 1 31 0\r\n";
  const std::string receive_line = "r " + target + " COM1 9600 none 1 31 0\r\n";
  write_file(send_param, send_line);
  write_file(receive_param, receive_line);

  const bool sender = c.victim == 's';
  const bool handshake = c.phase == Phase::kHandshake;
  const std::string victim_device = handshake ? line.slave_path()
                                    : sender  ? cable.a().slave_path()
                                              : cable.b().slave_path();
  const std::string log = dir.file("victim.log");
  std::unique_ptr<Process> victim =
      start_program(sender ? send_param : receive_param, victim_device, "Y", &console, log);
  std::unique_ptr<Process> other;
  if (handshake) {
    // Alone on the line: the report screen is up and the program waits for
    // its peer (a receiver has sent its first "C").
    ASSERT_TRUE(wait_until([&] { return !screen.text().empty(); }, 5000, 5));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  } else {
    other = sender ? start_program(receive_param, cable.b().slave_path(), "Y", nullptr)
                   : start_program(send_param, cable.a().slave_path(), "Y", nullptr);
    const Process& receiver = sender ? *other : *victim;
    ASSERT_TRUE(
        wait_until([&] { return received_so_far(receiver, target) >= 64 * 1024; }, 20000, 5));
  }
  ASSERT_FALSE(victim->wait(0)) << "ended before the signal";
  victim->kill(c.signal);
  ASSERT_TRUE(victim->wait(kPromptEndMs)) << "still running after the signal";
  EXPECT_EQ(victim->exit_status(), 0);
  EXPECT_EQ(read_file(sender ? send_param : receive_param), sender ? send_line : receive_line);
  EXPECT_EQ(unexpected_files(dir.path(),
                             {"source.bin", "target.bin", "send.par", "receive.par", "victim.log"}),
            std::vector<std::string>{});
  // The signal's own reason, whatever the stage.
  EXPECT_NE(read_file(log).find(std::string(" outcome=cancelled reason=\"ended by ") +
                                signal_name(c.signal) + "\" "),
            std::string::npos)
      << read_file(log);
  EXPECT_TRUE(same_modes(console.modes(), before));
  const termios after = console.modes();
  EXPECT_NE(after.c_lflag & ICANON, 0u);
  EXPECT_NE(after.c_lflag & ECHO, 0u);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the captures' last reads
  const std::string shown = screen.text();
  EXPECT_NE(shown.find("Operator."), std::string::npos) << "no reason shown";
  ASSERT_GE(shown.size(), sizeof kScreenReset - 1);
  EXPECT_EQ(shown.substr(shown.size() - (sizeof kScreenReset - 1)), kScreenReset);
  if (handshake) {
    EXPECT_TRUE(ends_with(line_bytes.text(), kCancelSequenceText));
  }
  // Our own other side stops as promptly: the cancel reaches it even when
  // it purged the first sequence with the input it drops after each block
  // or answer.
  if (other) {
    EXPECT_TRUE(other->wait(kPromptEndMs)) << "the other side went on after the cancel";
    other->kill(SIGKILL);
    other->wait(kPromptEndMs);
  }
}

std::vector<StopCase> stop_cases() {
  std::vector<StopCase> cases;
  for (int s : {SIGTERM, SIGHUP, SIGINT}) {
    for (Phase p : {Phase::kHandshake, Phase::kMidTransfer}) {
      for (char v : {'s', 'r'}) cases.push_back({s, p, v});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Signals, StopTest, ::testing::ValuesIn(stop_cases()),
                         [](const ::testing::TestParamInfo<StopCase>& param) {
                           return stop_case_name(param.param);
                         });

// Against lrzsz in mid-transfer: sb -k sending into our receiver, told by
// the cancel sequence, gives up at once instead of retrying into the
// board's line. (A receiving peer is left out: rb flushes its input after
// each ACK, and a cancel that arrives then is lost to it, as it would be
// after the operator's ESC.)
class PeerStopTest : public ::testing::TestWithParam<int> {};

TEST_P(PeerStopTest, SbStopsAtOnce) {
  const char kSb[] = "/usr/bin/sb";
  if (access(kSb, X_OK) != 0) GTEST_SKIP() << kSb << " is missing";
  ScratchDir dir;
  ScratchDir peer_dir;
  NullModem cable;
  write_file(peer_dir.file("data.bin"), random_bytes(8 << 20, 11));
  const std::string target = dir.file("data.bin");
  const std::string param = dir.file("xfer.par");
  const std::string line = "r " + target + " COM1 9600 none 0 31 0\n";
  write_file(param, line);
  std::unique_ptr<Process> us = start_program(param, cable.a().slave_path(), "Y", nullptr);
  ASSERT_TRUE(cable.a().wait_opened(5000));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ProcessOptions o;
  o.argv = {kSb, "-q", "-k", "data.bin"};
  o.stdin_path = cable.b().slave_path();
  o.stdout_path = cable.b().slave_path();
  o.cwd = peer_dir.path();
  o.preload.push_back(MORVA_KEEP_OUTPUT_PATH);
  Process sb(o);
  ASSERT_TRUE(wait_until([&] { return received_so_far(*us, target) >= 64 * 1024; }, 20000, 5));
  ASSERT_FALSE(us->wait(0)) << "ended before the signal";
  us->kill(GetParam());
  ASSERT_TRUE(us->wait(kPromptEndMs)) << "still running after the signal";
  EXPECT_EQ(us->exit_status(), 0);
  EXPECT_TRUE(sb.wait(kPromptEndMs)) << "sb went on after the cancel";
  EXPECT_NE(sb.exit_status(), 0) << "sb took the transfer for complete";
  EXPECT_EQ(read_file(param), line);
  EXPECT_EQ(unexpected_files(dir.path(), {"data.bin", "xfer.par"}), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Signals, PeerStopTest, ::testing::Values(SIGTERM, SIGHUP, SIGINT),
                         [](const ::testing::TestParamInfo<int>& param) {
                           return std::string(param.param == SIGTERM  ? "term"
                                              : param.param == SIGHUP ? "hup"
                                                                      : "int");
                         });

// The operator's ESC or SIGTERM in mid-transfer, against each kind of other
// side: our receiver against our own Ymodem and Gmodem sender and sb -k, our
// sender against our own Ymodem and Gmodem receiver and rb. Whatever the
// other side threw away of the first cancel sequence (a sender that purges
// after each block or streams, a receiver that purges after each answer),
// both ends are gone within a few seconds.
enum class Other { kOursY, kOursG, kLrzsz };
enum class Stop { kEsc, kTerm };

struct CancelCase {
  char victim;  // 's' or 'r'
  Other other;
  Stop stop;
};

std::string cancel_case_name(const CancelCase& c) {
  const bool receiver = c.victim == 'r';
  return std::string(c.stop == Stop::kEsc ? "esc_" : "term_") +
         (receiver ? "receiver_from_" : "sender_to_") +
         (c.other == Other::kOursY   ? "our_ymodem"
          : c.other == Other::kOursG ? "our_gmodem"
          : receiver                 ? "sb"
                                     : "rb");
}

void PrintTo(const CancelCase& c, std::ostream* os) {
  *os << cancel_case_name(c);
}

class CancelReachesTest : public ::testing::TestWithParam<CancelCase> {};

TEST_P(CancelReachesTest, BothEndsStopWithinSeconds) {
  const CancelCase& c = GetParam();
  const bool lrzsz = c.other == Other::kLrzsz;
  const char* peer = c.victim == 'r' ? "/usr/bin/sb" : "/usr/bin/rb";
  if (lrzsz && access(peer, X_OK) != 0) GTEST_SKIP() << peer << " is missing";
  ScratchDir dir;
  ScratchDir peer_dir;
  NullModem cable;
  Console console;
  TerminalCapture screen(console.pty);
  const char* letter = c.other == Other::kOursG ? "G" : "Y";
  const bool receiver = c.victim == 'r';
  // Our files, and the peer's in its own folder under a relative name (rb
  // takes the name our sender gives, the source's).
  const std::string source = lrzsz && receiver ? peer_dir.file("data.bin") : dir.file("source.bin");
  const std::string target =
      lrzsz && !receiver ? peer_dir.file("source.bin") : dir.file("target.bin");
  write_file(source, random_bytes(8 << 20, 13));
  const std::string param = dir.file("victim.par");
  const std::string line = std::string(receiver ? "r " : "s ") + (receiver ? target : source) +
                           " COM1 9600 none 0 31 0\n";
  write_file(param, line);
  const std::string log = dir.file("victim.log");
  std::unique_ptr<Process> victim =
      start_program(param, cable.a().slave_path(), letter, &console, log);
  ASSERT_TRUE(cable.a().wait_opened(5000));
  std::unique_ptr<Process> other;
  if (lrzsz) {
    ProcessOptions o;
    o.argv = receiver ? std::vector<std::string>{peer, "-q", "-k", "data.bin"}
                      : std::vector<std::string>{peer, "-q"};
    o.stdin_path = cable.b().slave_path();
    o.stdout_path = cable.b().slave_path();
    o.cwd = peer_dir.path();
    o.preload.push_back(MORVA_KEEP_OUTPUT_PATH);
    other = std::make_unique<Process>(o);
  } else {
    const std::string other_param = dir.file("other.par");
    write_file(other_param, std::string(receiver ? "s " : "r ") + (receiver ? source : target) +
                                " COM1 9600 none 0 31 0\n");
    other = start_program(other_param, cable.b().slave_path(), letter, nullptr);
  }
  const Process& receiving = receiver ? *victim : *other;
  ASSERT_TRUE(
      wait_until([&] { return received_so_far(receiving, target) >= 256 * 1024; }, 20000, 5));
  ASSERT_FALSE(victim->wait(0)) << "ended before the stop";
  ASSERT_FALSE(other->wait(0)) << "the other side ended before the stop";
  const auto stopped = Clock::now();
  if (c.stop == Stop::kEsc) {
    ASSERT_EQ(::write(console.pty.master(), "\x1b", 1), 1);
  } else {
    victim->kill(SIGTERM);
  }
  EXPECT_TRUE(other->wait(kPromptEndMs)) << "the other side went on after the cancel";
  const auto other_ended = Clock::now();
  ASSERT_TRUE(victim->wait(kPromptEndMs)) << "still running after the stop";
  EXPECT_EQ(victim->exit_status(), 0);
  if (lrzsz) {
    EXPECT_NE(other->exit_status(), 0) << "the peer took the transfer for complete";
  }
  EXPECT_EQ(read_file(param), line);
  EXPECT_NE(read_file(log).find(c.stop == Stop::kEsc ? "reason=\"Transfer aborted by Operator.\""
                                                     : "reason=\"ended by SIGTERM\""),
            std::string::npos)
      << read_file(log);
  RecordProperty(
      "other_side_ended_ms",
      static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(other_ended - stopped).count()));
  other->kill(SIGKILL);
  other->wait(kPromptEndMs);
}

std::vector<CancelCase> cancel_cases() {
  std::vector<CancelCase> cases;
  for (Stop s : {Stop::kEsc, Stop::kTerm}) {
    for (char v : {'r', 's'}) {
      for (Other o : {Other::kOursY, Other::kOursG, Other::kLrzsz}) cases.push_back({v, o, s});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Cancel, CancelReachesTest, ::testing::ValuesIn(cancel_cases()),
                         [](const ::testing::TestParamInfo<CancelCase>& param) {
                           return cancel_case_name(param.param);
                         });

// A signal during the start-up, here while the line is still connecting
// (to a listener whose queue is full, so the connect hangs), ends the run
// at once, before anything is drawn or sent.
TEST(StartUpStopTest, ASignalWhileConnectingEndsTheRunAtOnce) {
  const LoopbackSocket listener(0);
  // One connection fills the queue; the program's connect then waits.
  const int filler = listener.connect_to();
  ASSERT_GE(filler, 0);

  ScratchDir dir;
  Console console;
  TerminalCapture screen(console.pty);
  const std::string source = dir.file("source.bin");
  write_file(source, "data");
  const std::string param = dir.file("xfer.par");
  const std::string line = "s " + source + " COM1 9600 none 1 31 0\n";
  write_file(param, line);
  const std::string device = listener.line_name();
  for (int signal_number : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(signal_number);
    const std::string log = dir.file("xfer.log");
    std::unique_ptr<Process> program = start_program(param, device, "Y", &console, log);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_FALSE(program->wait(0)) << "ended before the signal";
    const auto sent = Clock::now();
    program->kill(signal_number);
    ASSERT_TRUE(program->wait(kPromptEndMs)) << "still connecting after the signal";
    EXPECT_LT(Clock::now() - sent, std::chrono::milliseconds(1000));
    EXPECT_EQ(program->exit_status(), 0);
    EXPECT_EQ(read_file(param), line);
    EXPECT_NE(read_file(log).find(std::string(" outcome=no-transfer reason=\"ended by ") +
                                  signal_name(signal_number) + "\" "),
              std::string::npos)
        << read_file(log);
    unlink(log.c_str());
  }
  EXPECT_EQ(screen.text(), "") << "drew before the transfer";
  close(filler);
}

// One transfer whose sender is killed at a random moment around the time
// its result line is written: `delay_us` after the receiver's own result
// line (written at EOT, just before the sender's ACK arrives).
struct EndKill {
  std::string before, after, result;
  bool ended = false;
  int status = -1;
  std::vector<std::string> left;  // files left beside the parameter file
};

EndKill kill_near_the_end(int run, int delay_us, int signal) {
  ScratchDir dir;
  NullModem cable;
  const std::string source = dir.file("source.bin");
  const std::string target = dir.file("target.bin");
  write_file(source, random_bytes(3000, static_cast<uint32_t>(run)));
  const std::string send_param = dir.file("send.par");
  const std::string receive_param = dir.file("receive.par");
  EndKill out;
  out.before = "s " + source + " COM1 9600 none 0 31 0\r\n";
  out.result = expected_result_line(source, 3000);
  write_file(send_param, out.before);
  const std::string receive_line = "r " + target + " COM1 9600 none 0 31 0\r\n";
  write_file(receive_param, receive_line);

  std::unique_ptr<Process> sender = start_program(send_param, cable.a().slave_path(), "C", nullptr);
  std::unique_ptr<Process> receiver =
      start_program(receive_param, cable.b().slave_path(), "C", nullptr);
  const auto end = Clock::now() + std::chrono::seconds(20);
  while (Clock::now() < end && read_file(receive_param) == receive_line) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
  sender->kill(signal);
  out.ended = sender->wait(kPromptEndMs);
  out.status = sender->exit_status();
  out.after = read_file(send_param);
  out.left = unexpected_files(dir.path(), {"source.bin", "target.bin", "send.par", "receive.par"});
  receiver->kill(SIGKILL);
  receiver->wait(kPromptEndMs);
  return out;
}

TEST(KillNearTheEndTest, ParameterFileIsTheOldLineOrTheWholeResultLine) {
  constexpr int kRuns = 20;
  constexpr int kAtOnce = 5;
  std::mt19937 random(20240611u);
  std::vector<int> delays;
  std::uniform_int_distribution<int> delay(0, 2500);
  for (int i = 0; i < kRuns; ++i) delays.push_back(delay(random));
  const int signals[] = {SIGTERM, SIGHUP, SIGINT};
  std::vector<EndKill> results(kRuns);
  for (int first = 0; first < kRuns; first += kAtOnce) {
    std::vector<std::thread> threads;
    for (int i = first; i < first + kAtOnce && i < kRuns; ++i) {
      threads.emplace_back(
          [&, i] { results[i] = kill_near_the_end(i, delays[i], signals[i % 3]); });
    }
    for (std::thread& t : threads) t.join();
  }
  int completed = 0;
  for (int i = 0; i < kRuns; ++i) {
    SCOPED_TRACE("run " + std::to_string(i) + ", " + std::to_string(delays[i]) + " us");
    const EndKill& r = results[i];
    EXPECT_TRUE(r.ended);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.after == r.before || r.after == r.result) << r.after;
    EXPECT_EQ(r.left, std::vector<std::string>{});
    completed += r.after == r.result;
  }
  // Not a check of timing: both endings are right; this only tells what the
  // runs hit.
  RecordProperty("completed_before_the_kill", completed);
}

}  // namespace
}  // namespace morva
