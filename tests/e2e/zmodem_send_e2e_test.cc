// Zmodem downloads with the built program: our sender against our own
// receiver, against lrzsz's rz (run as a black box with its standard input
// and output on the line) and against the zmodem.js library (from npm, in
// the cache folder scripts/setup fills; on a socket pair), over a pty pair (morva-line's cable), a
// socket pair and a TCP connection, with rz's own options; and a stop
// signal in mid-file.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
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
const char kRzPath[] = "/usr/bin/rz";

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

// Who receives: rz, our own program, or zmodem.js.
enum class Receiver { kRz, kOurs, kZmodemJs };

const std::string kZmodemJsPeer =
    std::string(MORVA_SOURCE_DIR) + "/tests/e2e/peers/zmodem_js_receive.js";

struct PeerCase {
  LineKind line;
  Receiver receiver;
  std::vector<std::string> options;  // rz's, beside -q and -y
  size_t size;
};

std::string case_name(const PeerCase& c) {
  const char* who = c.receiver == Receiver::kRz     ? "rz_"
                    : c.receiver == Receiver::kOurs ? "ours_"
                                                    : "zmodemjs_";
  std::string name = std::string(who) + line_word(c.line);
  for (const std::string& o : c.options) {
    for (char ch : o) name += isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  }
  return name + "_" + std::to_string(c.size);
}

void PrintTo(const PeerCase& c, std::ostream* os) {
  *os << case_name(c);
}

