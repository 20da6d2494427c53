// Zmodem batches as built: three files in one session over a socket pair,
// sz into our --receive with an upload folder, our --send into rz, and our
// two sides; every file arrives whole under its name, each side records
// one line per file, and both exit 0.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "platform/part_files.h"
#include "testing/harness.h"
#include "testing/null_modem.h"
#include "testing/process.h"

namespace morva {
namespace {

// The limit holds for one wait, not for a whole test: a send and a receive waited for in turn can
// take up to 120 seconds together.
constexpr int kRunLimitMs = 60000;

// The two flags choose, for each end of the line, between the built program and its lrzsz
// counterpart; the name becomes the suffix of the test's name.
struct BatchCase {
  const char* name;
  bool sender_ours;
  bool receiver_ours;
};

// GoogleTest finds this overload by the argument's namespace, so it has to stay beside the struct.
// Without it a failing case would be shown as the raw bytes of the struct.
void PrintTo(const BatchCase& c, std::ostream* os) {
  *os << c.name;
}

class ZmodemBatchTest : public ::testing::TestWithParam<BatchCase> {};

TEST_P(ZmodemBatchTest, ThreeFilesArriveInOneSession) {
  const BatchCase& c = GetParam();
  // An lrzsz program is needed just for an end that is not ours, so the case with both ends ours
  // runs without lrzsz installed.
  if ((!c.sender_ours && !is_program("/usr/bin/sz")) ||
      (!c.receiver_ours && !is_program("/usr/bin/rz"))) {
    GTEST_SKIP() << "lrzsz is not installed";
  }
  ScratchDir from;
  ScratchDir to;
  // The names and sizes cover a name with a space, which has to stay one argument, and a file of a
  // single byte between two longer ones.
  const std::vector<std::string> names = {"first.bin", "second file.txt", "third.dat"};
  const std::vector<std::string> contents = {random_bytes(70000, 1), random_bytes(1, 2),
                                             random_bytes(300000, 3)};
  for (size_t i = 0; i < names.size(); ++i) write_file(from.file(names[i]), contents[i]);
  int fds[2];
  // Close-on-exec keeps the socket ends from leaking into the children: each child is to hold the
  // end its inherit map gives it and not its peer's as well.
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);

