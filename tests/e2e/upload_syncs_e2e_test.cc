// A batch of many small files from sz into the built --receive with an
// upload folder, over a socket pair, with the system calls the receive
// makes counted by strace: the files come whole, the folder is read once
// for the session (not once a file), no file is flushed on its own, and
// the flushes of the folder's file system are fewer than the files.
// Skipped where sz or strace is missing, or strace may not trace.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "testing/harness.h"
#include "testing/process.h"

namespace morva {
namespace {

constexpr int kRunLimitMs = 60000;
constexpr int kFiles = 60;

// The calls strace wrote (with -f -y: "PID name(args) = result"), counted
// by name; a listing (getdents) counts only when it reads `folder`, as -y
// names its descriptor, so that the runtime's own listings of /proc (a
// sanitizer's) are left out.
std::map<std::string, long> call_counts(const std::string& trace, const std::string& folder) {
  std::map<std::string, long> counts;
  std::istringstream lines(trace);
  std::string line;
  while (std::getline(lines, line)) {
    // strace pads the PID to a width: the name starts after the blanks.
    const size_t space = line.find(' ');
    const size_t start = line.find_first_not_of(' ', space);
    const size_t open = line.find('(');
    if (start == std::string::npos || open == std::string::npos || open < start) continue;
    const std::string name = line.substr(start, open - start);
    if (name.rfind("getdents", 0) == 0 && line.find("<" + folder + ">") == std::string::npos) {
      continue;
    }
    ++counts[name];
  }
  return counts;
}

TEST(UploadSyncsEndToEndTest, ABatchOfSmallFilesReadsTheFolderOnceAndFlushesInGroups) {
  if (!is_program("/usr/bin/sz") || !is_program("/usr/bin/strace")) {
    GTEST_SKIP() << "sz or strace is not installed";
  }
  ScratchDir from;
  ScratchDir to;
  ScratchDir notes;
  std::vector<std::string> names;
  for (int i = 0; i < kFiles; ++i) {
    names.push_back("small" + std::to_string(i) + ".bin");
    write_file(from.file(names.back()), random_bytes(1024, static_cast<uint32_t>(i + 1)));
  }
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  const std::string trace = notes.file("strace.txt");
  char resolved[PATH_MAX];
  ASSERT_NE(realpath(to.path().c_str(), resolved), nullptr);
  ProcessOptions receive;
  receive.cwd = to.path();
  receive.argv = {"/usr/bin/strace",
                  "-f",
                  "-y",
                  "-o",
                  trace,
                  "-e",
                  "trace=fsync,fdatasync,syncfs,sync,getdents64,getdents",
                  MORVA_XFER_PATH,
                  "--receive",
                  "-q",
                  "-l",
                  "fd:3",
                  "-d",
                  to.path()};
  receive.inherit = {{3, fds[1]}};
  // The leak checker of a sanitizer's build cannot run under a tracer.
  const char* asan = getenv("ASAN_OPTIONS");  // NOLINT(concurrency-mt-unsafe): one thread
  receive.env["ASAN_OPTIONS"] =
      std::string(asan != nullptr && asan[0] != '\0' ? std::string(asan) + ":" : "") +
      "detect_leaks=0";
  ProcessOptions send;
  send.cwd = from.path();
  send.argv = {"/usr/bin/sz", "-q"};
  send.argv.insert(send.argv.end(), names.begin(), names.end());
  send.inherit = {{0, fds[0]}, {1, fds[0]}};
  Process receiver(receive);
  Process sender(send);
  close(fds[0]);
  close(fds[1]);
  ASSERT_TRUE(sender.wait(kRunLimitMs)) << "the send did not end";
  ASSERT_TRUE(receiver.wait(kRunLimitMs)) << "the receive did not end";
  const std::string counted = read_file(trace);
  if (receiver.exit_status() != 0 && counted.find("+++ exited with 0 +++") == std::string::npos) {
    GTEST_SKIP() << "strace may not trace here: " << receiver.captured_stderr();
  }
  EXPECT_EQ(receiver.exit_status(), 0) << receiver.captured_stderr();
  for (int i = 0; i < kFiles; ++i) {
    EXPECT_EQ(read_file(to.file(names[static_cast<size_t>(i)])),
              random_bytes(1024, static_cast<uint32_t>(i + 1)))
        << names[static_cast<size_t>(i)];
  }
  std::map<std::string, long> calls = call_counts(counted, resolved);
  // One listing reads the folder in two calls at most (the entries, then
  // the end): the session's first receive lists it, and nothing after.
  EXPECT_LE(calls["getdents64"] + calls["getdents"], 2) << counted;
  EXPECT_EQ(calls["fsync"] + calls["fdatasync"] + calls["sync"], 0) << counted;
  EXPECT_GE(calls["syncfs"], 1) << counted;
  EXPECT_LT(calls["syncfs"], kFiles / 2) << counted;
}

}  // namespace
}  // namespace morva
