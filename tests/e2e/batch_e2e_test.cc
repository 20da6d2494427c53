// Ymodem and Gmodem batches with the program as built, over a socket pair:
// lrzsz's sb into our --receive, our --send into rb, and ours into ours;
// the names, contents and modification times of every file of the batch,
// and a one-file receive that refuses a caller's second file at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "testing/harness.h"
#include "testing/process.h"

namespace morva {
namespace {

constexpr int kRunLimitMs = 60000;

struct SocketPair {
  SocketPair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fd), 0); }
  ~SocketPair() { close_both(); }
  void close_both() {
    for (int& f : fd) {
      if (f >= 0) close(f);
      f = -1;
    }
  }
  int fd[2] = {-1, -1};
};

// Our program with `args`, working in `cwd`, the line inherited as fd:3;
// its records in `records`.
std::unique_ptr<Process> ours(const std::string& cwd, const ScratchDir& records,
                              const std::string& tag, const std::vector<std::string>& args,
                              int line_fd) {
  ProcessOptions o;
  o.argv = {MORVA_XFER_PATH};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.env["MORVA_LOG"] = records.file(tag + ".log");
  o.env["DSZLOG"] = records.file(tag + ".dsz");
  o.env["MORVA_COM1"] = "/nonexistent/com1";
  o.cwd = cwd;
  o.inherit = {{3, line_fd}};
  return std::make_unique<Process>(o);
}

// An lrzsz program with the line as its standard input and output.
std::unique_ptr<Process> peer(const std::string& cwd, const std::vector<std::string>& argv,
                              int line_fd) {
  ProcessOptions o;
  o.argv = argv;
  o.cwd = cwd;
  o.inherit = {{0, line_fd}, {1, line_fd}};
  return std::make_unique<Process>(o);
}

int64_t mtime_of(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return -1;
  return st.st_mtime;
}

void set_mtime(const std::string& path, int64_t seconds) {
  struct timespec times[2] = {};
  times[0].tv_sec = static_cast<time_t>(seconds);
  times[1].tv_sec = static_cast<time_t>(seconds);
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

struct BatchFile {
  std::string name;
  size_t size;
  int64_t mtime;
};

// Three files of a batch, written with their times into `dir`; what each
// holds.
std::vector<std::string> make_batch(const ScratchDir& dir, const std::vector<BatchFile>& files) {
  std::vector<std::string> contents;
  for (size_t i = 0; i < files.size(); ++i) {
    contents.push_back(random_bytes(files[i].size, static_cast<int>(40 + i)));
    write_file(dir.file(files[i].name), contents.back());
    set_mtime(dir.file(files[i].name), files[i].mtime);
  }
  return contents;
}

const std::vector<BatchFile>& batch() {
  static const std::vector<BatchFile> files = {
      {"first.txt", 3000, 1577934245}, {"second.bin", 65536, 1000000000}, {"third", 1, 86400}};
  return files;
}

std::vector<std::string> names_of(const std::vector<BatchFile>& files) {
  std::vector<std::string> names;
  for (const BatchFile& f : files) names.push_back(f.name);
  return names;
}

void expect_batch_arrived(const ScratchDir& to, const std::vector<BatchFile>& files,
                          const std::vector<std::string>& contents) {
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i].name);
    EXPECT_TRUE(read_file(to.file(files[i].name)) == contents[i]);
    EXPECT_EQ(mtime_of(to.file(files[i].name)), files[i].mtime);
  }
}

class LrzszBatchTest : public ::testing::TestWithParam<const char*> {};

// sb with three files into our receive with an upload folder: every file
// under its name, whole, with its time; both sides end well.
TEST_P(LrzszBatchTest, SbIntoOurReceive) {
  ScratchDir from, to, records;
  const std::vector<std::string> contents = make_batch(from, batch());
  SocketPair line;
  std::unique_ptr<Process> receiver =
      ours(records.path(), records, "r",
           {"--receive", "-p", GetParam(), "-l", "fd:3", "-d", to.path()}, line.fd[1]);
  std::vector<std::string> argv = {"/usr/bin/sb", "-k", "-q"};
  for (const std::string& n : names_of(batch())) argv.push_back(n);
  std::unique_ptr<Process> sender = peer(from.path(), argv, line.fd[0]);
  line.close_both();
  ASSERT_TRUE(sender->wait(kRunLimitMs));
  ASSERT_TRUE(receiver->wait(kRunLimitMs));
  EXPECT_EQ(sender->exit_status(), 0) << sender->captured_stderr();
  EXPECT_EQ(receiver->exit_status(), 0) << receiver->captured_stderr();
  expect_batch_arrived(to, batch(), contents);
}

