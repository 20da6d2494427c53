// Whole transfers over the lines a board hands over besides a terminal
// device: a connected socket inherited as fd:3, standard input and output,
// and a TCP connection, raw and with telnet framing. Our sender against our
// receiver in every mode, and each of them through a telnet-speaking relay
// of its own, with a file of 0xFF bytes (every one an IAC on the wire) and
// one of random bytes (CRs, NULs and IACs among them).
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "testing/harness.h"
#include "testing/loopback.h"
#include "testing/process.h"
#include "testing/socket_pair.h"

namespace morva {
namespace {

constexpr int kRunLimitMs = 60000;
constexpr size_t kFfSize = 5000;
constexpr size_t kRandomSize = 20000;

enum class FileKind { kAllFf, kRandom };

std::string file_data(FileKind kind) {
  return kind == FileKind::kAllFf ? std::string(kFfSize, '\xff') : random_bytes(kRandomSize, 77);
}

// Our program on one end: `com1` is what MORVA_COM1 names, `inherit` the
// descriptors it gets.
struct OurSide {
  OurSide(ScratchDir& dir, char direction, const std::string& file, const char* letter,
          const std::string& com1, std::map<int, int> inherit, const std::string& tag)
      : param(dir.file("param-" + tag + ".txt")), file_name(file) {
    // The screen is on: with stdio as the line it must not go to stdout.
    write_file(param, std::string(1, direction) + " " + file + " COM1 9600 none 1 31 0\n");
    ProcessOptions o;
    o.argv = {MORVA_XFER_PATH, param};
    if (letter != nullptr) o.argv.push_back(letter);
    o.env["MORVA_COM1"] = com1;
    o.inherit = std::move(inherit);
    process = std::make_unique<Process>(o);
  }
  void expect_done(size_t count) {
    ASSERT_TRUE(process->wait(kRunLimitMs));
    EXPECT_EQ(process->exit_status(), 0);
    EXPECT_EQ(read_file(param), expected_result_line(file_name, count))
        << process->captured_stderr();
  }
  std::string param;
  std::string file_name;
  std::unique_ptr<Process> process;
};

const char* letter_name(const char* letter) {
  return letter == nullptr ? "none" : letter;
}

// --- our sender against our receiver over a socket pair ---

struct PairCase {
  const char* letter;  // nullptr: no protocol letter
  bool telnet;         // both ends with telnet framing
  FileKind file;
  bool receiver_stdio;  // the receiver's line is its stdin and stdout, else fd:3
};

std::string pair_name(const PairCase& c) {
  return std::string(letter_name(c.letter)) + (c.telnet ? "_telnet" : "_raw") +
         (c.file == FileKind::kAllFf ? "_ff" : "_random") + (c.receiver_stdio ? "_stdio" : "_fd");
}

void PrintTo(const PairCase& c, std::ostream* os) {
  *os << pair_name(c);
}

class SocketPairTest : public ::testing::TestWithParam<PairCase> {};

TEST_P(SocketPairTest, FileArrivesByteIdentical) {
  const PairCase& c = GetParam();
  ScratchDir dir;
  SocketPair line;
  const std::string data = file_data(c.file);
  const std::string source = dir.file("source.bin");
  const std::string target = dir.file("target.bin");
  write_file(source, data);
  const std::string framing = c.telnet ? "telnet:" : "";
  std::map<int, int> receiver_fds = {{3, line.fd[1]}};
  if (c.receiver_stdio) receiver_fds = {{0, line.fd[1]}, {1, line.fd[1]}};
  OurSide receiver(dir, 'r', target, c.letter, framing + (c.receiver_stdio ? "stdio" : "fd:3"),
                   receiver_fds, "r");
  OurSide sender(dir, 's', source, c.letter, framing + "fd:3", {{3, line.fd[0]}}, "s");
  line.close_both();
  const std::string expected = expected_received(data, c.letter);
  sender.expect_done(data.size());
  receiver.expect_done(expected.size());
  const std::string got = read_file(target);
  EXPECT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected) << "received data differ";
  if (c.receiver_stdio) {
    EXPECT_EQ(receiver.process->captured_stderr(), "");
  }
}

std::vector<PairCase> pair_cases() {
  std::vector<PairCase> cases;
  for (const char* letter : {static_cast<const char*>(nullptr), "C", "Y", "G"}) {
    for (bool telnet : {false, true}) {
      cases.push_back({letter, telnet, FileKind::kAllFf, telnet});
      cases.push_back({letter, telnet, FileKind::kRandom, !telnet});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Modes, SocketPairTest, ::testing::ValuesIn(pair_cases()),
                         [](const ::testing::TestParamInfo<PairCase>& param_info) {
                           return pair_name(param_info.param);
                         });

// --- through a telnet relay of its own ---
//
// our telnet:tcp: side <-> the relay on a loopback port <-> a raw socket
// pair <-> our fd:3 side.

struct RelayCase {
  const char* letter;
  FileKind file;
  bool telnet_side_sends;  // else the telnet side receives
};

std::string relay_name(const RelayCase& c) {
  return std::string(letter_name(c.letter)) + (c.file == FileKind::kAllFf ? "_ff" : "_random") +
         (c.telnet_side_sends ? "_telnet_sends" : "_telnet_receives");
}

void PrintTo(const RelayCase& c, std::ostream* os) {
  *os << relay_name(c);
}

const std::string kRelay = std::string(MORVA_SOURCE_DIR) + "/tests/e2e/peers/telnet_relay.py";

class TelnetRelayTest : public ::testing::TestWithParam<RelayCase> {};

TEST_P(TelnetRelayTest, FileArrivesByteIdenticalAndNegotiationSettlesAtOnce) {
  const RelayCase& c = GetParam();
  ScratchDir dir;
  LoopbackSocket listener(1);
  SocketPair raw;
  ProcessOptions relay_options;
  relay_options.argv = {"/usr/bin/python3", kRelay};
  relay_options.inherit = {{3, raw.fd[0]}, {4, listener.fd()}};
  Process relay(relay_options);
  const std::string data = file_data(c.file);
  const std::string source = dir.file("source.bin");
  const std::string target = dir.file("target.bin");
  write_file(source, data);
  const std::string telnet = "telnet:" + listener.line_name();
  const std::string sender_line = c.telnet_side_sends ? telnet : "fd:3";
  const std::string receiver_line = c.telnet_side_sends ? "fd:3" : telnet;
  std::map<int, int> raw_end = {{3, raw.fd[1]}};
  OurSide receiver(dir, 'r', target, c.letter, receiver_line,
                   c.telnet_side_sends ? raw_end : std::map<int, int>{}, "r");
  OurSide sender(dir, 's', source, c.letter, sender_line,
                 c.telnet_side_sends ? std::map<int, int>{} : raw_end, "s");
  raw.close_both();
  listener.close();
  const std::string expected = expected_received(data, c.letter);
  sender.expect_done(data.size());
  receiver.expect_done(expected.size());
  ASSERT_TRUE(relay.wait(kRunLimitMs));
  const std::string got = read_file(target);
  EXPECT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected) << "received data differ";
  // Our requests, then one refusal for each option the relay offered or
  // asked for, and nothing more: no answer to an answer.
  EXPECT_EQ(relay.captured_stderr(), "WILL 0\nDO 0\nWONT 24\nDONT 1\nDONT 3\n");
}

std::vector<RelayCase> relay_cases() {
  std::vector<RelayCase> cases;
  for (const char* letter : {static_cast<const char*>(nullptr), "C", "Y", "G"}) {
    cases.push_back({letter, FileKind::kAllFf, true});
    cases.push_back({letter, FileKind::kRandom, true});
    cases.push_back({letter, FileKind::kAllFf, false});
    cases.push_back({letter, FileKind::kRandom, false});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Modes, TelnetRelayTest, ::testing::ValuesIn(relay_cases()),
                         [](const ::testing::TestParamInfo<RelayCase>& param_info) {
                           return relay_name(param_info.param);
                         });

}  // namespace
}  // namespace morva
