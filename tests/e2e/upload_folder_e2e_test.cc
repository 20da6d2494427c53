// The upload folder of a multi-node board, with the built program: two
// receives of one name into one folder at once, in each placement mode,
// Ymodem and Zmodem; a part linked to a file outside the folder; a stale
// part; the folder swapped for a link while a file comes; and a send
// list whose line holds a NUL byte.
//
// Each receive runs on a socket pair relayed by the test, which can hold
// the sender's bytes once the receiver has answered the file's offer (the
// receiver has opened its file by then): so both receives have placed the
// name while it was free before either puts its file in place.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/part_files.h"
#include "testing/harness.h"
#include "testing/process.h"

namespace morva {
namespace {

constexpr int kRunLimitMs = 60000;

// Our Zmodem receiver's ZRPOS (a hex header, type 09) and the Ymodem
// receiver's ACK of the header block: the file's offer was answered.
const std::string kZrposHex = std::string("**\x18") + "B09";
const std::string kAck = "\x06";

// Passes bytes between a sender's socket and a receiver's; once the
// receiver has sent `hold_after`, the sender's bytes wait until release().
// With `cut_after`, the line is cut (both sockets shut down, a hang-up to
// both sides) once that many of the sender's bytes have passed.
class HeldRelay {
 public:
  HeldRelay(int sender, int receiver, std::string hold_after, size_t cut_after = 0)
      : sender_(sender),
        receiver_(receiver),
        hold_after_(std::move(hold_after)),
        cut_after_(cut_after) {
    thread_ = std::thread([this] { run(); });
  }
  ~HeldRelay() {
    stop_ = true;
    thread_.join();
    close(sender_);
    close(receiver_);
  }
  HeldRelay(const HeldRelay&) = delete;
  HeldRelay& operator=(const HeldRelay&) = delete;

  bool wait_held(int limit_ms) const {
    const int64_t end = now_ms() + limit_ms;
    while (!held_ && now_ms() < end) usleep(5000);
    return held_;
  }
  void release() { released_ = true; }

 private:
  void run() {
    char buffer[65536];
    while (!stop_) {
      const bool hold = held_ && !released_;
      pollfd fds[2] = {{receiver_, POLLIN, 0}, {sender_, static_cast<short>(hold ? 0 : POLLIN), 0}};
      if (poll(fds, 2, 20) <= 0) continue;
      if ((fds[0].revents & (POLLIN | POLLHUP)) != 0) {
        const ssize_t n = read(receiver_, buffer, sizeof buffer);
        if (n <= 0) {
          shutdown(sender_, SHUT_WR);
          break;
        }
        if (!held_) {
          seen_.append(buffer, static_cast<size_t>(n));
          if (seen_.find(hold_after_) != std::string::npos) held_ = true;
        }
        if (!write_all(sender_, buffer, static_cast<size_t>(n))) break;
      }
      if (!hold && (fds[1].revents & (POLLIN | POLLHUP)) != 0) {
        const ssize_t n = read(sender_, buffer, sizeof buffer);
        if (n <= 0) {
          shutdown(receiver_, SHUT_WR);
          break;
        }
        if (!write_all(receiver_, buffer, static_cast<size_t>(n))) break;
        passed_ += static_cast<size_t>(n);
        if (cut_after_ > 0 && passed_ >= cut_after_) {
          shutdown(sender_, SHUT_RDWR);
          shutdown(receiver_, SHUT_RDWR);
          break;
        }
      }
    }
  }
  static bool write_all(int fd, const char* data, size_t size) {
    while (size > 0) {
      const ssize_t n = write(fd, data, size);
      if (n <= 0) return false;
      data += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  }

  int sender_;
  int receiver_;
  std::string hold_after_;
  size_t cut_after_;
  size_t passed_ = 0;
  std::string seen_;
  std::atomic<bool> held_{false};
  std::atomic<bool> released_{false};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// One node's upload: our sender from its own folder, our receiver into the
// shared folder, the relay between them.
struct Upload {
  Upload(const std::string& protocol, const std::vector<std::string>& receive_options,
         const std::string& from, const std::string& to, const std::string& log,
         const std::string& hold_after, const std::vector<std::string>& files,
         size_t cut_after = 0) {
    int to_sender[2];
    int to_receiver[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, to_sender), 0);
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, to_receiver), 0);
    ProcessOptions receive;
    receive.cwd = to;
    receive.argv = {MORVA_XFER_PATH, "--receive", "-q", "-p", protocol, "-l", "fd:3", "-d", to};
    receive.argv.insert(receive.argv.end(), receive_options.begin(), receive_options.end());
    receive.env["MORVA_LOG"] = log;
    receive.inherit = {{3, to_receiver[1]}};
    ProcessOptions send;
    send.cwd = from;
    send.argv = {MORVA_XFER_PATH, "--send", "-q", "-p", protocol, "-l", "fd:3"};
    send.argv.insert(send.argv.end(), files.begin(), files.end());
    send.inherit = {{3, to_sender[1]}};
    relay = std::make_unique<HeldRelay>(to_sender[0], to_receiver[0], hold_after, cut_after);
    receiver = std::make_unique<Process>(receive);
    sender = std::make_unique<Process>(send);
    close(to_sender[1]);
    close(to_receiver[1]);
  }
  bool end() { return sender->wait(kRunLimitMs) && receiver->wait(kRunLimitMs); }

