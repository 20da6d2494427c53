// Whole transfers with the built program over a null-modem pair of real
// ptys: our sender against our receiver in every mode, and both directions
// against independent peers (lrzsz and python3-xmodem).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "testing/harness.h"
#include "testing/null_modem.h"
#include "testing/process.h"
#include "testing/scripted_sender.h"

namespace morva {
namespace {

constexpr int kRunLimitMs = 90000;

// Our program on one end of the cable.
struct OurSide {
  OurSide(const std::string& device, ScratchDir& dir, char direction, const std::string& file,
          const char* letter, const std::string& tag, int64_t speed = 9600,
          const std::string& dszlog_path = "")
      : param(dir.file("param-" + tag + ".txt")), dszlog(dszlog_path) {
    line = std::string(1, direction) + " " + file + " COM1 " + std::to_string(speed) +
           " none 0 31 0\n";
    write_file(param, line);
    ProcessOptions o;
    o.argv = {MORVA_XFER_PATH, param};
    if (letter != nullptr) o.argv.push_back(letter);
    o.env["MORVA_COM1"] = device;
    if (!dszlog.empty()) o.env["DSZLOG"] = dszlog;
    process = std::make_unique<Process>(o);
  }
  std::string param;
  std::string dszlog;  // empty: no DSZLOG
  std::string line;
  std::unique_ptr<Process> process;
};

ProcessOptions peer(std::vector<std::string> argv, const std::string& device,
                    const std::string& cwd) {
  ProcessOptions o;
  o.argv = std::move(argv);
  o.stdin_path = device;
  o.stdout_path = device;
  o.cwd = cwd;
  o.preload.push_back(MORVA_KEEP_OUTPUT_PATH);
  return o;
}

struct PairCase {
  const char* letter;  // nullptr: no protocol letter
  size_t size;
};

std::string case_name(const PairCase& c) {
  return std::string(c.letter == nullptr ? "none" : c.letter) + "_" + std::to_string(c.size);
}

void PrintTo(const PairCase& c, std::ostream* os) {
  *os << case_name(c);
}

class OurPairTest : public ::testing::TestWithParam<PairCase> {};

TEST_P(OurPairTest, FileArrivesWholeAndBothResultLinesAreWritten) {
  const PairCase& c = GetParam();
  NullModem cable;
  ScratchDir dir;
  const std::string data = random_bytes(c.size, static_cast<uint32_t>(c.size * 7 + 1));
  const std::string source = dir.file("source.bin");
  const std::string target = dir.file("target.bin");
  write_file(source, data);
  OurSide receiver(cable.b().slave_path(), dir, 'r', target, c.letter, "r");
  OurSide sender(cable.a().slave_path(), dir, 's', source, c.letter, "s");
  const int64_t apart = wait_both(*sender.process, *receiver.process, kRunLimitMs);
  ASSERT_TRUE(sender.process->wait(0));
  ASSERT_TRUE(receiver.process->wait(0));
  // Each side ends the other: no one is left waiting for a closing exchange.
  EXPECT_LT(apart, 2000);
  EXPECT_EQ(sender.process->exit_status(), 0);
  EXPECT_EQ(receiver.process->exit_status(), 0);
  const std::string expected = expected_received(data, c.letter);
  const std::string got = read_file(target);
  EXPECT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected) << "received data differ";
  EXPECT_EQ(read_file(sender.param), expected_result_line(source, c.size));
  EXPECT_EQ(read_file(receiver.param), expected_result_line(target, expected.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Modes, OurPairTest,
    ::testing::Values(PairCase{nullptr, 0}, PairCase{nullptr, 1}, PairCase{nullptr, 128},
                      PairCase{nullptr, 129}, PairCase{nullptr, 1100}, PairCase{"C", 0},
                      PairCase{"C", 1}, PairCase{"C", 128}, PairCase{"C", 129}, PairCase{"C", 1024},
                      PairCase{"C", 1100}, PairCase{"C", 300000}, PairCase{"Y", 0},
                      PairCase{"Y", 1}, PairCase{"Y", 128}, PairCase{"Y", 129}, PairCase{"Y", 1024},
                      PairCase{"Y", 1100}, PairCase{"Y", 400000}, PairCase{"G", 0},
                      PairCase{"G", 1}, PairCase{"G", 128}, PairCase{"G", 129}, PairCase{"G", 1024},
                      PairCase{"G", 1100}, PairCase{"G", 500000}),
    [](const ::testing::TestParamInfo<PairCase>& param_info) {
      return case_name(param_info.param);
    });

// A parameter file may name any speed a serial line takes, far above 9600:
// a modem locked at 57600 or 115200, a fast direct cable. On a pty the
// speed is set and only the records and the estimate use it.
TEST(FastSpeedTest, TransfersAtSpeedsAbove9600) {
  for (int64_t speed : {115200, 4000000}) {
    SCOPED_TRACE(speed);
    NullModem cable;
    ScratchDir dir;
    const std::string data = random_bytes(3000, static_cast<uint32_t>(speed));
    const std::string source = dir.file("source.bin");
    const std::string target = dir.file("target.bin");
    write_file(source, data);
    OurSide receiver(cable.b().slave_path(), dir, 'r', target, "Y", "r", speed,
                     dir.file("dsz-r.log"));
    OurSide sender(cable.a().slave_path(), dir, 's', source, "Y", "s", speed,
                   dir.file("dsz-s.log"));
    wait_both(*sender.process, *receiver.process, kRunLimitMs);
    ASSERT_TRUE(sender.process->wait(0));
    ASSERT_TRUE(receiver.process->wait(0));
    EXPECT_EQ(read_file(sender.param), expected_result_line(source, data.size()));
    const std::string expected = expected_received(data, "Y");
    EXPECT_EQ(read_file(receiver.param), expected_result_line(target, expected.size()));
    EXPECT_TRUE(read_file(target) == expected) << "received data differ";
    const std::string bps = " " + std::to_string(speed) + " bps ";
    EXPECT_EQ(read_file(sender.dszlog).substr(0, 1), "S");
    EXPECT_NE(read_file(sender.dszlog).find(bps), std::string::npos) << read_file(sender.dszlog);
    EXPECT_EQ(read_file(receiver.dszlog).substr(0, 1), "R");
    EXPECT_NE(read_file(receiver.dszlog).find(bps), std::string::npos)
        << read_file(receiver.dszlog);
  }
}

// --- over a line with a long delay ---

// A morva-line cable whose bytes spend `delay_ms` on the way each direction.
class DelayedCable {
 public:
  DelayedCable(ScratchDir& dir, int delay_ms) : a_(dir.file("end-a")), b_(dir.file("end-b")) {
    ProcessOptions o;
    o.argv = {MORVA_LINE_PATH, "--quiet", "--delay", std::to_string(delay_ms), a_, b_};
    process_ = std::make_unique<Process>(o);
  }
  ~DelayedCable() {
    process_->kill(SIGTERM);
    process_->wait(5000);
  }
  // Waits for both ends to exist.
  bool ready(int limit_ms) const {
    const int64_t end = now_ms() + limit_ms;
    while (now_ms() < end) {
      if (file_exists(a_) && file_exists(b_)) return true;
      usleep(5000);
    }
    return false;
  }
  const std::string& a() const { return a_; }
  const std::string& b() const { return b_; }

 private:
  std::string a_, b_;
  std::unique_ptr<Process> process_;
};

class DelayedLineTest : public ::testing::TestWithParam<const char*> {};

// A quarter of a second each way: every answer comes half a second after
// its block; each mode still completes, with nothing lost or repeated.
TEST_P(DelayedLineTest, TransferCompletesAtAQuarterSecondEachWay) {
  const char* letter = GetParam();
  ScratchDir dir;
  DelayedCable cable(dir, 250);
  ASSERT_TRUE(cable.ready(5000));
  const size_t size = 3000;
  const std::string data = random_bytes(size, 2501);
  const std::string source = dir.file("source.bin");
  const std::string target = dir.file("target.bin");
  write_file(source, data);
  OurSide sender(cable.a(), dir, 's', source, letter, "s");
  OurSide receiver(cable.b(), dir, 'r', target, letter, "r");
  wait_both(*sender.process, *receiver.process, kRunLimitMs);
  ASSERT_TRUE(sender.process->wait(0));
  ASSERT_TRUE(receiver.process->wait(0));
  const std::string expected = expected_received(data, letter);
  EXPECT_TRUE(read_file(target) == expected) << "received data differ";
  EXPECT_EQ(read_file(sender.param), expected_result_line(source, size));
  EXPECT_EQ(read_file(receiver.param), expected_result_line(target, expected.size()));
}

INSTANTIATE_TEST_SUITE_P(Modes, DelayedLineTest, ::testing::Values(nullptr, "C", "Y", "G"),
                         [](const ::testing::TestParamInfo<const char*>& param_info) {
                           return std::string(param_info.param == nullptr ? "none"
                                                                          : param_info.param);
                         });

// --- against lrzsz and python3-xmodem ---

struct PeerCase {
  const char* name;
  const char* letter;                // our protocol letter
  std::vector<std::string> command;  // the peer's command; FILE stands for the file's name
  bool peer_sends;
  bool exact;  // the received file holds exactly the data (else: padded to 128)
};

void PrintTo(const PeerCase& c, std::ostream* os) {
  *os << c.name;
}

class PeerTest : public ::testing::TestWithParam<PeerCase> {};

TEST_P(PeerTest, TransferCompletesWithTheSameData) {
  const PeerCase& c = GetParam();
  if (!is_program(c.command[0])) GTEST_SKIP() << c.command[0] << " is not installed";
  NullModem cable;
  ScratchDir dir;
  ScratchDir peer_dir;
  const size_t size = 70000;
  const std::string data = random_bytes(size, 4242);
  std::vector<std::string> argv;
  for (const std::string& word : c.command) {
    argv.push_back(word == "FILE" ? "data.bin" : word == "DEVICE" ? cable.b().slave_path() : word);
  }
  std::string ours;
  if (c.peer_sends) {
    write_file(peer_dir.file("data.bin"), data);
    ours = dir.file("received.bin");
  } else {
    ours = dir.file("data.bin");
    write_file(ours, data);
  }
  // Ours first, with its port open, so that a peer's first start character
  // is not sent before anyone listens.
  OurSide us(cable.a().slave_path(), dir, c.peer_sends ? 'r' : 's', ours, c.letter, "us");
  ASSERT_TRUE(cable.a().wait_opened(5000));
  usleep(100000);
  Process other(peer(argv, cable.b().slave_path(), peer_dir.path()));
  const int64_t apart = wait_both(*us.process, other, kRunLimitMs);
  ASSERT_TRUE(us.process->wait(0)) << c.name;
  ASSERT_TRUE(other.wait(0)) << c.name;
  EXPECT_LT(apart, 3000) << c.name << ": one side kept waiting after the other ended";
  EXPECT_EQ(other.exit_status(), 0) << c.name << ": " << other.captured_stderr();
  const std::string expected = c.exact ? data : expected_received(data, nullptr);
  const std::string received =
      c.peer_sends ? read_file(ours) : read_file(peer_dir.file("data.bin"));
  EXPECT_EQ(received.size(), expected.size()) << c.name;
  EXPECT_TRUE(received == expected) << c.name << ": received data differ";
  const size_t count = c.peer_sends ? expected.size() : size;
  EXPECT_EQ(read_file(us.param), expected_result_line(ours, count)) << c.name;
}

const char kPython[] = "/usr/bin/python3";
const std::string kXmodemPeer = std::string(MORVA_SOURCE_DIR) + "/tests/e2e/peers/xmodem_peer.py";

INSTANTIATE_TEST_SUITE_P(
    Peers, PeerTest,
    ::testing::Values(
        PeerCase{"sx_checksum", nullptr, {"/usr/bin/sx", "-q", "FILE"}, true, false},
        PeerCase{"sx_crc", "C", {"/usr/bin/sx", "-q", "FILE"}, true, false},
        PeerCase{"sx_1k", "Y", {"/usr/bin/sx", "-q", "-k", "FILE"}, true, false},
        PeerCase{"sb_ymodem", "Y", {"/usr/bin/sb", "-q", "FILE"}, true, true},
        PeerCase{"sb_ymodem_1k", "Y", {"/usr/bin/sb", "-q", "-k", "FILE"}, true, true},
        PeerCase{"sb_gmodem", "G", {"/usr/bin/sb", "-q", "-k", "FILE"}, true, true},
        PeerCase{"rx_checksum", nullptr, {"/usr/bin/rx", "-q", "FILE"}, false, false},
        PeerCase{"rx_crc", "C", {"/usr/bin/rx", "-q", "-c", "FILE"}, false, false},
        PeerCase{"rb_ymodem", "Y", {"/usr/bin/rb", "-q"}, false, true},
        PeerCase{
            "python_send_crc", "C", {kPython, kXmodemPeer, "send", "DEVICE", "FILE"}, true, false},
        PeerCase{"python_send_checksum",
                 nullptr,
                 {kPython, kXmodemPeer, "send", "DEVICE", "FILE"},
                 true,
                 false},
        PeerCase{"python_recv_crc",
                 "C",
                 {kPython, kXmodemPeer, "recv", "DEVICE", "FILE", "crc"},
                 false,
                 false},
        PeerCase{"python_recv_checksum",
                 nullptr,
                 {kPython, kXmodemPeer, "recv", "DEVICE", "FILE", "checksum"},
                 false,
                 false}),
    [](const ::testing::TestParamInfo<PeerCase>& param_info) { return param_info.param.name; });

// --- receives that cannot store, end early, or bring nothing ---

enum class Sender { kSb, kSx, kOurs };

struct UploadCase {
  const char* name;
  const char* letter;
  Sender sender;
  bool to_full_disk;  // the file is /dev/full; else an old file of 8000 bytes
  // Once the first 1K block is stored: the cable is cut (hang-up), or our
  // side gets SIGTERM, as from a board ending the node (signal).
  enum Cut { kNone, kHangUp, kSignal } cut;
  size_t size;  // of the file sent
};

void PrintTo(const UploadCase& c, std::ostream* os) {
  *os << c.name;
}

class UploadTest : public ::testing::TestWithParam<UploadCase> {};

// A full disk cancels at once, and the sender (an lrzsz one or ours) stops
// within moments; an upload over an old file that is cut off or ended by a
// signal leaves it as it was and nothing beside it; a completed one replaces
// it and keeps its mode.
TEST_P(UploadTest, TheCallerIsToldAndAnOldFileIsKeptOrReplacedWhole) {
  const UploadCase& c = GetParam();
  const char* peer_program = c.sender == Sender::kSb ? "/usr/bin/sb" : "/usr/bin/sx";
  if (c.sender != Sender::kOurs && !is_program(peer_program)) {
    GTEST_SKIP() << peer_program << " is not installed";
  }
  NullModem cable;
  ScratchDir dir;
  ScratchDir peer_dir;
  const std::string data = random_bytes(c.size, 99);
  const std::string old = random_bytes(8000, 7);
  const std::string target = c.to_full_disk ? "/dev/full" : dir.file("target.bin");
  if (!c.to_full_disk) {
    write_file(target, old);
    ASSERT_EQ(chmod(target.c_str(), 0640), 0);
  }
  write_file(peer_dir.file("data.bin"), data);
  OurSide us(cable.a().slave_path(), dir, 'r', target, c.letter, "us");
  ASSERT_TRUE(cable.a().wait_opened(5000));
  usleep(100000);
  const int64_t start = now_ms();
  std::unique_ptr<Process> other;
  std::unique_ptr<OurSide> our_sender;
  if (c.sender == Sender::kOurs) {
    our_sender = std::make_unique<OurSide>(cable.b().slave_path(), peer_dir, 's',
                                           peer_dir.file("data.bin"), c.letter, "sender");
  } else {
    other = std::make_unique<Process>(
        peer({peer_program, "-q", "-k", "data.bin"}, cable.b().slave_path(), peer_dir.path()));
  }
  Process& sender = other ? *other : *our_sender->process;
  if (c.cut != UploadCase::kNone) {
    while (size_of_file_beside(us.process->pid(), dir.path()) < 1024 && now_ms() - start < 20000) {
      usleep(1000);
    }
    if (c.cut == UploadCase::kHangUp) {
      cable.hang_up();
    } else {
      us.process->kill(SIGTERM);
    }
  }
  wait_both(*us.process, sender, kRunLimitMs);
  ASSERT_TRUE(us.process->wait(0));
  ASSERT_TRUE(sender.wait(0));
  const int64_t took = now_ms() - start;
  EXPECT_EQ(us.process->exit_status(), 0);
  const bool completes = !c.to_full_disk && c.cut == UploadCase::kNone;
  if (c.to_full_disk) {
    // Both sides end within a few seconds, the start handshake included.
    EXPECT_LT(took, 5000) << "the sender went on after the disk was full";
  }
  if (our_sender && !completes) {
    EXPECT_EQ(read_file(our_sender->param), our_sender->line);
  }
  if (completes) {
    EXPECT_EQ(read_file(us.param), expected_result_line(target, c.size));
    EXPECT_TRUE(read_file(target) == data) << "received data differ";
  } else {
    EXPECT_EQ(read_file(us.param), us.line);
    if (!c.to_full_disk) {
      EXPECT_TRUE(read_file(target) == old) << "the old file changed";
    }
  }
  if (!c.to_full_disk) {
    struct stat st {};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(names_in(dir.path()),
              (std::vector<std::string>{"param-us.txt", "target.bin"}));  // nothing beside it
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ends, UploadTest,
    ::testing::Values(
        UploadCase{"full_disk_sb", "Y", Sender::kSb, true, UploadCase::kNone, 300000},
        UploadCase{"full_disk_sx", "Y", Sender::kSx, true, UploadCase::kNone, 300000},
        UploadCase{"full_disk_ours_ymodem", "Y", Sender::kOurs, true, UploadCase::kNone, 300000},
        UploadCase{"full_disk_ours_gmodem", "G", Sender::kOurs, true, UploadCase::kNone, 300000},
        UploadCase{"old_file_cut_off_sb", "Y", Sender::kSb, false, UploadCase::kHangUp, 8000000},
        UploadCase{"old_file_signalled_sb", "Y", Sender::kSb, false, UploadCase::kSignal, 8000000},
        UploadCase{"old_file_replaced_sb", "Y", Sender::kSb, false, UploadCase::kNone, 70000},
        UploadCase{"old_file_replaced_ours", "G", Sender::kOurs, false, UploadCase::kNone, 70000}),
    [](const ::testing::TestParamInfo<UploadCase>& param_info) { return param_info.param.name; });

// A sender with nothing to send opens with the empty block 0 that ends a
// batch: the receive acknowledges it and ends at once, leaving no file and
// the parameter file as it was.
TEST(EmptyBatchTest, TheEmptyBlockZeroEndsTheReceiveAtOnce) {
  for (const char* letter : {"Y", "G"}) {
    SCOPED_TRACE(letter);
    Pty line;
    ScratchDir dir;
    const std::string target = dir.file("target.bin");
    OurSide us(line.slave_path(), dir, 'r', target, letter, "us");
    std::string start;
    for (const int64_t until = now_ms() + 5000; start.empty() && now_ms() < until;) {
      start = line.read(50, 100);
    }
    ASSERT_FALSE(start.empty());
    EXPECT_EQ(start.back(), letter[0] == 'G' ? 'G' : 'C');
    const std::vector<uint8_t> empty = header_frame(true, "");
    const int64_t sent_at = now_ms();
    line.write(std::string(empty.begin(), empty.end()));
    EXPECT_EQ(line.read(300, 3000), std::string(1, '\x06'));
    ASSERT_TRUE(us.process->wait(3000));
    EXPECT_LT(now_ms() - sent_at, 2000);
    EXPECT_EQ(us.process->exit_status(), 0);
    EXPECT_EQ(read_file(us.param), us.line);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"param-us.txt"});
  }
}

}  // namespace
}  // namespace morva