  ProcessOptions receive;
  receive.cwd = to.path();
  if (c.receiver_ours) {
    receive.argv = {MORVA_XFER_PATH, "--receive", "-l", "fd:3", "-d", to.path()};
    // The records go into the sender's folder, so the upload folder holds nothing but what the
    // receive puts there.
    receive.env["MORVA_LOG"] = from.file("r.log");
    receive.env["DSZLOG"] = from.file("r.dsz");
    receive.inherit = {{3, fds[1]}};
  } else {
    receive.argv = {"/usr/bin/rz", "-q"};
    // rz speaks the protocol on its standard input and output, so one socket end is passed as
    // both. The first number of a pair is the child's descriptor, the second the parent's.
    receive.inherit = {{0, fds[1]}, {1, fds[1]}};
  }
  ProcessOptions send;
  send.cwd = from.path();
  if (c.sender_ours) {
    send.argv = {MORVA_XFER_PATH, "--send", "-l", "fd:3"};
    send.env["MORVA_LOG"] = from.file("s.log");
    send.env["DSZLOG"] = from.file("s.dsz");
    send.inherit = {{3, fds[0]}};
  } else {
    send.argv = {"/usr/bin/sz", "-q"};
    send.inherit = {{0, fds[0]}, {1, fds[0]}};
  }
  send.argv.insert(send.argv.end(), names.begin(), names.end());
  Process receiver(receive);
  Process sender(send);
  // The parent gives up its own copies once both children have been created. While it held one, a
  // side whose peer had died would see no end of file and would wait on.
  close(fds[0]);
  close(fds[1]);
  ASSERT_TRUE(sender.wait(kRunLimitMs)) << "the send did not end";
  ASSERT_TRUE(receiver.wait(kRunLimitMs)) << "the receive did not end";
  EXPECT_EQ(sender.exit_status(), 0) << sender.captured_stderr();
  EXPECT_EQ(receiver.exit_status(), 0) << receiver.captured_stderr();
  for (size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_TRUE(read_file(to.file(names[i])) == contents[i]);
  }
  // One record line per file on each side of ours.
  for (const char* side : {"s", "r"}) {
    // The records are set up just for our sides, so an lrzsz side has no file to read: in
    // sz_to_ours "s" is passed over and "r" is checked.
    if ((side[0] == 's' && !c.sender_ours) || (side[0] == 'r' && !c.receiver_ours)) continue;
    const std::string dsz = read_file(from.file(std::string(side) + ".dsz"));
    EXPECT_EQ(std::count(dsz.begin(), dsz.end(), '\n'), 3) << dsz;
    const std::string log = read_file(from.file(std::string(side) + ".log"));
    size_t completed = 0;
    // Searching on from one past the last hit counts each outcome once. A file recorded with
    // another outcome would leave the count below 3 even with three lines in the log.
    for (size_t at = log.find("outcome=completed"); at != std::string::npos;
         at = log.find("outcome=completed", at + 1)) {
      ++completed;
    }
    EXPECT_EQ(completed, 3u) << log;
  }
}

INSTANTIATE_TEST_SUITE_P(Batches, ZmodemBatchTest,
                         ::testing::Values(BatchCase{"sz_to_ours", false, true},
                                           BatchCase{"ours_to_rz", true, false},
                                           BatchCase{"ours_to_ours", true, true}),
                         [](const ::testing::TestParamInfo<BatchCase>& param_info) {
                           // GoogleTest accepts letters, digits and underscores in these names and
                           // needs them unique within the suite.
                           return std::string(param_info.param.name);
                         });

}  // namespace
}  // namespace morva

