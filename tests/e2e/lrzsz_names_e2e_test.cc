// The built program under lrzsz's names, with the command lines boards
// pass to lrzsz, against lrzsz's own other side (run as a black box, its
// standard input and output on a socket pair, as ours are): morva-sz to
// rz, sz to morva-rz, and so on for Ymodem and Xmodem (and the options
// form's xmodem-1k against sx -k and rx -c); the file arrives as
// lrzsz's own pair would store it, and both sides end with status 0. Then
// a time limit of 2 s on a paced line (morva-line at 19200 bits a second):
// the transfer is cancelled at the limit, rz is told, the records say why.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "testing/harness.h"
#include "testing/null_modem.h"
#include "testing/process.h"
#include "testing/socket_pair.h"

namespace morva {
namespace {

constexpr int kRunLimitMs = 60000;

// One of the links beside the built morva-xfer.
std::string link_path(const std::string& name) {
  const std::string xfer = MORVA_XFER_PATH;
  return xfer.substr(0, xfer.rfind('/') + 1) + name;
}

// `argv` in `cwd` with its standard input and output on `line`; our
// program's records in `records` (prefix tag).
std::unique_ptr<Process> on_line(std::vector<std::string> argv, const std::string& cwd, int line,
                                 const ScratchDir& records, const std::string& tag) {
  ProcessOptions o;
  if (argv[0].find('/') == std::string::npos) argv[0] = link_path(argv[0]);
  o.argv = std::move(argv);
  o.cwd = cwd;
  o.inherit = {{0, line}, {1, line}};
  o.env["MORVA_LOG"] = records.file(tag + ".log");
  o.env["DSZLOG"] = records.file(tag + ".dsz");
  return std::make_unique<Process>(o);
}

struct NameCase {
  const char* name;
  std::vector<std::string> ours;  // our command line; FILE is the file's name
  std::vector<std::string> peer;  // lrzsz's
  bool we_send;
  bool padded;            // Xmodem: the file arrives padded to 128 bytes with ^Z (Xmodem-1K
                          // too: what is left below 1024 bytes goes in 128-byte blocks)
  const char* existing;   // a file of the name already in the receiver's folder, or nullptr
  const char* stored_as;  // where the receiver keeps the file
};

void PrintTo(const NameCase& c, std::ostream* os) {
  *os << c.name;
}

class LrzszNamesTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(LrzszNamesTest, TheFileArrivesAsLrzszWouldStoreIt) {
  const NameCase& c = GetParam();
  if (access(c.peer[0].c_str(), X_OK) != 0) GTEST_SKIP() << c.peer[0] << " is not installed";
  ScratchDir records, our_dir, peer_dir;
  const std::string data = random_bytes(70000, 26);
  const std::string& send_dir = c.we_send ? our_dir.path() : peer_dir.path();
  const std::string& receive_dir = c.we_send ? peer_dir.path() : our_dir.path();
  write_file(send_dir + "/data.bin", data);
  if (c.existing != nullptr) write_file(receive_dir + "/data.bin", c.existing);
  auto words = [](std::vector<std::string> argv) {
    for (std::string& w : argv) {
      if (w == "FILE") w = "data.bin";
    }
    return argv;
  };
  SocketPair line;
  // The receiver first, so that its start is heard.
  std::unique_ptr<Process> receiver =
      c.we_send ? on_line(words(c.peer), peer_dir.path(), line.fd[1], records, "peer")
                : on_line(words(c.ours), our_dir.path(), line.fd[1], records, "ours");
  std::unique_ptr<Process> sender =
      c.we_send ? on_line(words(c.ours), our_dir.path(), line.fd[0], records, "ours")
                : on_line(words(c.peer), peer_dir.path(), line.fd[0], records, "peer");
  line.close_both();
  ASSERT_TRUE(sender->wait(kRunLimitMs)) << "the sender still runs";
  ASSERT_TRUE(receiver->wait(kRunLimitMs)) << "the receiver still runs";
  EXPECT_EQ(sender->exit_status(), 0) << sender->captured_stderr();
  EXPECT_EQ(receiver->exit_status(), 0) << receiver->captured_stderr();
  const std::string expected = c.padded ? expected_received(data, nullptr) : data;
  const std::string stored = read_file(receive_dir + "/" + c.stored_as);
  EXPECT_EQ(stored.size(), expected.size());
  EXPECT_TRUE(stored == expected) << "the stored file differs";
  if (c.existing != nullptr && std::string(c.stored_as) != "data.bin") {
    EXPECT_EQ(read_file(receive_dir + "/data.bin"), c.existing) << "the file there was touched";
  }
  const std::string log = read_file(records.file("ours.log"));
  EXPECT_TRUE(has(log, "outcome=completed")) << log;
  EXPECT_TRUE(has(log, "line=\"stdio\"")) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Boards, LrzszNamesTest,
    ::testing::Values(NameCase{"morva_sz_to_rz",
                               {"morva-sz", "-b", "-e", "FILE"},
                               {"/usr/bin/rz", "-b", "-y", "-q"},
                               true,
                               false,
                               nullptr,
                               "data.bin"},
                      NameCase{"sz_to_morva_rz_overwrites",
                               {"morva-rz", "-b", "-y"},
                               {"/usr/bin/sz", "-b", "-q", "FILE"},
                               false,
                               false,
                               "an older upload",
                               "data.bin"},
                      NameCase{"sz_to_morva_rz_renames",
                               {"morva-rz", "-b", "-E"},
                               {"/usr/bin/sz", "-b", "-q", "FILE"},
                               false,
                               false,
                               "an older upload",
                               "data.bin.1"},
                      NameCase{"sz_escaping_to_morva_rz_asking_for_it",
                               {"morva-rz", "-e"},
                               {"/usr/bin/sz", "-e", "-q", "FILE"},
                               false,
                               false,
                               nullptr,
                               "data.bin"},
                      NameCase{"morva_sb_to_rb",
                               {"morva-sb", "-k", "FILE"},
                               {"/usr/bin/rb", "-q"},
                               true,
                               false,
                               nullptr,
                               "data.bin"},
                      NameCase{"sb_to_morva_rb",
                               {"morva-rb"},
                               {"/usr/bin/sb", "-k", "-q", "FILE"},
                               false,
                               false,
                               nullptr,
                               "data.bin"},
                      NameCase{"morva_sx_to_rx",
                               {"morva-sx", "-k", "FILE"},
                               {"/usr/bin/rx", "-q", "FILE"},
                               true,
                               true,
                               nullptr,
                               "data.bin"},
                      NameCase{"morva_sx_to_rx_crc",
                               {"morva-sx", "FILE"},
                               {"/usr/bin/rx", "-q", "-c", "FILE"},
                               true,
                               true,
                               nullptr,
                               "data.bin"},
                      NameCase{"sx_to_morva_rx",
                               {"morva-rx", "FILE"},
                               {"/usr/bin/sx", "-q", "FILE"},
                               false,
                               true,
                               nullptr,
                               "data.bin"},
                      NameCase{"sx_to_morva_rx_crc",
                               {"morva-rx", "-c", "FILE"},
                               {"/usr/bin/sx", "-q", "FILE"},
                               false,
                               true,
                               nullptr,
                               "data.bin"},
                      NameCase{"options_xmodem_1k_to_rx_crc",
                               {MORVA_XFER_PATH, "--send", "-p", "xmodem-1k", "FILE"},
                               {"/usr/bin/rx", "-q", "-c", "FILE"},
                               true,
                               true,
                               nullptr,
                               "data.bin"},
                      NameCase{"sx_1k_to_options_xmodem_1k",
                               {MORVA_XFER_PATH, "--receive", "-p", "xmodem-1k", "FILE"},
                               {"/usr/bin/sx", "-q", "-k", "FILE"},
                               false,
                               true,
                               nullptr,
                               "data.bin"}),
    [](const ::testing::TestParamInfo<NameCase>& p) { return std::string(p.param.name); });

// morva-sz -s +2 on a cable of two ptys paced to 38400 bits a second,
// holding 2 KiB each way as a serial port would, of a file that would take
// half a minute: at 2 s the transfer is cancelled, rz hears the cancel and
// ends, and the records name the time limit.
TEST(LrzszTimeLimitTest, TheTransferIsCancelledAtTheLimit) {
  if (access("/usr/bin/rz", X_OK) != 0) GTEST_SKIP() << "rz is not installed";
  ScratchDir records, our_dir, peer_dir;
  write_file(our_dir.file("big.bin"), random_bytes(120000, 27));
  line::LineOptions paced = NullModem::usual_options();
  paced.speed_bps = 38400;
  paced.hold_bytes = 2048;
  NullModem cable(paced);
  ProcessOptions theirs;
  theirs.argv = {"/usr/bin/rz", "-b", "-y", "-q"};
  theirs.cwd = peer_dir.path();
  theirs.stdin_path = theirs.stdout_path = cable.b().slave_path();
  theirs.preload.push_back(MORVA_KEEP_OUTPUT_PATH);
  Process rz(theirs);
  ASSERT_TRUE(cable.b().wait_opened(5000));
  ProcessOptions ours;
  ours.argv = {link_path("morva-sz"), "-b", "-s", "+2", "big.bin"};
  ours.cwd = our_dir.path();
  ours.stdin_path = ours.stdout_path = cable.a().slave_path();
  ours.env["MORVA_LOG"] = records.file("ours.log");
  ours.env["DSZLOG"] = records.file("ours.dsz");
  const int64_t start = now_ms();
  Process sz(ours);
  ASSERT_TRUE(sz.wait(kRunLimitMs));
  const int64_t took = now_ms() - start;
  EXPECT_EQ(sz.exit_status(), 1) << sz.captured_stderr();
  EXPECT_GE(took, 2000);
  EXPECT_LT(took, 6000);
  ASSERT_TRUE(rz.wait(10000)) << "rz was not told";
  EXPECT_NE(rz.exit_status(), 0);
  const std::string log = read_file(records.file("ours.log"));
  EXPECT_TRUE(has(log, "ended by the time limit")) << log;
  EXPECT_TRUE(has(log, "outcome=cancelled")) << log;
  EXPECT_EQ(read_file(records.file("ours.dsz")).substr(0, 2), "E ");
}

// A person's terminal: standard error is a pty beside the line (a socket
// pair). Before the handshake one line there says what the program waits
// for and how to cancel; none of it goes on the line; five Ctrl-X from the
// other side end the wait at once.
struct WaitCase {
  const char* name;
  std::vector<std::string> argv;
  const char* shown;
};

void PrintTo(const WaitCase& c, std::ostream* os) {
  *os << c.name;
}

class PersonAtATerminalTest : public ::testing::TestWithParam<WaitCase> {};

TEST_P(PersonAtATerminalTest, OneLineSaysWhatItWaitsForAndCtrlXCancels) {
  const WaitCase& c = GetParam();
  ScratchDir records, dir;
  write_file(dir.file("f.bin"), random_bytes(3000, 28));
  SocketPair line;
  Pty terminal;
  ProcessOptions o;
  o.argv = c.argv;
  o.argv[0] = c.argv[0] == "morva-xfer" ? std::string(MORVA_XFER_PATH) : link_path(c.argv[0]);
  o.cwd = dir.path();
  o.inherit = {{0, line.fd[1]}, {1, line.fd[1]}};
  o.stderr_path = terminal.slave_path();
  o.env["MORVA_LOG"] = records.file("ours.log");
  o.env["DSZLOG"] = records.file("ours.dsz");
  Process ours(o);
  const std::string shown = terminal.read(300, 3000);
  EXPECT_EQ(shown, c.shown);
  // What reached the line meanwhile: the handshake's start, if anything.
  std::string heard;
  char buffer[4096];
  ssize_t n = 0;
  while ((n = recv(line.fd[0], buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
    heard.append(buffer, static_cast<size_t>(n));
  }
  EXPECT_FALSE(has(heard, "waiting")) << heard;
  EXPECT_FALSE(has(heard, "Ctrl-X")) << heard;
  ASSERT_FALSE(ours.wait(0)) << "ended before the cancel";
  const std::string cancel(5, '\x18');
  ASSERT_EQ(send(line.fd[0], cancel.data(), cancel.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(cancel.size()));
  ASSERT_TRUE(ours.wait(3000)) << "five Ctrl-X did not end the wait";
  EXPECT_EQ(ours.exit_status(), 1);
  EXPECT_TRUE(has(read_file(records.file("ours.log")), "outcome=cancelled"))
      << read_file(records.file("ours.log"));
}

INSTANTIATE_TEST_SUITE_P(
    Waits, PersonAtATerminalTest,
    ::testing::Values(
        WaitCase{"morva_rz",
                 {"morva-rz", "-b", "-y"},
                 "morva-rz: waiting to receive (Zmodem); press Ctrl-X five times to cancel\n"},
        WaitCase{"morva_sz",
                 {"morva-sz", "-b", "f.bin"},
                 "morva-sz: waiting to send (Zmodem); press Ctrl-X five times to cancel\n"
                 "\rf.bin  0/3000 bytes  0%\x1b[K"},
        WaitCase{"morva_rb",
                 {"morva-rb"},
                 "morva-rb: waiting to receive (Ymodem); press Ctrl-X five times to cancel\n"},
        WaitCase{"morva_sx",
                 {"morva-sx", "f.bin"},
                 "morva-sx: waiting to send (Xmodem); press Ctrl-X five times to cancel\n"
                 "\rf.bin  0/3000 bytes  0%\x1b[K"},
        WaitCase{"options_form_receive",
                 {"morva-xfer", "--receive"},
                 "morva-xfer: waiting to receive (Zmodem); press Ctrl-X five times to cancel\n"}),
    [](const ::testing::TestParamInfo<WaitCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace morva
