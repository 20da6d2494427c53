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
#include <ostream>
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

// Who sends the batch to whom: lrzsz's sb into our receive with an upload
// folder, our send into rb (which writes into its working folder), or ours
// into ours with a missing file in the middle of the list.
enum class Pair { kSbIntoOurs, kOursIntoRb, kOursIntoOurs };

// Two sides, a protocol and a kind of line.
struct BatchCase {
  Pair pair;
  const char* protocol;
  bool pty;
};

std::string batch_name(const BatchCase& c) {
  static const char* const kPairNames[] = {"sb_into_ours", "ours_into_rb", "ours_into_ours"};
  std::string name = std::string(kPairNames[static_cast<int>(c.pair)]) + "_" + c.protocol +
                     (c.pty ? "_pty" : "_socket");
  for (char& ch : name) {
    if (ch == '-') ch = '_';
  }
  return name;
}

std::string case_name(const ::testing::TestParamInfo<BatchCase>& p) {
  return batch_name(p.param);
}

void PrintTo(const BatchCase& c, std::ostream* os) {
  *os << batch_name(c);
}

class BatchTest : public ::testing::TestWithParam<BatchCase> {};

// Every file of the list arrives under its name, whole, with its time; both
// sides end well, except that our send says with its status that not every
// file went when one of the list is missing, and the others arrive without
// it.
TEST_P(BatchTest, EveryFileArrivesWholeWithItsTime) {
  const BatchCase& c = GetParam();
  ScratchDir from, to, records;
  const std::vector<std::string> contents = make_batch(from, batch());
  Line line(c.pty);
  std::vector<std::string> files = names_of(batch());
  if (c.pair == Pair::kOursIntoOurs) files.insert(files.begin() + 1, "missing");
  std::unique_ptr<Process> receiver =
      c.pair == Pair::kOursIntoRb ? peer(to.path(), {"/usr/bin/rb", "-q"}, line, 1)
                                  : ours(records.path(), records, "r",
                                         {"--receive", "-p", c.protocol, "-d", to.path()}, line, 1);
  std::vector<std::string> sending = {"--send", "-p", c.protocol};
  if (c.pair == Pair::kSbIntoOurs) sending = {"/usr/bin/sb", "-k", "-q"};
  sending.insert(sending.end(), files.begin(), files.end());
  std::unique_ptr<Process> sender = c.pair == Pair::kSbIntoOurs
                                        ? peer(from.path(), sending, line, 0)
                                        : ours(from.path(), records, "s", sending, line, 0);
  line.started();
  ASSERT_TRUE(sender->wait(kRunLimitMs));
  ASSERT_TRUE(receiver->wait(kRunLimitMs));
  EXPECT_EQ(sender->exit_status(), c.pair == Pair::kOursIntoOurs ? 1 : 0)
      << sender->captured_stderr();
  EXPECT_EQ(receiver->exit_status(), 0) << receiver->captured_stderr();
  expect_batch_arrived(to, batch(), contents);
  EXPECT_FALSE(file_exists(to.file("missing")));
}

INSTANTIATE_TEST_SUITE_P(Lines, BatchTest,
                         ::testing::Values(BatchCase{Pair::kSbIntoOurs, "ymodem", false},
                                           BatchCase{Pair::kSbIntoOurs, "ymodem-g", false},
                                           BatchCase{Pair::kSbIntoOurs, "ymodem", true},
                                           BatchCase{Pair::kSbIntoOurs, "ymodem-g", true},
                                           BatchCase{Pair::kOursIntoRb, "ymodem", false},
                                           BatchCase{Pair::kOursIntoRb, "ymodem", true},
                                           BatchCase{Pair::kOursIntoOurs, "ymodem", false},
                                           BatchCase{Pair::kOursIntoOurs, "ymodem-g", false},
                                           BatchCase{Pair::kOursIntoOurs, "ymodem", true},
                                           BatchCase{Pair::kOursIntoOurs, "ymodem-g", true}),
                         case_name);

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
