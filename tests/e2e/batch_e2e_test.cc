// Ymodem and Gmodem batches with the program as built, over a socket pair
// and over a null-modem cable of two ptys: lrzsz's sb into our --receive,
// our --send into rb, and ours into ours;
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
#include "testing/null_modem.h"
#include "testing/process.h"
#include "testing/socket_pair.h"

namespace morva {
namespace {

constexpr int kRunLimitMs = 60000;

// The line between the two sides: a socket pair, whose ends the programs
// inherit as fd:3 (ours) or as standard input and output (lrzsz), or a
// null-modem cable, whose devices they open.
struct Line {
  explicit Line(bool pty) {
    if (pty) cable = std::make_unique<NullModem>();
  }
  // What our program on `end` (0 or 1) is given as --line, and the
  // descriptor it inherits as fd:3 (-1 for none).
  std::string name(int end) const {
    if (!cable) return "fd:3";
    return end == 0 ? cable->a().slave_path() : cable->b().slave_path();
  }
  int fd(int end) const { return cable ? -1 : sockets.fd[end]; }
  // Both sides have started: the test lets go of the socket pair's ends.
  void started() { sockets.close_both(); }

  SocketPair sockets;
  std::unique_ptr<NullModem> cable;
};

// Our program with `args` and --line for `end` of `line`, working in
// `cwd`; its records in `records`.
std::unique_ptr<Process> ours(const std::string& cwd, const ScratchDir& records,
                              const std::string& tag, std::vector<std::string> args,
                              const Line& line, int end) {
  ProcessOptions o;
  o.argv = {MORVA_XFER_PATH};
  args.push_back("--line");
  args.push_back(line.name(end));
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.env["MORVA_LOG"] = records.file(tag + ".log");
  o.env["DSZLOG"] = records.file(tag + ".dsz");
  o.env["MORVA_COM1"] = "/nonexistent/com1";
  o.cwd = cwd;
  if (line.fd(end) >= 0) o.inherit = {{3, line.fd(end)}};
  return std::make_unique<Process>(o);
}

// An lrzsz program with `end` of the line as its standard input and
// output; on a pty its exit keeps its last answers (see keep_output).
std::unique_ptr<Process> peer(const std::string& cwd, const std::vector<std::string>& argv,
                              const Line& line, int end) {
  ProcessOptions o;
  o.argv = argv;
  o.cwd = cwd;
  if (line.fd(end) >= 0) {
    o.inherit = {{0, line.fd(end)}, {1, line.fd(end)}};
  } else {
    o.stdin_path = line.name(end);
    o.stdout_path = line.name(end);
    o.preload.push_back(MORVA_KEEP_OUTPUT_PATH);
  }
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

// A protocol and a kind of line.
struct BatchCase {
  const char* protocol;
  bool pty;
};

std::string case_name(const ::testing::TestParamInfo<BatchCase>& p) {
  std::string name = std::string(p.param.protocol) + (p.param.pty ? "_pty" : "_socket");
  for (char& ch : name) {
    if (ch == '-') ch = '_';
  }
  return name;
}

const auto kCases = ::testing::Values(BatchCase{"ymodem", false}, BatchCase{"ymodem-g", false},
                                      BatchCase{"ymodem", true}, BatchCase{"ymodem-g", true});

class LrzszBatchTest : public ::testing::TestWithParam<BatchCase> {};

// sb with three files into our receive with an upload folder: every file
// under its name, whole, with its time; both sides end well.
TEST_P(LrzszBatchTest, SbIntoOurReceive) {
  ScratchDir from, to, records;
  const std::vector<std::string> contents = make_batch(from, batch());
  Line line(GetParam().pty);
  std::unique_ptr<Process> receiver =
      ours(records.path(), records, "r", {"--receive", "-p", GetParam().protocol, "-d", to.path()},
           line, 1);
  std::vector<std::string> argv = {"/usr/bin/sb", "-k", "-q"};
  for (const std::string& n : names_of(batch())) argv.push_back(n);
  std::unique_ptr<Process> sender = peer(from.path(), argv, line, 0);
  line.started();
  ASSERT_TRUE(sender->wait(kRunLimitMs));
  ASSERT_TRUE(receiver->wait(kRunLimitMs));
  EXPECT_EQ(sender->exit_status(), 0) << sender->captured_stderr();
  EXPECT_EQ(receiver->exit_status(), 0) << receiver->captured_stderr();
  expect_batch_arrived(to, batch(), contents);
}

INSTANTIATE_TEST_SUITE_P(Lines, LrzszBatchTest, kCases, case_name);

class LrzszBatchSendTest : public ::testing::TestWithParam<bool> {};

// Our send of three files into rb, which writes into its working folder.
TEST_P(LrzszBatchSendTest, OurSendIntoRb) {
  ScratchDir from, to, records;
  const std::vector<std::string> contents = make_batch(from, batch());
  Line line(GetParam());
  std::unique_ptr<Process> receiver = peer(to.path(), {"/usr/bin/rb", "-q"}, line, 1);
  std::vector<std::string> args = {"--send", "-p", "ymodem"};
  for (const std::string& n : names_of(batch())) args.push_back(n);
  std::unique_ptr<Process> sender = ours(from.path(), records, "s", args, line, 0);
  line.started();
  ASSERT_TRUE(sender->wait(kRunLimitMs));
  ASSERT_TRUE(receiver->wait(kRunLimitMs));
  EXPECT_EQ(sender->exit_status(), 0) << sender->captured_stderr();
  EXPECT_EQ(receiver->exit_status(), 0) << receiver->captured_stderr();
  expect_batch_arrived(to, batch(), contents);
}

INSTANTIATE_TEST_SUITE_P(Lines, LrzszBatchSendTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) {
                           return p.param ? "pty" : "socket";
                         });

class OursBatchTest : public ::testing::TestWithParam<BatchCase> {};

// Ours into ours, with a missing file in the middle of the list: the
// others arrive; the send says with its status that not every file went.
TEST_P(OursBatchTest, ABatchWithAMissingFileArrivesWithoutIt) {
  ScratchDir from, to, records;
  const std::vector<std::string> contents = make_batch(from, batch());
  Line line(GetParam().pty);
  std::unique_ptr<Process> receiver =
      ours(records.path(), records, "r", {"--receive", "-p", GetParam().protocol, "-d", to.path()},
           line, 1);
  std::unique_ptr<Process> sender =
      ours(from.path(), records, "s",
           {"--send", "-p", GetParam().protocol, "first.txt", "missing", "second.bin", "third"},
           line, 0);
  line.started();
  ASSERT_TRUE(sender->wait(kRunLimitMs));
  ASSERT_TRUE(receiver->wait(kRunLimitMs));
  EXPECT_EQ(sender->exit_status(), 1) << sender->captured_stderr();
  EXPECT_EQ(receiver->exit_status(), 0) << receiver->captured_stderr();
  expect_batch_arrived(to, batch(), contents);
  EXPECT_FALSE(file_exists(to.file("missing")));
}

INSTANTIATE_TEST_SUITE_P(Lines, OursBatchTest, kCases, case_name);

// A receive that names its one file takes sb's first file there and
// refuses the second at once: sb ends within seconds, not after its
// retries, and nothing of the second is stored.
TEST(NamedReceiveTest, ASecondFileOfSbIsRefusedAtOnce) {
  ScratchDir from, to, records;
  const std::vector<std::string> contents = make_batch(from, batch());
  Line line(false);
  std::unique_ptr<Process> receiver =
      ours(to.path(), records, "r", {"--receive", "-p", "ymodem", "upload.bin"}, line, 1);
  const int64_t start = now_ms();
  std::unique_ptr<Process> sender =
      peer(from.path(), {"/usr/bin/sb", "-k", "-q", "first.txt", "second.bin"}, line, 0);
  line.started();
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
