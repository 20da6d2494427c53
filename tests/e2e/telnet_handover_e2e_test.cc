// Transfers over a telnet connection that a board hands over after its menu
// put the caller in BINARY: the caller does not answer our second request
// for BINARY (a request for a mode in effect is not acknowledged), so its
// silence must not make us a network virtual terminal. The program as
// built, on a socket pair (--line telnet:fd:3) and on a TCP connection
// handed over as descriptor 3 (MORVA_COM1=telnet:fd:3 with a parameter
// file), against a telnet peer of our own that is already in BINARY and
// never answers, and against one that refuses BINARY (NVT both ways); our
// other side is raw beyond the peer. The files are full of CR NUL, CR LF and
// 0xFF, checked byte for byte, and the run must be clean (no block error),
// since a CR NUL sent or taken away where the peer is binary breaks blocks.
// Then the same against sexyz in telnet mode (which assumes BINARY, answers
// DO BINARY and leaves WILL BINARY unanswered), when it is at hand.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "testing/harness.h"
#include "testing/loopback.h"
#include "testing/process.h"
#include "testing/socket_pair.h"

namespace morva {
namespace {

constexpr int kRunLimitMs = 60000;
constexpr size_t kFileSize = 40000;

const std::string kRelay = std::string(MORVA_SOURCE_DIR) + "/tests/e2e/peers/telnet_relay.py";

// Data in which the bytes a telnet line treats apart are everywhere: CR NUL,
// CR LF, a CR before 0xFF or another CR, NUL before CR, and 0xFF alone and
// in runs, among random bytes.
std::string telnet_heavy_data(uint32_t seed) {
  const std::vector<std::string> pieces = {
      std::string("\r\0", 2), "\r\n",         "\xff", "\r\xff", std::string("\r\r\0", 3),
      std::string("\0\r", 2), "\xff\xff\xff", "\r"};
  return bytes_among(pieces, kFileSize, seed);
}

// The records a side leaves in `dir` under `tag`.
std::map<std::string, std::string> records_env(const ScratchDir& dir, const std::string& tag) {
  return {{"MORVA_LOG", dir.file(tag + ".log")}, {"DSZLOG", dir.file(tag + ".dsz")}};
}

// The run's log holds one line, for a clean completed transfer.
void expect_clean_log(const ScratchDir& dir, const std::string& tag, const std::string& said) {
  const std::string log = read_file(dir.file(tag + ".log"));
  EXPECT_NE(log.find("outcome=completed"), std::string::npos) << tag << ": " << log << said;
  EXPECT_NE(log.find(" errors=0 "), std::string::npos) << tag << ": " << log << said;
  EXPECT_EQ(log.find('\n'), log.size() - 1) << tag << ": " << log;
}

enum class Peer { kBinarySilent, kRefuses };
// How the telnet side is run: the options form on a socket pair, or the
// parameter-file form on a TCP connection handed over as a board does.
enum class Form { kOptionsSocketPair, kParameterFileTcp };

struct HandoverCase {
  const char* protocol;  // the options form's name
  char letter;           // the parameter-file form's letter
  Peer peer;
  Form form;
  bool telnet_side_sends;  // else the telnet side receives
};

std::string handover_name(const HandoverCase& c) {
  std::string name = c.protocol;
  for (char& ch : name) {
    if (ch == '-') ch = '_';
  }
  return name + (c.peer == Peer::kBinarySilent ? "_binary_silent" : "_refuses") +
         (c.form == Form::kOptionsSocketPair ? "_options_pair" : "_param_tcp") +
         (c.telnet_side_sends ? "_telnet_sends" : "_telnet_receives");
}

void PrintTo(const HandoverCase& c, std::ostream* os) {
  *os << handover_name(c);
}

// The telnet end of the line, as the board hands it over, and the peer's.
struct TelnetEnds {
  explicit TelnetEnds(Form form) {
    if (form == Form::kOptionsSocketPair) {
      ours = pair.fd[0];
      theirs = pair.fd[1];
      return;
    }
    listener = std::make_unique<LoopbackSocket>(1);
    theirs = listener->connect_to();
    ours = accept(listener->fd(), nullptr, nullptr);
    EXPECT_GE(ours, 0);
    listener->close();
    tcp = true;
  }
  ~TelnetEnds() { close_both(); }
  TelnetEnds(const TelnetEnds&) = delete;
  TelnetEnds& operator=(const TelnetEnds&) = delete;
  void close_both() {
    pair.close_both();
    if (tcp) {
      for (int* fd : {&ours, &theirs}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
      }
    }
  }
  SocketPair pair;
  std::unique_ptr<LoopbackSocket> listener;
  int ours = -1, theirs = -1;
  bool tcp = false;
};

class HandoverTest : public ::testing::TestWithParam<HandoverCase> {};

TEST_P(HandoverTest, FileArrivesByteIdenticalWithoutABlockError) {
  const HandoverCase& c = GetParam();
  ScratchDir dir;
  const std::string data = telnet_heavy_data(c.telnet_side_sends ? 11 : 12);
  const std::string from = dir.file("from"), to = dir.file("to");
  ASSERT_EQ(mkdir(from.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(to.c_str(), 0700), 0);
  write_file(from + "/data.bin", data);

  TelnetEnds telnet(c.form);
  SocketPair raw;
  ProcessOptions relay_options;
  relay_options.argv = {"/usr/bin/python3", kRelay,
                        c.peer == Peer::kBinarySilent ? "binary-silent" : "refuses"};
  relay_options.inherit = {{3, raw.fd[0]}, {4, telnet.theirs}};
  Process relay(relay_options);

  // Our telnet side.
  ProcessOptions t;
  t.argv = {MORVA_XFER_PATH};
  t.env = records_env(dir, "telnet");
  t.inherit = {{3, telnet.ours}};
  if (c.form == Form::kOptionsSocketPair) {
    t.cwd = from;
    if (c.telnet_side_sends) {
      t.argv.insert(t.argv.end(),
                    {"--send", "-p", c.protocol, "--line", "telnet:fd:3", "data.bin"});
    } else {
      t.argv.insert(t.argv.end(),
                    {"--receive", "-p", c.protocol, "--line", "telnet:fd:3", "-d", to});
    }
    t.env["MORVA_COM1"] = "/nonexistent/com1";
  } else {
    const std::string param = dir.file("param.txt");
    const std::string file = c.telnet_side_sends ? from + "/data.bin" : to + "/data.bin";
    write_file(param,
               std::string(c.telnet_side_sends ? "s " : "r ") + file + " COM1 9600 none 1 31 0\n");
    t.argv.insert(t.argv.end(), {param, std::string(1, c.letter)});
    t.env["MORVA_COM1"] = "telnet:fd:3";
  }
  Process telnet_side(t);

  // Our raw side, beyond the peer.
  ProcessOptions r;
  r.argv = {MORVA_XFER_PATH};
  r.env = records_env(dir, "raw");
  r.env["MORVA_COM1"] = "/nonexistent/com1";
  r.inherit = {{3, raw.fd[1]}};
  r.cwd = from;
  if (c.telnet_side_sends) {
    r.argv.insert(r.argv.end(), {"--receive", "-p", c.protocol, "--line", "fd:3", "-d", to});
    if (c.letter == 'C') r.argv.push_back("data.bin");  // Xmodem sends no name
  } else {
    r.argv.insert(r.argv.end(), {"--send", "-p", c.protocol, "--line", "fd:3", "data.bin"});
  }
  Process raw_side(r);
  telnet.close_both();
  raw.close_both();

  ASSERT_TRUE(telnet_side.wait(kRunLimitMs));
  ASSERT_TRUE(raw_side.wait(kRunLimitMs));
  ASSERT_TRUE(relay.wait(kRunLimitMs));
  const std::string said = "\ntelnet side: " + telnet_side.captured_stderr() +
                           "\nraw side: " + raw_side.captured_stderr();
  EXPECT_EQ(telnet_side.exit_status(), 0) << said;
  EXPECT_EQ(raw_side.exit_status(), 0) << said;
  // Xmodem keeps the fill of its last block.
  const std::string expected = c.letter == 'C' ? expected_received(data, "C") : data;
  const std::string got = read_file(to + "/data.bin");
  EXPECT_EQ(got.size(), expected.size()) << said;
  EXPECT_TRUE(got == expected) << "received data differ" << said;
  expect_clean_log(dir, "telnet", said);
  expect_clean_log(dir, "raw", said);
  // Our two requests are all the peer got: no answer to its silence or to
  // its refusals.
  EXPECT_EQ(relay.captured_stderr(), "WILL 0\nDO 0\n");
}

std::vector<HandoverCase> handover_cases() {
  struct Protocol {
    const char* name;
    char letter;
  };
  std::vector<HandoverCase> cases;
  for (const Protocol& p : {Protocol{"ymodem", 'Y'}, Protocol{"zmodem", 'Z'},
                            Protocol{"ymodem-g", 'G'}, Protocol{"xmodem-crc", 'C'}}) {
    for (bool sends : {true, false}) {
      const bool xmodem = p.letter == 'C';  // takes no name: the parameter file gives one
      if (!xmodem)
        cases.push_back({p.name, p.letter, Peer::kBinarySilent, Form::kOptionsSocketPair, sends});
      cases.push_back({p.name, p.letter, Peer::kBinarySilent, Form::kParameterFileTcp, sends});
      if (!xmodem)
        cases.push_back({p.name, p.letter, Peer::kRefuses, Form::kOptionsSocketPair, sends});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Peers, HandoverTest, ::testing::ValuesIn(handover_cases()),
                         [](const ::testing::TestParamInfo<HandoverCase>& param_info) {
                           return handover_name(param_info.param);
                         });

// --- sexyz in telnet mode ---

struct SexyzCase {
  const char* protocol;
  const char* send_command;     // sexyz's, when it sends
  const char* receive_command;  // sexyz's, when it receives
  bool sexyz_sends;
};

std::string sexyz_name(const SexyzCase& c) {
  std::string name = c.protocol;
  for (char& ch : name) {
    if (ch == '-') ch = '_';
  }
  return name + (c.sexyz_sends ? "_sexyz_sends" : "_sexyz_receives");
}

void PrintTo(const SexyzCase& c, std::ostream* os) {
  *os << sexyz_name(c);
}

class SexyzTelnetTest : public ::testing::TestWithParam<SexyzCase> {};

TEST_P(SexyzTelnetTest, FileArrivesByteIdenticalWithoutABlockError) {
  const SexyzCase& c = GetParam();
  const std::string sexyz = peer_program("sexyz");
  if (sexyz.empty()) GTEST_SKIP() << "sexyz is not at hand (MORVA_PEERS_DIR)";
  ScratchDir dir;
  const std::string data = telnet_heavy_data(c.sexyz_sends ? 21 : 22);
  const std::string from = dir.file("from"), to = dir.file("to");
  ASSERT_EQ(mkdir(from.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(to.c_str(), 0700), 0);
  write_file(from + "/data.bin", data);
  SocketPair line;

  ProcessOptions s;
  s.argv = {sexyz, "3", "-telnet"};
  if (c.sexyz_sends) {
    s.argv.insert(s.argv.end(), {c.send_command, from + "/data.bin"});
  } else {
    s.argv.insert(s.argv.end(), {c.receive_command, to + "/"});
  }
  s.inherit = {{3, line.fd[0]}};
  s.cwd = dir.path();
  Process peer(s);

  ProcessOptions o;
  o.argv = {MORVA_XFER_PATH};
  o.env = records_env(dir, "ours");
  o.env["MORVA_COM1"] = "/nonexistent/com1";
  o.inherit = {{3, line.fd[1]}};
  o.cwd = from;
  if (c.sexyz_sends) {
    o.argv.insert(o.argv.end(), {"--receive", "-p", c.protocol, "--line", "telnet:fd:3", "-d", to});
  } else {
    o.argv.insert(o.argv.end(), {"--send", "-p", c.protocol, "--line", "telnet:fd:3", "data.bin"});
  }
  Process ours(o);
  line.close_both();

  ASSERT_TRUE(ours.wait(kRunLimitMs));
  ASSERT_TRUE(peer.wait(kRunLimitMs));
  const std::string said = "\nours: " + ours.captured_stderr() +
                           "\nsexyz: " + peer.captured_stdout() + peer.captured_stderr();
  EXPECT_EQ(ours.exit_status(), 0) << said;
  EXPECT_EQ(peer.exit_status(), 0) << said;
  const std::string got = read_file(to + "/data.bin");
  EXPECT_EQ(got.size(), data.size()) << said;
  EXPECT_TRUE(got == data) << "received data differ" << said;
  expect_clean_log(dir, "ours", said);
}

INSTANTIATE_TEST_SUITE_P(Modes, SexyzTelnetTest,
                         ::testing::Values(SexyzCase{"zmodem", "sz", "rz", true},
                                           SexyzCase{"zmodem", "sz", "rz", false},
                                           SexyzCase{"ymodem", "sY", "ry", true},
                                           SexyzCase{"ymodem", "sY", "ry", false},
                                           SexyzCase{"ymodem-g", "sY", "rg", false}),
                         [](const ::testing::TestParamInfo<SexyzCase>& param_info) {
                           return sexyz_name(param_info.param);
                         });

}  // namespace
}  // namespace morva
