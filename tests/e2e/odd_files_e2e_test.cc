// Files that are not files: a FIFO (with and without a writer), a directory,
// /dev/zero and /dev/null, as the parameter file or as the file to send, are
// refused at once: status 0, nothing on the line, the parameter file as it
// was, and the reason on standard error. A symbolic link to a regular file
// is fine in both places.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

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

enum class Role { kParameterFile, kFileToSend };

enum class Kind { kFifo, kFifoWithWriter, kDirectory, kDevZero, kDevNull, kLinkToRegular };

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
// a writer that keeps a FIFO open is left in `*writer`.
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
    sent = make_odd_file(dir, c.kind, data, &writer.fd);
    param = dir.file("send.par");
    line = "s " + sent + " COM1 9600 none 0 7 0\n";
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
    if (c.role == Role::kFileToSend) {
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
        OddCase{"send_link_to_regular", Role::kFileToSend, Kind::kLinkToRegular, nullptr}),
    [](const ::testing::TestParamInfo<OddCase>& param) { return param.param.name; });

}  // namespace
}  // namespace morva