INSTANTIATE_TEST_SUITE_P(Protocols, LrzszBatchTest, ::testing::Values("ymodem", "ymodem-g"),
                         [](const ::testing::TestParamInfo<const char*>& p) {
                           return std::string(p.param) == "ymodem" ? "ymodem" : "ymodem_g";
                         });

// Our send of three files into rb, which writes into its working folder.
TEST(LrzszBatchSendTest, OurSendIntoRb) {
  ScratchDir from, to, records;
  const std::vector<std::string> contents = make_batch(from, batch());
  SocketPair line;
  std::unique_ptr<Process> receiver = peer(to.path(), {"/usr/bin/rb", "-q"}, line.fd[1]);
  std::vector<std::string> args = {"--send", "-p", "ymodem", "-l", "fd:3"};
  for (const std::string& n : names_of(batch())) args.push_back(n);
  std::unique_ptr<Process> sender = ours(from.path(), records, "s", args, line.fd[0]);
  line.close_both();
  ASSERT_TRUE(sender->wait(kRunLimitMs));
  ASSERT_TRUE(receiver->wait(kRunLimitMs));
  EXPECT_EQ(sender->exit_status(), 0) << sender->captured_stderr();
  EXPECT_EQ(receiver->exit_status(), 0) << receiver->captured_stderr();
  expect_batch_arrived(to, batch(), contents);
}

class OursBatchTest : public ::testing::TestWithParam<const char*> {};

// Ours into ours, with a missing file in the middle of the list: the
// others arrive; the send says with its status that not every file went.
TEST_P(OursBatchTest, ABatchWithAMissingFileArrivesWithoutIt) {
  ScratchDir from, to, records;
  const std::vector<std::string> contents = make_batch(from, batch());
  SocketPair line;
  std::unique_ptr<Process> receiver =
      ours(records.path(), records, "r",
           {"--receive", "-p", GetParam(), "-l", "fd:3", "-d", to.path()}, line.fd[1]);
  std::unique_ptr<Process> sender = ours(
      from.path(), records, "s",
      {"--send", "-p", GetParam(), "-l", "fd:3", "first.txt", "missing", "second.bin", "third"},
      line.fd[0]);
  line.close_both();
  ASSERT_TRUE(sender->wait(kRunLimitMs));
  ASSERT_TRUE(receiver->wait(kRunLimitMs));
  EXPECT_EQ(sender->exit_status(), 1) << sender->captured_stderr();
  EXPECT_EQ(receiver->exit_status(), 0) << receiver->captured_stderr();
  expect_batch_arrived(to, batch(), contents);
  EXPECT_FALSE(file_exists(to.file("missing")));
}

INSTANTIATE_TEST_SUITE_P(Protocols, OursBatchTest, ::testing::Values("ymodem", "ymodem-g"),
                         [](const ::testing::TestParamInfo<const char*>& p) {
                           return std::string(p.param) == "ymodem" ? "ymodem" : "ymodem_g";
                         });

// A receive that names its one file takes sb's first file there and
// refuses the second at once: sb ends within seconds, not after its
// retries, and nothing of the second is stored.
TEST(NamedReceiveTest, ASecondFileOfSbIsRefusedAtOnce) {
  ScratchDir from, to, records;
  const std::vector<std::string> contents = make_batch(from, batch());
  SocketPair line;
  std::unique_ptr<Process> receiver =
      ours(to.path(), records, "r", {"--receive", "-p", "ymodem", "-l", "fd:3", "upload.bin"},
           line.fd[1]);
  const int64_t start = now_ms();
  std::unique_ptr<Process> sender =
      peer(from.path(), {"/usr/bin/sb", "-k", "-q", "first.txt", "second.bin"}, line.fd[0]);
  line.close_both();
  ASSERT_TRUE(sender->wait(kRunLimitMs));
  const int64_t sender_ms = now_ms() - start;
  ASSERT_TRUE(receiver->wait(kRunLimitMs));
  EXPECT_LT(sender_ms, 8000);
  EXPECT_NE(sender->exit_status(), 0);
  EXPECT_TRUE(read_file(to.file("upload.bin")) == contents[0]);
  EXPECT_FALSE(file_exists(to.file("second.bin")));
  EXPECT_FALSE(file_exists(to.file("first.txt")));
  const std::string log = read_file(records.file("r.log"));
  EXPECT_NE(log.find("this run takes one file"), std::string::npos) << log;
}

}  // namespace
}  // namespace morva