int accept_within(int listener, int limit_ms) {
  pollfd p{listener, POLLIN, 0};
  if (poll(&p, 1, limit_ms) != 1) return -1;
  return accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

// The receiving side on a line that is a device path (`device`), or a
// descriptor it gets as `fd`.
void put_on_line(ProcessOptions& o, bool rz, const std::string& device, int fd) {
  if (rz && fd >= 0) {
    o.inherit = {{0, fd}, {1, fd}};
  } else if (rz) {
    o.stdin_path = device;
    o.stdout_path = device;
    o.preload.push_back(MORVA_KEEP_OUTPUT_PATH);
  } else if (fd >= 0) {
    o.env["MORVA_COM1"] = "fd:3";
    o.inherit = {{3, fd}};
  } else {
    o.env["MORVA_COM1"] = device;
  }
}

class ZmodemSendTest : public ::testing::TestWithParam<PeerCase> {};

TEST_P(ZmodemSendTest, FileArrivesWholeAndBothSidesEndAtOnce) {
  const PeerCase& c = GetParam();
  const bool rz_receives = c.receiver == Receiver::kRz;
  const bool js_receives = c.receiver == Receiver::kZmodemJs;
  if (rz_receives && access(kRzPath, X_OK) != 0) GTEST_SKIP() << "rz is not installed";
  if (js_receives && zmodem_js_folder().empty()) {
    GTEST_SKIP() << "node or zmodem.js is not installed (scripts/setup)";
  }
  ScratchDir dir;
  const std::string folder = dir.file("in");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  const std::string data = random_bytes(c.size, static_cast<uint32_t>(c.size + 5));
  const std::string source = dir.file("source.bin");
  write_file(source, data);
  const std::string param = dir.file("param");
  write_file(param, "s " + source + " COM1 9600 none 0 31 0\n");
  // rz stores under the sender's name in its folder; ours where its
  // parameter file says, the same path here.
  const std::string target = folder + "/source.bin";
  const std::string receiver_param = dir.file("param-r");
  write_file(receiver_param, "r " + target + " COM1 9600 none 0 31 0\n");

  ProcessOptions ours;
  ours.argv = {MORVA_XFER_PATH, param, "Z"};
  ours.env["DSZLOG"] = dir.file("dsz");
  ProcessOptions other;
  if (rz_receives) {
    other.argv = {kRzPath, "-q", "-y"};
    for (const std::string& o : c.options) other.argv.push_back(o);
  } else if (js_receives) {
    other.argv = {"/usr/bin/node", kZmodemJsPeer, folder};
    other.env["NODE_PATH"] = npm_modules();
  } else {
    other.argv = {MORVA_XFER_PATH, receiver_param, "Z"};
  }
  other.cwd = folder;

  std::unique_ptr<NullModem> cable;
  int fds[2] = {-1, -1};
  std::unique_ptr<LoopbackSocket> listener;
  std::unique_ptr<Process> sender, receiver;
  switch (c.line) {
    case LineKind::kPty:
      cable = std::make_unique<NullModem>();
      ours.env["MORVA_COM1"] = cable->a().slave_path();
      put_on_line(other, rz_receives, cable->b().slave_path(), -1);
      receiver = std::make_unique<Process>(other);
      sender = std::make_unique<Process>(ours);
      break;
    case LineKind::kSocketPair:
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
      ours.env["MORVA_COM1"] = "fd:3";
      ours.inherit = {{3, fds[0]}};
      put_on_line(other, rz_receives || js_receives, "", fds[1]);
      receiver = std::make_unique<Process>(other);
      sender = std::make_unique<Process>(ours);
      break;
    case LineKind::kTcp:
      listener = std::make_unique<LoopbackSocket>(1);
      ours.env["MORVA_COM1"] = listener->line_name();
      sender = std::make_unique<Process>(ours);
      fds[0] = accept_within(listener->fd(), 5000);
      ASSERT_GE(fds[0], 0);
      put_on_line(other, rz_receives, "", fds[0]);
      receiver = std::make_unique<Process>(other);
      break;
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
  // The receiver heard "OO" (or the end of the line) and left at once.
  EXPECT_LT(apart, 3000);
  const std::string got = read_file(target);
  EXPECT_EQ(got.size(), data.size());
  EXPECT_TRUE(got == data) << "received data differ";
  EXPECT_EQ(read_file(param), expected_result_line(source, c.size));
  if (c.receiver == Receiver::kOurs) {
    EXPECT_EQ(read_file(receiver_param), expected_result_line(target, c.size));
  }
  EXPECT_EQ(read_file(dir.file("dsz")).substr(0, 2), "z ");
}

INSTANTIATE_TEST_SUITE_P(
    Peers, ZmodemSendTest,
    ::testing::Values(PeerCase{LineKind::kPty, Receiver::kRz, {}, 200000},
                      PeerCase{LineKind::kPty, Receiver::kRz, {"-e"}, 70000},
                      PeerCase{LineKind::kSocketPair, Receiver::kRz, {}, 256 * 1024},
                      PeerCase{LineKind::kSocketPair, Receiver::kRz, {"-e"}, 100000},
                      PeerCase{LineKind::kSocketPair, Receiver::kRz, {"-w", "16384"}, 150000},
                      PeerCase{LineKind::kSocketPair, Receiver::kRz, {}, 0},
                      PeerCase{LineKind::kTcp, Receiver::kRz, {}, 256 * 1024},
                      PeerCase{LineKind::kTcp, Receiver::kRz, {"-w", "4096"}, 64 * 1024},
                      PeerCase{LineKind::kPty, Receiver::kOurs, {}, 256 * 1024},
                      PeerCase{LineKind::kSocketPair, Receiver::kOurs, {}, 256 * 1024},
                      PeerCase{LineKind::kSocketPair, Receiver::kOurs, {}, 1},
                      // More than a line that never runs dry may drop: a stream
                      // at full speed fills every read of the receiver.
                      PeerCase{LineKind::kSocketPair, Receiver::kOurs, {}, 24 * 1024 * 1024},
                      PeerCase{LineKind::kTcp, Receiver::kOurs, {}, 200000},
                      PeerCase{LineKind::kSocketPair, Receiver::kZmodemJs, {}, 64 * 1024},
                      PeerCase{LineKind::kSocketPair, Receiver::kZmodemJs, {}, 3000},
                      // ZDATA with an empty subpacket before ZEOF.
                      PeerCase{LineKind::kSocketPair, Receiver::kZmodemJs, {}, 0}),
    [](const ::testing::TestParamInfo<PeerCase>& param_info) {
      return case_name(param_info.param);
    });

// A cable that spoils bytes on the way to the receiver: the receiver asks
// for the data again (ZRPOS), the sender goes back, and the file still
// arrives whole, with the errors counted in our log.
class ZmodemSendFaultTest : public ::testing::TestWithParam<Receiver> {};

TEST_P(ZmodemSendFaultTest, SpoiltDataAreSentAgainAndTheFileArrivesWhole) {
  const bool rz_receives = GetParam() == Receiver::kRz;
  if (rz_receives && access(kRzPath, X_OK) != 0) GTEST_SKIP() << "rz is not installed";
  line::LineOptions options = NullModem::usual_options();
  options.faults.bit_error_rate = 2e-5;
  options.faults.drop_rate = 1e-5;
  options.fault_directions = line::FaultDirections::kAToB;
  options.seed = 17;
  NullModem cable(options);
  ScratchDir dir;
  const std::string folder = dir.file("in");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  const std::string data = random_bytes(256 * 1024, 23);
  const std::string source = dir.file("source.bin");
  write_file(source, data);
  const std::string param = dir.file("param");
  write_file(param, "s " + source + " COM1 9600 none 0 31 0\n");
  const std::string target = folder + "/source.bin";
  const std::string receiver_param = dir.file("param-r");
  write_file(receiver_param, "r " + target + " COM1 9600 none 0 31 0\n");
  ProcessOptions ours;
  ours.argv = {MORVA_XFER_PATH, param, "Z"};
  ours.env["MORVA_COM1"] = cable.a().slave_path();
  ours.env["MORVA_LOG"] = dir.file("log");
  ProcessOptions other;
  if (rz_receives) {
    other.argv = {kRzPath, "-q", "-y"};
  } else {
    other.argv = {MORVA_XFER_PATH, receiver_param, "Z"};
  }
  other.cwd = folder;
  put_on_line(other, rz_receives, cable.b().slave_path(), -1);
  Process receiver(other);
  Process sender(ours);
  wait_both(sender, receiver, kRunLimitMs);
  ASSERT_TRUE(sender.wait(0));
  ASSERT_TRUE(receiver.wait(0));
  EXPECT_EQ(sender.exit_status(), 0);
  EXPECT_EQ(receiver.exit_status(), 0);
  EXPECT_TRUE(read_file(target) == data) << "received data differ";
  EXPECT_EQ(read_file(param), expected_result_line(source, data.size()));
  const std::string log = read_file(dir.file("log"));
  EXPECT_EQ(log.find("errors=0 "), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Receivers, ZmodemSendFaultTest,
                         ::testing::Values(Receiver::kOurs, Receiver::kRz),
                         [](const ::testing::TestParamInfo<Receiver>& param_info) {
                           return param_info.param == Receiver::kRz ? std::string("rz")
                                                                    : std::string("ours");
                         });

class ZmodemSendStopTest : public ::testing::TestWithParam<int> {};

// A stop signal while the data go: our side drops what it queued and sends
// the cancel, rz stops on it and fails, and ours ends within a second or
// so without a result line.
TEST_P(ZmodemSendStopTest, AStopSignalInMidFileCancelsTheSendAtOnce) {
  if (access(kRzPath, X_OK) != 0) GTEST_SKIP() << "rz is not installed";
  line::LineOptions options = NullModem::usual_options();
  options.speed_bps = 1000000;
  NullModem cable(options);
  ScratchDir dir;
  const std::string folder = dir.file("in");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  const std::string source = dir.file("data.bin");
  write_file(source, random_bytes(4 << 20, 41));
  const std::string param = dir.file("param");
  const std::string line = "s " + source + " COM1 9600 none 0 31 0\n";
  write_file(param, line);
  ProcessOptions o;
  o.argv = {MORVA_XFER_PATH, param, "Z"};
  o.env["MORVA_COM1"] = cable.a().slave_path();
  o.env["MORVA_LOG"] = dir.file("log");
  Process ours(o);
  ProcessOptions rz;
  rz.argv = {kRzPath, "-q", "-y"};
  rz.cwd = folder;
  put_on_line(rz, true, cable.b().slave_path(), -1);
  Process peer(rz);
  const std::string part = folder + "/data.bin";
  const int64_t give_up = now_ms() + 20000;
  while (size_of(part) < 128 * 1024 && now_ms() < give_up) usleep(5000);
  ASSERT_GE(size_of(part), 128 * 1024);
  ASSERT_FALSE(ours.wait(0)) << "ended before the stop";
  const int64_t stopped = now_ms();
  ours.kill(GetParam());
  ASSERT_TRUE(ours.wait(3000)) << "still running after the stop";
  EXPECT_LT(now_ms() - stopped, 2500);
  EXPECT_TRUE(peer.wait(5000)) << "rz went on after the cancel";
  EXPECT_NE(peer.exit_status(), 0) << "rz took the transfer for complete";
  EXPECT_EQ(read_file(param), line);
  const std::string log = read_file(dir.file("log"));
  const std::string signal_text = GetParam() == SIGTERM ? "SIGTERM" : "SIGHUP";
  EXPECT_NE(log.find(" outcome=cancelled reason=\"ended by " + signal_text + "\" "),
            std::string::npos)
      << log;
}

INSTANTIATE_TEST_SUITE_P(Signals, ZmodemSendStopTest, ::testing::Values(SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& param_info) {
                           return param_info.param == SIGTERM ? std::string("term")
                                                              : std::string("hup");
                         });

}  // namespace
}  // namespace morva
