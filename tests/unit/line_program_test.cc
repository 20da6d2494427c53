// The morva-line program itself: its command line, exit status and summary.
// The program is looked for next to the test binary, where the build puts it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Each test spawns the built program as a child process, with its standard output and error sent
// to files in a fresh scratch directory, and judges it by exit status, by those files and by the
// two links it makes there. A typical run goes from start through links_ready to a signal or a
// closed end, then wait_exit, and only then reads the summary. The child's pid is the shared
// state: start sets it, wait_exit clears it once the child is reaped, and TearDown kills whatever
// is left. A second start must therefore follow a successful wait, or the first child is lost
// track of.
extern char** environ;

namespace {

std::string program_path() {
  char self[4096] = {};
  // readlink writes no terminating NUL; the zeroed array and the byte held back supply it. On
  // failure the empty path fails the access check in SetUp, so the tests skip.
  if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return std::string();
  std::string path(self);
  return path.substr(0, path.rfind('/') + 1) + "morva-line";
}

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class LineProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    program_ = program_path();
    // A skip leaves dir_ empty, which is how TearDown, still run afterwards, knows there is
    // nothing to remove.
    if (access(program_.c_str(), X_OK) != 0) GTEST_SKIP() << "no " << program_ << " built";
    char pattern[] = "/tmp/morva-line-program-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }

  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (dir_.empty()) return;
    // A child ended by SIGKILL cannot remove its own links, and rmdir needs an empty directory.
    // Names that don't exist just make unlink fail, which is ignored.
    for (const char* name : {"/a", "/b", "/out", "/err"}) unlink((dir_ + name).c_str());
    rmdir(dir_.c_str());
  }

  void start(std::vector<std::string> args) {
    args.insert(args.begin(), program_);
    std::vector<char*> argv;
    // argv points into the strings of args, so args must not change between here and the spawn.
    for (std::string& arg : args) argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, (dir_ + "/out").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // O_TRUNC makes each start begin with empty files, so a test that runs the program repeatedly
    // reads only the latest output.
    posix_spawn_file_actions_addopen(&actions, 2, (dir_ + "/err").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_EQ(posix_spawn(&pid_, program_.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
  }

  // The exit status once the program ends within `ms`, or -1.
  int wait_exit(int ms) {
    for (int waited = 0; waited < ms; waited += 5) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        // A reaped pid may be reused by the system, so it is forgotten here, before TearDown could
        // signal a stranger. On a timeout it is kept, and the wait can be repeated.
        pid_ = -1;
        // Death by signal maps above 128, for example SIGKILL (9) to 137, so it can't pass for the
        // expected statuses 0, 1 and 2.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return -1;
  }

  int run(const std::vector<std::string>& args) {
    start(args);
    return wait_exit(5000);
  }

  // Waits for the cable's links to appear.
  bool links_ready() {
    struct stat st;
    for (int waited = 0; waited < 2000; waited += 5) {
      // lstat looks at the link itself, not at what it points to.
      if (lstat(a().c_str(), &st) == 0 && lstat(b().c_str(), &st) == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  std::string a() const { return dir_ + "/a"; }
  std::string b() const { return dir_ + "/b"; }
  std::string out() const { return slurp(dir_ + "/out"); }
  std::string err() const { return slurp(dir_ + "/err"); }

  std::string program_;
  std::string dir_;
  pid_t pid_ = -1;
};

TEST_F(LineProgramTest, HelpDescribesTheCommandLine) {
  EXPECT_EQ(run({"--help"}), 0);
  for (const char* word : {"Usage: morva-line", "--speed", "--delay", "--hold", "--exit-on-hangup",
                           "--bursts", "--hangup-after-bytes", "--hangup-after-seconds", "--seed",
                           "--quiet", "SIGINT, SIGTERM or SIGHUP"}) {
    EXPECT_NE(out().find(word), std::string::npos) << word;
  }
}

// Each stop signal ends the cable the same way, as the help says: both
// ends closed, the links removed, "ended stopped" in the summary, status 0.
TEST_F(LineProgramTest, EachStopSignalEndsTheCableAlike) {
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    start({"--seed", "3", a(), b()});
    ASSERT_TRUE(links_ready()) << signal_number;
    kill(pid_, signal_number);
    EXPECT_EQ(wait_exit(3000), 0) << signal_number;
    EXPECT_NE(err().find("ended stopped"), std::string::npos) << signal_number << err();
    struct stat st;
    // The next round reuses the same two names, so a leftover link would also let links_ready
    // succeed too early.
    EXPECT_NE(lstat(a().c_str(), &st), 0) << signal_number;
    EXPECT_NE(lstat(b().c_str(), &st), 0) << signal_number;
  }
}

TEST_F(LineProgramTest, UsageErrorsExitWithTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"x"},
      {"x", "y", "z"},
      {"x", "x"},
      {"--speed", "x", "y"},
      {"--speed", "fast", "x", "y"},
      {"--speed", "5", "x", "y"},
      {"--drop", "1.5", "x", "y"},
      {"--bit-errors=-0.1", "x", "y"},
      {"--bursts", "0.1", "x", "y"},
      {"--bursts", "0.1:0", "x", "y"},
      {"--faults", "sideways", "x", "y"},
      {"--hangup-after-bytes", "-3", "x", "y"},
      {"--seed", "", "x", "y"},
      {"--hold", "0", "x", "y"},
      {"--delay", "-1", "x", "y"},
      {"--delay", "0.5", "x", "y"},
      {"--delay", "600001", "x", "y"},
      {"--quiet=yes", "x", "y"},
      {"--colour", "x", "y"},
      {"x", "y", "--speed"},
  };
  for (const std::vector<std::string>& args : cases) {
    std::string line;
    for (const std::string& arg : args) line += "'" + arg + "' ";
    EXPECT_EQ(run(args), 2) << line;
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(err().rfind("morva-line: ", 0), 0u) << line;
  }
}

TEST_F(LineProgramTest, RelaysUntilSignalledThenSummarises) {
  start({"--seed", "5", a(), b()});
  ASSERT_TRUE(links_ready());
  // O_NOCTTY keeps the opened terminal from becoming the test's controlling terminal.
  const int fa = open(a().c_str(), O_RDWR | O_NOCTTY);
  const int fb = open(b().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fa, 0);
  ASSERT_GE(fb, 0);
  ASSERT_EQ(write(fa, "hello", 5), 5);
  char got[5] = {};
  size_t have = 0;
  // A read may return fewer than five bytes, so they are gathered piece by piece. A timeout leaves
  // a short string for the comparison below to report.
  while (have < sizeof got) {
    pollfd p = {fb, POLLIN, 0};
    if (poll(&p, 1, 3000) <= 0) break;
    const ssize_t n = read(fb, got + have, sizeof got - have);
    if (n <= 0) break;
    have += static_cast<size_t>(n);
  }
  EXPECT_EQ(std::string(got, have), "hello");
  close(fa);
  close(fb);
  // Both ends are already closed here; without --exit-on-hangup the cable must outlive that, and
  // "ended stopped" shows that the signal ended it.
  kill(pid_, SIGTERM);
  EXPECT_EQ(wait_exit(3000), 0);
  const std::string summary = err();
  EXPECT_NE(summary.find("A->B in 5 out 5 bit-errors 0"), std::string::npos) << summary;
  EXPECT_NE(summary.find("B->A in 0 out 0"), std::string::npos) << summary;
  EXPECT_NE(summary.find("hang-ups 0 seed 5 ended stopped"), std::string::npos) << summary;
  struct stat st;
  EXPECT_NE(lstat(a().c_str(), &st), 0) << "the links are removed at the end";
}

TEST_F(LineProgramTest, ExitOnHangupEndsWhenAProgramLeaves) {
  start({"--quiet", "--exit-on-hangup", a(), b()});
  ASSERT_TRUE(links_ready());
  const int fb = open(b().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fb, 0);
  // The first end is never opened, so this also checks that an unopened end doesn't count as a
  // program leaving.
  EXPECT_EQ(wait_exit(300), -1) << "nobody has left yet";
  close(fb);
  EXPECT_EQ(wait_exit(3000), 0);
  EXPECT_EQ(err(), "") << "--quiet";
}

TEST_F(LineProgramTest, RefusesToReplaceAFile) {
  std::ofstream(b()) << "precious";
  // The arguments are well formed, so the status is 1 and not the 2 of a usage error.
  EXPECT_EQ(run({a(), b()}), 1);
  EXPECT_NE(err().find("not a symbolic link"), std::string::npos) << err();
  EXPECT_EQ(slurp(b()), "precious");
}

}  // namespace
