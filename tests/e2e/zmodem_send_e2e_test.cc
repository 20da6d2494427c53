// Zmodem downloads with the built program: our sender against lrzsz's rz,
// run as a black box with its standard input and output on the line, over
// a pty pair (morva-line's cable), a socket pair and a TCP connection, with
// rz's own options.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "testing/harness.h"
#include "testing/loopback.h"
#include "testing/null_modem.h"
#include "testing/process.h"

namespace morva {
namespace {

constexpr int kRunLimitMs = 30000;
const char kRz[] = "/usr/bin/rz";

enum class LineKind { kPty, kSocketPair, kTcp };

const char* line_word(LineKind kind) {
  switch (kind) {
    case LineKind::kPty:
      return "pty";
    case LineKind::kSocketPair:
      return "socketpair";
    case LineKind::kTcp:
      return "tcp";
  }
  return "";
}

struct PeerCase {
  LineKind line;
  std::vector<std::string> options;  // rz's, beside -q and -y
  size_t size;
};

std::string case_name(const PeerCase& c) {
  std::string name = line_word(c.line);
  for (const std::string& o : c.options) {
    for (char ch : o) name += isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  }
  return name + "_" + std::to_string(c.size);
}

void PrintTo(const PeerCase& c, std::ostream* os) {
  *os << case_name(c);
}

// Waits for both; returns how long after the first one ended the second one
// did (a side left waiting for the closing "OO" shows here).
int64_t wait_both(Process& one, Process& two, int limit_ms) {
  const int64_t end = now_ms() + limit_ms;
  int64_t first = -1;
  while (now_ms() < end) {
    const bool a = one.wait(0), b = two.wait(0);
    if ((a || b) && first < 0) first = now_ms();
    if (a && b) return now_ms() - first;
    usleep(5000);
  }
  return limit_ms;
}

int accept_within(int listener, int limit_ms) {
  pollfd p{listener, POLLIN, 0};
  if (poll(&p, 1, limit_ms) != 1) return -1;
  return accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

class ZmodemToRzTest : public ::testing::TestWithParam<PeerCase> {};

TEST_P(ZmodemToRzTest, FileArrivesWholeAndBothSidesEndAtOnce) {
  const PeerCase& c = GetParam();
  if (access(kRz, X_OK) != 0) GTEST_SKIP() << "rz is not installed";
  ScratchDir dir;
  const std::string folder = dir.file("rz");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  const std::string data = random_bytes(c.size, static_cast<uint32_t>(c.size + 5));
  const std::string source = dir.file("source.bin");
  write_file(source, data);
  const std::string param = dir.file("param");
  write_file(param, "s " + source + " COM1 9600 none 0 31 0\n");

  ProcessOptions ours;
  ours.argv = {MORVA_XFER_PATH, param, "Z"};
  ProcessOptions rz;
  rz.argv = {kRz, "-q", "-y"};
  for (const std::string& o : c.options) rz.argv.push_back(o);
  rz.cwd = folder;

  std::unique_ptr<NullModem> cable;
  int fds[2] = {-1, -1};
  std::unique_ptr<LoopbackSocket> listener;
  std::unique_ptr<Process> sender, receiver;
  switch (c.line) {
    case LineKind::kPty:
      cable = std::make_unique<NullModem>();
      ours.env["MORVA_COM1"] = cable->a().slave_path();
      rz.stdin_path = cable->b().slave_path();
      rz.stdout_path = cable->b().slave_path();
      rz.preload.push_back(MORVA_KEEP_OUTPUT_PATH);
      receiver = std::make_unique<Process>(rz);
      sender = std::make_unique<Process>(ours);
      break;
    case LineKind::kSocketPair:
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
      ours.env["MORVA_COM1"] = "fd:3";
      ours.inherit = {{3, fds[0]}};
      rz.inherit = {{0, fds[1]}, {1, fds[1]}};
      receiver = std::make_unique<Process>(rz);
      sender = std::make_unique<Process>(ours);
      break;
    case LineKind::kTcp: {
      listener = std::make_unique<LoopbackSocket>(1);
      ours.env["MORVA_COM1"] = listener->line_name();
      sender = std::make_unique<Process>(ours);
      fds[0] = accept_within(listener->fd(), 5000);
      ASSERT_GE(fds[0], 0);
      rz.inherit = {{0, fds[0]}, {1, fds[0]}};
      receiver = std::make_unique<Process>(rz);
      break;
    }
  }
  for (int& f : fds) {
    if (f >= 0) close(f);
    f = -1;
  }
  const int64_t apart = wait_both(*sender, *receiver, kRunLimitMs);
  ASSERT_TRUE(sender->wait(0));
  ASSERT_TRUE(receiver->wait(0));
  EXPECT_EQ(sender->exit_status(), 0) << sender->captured_stderr();
  EXPECT_EQ(receiver->exit_status(), 0) << receiver->captured_stderr();
  // rz heard "OO" (or the end of the line) and left at once.
  EXPECT_LT(apart, 3000);
  const std::string got = read_file(folder + "/source.bin");
  EXPECT_EQ(got.size(), data.size());
  EXPECT_TRUE(got == data) << "received data differ";
  EXPECT_EQ(read_file(param), expected_result_line(source, c.size));
}

INSTANTIATE_TEST_SUITE_P(Peers, ZmodemToRzTest,
                         ::testing::Values(PeerCase{LineKind::kPty, {}, 200000},
                                           PeerCase{LineKind::kPty, {"-e"}, 70000},
                                           PeerCase{LineKind::kSocketPair, {}, 256 * 1024},
                                           PeerCase{LineKind::kSocketPair, {"-e"}, 100000},
                                           PeerCase{LineKind::kSocketPair, {"-w", "16384"}, 150000},
                                           PeerCase{LineKind::kSocketPair, {}, 0},
                                           PeerCase{LineKind::kTcp, {}, 256 * 1024},
                                           PeerCase{LineKind::kTcp, {"-w", "4096"}, 64 * 1024}),
                         [](const ::testing::TestParamInfo<PeerCase>& param_info) {
                           return case_name(param_info.param);
                         });

}  // namespace
}  // namespace morva