namespace morva {
namespace {

// A receive into an upload folder that holds a part kept for the same
// offer: a part whose bytes are the sender's is gone on from (its first
// MiB is a hole that the sender's zeros match, and stays one: those bytes
// are never sent again), one whose bytes differ is never spliced on.
struct ResumeCase {
  const char* name;
  bool sender_ours;
  bool part_matches;
  const char* sz_option;  // beside -q, or nullptr
};

void PrintTo(const ResumeCase& c, std::ostream* os) {
  *os << c.name;
}

class ZmodemResumeTest : public ::testing::TestWithParam<ResumeCase> {};

TEST_P(ZmodemResumeTest, APartIsGoneOnFromOnlyWithTheSendersBytes) {
  const ResumeCase& c = GetParam();
  if (!c.sender_ours && !is_program("/usr/bin/sz")) GTEST_SKIP() << "sz is not installed";
  ScratchDir from;
  ScratchDir to;
  constexpr size_t kHole = 1 << 20;
  // The file is 1048576 zeros and then 65536 random bytes, 1114112 in all. The zeros let a hole
  // stand for a matching part, and the random tail is what remains to be sent.
  const std::string data = std::string(kHole, '\0') + random_bytes(65536, 5);
  write_file(from.file("data.bin"), data);
  constexpr time_t kTime = 1600000000;
  const struct timeval times[2] = {{kTime, 0}, {kTime, 0}};
  // The part's path is worked out from the file's size and time, so the time on the sender's file
  // is pinned to the same value; with another time the offer would not lead to the part planted
  // here.
  ASSERT_EQ(utimes(from.file("data.bin").c_str(), times), 0);
  const std::string part =
      part_path_for(to.file("data.bin"), static_cast<int64_t>(data.size()), kTime);
  if (c.part_matches) {
    const int fd = open(part.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, kHole), 0);  // a hole: zeros without blocks
    close(fd);
  } else {
    // This part is as long as the matching one but differs from the sender's zeros in every byte,
    // so its length alone cannot tell the two apart.
    write_file(part, std::string(kHole, '\xff'));
  }
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  ProcessOptions receive;
  receive.cwd = to.path();
  receive.argv = {MORVA_XFER_PATH, "--receive", "-l", "fd:3", "-d", to.path()};
  receive.env["MORVA_LOG"] = from.file("r.log");
  receive.inherit = {{3, fds[1]}};
  ProcessOptions send;
  send.cwd = from.path();
  if (c.sender_ours) {
    send.argv = {MORVA_XFER_PATH, "--send", "-l", "fd:3", "data.bin"};
    send.env["MORVA_LOG"] = from.file("s.log");
    send.inherit = {{3, fds[0]}};
  } else {
    send.argv = {"/usr/bin/sz", "-q"};
    if (c.sz_option != nullptr) send.argv.push_back(c.sz_option);
    send.argv.push_back("data.bin");
    send.inherit = {{0, fds[0]}, {1, fds[0]}};
  }
  Process receiver(receive);
  Process sender(send);
  close(fds[0]);
  close(fds[1]);
  ASSERT_TRUE(sender.wait(kRunLimitMs));
  ASSERT_TRUE(receiver.wait(kRunLimitMs));
  EXPECT_EQ(sender.exit_status(), 0);
  EXPECT_EQ(receiver.exit_status(), 0) << read_file(from.file("r.log"));
  EXPECT_TRUE(read_file(to.file("data.bin")) == data);
  struct stat st {};
  ASSERT_EQ(stat(to.file("data.bin").c_str(), &st), 0);
  // st_blocks counts units of 512 bytes whatever the file system's block size. With the hole kept,
  // about 65536 bytes are stored, well under the bound of 524288; with the zeros written out as
  // data, at least 1048576 are.
  const int64_t stored = static_cast<int64_t>(st.st_blocks) * 512;
  if (c.part_matches) {
    EXPECT_LT(stored, static_cast<int64_t>(kHole / 2)) << "the part's bytes were sent again";
  } else {
    EXPECT_GE(stored, static_cast<int64_t>(kHole)) << "a hole where the sender's zeros belong";
  }
  EXPECT_EQ(st.st_mtime, kTime);
  EXPECT_FALSE(access(part.c_str(), F_OK) == 0) << "the part was left";
  // The log counts the whole file and says what was taken up.
  const std::string log = read_file(from.file("r.log"));
  // The blanks around the field make the number match whole: " bytes=1114112 " is the full file,
  // not just the 65536 bytes that were still to come.
  EXPECT_NE(log.find(" bytes=" + std::to_string(data.size()) + " "), std::string::npos) << log;
  // The comparison works both ways: a matching part must be logged as resumed=1048576 at the end
  // of a line, and a differing one must not be.
  EXPECT_EQ(log.find(" resumed=" + std::to_string(kHole) + "\n") != std::string::npos,
            c.part_matches)
      << log;
}

INSTANTIATE_TEST_SUITE_P(Parts, ZmodemResumeTest,
                         ::testing::Values(ResumeCase{"sz_same_bytes", false, true, nullptr},
                                           ResumeCase{"sz_other_bytes", false, false, nullptr},
                                           ResumeCase{"sz_r_same_bytes", false, true, "-r"},
                                           ResumeCase{"sz_r_other_bytes", false, false, "-r"},
                                           ResumeCase{"ours_same_bytes", true, true, nullptr},
                                           ResumeCase{"ours_other_bytes", true, false, nullptr}),
                         [](const ::testing::TestParamInfo<ResumeCase>& param_info) {
                           return std::string(param_info.param.name);
                         });

}  // namespace
}  // namespace morva

