// Signals and kills: SIGTERM, SIGHUP and SIGINT during the start handshake
// and in mid-transfer end the program promptly, put the terminal's modes
// back, reset the screen and leave the parameter file as it was. A sender
// killed at random moments around the end of its transfer leaves either the
// old parameter line or the whole result line, never anything between.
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

#include "testing/harness.h"
#include "testing/null_modem.h"
#include "testing/process.h"

namespace morva {
namespace {

using Clock = std::chrono::steady_clock;

constexpr char kScreenReset[] = "\033[0m\033[?25h\033[25;1H";
// A killed program must be gone within this time.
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
// `console` when one is given.
std::unique_ptr<Process> start_program(const std::string& param, const std::string& device,
                                       const char* letter, Console* console) {
  ProcessOptions o;
  o.argv = {MORVA_XFER_PATH, param};
  if (letter != nullptr) o.argv.push_back(letter);
  o.env["MORVA_COM1"] = device;
  if (console != nullptr) {
    o.stdin_path = console->pty.slave_path();
    o.stdout_path = console->pty.slave_path();
  }
  return std::make_unique<Process>(o);
}

bool wait_until(const std::function<bool()>& condition, int limit_ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(limit_ms);
  while (Clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return condition();
}

off_t file_size(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

enum class Phase { kHandshake, kMidTransfer };

struct KillCase {
  int signal;
  Phase phase;
  char victim;  // 's' or 'r'
};

std::string kill_case_name(const KillCase& c) {
  return std::string(c.signal == SIGTERM  ? "term"
                     : c.signal == SIGHUP ? "hup"
                                          : "int") +
         (c.phase == Phase::kHandshake ? "_handshake_" : "_mid_transfer_") +
         (c.victim == 's' ? "sender" : "receiver");
}

void PrintTo(const KillCase& c, std::ostream* os) {
  *os << kill_case_name(c);
}

class KillTest : public ::testing::TestWithParam<KillCase> {};

TEST_P(KillTest, TerminalAndParameterFileAreLeftAsTheyWere) {
  const KillCase& c = GetParam();
  ScratchDir dir;
  NullModem cable;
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
  std::unique_ptr<Process> victim =
      sender ? start_program(send_param, cable.a().slave_path(), "Y", &console)
             : start_program(receive_param, cable.b().slave_path(), "Y", &console);
  std::unique_ptr<Process> other;
  if (c.phase == Phase::kHandshake) {
    // Alone on the line: the report screen is up and the program waits for
    // its peer.
    ASSERT_TRUE(wait_until([&] { return !screen.text().empty(); }, 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  } else {
    other = sender ? start_program(receive_param, cable.b().slave_path(), "Y", nullptr)
                   : start_program(send_param, cable.a().slave_path(), "Y", nullptr);
    ASSERT_TRUE(wait_until([&] { return file_size(target) >= 64 * 1024; }, 20000));
  }
  ASSERT_FALSE(victim->wait(0)) << "ended before the signal";
  victim->kill(c.signal);
  ASSERT_TRUE(victim->wait(kPromptEndMs)) << "still running after the signal";
  const int status = victim->exit_status();
  EXPECT_TRUE(status == 128 + c.signal || status == 0) << status;

  EXPECT_EQ(read_file(sender ? send_param : receive_param), sender ? send_line : receive_line);
  EXPECT_TRUE(same_modes(console.modes(), before));
  const termios after = console.modes();
  EXPECT_NE(after.c_lflag & ICANON, 0u);
  EXPECT_NE(after.c_lflag & ECHO, 0u);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the capture's last read
  const std::string shown = screen.text();
  ASSERT_GE(shown.size(), sizeof kScreenReset - 1);
  EXPECT_EQ(shown.substr(shown.size() - (sizeof kScreenReset - 1)), kScreenReset);
  if (other) {
    other->kill(SIGKILL);
    other->wait(kPromptEndMs);
  }
}

std::vector<KillCase> kill_cases() {
  std::vector<KillCase> cases;
  for (int s : {SIGTERM, SIGHUP, SIGINT}) {
    for (Phase p : {Phase::kHandshake, Phase::kMidTransfer}) {
      for (char v : {'s', 'r'}) cases.push_back({s, p, v});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Signals, KillTest, ::testing::ValuesIn(kill_cases()),
                         [](const ::testing::TestParamInfo<KillCase>& param) {
                           return kill_case_name(param.param);
                         });

// One transfer whose sender is killed at a random moment around the time
// its result line is written: `delay_us` after the receiver's own result
// line (written at EOT, just before the sender's ACK arrives).
struct EndKill {
  std::string before, after, result;
  bool ended = false;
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
  out.after = read_file(send_param);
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
    EXPECT_TRUE(r.after == r.before || r.after == r.result) << r.after;
    completed += r.after == r.result;
  }
  // Not a check of timing: both endings are right; this only tells what the
  // runs hit.
  RecordProperty("completed_before_the_kill", completed);
}

}  // namespace
}  // namespace morva
