// Files that are not files: a FIFO (with and without a writer), a directory,
// /dev/zero and /dev/null, as the parameter file or as the file to send, and
// a FIFO or a socket as the file to receive into, are refused
// at once: status 0, nothing on the line, the parameter file as it was, and
// the reason on standard error. A symbolic link to a regular file is fine
// as the parameter file and the file to send.
//
// Targets that a receive must not lose: an old file whose name leaves no
// room for a longer one beside it, and a receive that meets the file size
// limit, which cancels like a full disk, with the system's reason in both
// logs and on standard error.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "testing/harness.h"
#include "testing/null_modem.h"
#include "testing/process.h"

namespace morva {
namespace {

// A refused file ends the run within this time.
constexpr int kAtOnceMs = 2000;
constexpr int kTransferLimitMs = 30000;

std::unique_ptr<Process> start_program(const std::string& param, const std::string& device) {
  ProcessOptions o;
  o.argv = {MORVA_XFER_PATH, param, "Y"};
  o.env["MORVA_COM1"] = device;
  return std::make_unique<Process>(o);
}

enum class Role { kParameterFile, kFileToSend, kFileToReceiveInto };

enum class Kind { kFifo, kFifoWithWriter, kSocket, kDirectory, kDevZero, kDevNull, kLinkToRegular };

struct OddCase {
  const char* name;
  Role role;
  Kind kind;
  const char* reason;  // what standard error tells; nullptr: the file is fine
};

void PrintTo(const OddCase& c, std::ostream* os) {
  *os << c.name;
}

// The odd file at `dir`/odd (or a device), holding `content` where it can;
// a writer that keeps a FIFO open, or the socket, is left in `*writer`.
std::string make_odd_file(ScratchDir& dir, Kind kind, const std::string& content, int* writer) {
  const std::string path = dir.file("odd");
  switch (kind) {
    case Kind::kFifo:
    case Kind::kFifoWithWriter:
      if (mkfifo(path.c_str(), 0600) != 0) return "";
      if (kind == Kind::kFifoWithWriter) {
        *writer = open(path.c_str(), O_RDWR | O_NONBLOCK);
        if (*writer < 0 || write(*writer, content.data(), content.size()) < 0) return "";
      }
      return path;
    case Kind::kSocket: {
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      if (path.size() >= sizeof address.sun_path) return "";
      path.copy(address.sun_path, path.size());
      *writer = socket(AF_UNIX, SOCK_STREAM, 0);
      if (*writer < 0 ||
          bind(*writer, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
          listen(*writer, 1) != 0) {
        return "";
      }
      return path;
    }
    case Kind::kDirectory:
      return mkdir(path.c_str(), 0700) == 0 ? path : "";
    case Kind::kDevZero:
      return "/dev/zero";
    case Kind::kDevNull:
      return "/dev/null";
    case Kind::kLinkToRegular:
      write_file(dir.file("regular"), content);
      return symlink(dir.file("regular").c_str(), path.c_str()) == 0 ? path : "";
  }
  return "";
}

class OddFileTest : public ::testing::TestWithParam<OddCase> {};

TEST_P(OddFileTest, IsRefusedAtOnceOrUsed) {
  const OddCase& c = GetParam();
  ScratchDir dir;
  NullModem cable;
  const std::string source = dir.file("source.bin");
  const std::string data = random_bytes(3000, 5);
  write_file(source, data);
  struct Writer {
    ~Writer() {
      if (fd >= 0) close(fd);
    }
    int fd = -1;
  } writer;
  std::string param, sent, line;
  if (c.role == Role::kParameterFile) {
    sent = source;
    line = "s " + sent + " COM1 9600 none 0 7 0\n";
    param = make_odd_file(dir, c.kind, line, &writer.fd);
  } else {
    const bool receive = c.role == Role::kFileToReceiveInto;
    sent = make_odd_file(dir, c.kind, data, &writer.fd);
    param = dir.file("transfer.par");
    line = (receive ? "r " : "s ") + sent + " COM1 9600 none 0 7 0\n";
    write_file(param, line);
  }
  ASSERT_FALSE(param.empty() || sent.empty()) << "could not make the odd file";
  struct stat before {};
  ASSERT_EQ(lstat(param.c_str(), &before), 0);

  const int64_t start = now_ms();
  std::unique_ptr<Process> sender = start_program(param, cable.a().slave_path());
  if (c.reason != nullptr) {
    ASSERT_TRUE(sender->wait(kAtOnceMs)) << "still running";
    EXPECT_LT(now_ms() - start, kAtOnceMs);
    EXPECT_EQ(sender->exit_status(), 0);
    EXPECT_NE(sender->captured_stderr().find(c.reason), std::string::npos)
        << sender->captured_stderr();
    struct stat after {};
    ASSERT_EQ(lstat(param.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_ino, before.st_ino);
    if (c.role != Role::kParameterFile) {
      EXPECT_EQ(read_file(param), line);
    }
    EXPECT_EQ(cable.hang_up().a_to_b.bytes_in, 0u) << "something was sent";
  } else {
    // Through the link: the file is sent whole, and a linked parameter file
    // gets its result line in the file it links to, the link kept.
    const std::string target = dir.file("target.bin");
    write_file(dir.file("receive.par"), "r " + target + " COM1 9600 none 0 7 0\n");
    std::unique_ptr<Process> receiver =
        start_program(dir.file("receive.par"), cable.b().slave_path());
    ASSERT_TRUE(sender->wait(kTransferLimitMs));
    ASSERT_TRUE(receiver->wait(kTransferLimitMs));
    EXPECT_EQ(sender->exit_status(), 0);
    EXPECT_EQ(read_file(target), data);
    EXPECT_EQ(read_file(param), expected_result_line(sent, static_cast<int64_t>(data.size())));
    struct stat after {};
    ASSERT_EQ(lstat(param.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode);
  }
}

constexpr char kFifoText[] = "a FIFO, not a regular file";
constexpr char kDeviceText[] = "a character device, not a regular file";

INSTANTIATE_TEST_SUITE_P(
    OddFiles, OddFileTest,
    ::testing::Values(
        OddCase{"parameter_fifo", Role::kParameterFile, Kind::kFifo, kFifoText},
        OddCase{"parameter_fifo_with_writer", Role::kParameterFile, Kind::kFifoWithWriter,
                kFifoText},
        OddCase{"parameter_directory", Role::kParameterFile, Kind::kDirectory, "Is a directory"},
        OddCase{"parameter_dev_zero", Role::kParameterFile, Kind::kDevZero, kDeviceText},
        OddCase{"parameter_dev_null", Role::kParameterFile, Kind::kDevNull, kDeviceText},
        OddCase{"parameter_link_to_regular", Role::kParameterFile, Kind::kLinkToRegular, nullptr},
        OddCase{"send_fifo", Role::kFileToSend, Kind::kFifo, kFifoText},
        OddCase{"send_fifo_with_writer", Role::kFileToSend, Kind::kFifoWithWriter, kFifoText},
        OddCase{"send_directory", Role::kFileToSend, Kind::kDirectory, "Is a directory"},
        OddCase{"send_dev_zero", Role::kFileToSend, Kind::kDevZero, kDeviceText},
        OddCase{"send_dev_null", Role::kFileToSend, Kind::kDevNull, kDeviceText},
        OddCase{"send_link_to_regular", Role::kFileToSend, Kind::kLinkToRegular, nullptr},
        OddCase{"receive_fifo", Role::kFileToReceiveInto, Kind::kFifo, kFifoText},
        OddCase{"receive_fifo_with_writer", Role::kFileToReceiveInto, Kind::kFifoWithWriter,
                kFifoText},
        OddCase{"receive_socket", Role::kFileToReceiveInto, Kind::kSocket,
                "a socket, not a regular file"}),
    [](const ::testing::TestParamInfo<OddCase>& param) { return param.param.name; });

// One side of a transfer between two of our programs, with its own logs.
struct Side {
  Side(const ScratchDir& dir, const std::string& tag, char direction, const std::string& file,
       const std::string& device)
      : param(dir.file(tag + ".par")),
        log(dir.file(tag + ".log")),
        dszlog(dir.file(tag + ".dsz")),
        line(std::string(1, direction) + " " + file + " COM1 9600 none 0 7 0\n") {
    write_file(param, line);
    ProcessOptions o;
    o.argv = {MORVA_XFER_PATH, param, "Y"};
    o.env["MORVA_COM1"] = device;
    o.env["MORVA_LOG"] = log;
    o.env["DSZLOG"] = dszlog;
    o.cwd = dir.path();  // the file may be named relative to the folder
    process = std::make_unique<Process>(o);
  }
  std::string param, log, dszlog, line;
  std::unique_ptr<Process> process;
};

// The files a receive into `target` in `dir` may leave: the target and
// the two sides' records, nothing beside the target.
std::vector<std::string> expected_names(const std::string& target) {
  std::vector<std::string> names = {"r.dsz", "r.log", "r.par",      "s.dsz",
                                    "s.log", "s.par", "source.bin", target};
  std::sort(names.begin(), names.end());
  return names;
}

// An old file named with the longest name the folder takes (given to the
// program relative to it): no name of the form ".NAME.XXXXXX" fits beside
// it. A receive over it that completes
// replaces it whole; one whose call drops keeps it as it was.
TEST(OddTargetTest, AnOldFileWithTheLongestNameIsReplacedWholeOrKept) {
  for (const bool drop : {false, true}) {
    SCOPED_TRACE(drop ? "the call drops" : "completed");
    ScratchDir dir;
    NullModem cable;
    const std::string name(255, 'n');
    const std::string target = dir.file(name);
    const std::string old = random_bytes(9000, 3);
    write_file(target, old);
    ASSERT_EQ(chmod(target.c_str(), 0640), 0);
    const std::string data = random_bytes(drop ? 2000000 : 30000, 4);
    write_file(dir.file("source.bin"), data);
    Side receiver(dir, "r", 'r', name, cable.b().slave_path());
    ASSERT_TRUE(cable.b().wait_opened(5000));
    Side sender(dir, "s", 's', dir.file("source.bin"), cable.a().slave_path());
    if (drop) {
      const int64_t start = now_ms();
      while (size_of_file_beside(receiver.process->pid(), dir.path()) < 4096 &&
             now_ms() - start < kTransferLimitMs) {
        usleep(1000);
      }
      cable.hang_up();
    }
    ASSERT_TRUE(receiver.process->wait(kTransferLimitMs));
    ASSERT_TRUE(sender.process->wait(kTransferLimitMs));
    EXPECT_EQ(receiver.process->exit_status(), 0);
    if (drop) {
      EXPECT_TRUE(read_file(target) == old) << "the old file changed";
      EXPECT_EQ(read_file(receiver.param), receiver.line);
      EXPECT_NE(read_file(receiver.log).find(" outcome=carrier-lost "), std::string::npos)
          << read_file(receiver.log);
    } else {
      EXPECT_TRUE(read_file(target) == data) << "received data differ";
      EXPECT_EQ(read_file(receiver.param), expected_result_line(name, 30000));
    }
    struct stat st {};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(names_in(dir.path()), expected_names(name));
  }
}

// A receive that meets the file size limit is not killed by it: the write
// fails, the caller gets the cancel, both logs and standard error name the
// system's reason, the old file stays and nothing is left beside it.
TEST(OddTargetTest, TheFileSizeLimitCancelsLikeAFullDisk) {
  ScratchDir dir;
  NullModem cable;
  const std::string target = dir.file("target.bin");
  const std::string old = random_bytes(5000, 8);
  write_file(target, old);
  write_file(dir.file("source.bin"), random_bytes(400000, 9));
  Side receiver(dir, "r", 'r', target, cable.b().slave_path());
  const rlimit limit{100 * 1024, 100 * 1024};
  ASSERT_EQ(prlimit(receiver.process->pid(), RLIMIT_FSIZE, &limit, nullptr), 0);
  ASSERT_TRUE(cable.b().wait_opened(5000));
  Side sender(dir, "s", 's', dir.file("source.bin"), cable.a().slave_path());
  ASSERT_TRUE(receiver.process->wait(kTransferLimitMs));
  ASSERT_TRUE(sender.process->wait(kTransferLimitMs));
  EXPECT_EQ(receiver.process->exit_status(), 0);
  const std::string reason = "Transfer aborted due to a file write error: File too large";
  EXPECT_EQ(receiver.process->captured_stderr(), "morva-xfer: " + reason + "\n");
  const std::string log = read_file(receiver.log);
  EXPECT_NE(log.find(" outcome=cancelled reason=\"" + reason + "\" "), std::string::npos) << log;
  EXPECT_EQ(read_file(receiver.dszlog).substr(0, 2), "E ");
  EXPECT_NE(read_file(sender.log).find(" outcome=cancelled "), std::string::npos)
      << read_file(sender.log);
  EXPECT_EQ(read_file(receiver.param), receiver.line);
  EXPECT_TRUE(read_file(target) == old) << "the old file changed";
  EXPECT_EQ(names_in(dir.path()), expected_names("target.bin"));
}

// A folder out of inodes (a small tmpfs, where the test may mount one):
// nothing can be made beside the old file, so the receive is refused with
// the cancel, which ends the caller's sender at once; the logs and standard
// error tell why, and the old file and the parameter file stay as they were.
TEST(OddTargetTest, NoRoomBesideTheOldFileRefusesTheReceiveWithACancel) {
  ScratchDir dir;
  const std::string mounted = dir.file("small");
  ASSERT_EQ(mkdir(mounted.c_str(), 0700), 0);
  if (mount("morva-test", mounted.c_str(), "tmpfs", 0, "nr_inodes=8,size=1m") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here: " << strerror(errno);
  }
  struct Unmount {
    ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
    std::string path;
  } unmount{mounted};
  const std::string target = mounted + "/target.bin";
  const std::string old = random_bytes(3000, 5);
  write_file(target, old);
  for (int i = 0; i < 16; ++i) {
    const int fd = open((mounted + "/f" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY, 0600);
    if (fd < 0) break;
    close(fd);
  }
  write_file(dir.file("source.bin"), random_bytes(20000, 6));
  NullModem cable;
  // The caller's sender waits already (it empties its input as it starts).
  Side sender(dir, "s", 's', dir.file("source.bin"), cable.a().slave_path());
  ASSERT_TRUE(cable.a().wait_opened(5000));
  usleep(500000);
  const int64_t start = now_ms();
  Side receiver(dir, "r", 'r', target, cable.b().slave_path());
  ASSERT_TRUE(receiver.process->wait(kTransferLimitMs));
  ASSERT_TRUE(sender.process->wait(kTransferLimitMs));
  EXPECT_LT(now_ms() - start, 15000) << "the sender was not told";
  EXPECT_EQ(receiver.process->exit_status(), 0);
  const std::string reason =
      "Transfer aborted due to a file write error: no new file can be made beside it: No space "
      "left on device";
  EXPECT_EQ(receiver.process->captured_stderr(), "morva-xfer: " + reason + "\n");
  EXPECT_NE(read_file(receiver.log).find(" outcome=cancelled reason=\"" + reason + "\" "),
            std::string::npos)
      << read_file(receiver.log);
  EXPECT_EQ(read_file(receiver.dszlog).substr(0, 2), "E ");
  EXPECT_NE(read_file(sender.log).find(" outcome=cancelled "), std::string::npos)
      << read_file(sender.log);
  EXPECT_EQ(read_file(receiver.param), receiver.line);
  EXPECT_TRUE(read_file(target) == old) << "the old file changed";
}

}  // namespace
}  // namespace morva