namespace morva {
namespace {

// A receive stopped in mid-file (SIGTERM) leaves nothing under the file's
// name and keeps its part, a prefix of the file; the sender's next try
// takes that part up (the part becomes the file: it keeps its inode) and
// the file arrives whole. Over the morva-line cable at 1 Mbit/s, slow
// enough to stop in mid-file.
TEST(ZmodemStoppedReceiveTest, TheNextReceiveGoesOnFromWhatTheStoppedOneKept) {
  line::LineOptions options = NullModem::usual_options();
  // 512 KiB is 4194304 bits, so a whole transfer takes over four seconds at this speed, while the
  // first 64 KiB take about half a second.
  options.speed_bps = 1000000;
  ScratchDir from;
  ScratchDir to;
  const std::string data = random_bytes(512 * 1024, 21);
  write_file(from.file("data.bin"), data);
  // Starts both sides on the given cable; the tag keeps the logs of the two runs apart. C++ does
  // not fix the order in which the two arguments are evaluated, so either side may start first.
  auto run = [&](NullModem& cable, const char* tag) {
    ProcessOptions receive;
    receive.cwd = to.path();
    receive.argv = {MORVA_XFER_PATH,        "--receive", "-q",     "-l",
                    cable.a().slave_path(), "-d",        to.path()};
    receive.env["MORVA_LOG"] = from.file(std::string(tag) + ".log");
    ProcessOptions send;
    send.cwd = from.path();
    send.argv = {MORVA_XFER_PATH, "--send", "-q", "-l", cable.b().slave_path(), "data.bin"};
    return std::make_pair(std::make_unique<Process>(receive), std::make_unique<Process>(send));
  };
  std::string part;
  {
    // Each run has a cable of its own. The processes are declared after it and so are destroyed
    // before it.
    NullModem cable(options);
    auto [receiver, sender] = run(cable, "first");
    // Waiting for 64 KiB on disk, rather than for a set time, makes sure there is a part worth
    // keeping when the signal comes.
    ASSERT_TRUE(wait_until(
        [&] { return size_of_file_beside(receiver->pid(), to.path()) >= 64 * 1024; }, 20000));
    receiver->kill(SIGTERM);
    ASSERT_TRUE(receiver->wait(3000));
    ASSERT_TRUE(sender->wait(10000)) << "the sender went on after the cancel";
    EXPECT_NE(sender->exit_status(), 0);
  }
  EXPECT_NE(access(to.file("data.bin").c_str(), F_OK), 0) << "a part under the file's name";
  // The loop keeps the last entry it sees, which is enough as the folder should hold the part
  // alone. In an empty folder the path stays empty and the check below fails.
  for (const auto& entry : std::filesystem::directory_iterator(to.path())) {
    part = entry.path().string();
  }
  ASSERT_NE(part.find("/.morva-part-"), std::string::npos) << part;
  const std::string kept = read_file(part);
  EXPECT_GE(kept.size(), 64u * 1024);
  EXPECT_LT(kept.size(), data.size());
  EXPECT_TRUE(kept == data.substr(0, kept.size()));
  // The inode is noted while the part still has its own name, for comparison with the finished
  // file after the second run.
  struct stat before {};
  ASSERT_EQ(stat(part.c_str(), &before), 0);
  {
    NullModem cable(options);
    auto [receiver, sender] = run(cable, "second");
    ASSERT_TRUE(sender->wait(kRunLimitMs));
    ASSERT_TRUE(receiver->wait(kRunLimitMs));
    EXPECT_EQ(sender->exit_status(), 0);
    EXPECT_EQ(receiver->exit_status(), 0) << read_file(from.file("second.log"));
  }
  EXPECT_TRUE(read_file(to.file("data.bin")) == data);
  struct stat after {};
  ASSERT_EQ(stat(to.file("data.bin").c_str(), &after), 0);
  // A rename keeps the inode. A new file written while the part still existed would have another
  // one, even if its bytes were right.
  EXPECT_EQ(after.st_ino, before.st_ino) << "the part was not taken up";
  EXPECT_NE(access(part.c_str(), F_OK), 0) << "the part was left";
}

}  // namespace
}  // namespace morva
