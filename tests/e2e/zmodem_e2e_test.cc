// Zmodem receives with the built program: lrzsz's sz sends to ours, with
// its options, over a null-modem pair of ptys, a socket pair and a TCP
// connection; and a cancel or a stop signal in mid-file ends both sides at
// once, leaving nothing under the file's name.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "testing/harness.h"
#include "testing/loopback.h"
#include "testing/null_modem.h"
#include "testing/process.h"
#include "testing/socket_pair.h"

namespace morva {
namespace {

constexpr int kRunLimitMs = 60000;
constexpr size_t kFileSize = 200000;

// Our receiving program, its line named by `com1` with `inherit` handed
// down; its records go beside the parameter file.
std::unique_ptr<Process> our_receiver(const std::string& param, const std::string& com1,
                                      std::map<int, int> inherit) {
  ProcessOptions o;
  o.argv = {MORVA_XFER_PATH, param, "Z"};
  o.env["MORVA_COM1"] = com1;
  o.env["MORVA_LOG"] = param + ".log";
  o.env["DSZLOG"] = param + ".dsz";
  o.inherit = std::move(inherit);
  return std::make_unique<Process>(o);
}

// kDelayedPty: a pty pair whose bytes spend a quarter of a second on the
// way each direction. kFaultyPty: one that spoils and drops bytes both ways
// now and then (the same ones in every run). kTelnet: ours on a telnet connection to a relay of its
// own, which passes the data to and from sz on a socket pair.
enum class Line { kPty, kDelayedPty, kFaultyPty, kSocketPair, kTcp, kTelnet };

const std::string kRelay = std::string(MORVA_SOURCE_DIR) + "/tests/e2e/peers/telnet_relay.py";

struct SzCase {
  const char* name;
  Line line;
  std::vector<std::string> options;
};

void PrintTo(const SzCase& c, std::ostream* os) {
  *os << c.name;
}

class SzToOursTest : public ::testing::TestWithParam<SzCase> {};

TEST_P(SzToOursTest, FileArrivesWholeAndBothSidesEndTogether) {
  const SzCase& c = GetParam();
  if (!is_program("/usr/bin/sz")) GTEST_SKIP() << "sz is not installed";
  ScratchDir dir;
  ScratchDir peer_dir;
  const std::string data = random_bytes(kFileSize, 1717);
  write_file(peer_dir.file("data.bin"), data);
  const std::string target = dir.file("received.bin");
  const std::string param = dir.file("param.txt");
  write_file(param, "r " + target + " COM1 9600 none 1 31 0\n");
  ProcessOptions sz;
  sz.argv = {"/usr/bin/sz", "-q"};
  for (const std::string& o : c.options) sz.argv.push_back(o);
  sz.argv.push_back("data.bin");
  sz.cwd = peer_dir.path();
  std::unique_ptr<NullModem> cable;
  std::unique_ptr<SocketPair> pair;
  std::unique_ptr<LoopbackSocket> listener;
  std::unique_ptr<Process> ours;
  std::unique_ptr<Process> relay;
  int accepted = -1;
  switch (c.line) {
    case Line::kPty:
    case Line::kDelayedPty:
    case Line::kFaultyPty: {
      line::LineOptions options = NullModem::usual_options();
      if (c.line == Line::kDelayedPty) options.delay_ms = 250;
      if (c.line == Line::kFaultyPty) {
        options.seed = 4711;
        options.faults.bit_error_rate = 2e-5;
        options.faults.drop_rate = 1e-5;
      }
      cable = std::make_unique<NullModem>(options);
      ours = our_receiver(param, cable->a().slave_path(), {});
      ASSERT_TRUE(cable->a().wait_opened(5000));
      sz.stdin_path = cable->b().slave_path();
      sz.stdout_path = cable->b().slave_path();
      sz.preload.push_back(MORVA_KEEP_OUTPUT_PATH);
      break;
    }
    case Line::kSocketPair:
      pair = std::make_unique<SocketPair>();
      ours = our_receiver(param, "fd:3", {{3, pair->fd[0]}});
      sz.inherit = {{0, pair->fd[1]}, {1, pair->fd[1]}};
      break;
    case Line::kTcp:
      listener = std::make_unique<LoopbackSocket>(1);
      ours = our_receiver(param, listener->line_name(), {});
      accepted = accept4(listener->fd(), nullptr, nullptr, SOCK_CLOEXEC);
      ASSERT_GE(accepted, 0);
      sz.inherit = {{0, accepted}, {1, accepted}};
      break;
    case Line::kTelnet: {
      listener = std::make_unique<LoopbackSocket>(1);
      pair = std::make_unique<SocketPair>();
      ProcessOptions relay_options;
      relay_options.argv = {"/usr/bin/python3", kRelay};
      relay_options.inherit = {{3, pair->fd[0]}, {4, listener->fd()}};
      relay = std::make_unique<Process>(relay_options);
      ours = our_receiver(param, "telnet:" + listener->line_name(), {});
      sz.inherit = {{0, pair->fd[1]}, {1, pair->fd[1]}};
      break;
    }
  }
  Process peer(sz);
  if (pair) {
    close(pair->fd[0]);
    close(pair->fd[1]);
    pair->fd[0] = pair->fd[1] = -1;
  }
  if (accepted >= 0) close(accepted);
  if (relay) listener->close();
  const int64_t apart = wait_both(*ours, peer, kRunLimitMs);
  ASSERT_TRUE(ours->wait(0));
  ASSERT_TRUE(peer.wait(0));
  if (relay) {
    EXPECT_TRUE(relay->wait(kRunLimitMs));
  }
  EXPECT_LT(apart, 3000) << "one side kept waiting after the other ended";
  EXPECT_EQ(peer.exit_status(), 0) << peer.captured_stderr();
  EXPECT_EQ(ours->exit_status(), 0);
  const std::string got = read_file(target);
  EXPECT_EQ(got.size(), data.size());
  EXPECT_TRUE(got == data) << "received data differ";
  EXPECT_EQ(read_file(param), expected_result_line(target, data.size())) << ours->captured_stderr();
  // The records: Zmodem, its check, and DSZLOG's letter of a Zmodem receive.
  const std::string log = read_file(param + ".log");
  EXPECT_NE(log.find(" protocol=Zmodem "), std::string::npos) << log;
  EXPECT_NE(log.find(" outcome=completed "), std::string::npos) << log;
  const bool crc16 = !c.options.empty() && c.options[0] == "-o";
  EXPECT_NE(log.find(crc16 ? " check=crc16\n" : " check=crc32\n"), std::string::npos) << log;
  if (c.line == Line::kFaultyPty) {
    // The faults were met: errors counted, and the file whole all the same.
    EXPECT_EQ(log.find(" errors=0 "), std::string::npos) << log;
  }
  const std::string dsz = read_file(param + ".dsz");
  EXPECT_EQ(dsz.substr(0, 2), "Z ") << dsz;
  EXPECT_NE(dsz.find(" " + std::to_string(data.size()) + " "), std::string::npos) << dsz;
}

INSTANTIATE_TEST_SUITE_P(
    Peers, SzToOursTest,
    ::testing::Values(
        SzCase{"pty", Line::kPty, {}}, SzCase{"pty_escape_all", Line::kPty, {"-e"}},
        SzCase{"pty_8k", Line::kPty, {"-8"}}, SzCase{"pty_start_8k", Line::kPty, {"--start-8k"}},
        SzCase{"pty_window", Line::kPty, {"-w", "16384"}}, SzCase{"pty_crc16", Line::kPty, {"-o"}},
        SzCase{"delayed", Line::kDelayedPty, {}}, SzCase{"faulty", Line::kFaultyPty, {}},
        SzCase{"faulty_8k", Line::kFaultyPty, {"-8"}}, SzCase{"socket", Line::kSocketPair, {}},
        SzCase{"socket_escape_all", Line::kSocketPair, {"-e"}},
        SzCase{"socket_start_8k", Line::kSocketPair, {"--start-8k"}},
        SzCase{"socket_window", Line::kSocketPair, {"-w", "16384"}},
        SzCase{"socket_crc16", Line::kSocketPair, {"-o"}},
        SzCase{"socket_resume", Line::kSocketPair, {"-r"}},
        SzCase{"socket_resume_crc", Line::kSocketPair, {"-rr"}}, SzCase{"tcp", Line::kTcp, {}},
        SzCase{"tcp_8k", Line::kTcp, {"-8"}}, SzCase{"telnet", Line::kTelnet, {}},
        SzCase{"telnet_escape_all", Line::kTelnet, {"-e"}},
        SzCase{"telnet_8k", Line::kTelnet, {"-8"}}),
    [](const ::testing::TestParamInfo<SzCase>& param_info) { return param_info.param.name; });

// --- zmodem.js sends to ours ---

const std::string kZmodemJsPeer =
    std::string(MORVA_SOURCE_DIR) + "/tests/e2e/peers/zmodem_js_peer.js";

// The library web terminals use: 8 KiB subpackets, and escape-all forced
// through ZSINIT because our ZRINIT does not ask for it.
TEST(ZmodemJsToOursTest, FileArrivesWholeOverASocketPair) {
  const std::string library = zmodem_js_folder();
  if (library.empty()) GTEST_SKIP() << "node or zmodem.js is not installed (scripts/setup)";
  ScratchDir dir;
  ScratchDir peer_dir;
  const std::string data = random_bytes(kFileSize, 2323);
  const std::string source = peer_dir.file("data.bin");
  write_file(source, data);
  const std::string target = dir.file("received.bin");
  const std::string param = dir.file("param.txt");
  write_file(param, "r " + target + " COM1 9600 none 1 31 0\n");
  SocketPair pair;
  std::unique_ptr<Process> ours = our_receiver(param, "fd:3", {{3, pair.fd[0]}});
  ProcessOptions js;
  js.argv = {"/usr/bin/node", kZmodemJsPeer, "send", source};
  js.env["MORVA_ZMODEM_JS"] = library;
  js.inherit = {{3, pair.fd[1]}};
  Process peer(js);
  close(pair.fd[0]);
  close(pair.fd[1]);
  pair.fd[0] = pair.fd[1] = -1;
  const int64_t apart = wait_both(*ours, peer, kRunLimitMs);
  ASSERT_TRUE(ours->wait(0));
  ASSERT_TRUE(peer.wait(0));
  EXPECT_LT(apart, 3000) << "one side kept waiting after the other ended";
  EXPECT_EQ(peer.exit_status(), 0) << peer.captured_stderr();
  EXPECT_EQ(ours->exit_status(), 0);
  const std::string got = read_file(target);
  EXPECT_EQ(got.size(), data.size());
  EXPECT_TRUE(got == data) << "received data differ";
  EXPECT_EQ(read_file(param), expected_result_line(target, data.size()));
}

// --- a stop in mid-file ---

class ZmodemStopTest : public ::testing::TestWithParam<int> {};

// A stop signal while the data come: our side sends the cancel, sz stops
// on it at once and fails, ours ends within a second or so and leaves
// nothing under the file's name and the parameter file as it was.
TEST_P(ZmodemStopTest, AStopSignalInMidFileEndsBothSidesAndKeepsNothing) {
  if (!is_program("/usr/bin/sz")) GTEST_SKIP() << "sz is not installed";
  line::LineOptions options = NullModem::usual_options();
  options.speed_bps = 1000000;
  NullModem cable(options);
  ScratchDir dir;
  ScratchDir peer_dir;
  write_file(peer_dir.file("data.bin"), random_bytes(4 << 20, 99));
  const std::string target = dir.file("received.bin");
  const std::string param = dir.file("param.txt");
  const std::string line = "r " + target + " COM1 9600 none 1 31 0\n";
  write_file(param, line);
  std::unique_ptr<Process> ours = our_receiver(param, cable.a().slave_path(), {});
  ASSERT_TRUE(cable.a().wait_opened(5000));
  ProcessOptions sz;
  sz.argv = {"/usr/bin/sz", "-q", "data.bin"};
  sz.cwd = peer_dir.path();
  sz.stdin_path = cable.b().slave_path();
  sz.stdout_path = cable.b().slave_path();
  sz.preload.push_back(MORVA_KEEP_OUTPUT_PATH);
  Process peer(sz);
  ASSERT_TRUE(wait_until([&] { return size_of_file_beside(ours->pid(), dir.path()) >= 128 * 1024; },
                         20000));
  ASSERT_FALSE(ours->wait(0)) << "ended before the stop";
  const int64_t stopped = now_ms();
  ours->kill(GetParam());
  ASSERT_TRUE(ours->wait(3000)) << "still running after the stop";
  const int64_t took = now_ms() - stopped;
  RecordProperty("stop_to_end_ms", static_cast<int>(took));
  EXPECT_LT(took, 2500);
  EXPECT_EQ(ours->exit_status(), 0);
  EXPECT_TRUE(peer.wait(5000)) << "sz went on after the cancel";
  EXPECT_NE(peer.exit_status(), 0) << "sz took the transfer for complete";
  EXPECT_EQ(read_file(param), line);
  EXPECT_EQ(size_of(target), -1) << "a part was left under the file's name";
  const std::string log = read_file(param + ".log");
  const std::string signal_text = GetParam() == SIGTERM  ? "SIGTERM"
                                  : GetParam() == SIGINT ? "SIGINT"
                                                         : "SIGHUP";
  EXPECT_NE(log.find(" outcome=cancelled reason=\"ended by " + signal_text + "\" "),
            std::string::npos)
      << log;
  EXPECT_EQ(read_file(param + ".dsz").substr(0, 2), "E ");
}

INSTANTIATE_TEST_SUITE_P(Signals, ZmodemStopTest, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& param_info) {
                           return param_info.param == SIGTERM  ? std::string("term")
                                  : param_info.param == SIGINT ? std::string("int")
                                                               : std::string("hup");
                         });

}  // namespace
}  // namespace morva