  std::unique_ptr<HeldRelay> relay;
  std::unique_ptr<Process> receiver;
  std::unique_ptr<Process> sender;
};

struct RaceCase {
  const char* name;
  const char* protocol;
  const char* option;  // nullptr: the default (skip)
};

void PrintTo(const RaceCase& c, std::ostream* os) {
  *os << c.name;
}

class ConcurrentUploadTest : public ::testing::TestWithParam<RaceCase> {};

// Node 1 and node 2 both get "same.txt" offered while the name is free;
// node 1 puts its file in place first. Node 2's file is then skipped (by
// default), stored as same.txt.1 (--rename) or stored over node 1's
// (--overwrite), and each node's record says which; nothing is lost
// without a record saying so.
TEST_P(ConcurrentUploadTest, OneNameTwiceAtOnceIsStoredOnceAndRecordedTruly) {
  const RaceCase& c = GetParam();
  ScratchDir from1;
  ScratchDir from2;
  ScratchDir to;
  ScratchDir logs;
  const std::string data1 = random_bytes(40000, 31);
  const std::string data2 = random_bytes(30000, 32);
  write_file(from1.file("same.txt"), data1);
  write_file(from2.file("same.txt"), data2);
  std::vector<std::string> options;
  if (c.option != nullptr) options.emplace_back(c.option);
  const std::string hold = std::string(c.protocol) == "zmodem" ? kZrposHex : kAck;
  Upload node1(c.protocol, options, from1.path(), to.path(), logs.file("1.log"), hold,
               {"same.txt"});
  Upload node2(c.protocol, options, from2.path(), to.path(), logs.file("2.log"), hold,
               {"same.txt"});
  ASSERT_TRUE(node1.relay->wait_held(20000)) << "node 1 was not offered the file";
  ASSERT_TRUE(node2.relay->wait_held(20000)) << "node 2 was not offered the file";
  node1.relay->release();
  ASSERT_TRUE(node1.end());
  node2.relay->release();
  ASSERT_TRUE(node2.end());
  const std::string log1 = read_file(logs.file("1.log"));
  const std::string log2 = read_file(logs.file("2.log"));
  EXPECT_EQ(node1.receiver->exit_status(), 0) << log1;
  EXPECT_NE(log1.find("file=\"" + to.file("same.txt") + "\" outcome=completed"), std::string::npos)
      << log1;
  const std::string option = c.option == nullptr ? "" : c.option;
  if (option.empty()) {
    EXPECT_TRUE(read_file(to.file("same.txt")) == data1);
    EXPECT_EQ(node2.receiver->exit_status(), 1) << log2;
    EXPECT_NE(log2.find(" outcome=skipped reason=\"it exists\""), std::string::npos) << log2;
    EXPECT_EQ(log2.find("outcome=completed"), std::string::npos) << log2;
  } else if (option == "--rename") {
    EXPECT_TRUE(read_file(to.file("same.txt")) == data1);
    EXPECT_TRUE(read_file(to.file("same.txt.1")) == data2);
    EXPECT_EQ(node2.receiver->exit_status(), 0) << log2;
    EXPECT_NE(log2.find("file=\"" + to.file("same.txt.1") + "\" outcome=completed"),
              std::string::npos)
        << log2;
  } else {
    EXPECT_TRUE(read_file(to.file("same.txt")) == data2);
    EXPECT_EQ(node2.receiver->exit_status(), 0) << log2;
    EXPECT_NE(log2.find("file=\"" + to.file("same.txt") + "\" outcome=completed"),
              std::string::npos)
        << log2;
  }
  // Nothing else is left in the folder: no file beside, no part.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(to.path())) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names.size(), option == "--rename" ? 2u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Modes, ConcurrentUploadTest,
                         ::testing::Values(RaceCase{"ymodem_skip", "ymodem", nullptr},
                                           RaceCase{"ymodem_rename", "ymodem", "--rename"},
                                           RaceCase{"ymodem_overwrite", "ymodem", "--overwrite"},
                                           RaceCase{"zmodem_skip", "zmodem", nullptr},
                                           RaceCase{"zmodem_rename", "zmodem", "--rename"},
                                           RaceCase{"zmodem_overwrite", "zmodem", "--overwrite"}),
                         [](const ::testing::TestParamInfo<RaceCase>& p) {
                           return std::string(p.param.name);
                         });

constexpr time_t kTime = 1600000000;

void set_time(const std::string& path, time_t when) {
  const struct timeval times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(utimes(path.c_str(), times), 0);
}

// A part that a local user hard-linked to a file outside the folder, for
// the very offer that comes: it is never checked against the sender, never
// written, never removed; the file comes from its start.
TEST(UploadPartTest, APartLinkedToAFileOutsideIsLeftAlone) {
  ScratchDir from;
  ScratchDir to;
  ScratchDir outside;
  ScratchDir logs;
  const std::string data = random_bytes(50000, 33);
  write_file(from.file("data.bin"), data);
  set_time(from.file("data.bin"), kTime);
  // The outside file begins as the sender's file does, so a check of its
  // CRC would match and the receive go on from its end.
  const std::string victim = outside.file("victim");
  const std::string victim_data = data.substr(0, 20000);
  write_file(victim, victim_data);
  const std::string part =
      part_path_for(to.file("data.bin"), static_cast<int64_t>(data.size()), kTime);
  ASSERT_EQ(link(victim.c_str(), part.c_str()), 0);
  Upload node("zmodem", {}, from.path(), to.path(), logs.file("r.log"), "never", {"data.bin"});
  ASSERT_TRUE(node.end());
  const std::string log = read_file(logs.file("r.log"));
  EXPECT_EQ(node.receiver->exit_status(), 0) << log;
  EXPECT_TRUE(read_file(to.file("data.bin")) == data);
  EXPECT_TRUE(read_file(victim) == victim_data) << "the outside file was written";
  struct stat st {};
  ASSERT_EQ(stat(victim.c_str(), &st), 0);
  EXPECT_EQ(st.st_nlink, 2u) << "the part's name was removed";
  EXPECT_EQ(log.find("resumed="), std::string::npos) << log;
}

// A part of ours last written fifteen days ago goes at the next receive
// into its folder, whatever that receive brings.
TEST(UploadPartTest, APartFifteenDaysOldGoesAtTheNextReceive) {
  ScratchDir from;
  ScratchDir to;
  ScratchDir logs;
  write_file(from.file("new.txt"), "new");
  const std::string part = part_path_for(to.file("old.bin"), 5000, kTime);
  write_file(part, "an old part");
  set_time(part, time(nullptr) - 15 * 24 * 60 * 60);
  const std::string recent = part_path_for(to.file("recent.bin"), 5000, kTime);
  write_file(recent, "a recent part");
  Upload node("zmodem", {}, from.path(), to.path(), logs.file("r.log"), "never", {"new.txt"});
  ASSERT_TRUE(node.end());
  EXPECT_EQ(node.receiver->exit_status(), 0);
  EXPECT_EQ(read_file(to.file("new.txt")), "new");
  EXPECT_NE(access(part.c_str(), F_OK), 0) << "the old part was left";
  EXPECT_EQ(access(recent.c_str(), F_OK), 0) << "the recent part was removed";
}

// A part taken up and gone on from, whose name is given to a link (or to
// another file) while the rest of the file comes: the file put under the
// upload's name is the one the receive wrote, never what took the part's
// name.
TEST(UploadPartTest, APartSwappedMidReceivePutsOnlyTheReceivedFileInPlace) {
  for (const bool link_in_place : {true, false}) {
    SCOPED_TRACE(link_in_place ? "swapped for a link" : "swapped for another file");
    ScratchDir from;
    ScratchDir to;
    ScratchDir outside;
    ScratchDir logs;
    const std::string data = random_bytes(60000, 36);
    write_file(from.file("data.bin"), data);
    set_time(from.file("data.bin"), kTime);
    const std::string victim = outside.file("victim");
    write_file(victim, "outside file");
    const std::string part =
        part_path_for(to.file("data.bin"), static_cast<int64_t>(data.size()), kTime);
    write_file(part, data.substr(0, 20000));
    Upload node("zmodem", {}, from.path(), to.path(), logs.file("r.log"), kZrposHex, {"data.bin"});
    ASSERT_TRUE(node.relay->wait_held(20000));
    ASSERT_EQ(rename(part.c_str(), to.file("moved away").c_str()), 0);
    if (link_in_place) {
      ASSERT_EQ(symlink(victim.c_str(), part.c_str()), 0);
    } else {
      write_file(part, "decoy bytes");
    }
    node.relay->release();
    ASSERT_TRUE(node.end());
    const std::string log = read_file(logs.file("r.log"));
    EXPECT_EQ(node.receiver->exit_status(), 0) << log;
    struct stat st {};
    ASSERT_EQ(lstat(to.file("data.bin").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << "the upload's name is no regular file";
    EXPECT_TRUE(read_file(to.file("data.bin")) == data);
    EXPECT_EQ(read_file(victim), "outside file");
    EXPECT_NE(log.find(" resumed=20000"), std::string::npos) << log;
  }
}

// Sixty uploads of sixty names, each cut off in mid-file, leave at most
// eight parts in the folder, never one per upload.
TEST(UploadPartTest, SixtyFailedUploadsLeaveAtMostEightParts) {
  ScratchDir from;
  ScratchDir to;
  ScratchDir logs;
  const std::string data = random_bytes(200000, 35);
  for (int i = 0; i < 60; ++i) {
    const std::string name = "file" + std::to_string(i) + ".bin";
    write_file(from.file(name), data);
    Upload node("zmodem", {}, from.path(), to.path(), logs.file("r.log"), "never", {name}, 50000);
    ASSERT_TRUE(node.end()) << name;
    EXPECT_NE(node.receiver->exit_status(), 0) << name;
  }
  int parts = 0;
  for (const auto& entry : std::filesystem::directory_iterator(to.path())) {
    const std::string name = entry.path().filename().string();
    EXPECT_EQ(name.rfind(".morva-part-", 0), 0u) << name;
    ++parts;
  }
  EXPECT_EQ(parts, 8);
}

// The upload folder swapped for a link to another folder after the file
// was offered: the file lands in the folder the run opened, nothing goes
// through the link.
TEST(UploadFolderSwapTest, AFolderSwappedForALinkMidReceiveRedirectsNothing) {
  for (const char* protocol : {"ymodem", "zmodem"}) {
    SCOPED_TRACE(protocol);
    ScratchDir from;
    ScratchDir parent;
    ScratchDir outside;
    ScratchDir logs;
    const std::string up = parent.file("up");
    ASSERT_EQ(mkdir(up.c_str(), 0700), 0);
    const std::string data = random_bytes(40000, 34);
    write_file(from.file("data.bin"), data);
    const std::string hold = std::string(protocol) == "zmodem" ? kZrposHex : kAck;
    Upload node(protocol, {}, from.path(), up, logs.file("r.log"), hold, {"data.bin"});
    ASSERT_TRUE(node.relay->wait_held(20000));
    ASSERT_EQ(rename(up.c_str(), parent.file("moved").c_str()), 0);
    ASSERT_EQ(symlink(outside.path().c_str(), up.c_str()), 0);
    node.relay->release();
    ASSERT_TRUE(node.end());
    EXPECT_EQ(node.receiver->exit_status(), 0) << read_file(logs.file("r.log"));
    EXPECT_TRUE(read_file(parent.file("moved/data.bin")) == data);
    EXPECT_TRUE(std::filesystem::is_empty(outside.path()));
  }
}

// A send list whose line holds a NUL byte: that entry fails to open and is
// recorded so; the file its name cut at the NUL would be is never sent.
TEST(UploadListTest, AListLineHoldingANulIsThatEntrysError) {
  ScratchDir from;
  ScratchDir to;
  ScratchDir logs;
  write_file(from.file("a.txt"), "a");
  write_file(from.file("b.txt"), "the shorter name's file");
  write_file(from.file("c.txt"), "c");
  write_file(from.file("files.lst"), std::string("a.txt\nb.txt\0tail\nc.txt\n", 23));
  int to_receiver[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, to_receiver), 0);
  ProcessOptions receive;
  receive.cwd = to.path();
  receive.argv = {MORVA_XFER_PATH, "--receive", "-q", "-l", "fd:3", "-d", to.path()};
  receive.inherit = {{3, to_receiver[1]}};
  ProcessOptions send;
  send.cwd = from.path();
  send.argv = {MORVA_XFER_PATH, "--send", "-q", "-l", "fd:3", "@files.lst"};
  send.env["MORVA_LOG"] = logs.file("s.log");
  send.inherit = {{3, to_receiver[0]}};
  Process receiver(receive);
  Process sender(send);
  close(to_receiver[0]);
  close(to_receiver[1]);
  ASSERT_TRUE(sender.wait(kRunLimitMs));
  ASSERT_TRUE(receiver.wait(kRunLimitMs));
  const std::string log = read_file(logs.file("s.log"));
  EXPECT_EQ(sender.exit_status(), 1) << log;
  EXPECT_EQ(read_file(to.file("a.txt")), "a");
  EXPECT_EQ(read_file(to.file("c.txt")), "c");
  EXPECT_NE(access(to.file("b.txt").c_str(), F_OK), 0) << "the shorter name was sent";
  EXPECT_NE(log.find("file=\"b.txt\\x00tail\" outcome=no-transfer"), std::string::npos) << log;
  EXPECT_NE(log.find("the name holds a NUL byte"), std::string::npos) << log;
}

}  // namespace
}  // namespace morva
