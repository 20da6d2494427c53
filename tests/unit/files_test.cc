#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <utime.h>

#include <set>
#include <string>

#include "platform/part_files.h"

namespace morva {
namespace {

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/morva_files_XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    folder_ = name;
  }
  void TearDown() override {
    for (const std::string& entry : entries()) unlink((folder_ + "/" + entry).c_str());
    rmdir(folder_.c_str());
  }

  std::string path(const std::string& name) const { return folder_ + "/" + name; }

  std::set<std::string> entries() const {
    std::set<std::string> names;
    DIR* dir = opendir(folder_.c_str());
    if (dir == nullptr) return names;
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.insert(name);
    }
    closedir(dir);
    return names;
  }

  static void put(const std::string& file, const std::string& data) {
    FILE* f = fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fwrite(data.data(), 1, data.size(), f), data.size());
    ASSERT_EQ(fclose(f), 0);
  }

  static std::string get(const std::string& file) {
    std::string text;
    EXPECT_TRUE(read_file_prefix(file, 1 << 20, &text));
    return text;
  }

  static bool file_exists(const std::string& file) {
    struct stat st {};
    return lstat(file.c_str(), &st) == 0;
  }

  std::string folder_;
};

TEST_F(FilesTest, ReplaceLeavesExactlyTheNewDataAndKeepsTheMode) {
  const std::string file = path("PARAM.TXT");
  put(file, "s C:\\OLD\\A-LONGER-NAME.ZIP COM1 2400 N 8 1 1 7\r\n");
  ASSERT_EQ(chmod(file.c_str(), 0640), 0);
  ASSERT_TRUE(replace_file_content(file, "A.ZIP 1234\r\n"));
  EXPECT_EQ(get(file), "A.ZIP 1234\r\n");
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(entries(), std::set<std::string>{"PARAM.TXT"});  // no temporary file left
}

TEST_F(FilesTest, ReplaceWritesThroughALinkAndKeepsIt) {
  const std::string target = path("target");
  const std::string link = path("link");
  put(target, "old");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  ASSERT_TRUE(replace_file_content(link, "new"));
  struct stat st {};
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(get(target), "new");
  EXPECT_EQ(entries(), (std::set<std::string>{"link", "target"}));
}

TEST_F(FilesTest, ReplaceWritesASpecialFileInPlace) {
  const std::string fifo = path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  ASSERT_TRUE(replace_file_content(fifo, "result"));
  char buffer[16] = {};
  EXPECT_EQ(read(reader, buffer, sizeof buffer), 6);
  EXPECT_STREQ(buffer, "result");
  close(reader);
  struct stat st {};
  ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(FilesTest, ReplaceCreatesAMissingFile) {
  ASSERT_TRUE(replace_file_content(path("new"), "data"));
  EXPECT_EQ(get(path("new")), "data");
  EXPECT_FALSE(replace_file_content(path("no/such/folder"), "data"));
}

// How a receive into a file ends, and what the folder holds afterwards:
// nothing is ever written under the file's name, which holds the old file
// (or nothing) until the commit, and the whole new one after it.
TEST_F(FilesTest, AFileAppearsUnderItsNameOnlyByACommit) {
  enum class End { kClose, kCommit, kDiscard, kDestroy };
  struct Case {
    const char* name;
    bool existing;
    End end;
    const char* expected;  // the file's content afterwards, nullptr for none
  };
  const Case cases[] = {
      {"existing, closed", true, End::kClose, "old content"},
      {"existing, destroyed", true, End::kDestroy, "old content"},
      {"existing, discarded", true, End::kDiscard, "old content"},
      {"existing, committed", true, End::kCommit, "XY"},
      {"new, closed", false, End::kClose, nullptr},
      {"new, destroyed", false, End::kDestroy, nullptr},
      {"new, committed", false, End::kCommit, "XY"},
      {"new, discarded", false, End::kDiscard, nullptr},
  };
  const std::string file = path("upload");
  const mode_t mask = umask(027);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unlink(file.c_str());
    if (c.existing) {
      put(file, "old content");
      ASSERT_EQ(chmod(file.c_str(), 0640), 0);
    }
    const std::set<std::string> before =
        c.existing ? std::set<std::string>{"upload"} : std::set<std::string>{};
    {
      File f;
      ASSERT_TRUE(f.open_for_receiving(file, false));
      EXPECT_TRUE(f.writes_aside());
      ASSERT_TRUE(f.write("XY", 2));
      // While the data go aside, the name holds what it held, and the file
      // beside it has no name.
      if (c.existing) {
        EXPECT_EQ(get(file), "old content");
      }
      EXPECT_EQ(entries(), before);
      if (c.end == End::kClose) {
        EXPECT_TRUE(f.close());
      } else if (c.end == End::kCommit) {
        EXPECT_TRUE(f.commit());
      } else if (c.end == End::kDiscard) {
        f.discard();
      }
      EXPECT_EQ(f.is_open(), c.end == End::kDestroy);
    }
    if (c.expected == nullptr) {
      EXPECT_TRUE(entries().empty());
      continue;
    }
    EXPECT_EQ(entries(), std::set<std::string>{"upload"});  // nothing beside it
    EXPECT_EQ(get(file), c.expected);
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    // An old file's bits stay; a new one has the usual bits less the umask.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
  }
  umask(mask);
}

// A new file gets the permission bits it is given, less the umask and
// never setuid, setgid or sticky; an old one keeps its own. Both get the
// write time they are given.
TEST_F(FilesTest, ACommitSetsTheGivenModeOfANewFileAndTheGivenTime) {
  struct Case {
    const char* name;
    bool existing;
    uint32_t given;  // 0: none given
    mode_t expected;
  };
  const Case cases[] = {
      {"new, nothing given", false, 0, 0640},
      {"new, 0751", false, 0751, 0750},
      {"new, setuid, setgid and sticky dropped", false, 07775, 0750},
      {"existing keeps its bits", true, 0777, 0600},
  };
  const mode_t mask = umask(027);
  const std::string file = path("upload");
  constexpr int64_t kTime = 1700000000;  // 2023-11-14
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unlink(file.c_str());
    if (c.existing) {
      put(file, "old");
      ASSERT_EQ(chmod(file.c_str(), 0600), 0);
    }
    File f;
    ASSERT_TRUE(f.open_for_receiving(file, false));
    if (c.given != 0) f.set_new_file_mode(c.given);
    f.set_write_time(kTime);
    ASSERT_TRUE(f.write("XY", 2));
    ASSERT_TRUE(f.commit());
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.expected);
    EXPECT_EQ(st.st_mtime, kTime);
  }
  umask(mask);
}

TEST_F(FilesTest, AReceivedFileReadsBackAndCutsToLength) {
  File f;
  ASSERT_TRUE(f.open_for_receiving(path("created"), true));
  EXPECT_TRUE(f.write("123456", 6));
  EXPECT_TRUE(f.truncate(4));
  EXPECT_EQ(f.seek_end(), 4);
  EXPECT_TRUE(f.seek_start());
  char buffer[8] = {};
  EXPECT_EQ(f.read(buffer, sizeof buffer), 4);
  EXPECT_EQ(f.read(buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "1234");
}

// Through a symbolic link, the file it leads to is replaced, the link kept.
TEST_F(FilesTest, ALinkLeadsToTheFileThatIsReplaced) {
  const std::string target = path("target");
  const std::string link = path("link");
  put(target, "old content");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  File f;
  ASSERT_TRUE(f.open_for_receiving(link, false));
  EXPECT_TRUE(f.writes_aside());
  ASSERT_TRUE(f.write("XY", 2));
  EXPECT_EQ(get(target), "old content");
  ASSERT_TRUE(f.commit());
  struct stat st {};
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(get(target), "XY");
  EXPECT_EQ(entries(), (std::set<std::string>{"link", "target"}));
}

// Runs `body` in a child process, as the unprivileged user nobody (with
// the group users besides its own) when the test runs as root; its exit
// status, or -1.
constexpr uid_t kNobody = 65534;
constexpr gid_t kUsers = 100;
template <typename Body>
int in_unprivileged_child(Body body) {
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    if (geteuid() == 0) {
      const gid_t groups[] = {kUsers};
      if (setgroups(1, groups) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(2);
    }
    _exit(body());
  }
  int status = -1;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// A folder that takes no new file: the receive is refused, the old file
// untouched and nothing made.
TEST_F(FilesTest, AFolderWithoutWriteAccessRefusesTheReceive) {
  const std::string folder = path("shut");
  const std::string file = folder + "/upload";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  put(file, "old content");
  if (geteuid() == 0) {
    ASSERT_EQ(chown(file.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(chmod(folder_.c_str(), 0755), 0);
  }
  ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
  const int status = in_unprivileged_child([&] {
    File f;
    if (f.open_for_receiving(file, true)) return 3;
    if (f.is_open()) return 4;
    return f.open_error() == "no new file can be made beside it: Permission denied" ? 0 : 5;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(get(file), "old content");
  ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
  DIR* dir = opendir(folder.c_str());
  ASSERT_NE(dir, nullptr);
  int names = 0;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    names += name == "." || name == ".." ? 0 : 1;
  }
  closedir(dir);
  EXPECT_EQ(names, 1);
  unlink(file.c_str());
  rmdir(folder.c_str());
}

// A replaced file, received or the parameter file, keeps its owner where
// the process may set it and its group wherever the process may set that;
// the setuid and setgid bits go with the owner and the group they belong
// to. The unprivileged cases run as nobody in the group users.
TEST_F(FilesTest, AReplacedFileKeepsItsOwnerAndGroupAsFarAsAllowed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make files of other owners";
  constexpr uid_t kDaemon = 1;
  const struct {
    const char* name;
    bool as_root;
    mode_t mode;
    uid_t uid;  // afterwards
    mode_t mode_after;
  } cases[] = {
      {"root keeps everything", true, 06755, kDaemon, 06755},
      {"not the owner keeps the group", false, 0660, kNobody, 0660},
      {"the setgid bit with the group", false, 02770, kNobody, 02770},
      {"no setuid bit for another owner", false, 04770, kNobody, 0770},
  };
  ASSERT_EQ(chmod(folder_.c_str(), 0777), 0);
  for (const auto& c : cases) {
    for (const bool received : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (received ? ", received" : ", parameter file"));
      const std::string file = path("owned");
      put(file, "old content");
      ASSERT_EQ(chown(file.c_str(), kDaemon, kUsers), 0);
      ASSERT_EQ(chmod(file.c_str(), c.mode), 0);
      auto replace = [&] {
        if (!received) return replace_file_content(file, "XY") ? 0 : 3;
        File f;
        if (!f.open_for_receiving(file, false)) return 4;
        return f.write("XY", 2) && f.commit() ? 0 : 5;
      };
      EXPECT_EQ(c.as_root ? replace() : in_unprivileged_child(replace), 0);
      EXPECT_EQ(get(file), "XY");
      struct stat st {};
      ASSERT_EQ(stat(file.c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, c.uid);
      EXPECT_EQ(st.st_gid, kUsers);
      EXPECT_EQ(st.st_mode & 07777, c.mode_after);
      EXPECT_EQ(entries(), std::set<std::string>{"owned"});
      unlink(file.c_str());
    }
  }
}

// No descriptor left for the file beside the old one: the receive is
// refused with the system's reason and the old file is untouched.
TEST_F(FilesTest, NoDescriptorLeftRefusesTheReceive) {
  const std::string file = path("upload");
  put(file, "old content");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Room for the old file's descriptor and no other.
    const int probe = open("/dev/null", O_RDONLY);
    if (probe < 0) _exit(2);
    close(probe);
    const rlimit limit{static_cast<rlim_t>(probe + 1), static_cast<rlim_t>(probe + 1)};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(2);
    File f;
    if (f.open_for_receiving(file, false)) _exit(3);
    _exit(f.open_error() == "no new file can be made beside it: Too many open files" ? 0 : 4);
  }
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(get(file), "old content");
  EXPECT_EQ(entries(), std::set<std::string>{"upload"});
}

// A folder out of inodes (a small tmpfs, mounted where the test may):
// the receive is refused, the old file untouched.
TEST_F(FilesTest, AFolderOutOfInodesRefusesTheReceive) {
  const std::string mounted = path("small");
  ASSERT_EQ(mkdir(mounted.c_str(), 0700), 0);
  if (mount("morva-test", mounted.c_str(), "tmpfs", 0, "nr_inodes=8,size=1m") != 0) {
    rmdir(mounted.c_str());
    GTEST_SKIP() << "cannot mount a tmpfs here: " << strerror(errno);
  }
  const std::string file = mounted + "/upload";
  put(file, "old content");
  for (int i = 0; i < 16; ++i) {
    const int fd =
        open((mounted + "/filler" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY, 0600);
    if (fd < 0) break;
    close(fd);
  }
  File f;
  EXPECT_FALSE(f.open_for_receiving(file, false));
  EXPECT_EQ(f.open_error(), "no new file can be made beside it: No space left on device");
  EXPECT_EQ(get(file), "old content");
  EXPECT_EQ(umount2(mounted.c_str(), MNT_DETACH), 0);
  rmdir(mounted.c_str());
}

// Files of ours left beside others by a killed run go once they are old
// enough and nobody holds them; anything else stays.
TEST_F(FilesTest, FilesLeftBesideByAKilledRunAreRemoved) {
  for (const char* name : {".morva-Left01", ".morva-Held02", ".morva-short", ".morva-Left01x",
                           "morva-Left03", ".other-Left04"}) {
    put(path(name), "x");
  }
  ASSERT_EQ(mkdir(path(".morva-Dir005").c_str(), 0700), 0);
  const int held = open(path(".morva-Held02").c_str(), O_RDWR);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  const std::set<std::string> all = entries();
  remove_files_left_beside(folder_, time(nullptr));  // all too new
  EXPECT_EQ(entries(), all);
  remove_files_left_beside(folder_, time(nullptr) + 60);
  std::set<std::string> kept = all;
  kept.erase(".morva-Left01");
  EXPECT_EQ(entries(), kept);
  close(held);
  remove_files_left_beside(folder_, time(nullptr) + 60);
  kept.erase(".morva-Held02");
  EXPECT_EQ(entries(), kept);
  rmdir(path(".morva-Dir005").c_str());
}

// Takes a lock of `kind` ('f' flock, 'r' record lock) on `file` without
// waiting, held until the process ends: 1 granted, 0 refused, -1 no file.
int take_lock(const std::string& file, char kind) {
  const int fd = open(file.c_str(), O_RDWR);
  if (fd < 0) return -1;
  if (kind == 'f') return flock(fd, LOCK_EX | LOCK_NB) == 0 ? 1 : 0;
  struct flock range {};
  range.l_type = F_WRLCK;
  range.l_whence = SEEK_SET;
  return fcntl(fd, F_SETLK, &range) == 0 ? 1 : 0;
}

// Whether another process is granted a lock of `kind` on `file` now.
bool another_process_gets_lock(const std::string& file, char kind) {
  const pid_t child = fork();
  if (child == 0) _exit(take_lock(file, kind) == 1 ? 0 : 1);
  int status = -1;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(FilesTest, AnExclusiveOpenFailsWhileAnotherProcessHoldsALockOfEitherKind) {
  for (char kind : {'f', 'r'}) {
    SCOPED_TRACE(kind == 'f' ? "flock" : "record lock");
    const std::string file = path("locked");
    put(file, "x");
    int ready[2], done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const char ok = take_lock(file, kind) == 1 ? '1' : '0';
      if (write(ready[1], &ok, 1) != 1) _exit(1);
      char byte;
      if (read(done[0], &byte, 1) < 0) _exit(1);
      _exit(0);
    }
    char ok = 0;
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, '1');
    {
      File f;
      EXPECT_FALSE(f.open_for_receiving(file, true));
      EXPECT_FALSE(f.is_open());
      EXPECT_EQ(f.open_error(), "locked by another program");
      EXPECT_EQ(entries(), std::set<std::string>{"locked"});
      EXPECT_TRUE(f.open_for_receiving(file, false));  // without the lock
      EXPECT_EQ(f.open_error(), "");
    }
    ASSERT_EQ(write(done[1], "x", 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    File f;
    EXPECT_TRUE(f.open_for_receiving(file, true));
    for (int fd : {ready[0], ready[1], done[0], done[1]}) close(fd);
  }
}

TEST_F(FilesTest, AnExclusiveReceiveKeepsOthersOffTheFileUntilItEnds) {
  const std::string file = path("upload");
  put(file, "old content");
  File f;
  ASSERT_TRUE(f.open_for_receiving(file, true));
  ASSERT_TRUE(f.write("XY", 2));
  // A descriptor of the file opened and closed here drops no lock.
  EXPECT_EQ(get(file), "old content");
  for (char kind : {'f', 'r'}) EXPECT_FALSE(another_process_gets_lock(file, kind)) << kind;
  ASSERT_TRUE(f.commit());
  for (char kind : {'f', 'r'}) EXPECT_TRUE(another_process_gets_lock(file, kind)) << kind;
  EXPECT_EQ(get(file), "XY");
}

// A file that does not exist yet is kept from a second exclusive receive,
// here or in another process, by the locked file beside it, which goes
// with the receive whatever its end.
TEST_F(FilesTest, AnExclusiveReceiveOfANewFileKeepsASecondOneOff) {
  const std::string file = path("upload");
  for (const bool committed : {false, true}) {
    SCOPED_TRACE(committed ? "committed" : "discarded");
    unlink(file.c_str());
    File f;
    ASSERT_TRUE(f.open_for_receiving(file, true));
    ASSERT_TRUE(f.write("XY", 2));
    EXPECT_FALSE(file_exists(file));
    File second;
    EXPECT_FALSE(second.open_for_receiving(file, true));
    EXPECT_EQ(second.open_error(), "locked by another program");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      File other;
      if (other.open_for_receiving(file, true)) _exit(3);
      _exit(other.open_error() == "locked by another program" ? 0 : 4);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(second.open_for_receiving(path("other"), true)) << "another name is free";
    second.discard();
    if (committed) {
      ASSERT_TRUE(f.commit());
      EXPECT_EQ(entries(), std::set<std::string>{"upload"});
    } else {
      f.discard();
      EXPECT_TRUE(entries().empty());
    }
    File again;
    EXPECT_TRUE(again.open_for_receiving(file, true));
    again.discard();
  }
}

// A failed receive's part: kept under its own name beside the target
// (never the target's), taken up by the next receive, put in place whole
// by its commit; one part per target, and a target's parts removed on
// request.
TEST_F(FilesTest, APartIsKeptBesideTheTargetAndTakenUpAgain) {
  const std::string file = path("upload");
  for (const bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "over an old file" : "a new file");
    unlink(file.c_str());
    if (existing) put(file, "old content");
    const std::string part = part_path_for(file, 100, 1700000000);
    EXPECT_EQ(part.rfind(path(".morva-part-"), 0), 0u) << part;
    EXPECT_LE(part.size() - folder_.size() - 1, 62u);
    {
      File f;
      ASSERT_TRUE(f.open_for_receiving(file, true));
      ASSERT_TRUE(f.write("first bytes", 11));
      ASSERT_TRUE(f.keep_as_part(part));
      EXPECT_FALSE(f.is_open());
    }
    EXPECT_EQ(get(part), "first bytes");
    EXPECT_EQ(entries().count("upload"), existing ? 1u : 0u);
    if (existing) {
      EXPECT_EQ(get(file), "old content");
    }
    {
      File f;
      ASSERT_TRUE(f.open_for_receiving(file, true));
      int64_t length = -1;
      ASSERT_TRUE(f.take_part(part, &length));
      EXPECT_EQ(length, 11);
      char first[5] = {};
      EXPECT_EQ(f.read(first, 4), 4);
      EXPECT_STREQ(first, "firs");
      ASSERT_TRUE(f.seek_to(11));
      ASSERT_TRUE(f.write(", more", 6));
      ASSERT_TRUE(f.commit());
    }
    EXPECT_EQ(get(file), "first bytes, more");
    EXPECT_EQ(entries(), std::set<std::string>{"upload"});
  }
  // No part, or a link in its place: nothing is taken up.
  {
    File f;
    ASSERT_TRUE(f.open_for_receiving(file, false));
    int64_t length = -1;
    const std::string part = part_path_for(file, 5, 5);
    EXPECT_FALSE(f.take_part(part, &length));
    ASSERT_EQ(symlink(file.c_str(), part.c_str()), 0);
    EXPECT_FALSE(f.take_part(part, &length));
    unlink(part.c_str());
    f.discard();
  }
  // Keeping a part removes the target's other parts (of every offer);
  // another target's stay; a commit removes the target's parts.
  const auto keep = [&](int64_t size) {
    File f;
    ASSERT_TRUE(f.open_for_receiving(file, false));
    ASSERT_TRUE(f.write("x", 1));
    ASSERT_TRUE(f.keep_as_part(part_path_for(file, size, size)));
  };
  put(part_path_for(path("other"), 1, 1), "c");
  keep(1);
  keep(2);
  EXPECT_FALSE(file_exists(part_path_for(file, 1, 1)));
  EXPECT_TRUE(file_exists(part_path_for(file, 2, 2)));
  {
    File f;
    ASSERT_TRUE(f.open_for_receiving(file, false));
    ASSERT_TRUE(f.commit());
  }
  EXPECT_FALSE(file_exists(part_path_for(file, 2, 2)));
  EXPECT_TRUE(file_exists(part_path_for(path("other"), 1, 1)));
}

TEST(FileTest, WriteIsFalseWhenNotAllBytesAreStored) {
  File f;
  ASSERT_TRUE(f.open_for_receiving("/dev/full", false));
  EXPECT_FALSE(f.write("abc", 3));
  File closed;
  EXPECT_FALSE(closed.write("abc", 3));
  EXPECT_EQ(closed.read(nullptr, 0), -1);
}

TEST_F(FilesTest, ReadingAMissingFileFails) {
  File f;
  EXPECT_FALSE(f.open_for_reading(path("missing")));
  EXPECT_EQ(f.open_error(), "No such file or directory");
  EXPECT_FALSE(f.open_for_receiving(path("no/folder"), false));
  EXPECT_EQ(f.open_error(), "No such file or directory");
  put(path("present"), "x");
  EXPECT_TRUE(f.open_for_reading(path("present")));
  EXPECT_EQ(f.open_error(), "");
  std::string text = "kept";
  EXPECT_FALSE(read_file_prefix(path("missing"), 10, &text));
  EXPECT_EQ(text, "kept");
  std::string error;
  EXPECT_FALSE(read_file_prefix(path("missing"), 10, &text, &error));
  EXPECT_EQ(error, "No such file or directory");
  EXPECT_FALSE(read_file_prefix(folder_, 10, &text, &error));
  EXPECT_EQ(error, "Is a directory");
  FileDate date;
  EXPECT_FALSE(file_last_write(path("missing"), &date));
}

// Only a regular file (or a symbolic link to one) is read; anything else is
// refused at once, a FIFO without a writer included, with the reason.
TEST_F(FilesTest, OnlyRegularFilesAreRead) {
  put(path("regular"), "s x COM1 9600 none 0 7 0\n");
  ASSERT_EQ(symlink(path("regular").c_str(), path("link").c_str()), 0);
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo(path("written_fifo").c_str(), 0600), 0);
  ASSERT_EQ(symlink(path("fifo").c_str(), path("link_to_fifo").c_str()), 0);
  // A writer that keeps the FIFO open and has put a line into it.
  const int writer = open(path("written_fifo").c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(write(writer, "s x\n", 4), 4);
  const struct {
    std::string file;
    std::string error;  // empty: read
  } cases[] = {
      {path("regular"), ""},
      {path("link"), ""},
      {path("fifo"), "a FIFO, not a regular file"},
      {path("written_fifo"), "a FIFO, not a regular file"},
      {path("link_to_fifo"), "a FIFO, not a regular file"},
      {folder_, "Is a directory"},
      {"/dev/zero", "a character device, not a regular file"},
      {"/dev/null", "a character device, not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    std::string text = "kept";
    std::string error = "none";
    EXPECT_EQ(read_file_prefix(c.file, 100, &text, &error), c.error.empty());
    if (c.error.empty()) {
      EXPECT_EQ(text, "s x COM1 9600 none 0 7 0\n");
    } else {
      EXPECT_EQ(text, "kept");
      EXPECT_EQ(error, c.error);
    }
    File f;
    EXPECT_EQ(f.open_for_reading(c.file), c.error.empty());
    EXPECT_EQ(f.open_error(), c.error);
    if (c.error.empty()) {
      char byte = 0;
      EXPECT_EQ(f.read(&byte, 1), 1);  // blocking again: a whole read
    }
  }
  close(writer);
}

// The write in place never waits: a FIFO without a reader is a failure at
// once, and nothing is left beside it.
TEST_F(FilesTest, ReplaceDoesNotWaitForAReader) {
  const std::string fifo = path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(replace_file_content(fifo, "result"));
  EXPECT_EQ(entries(), (std::set<std::string>{"fifo"}));
}

TEST_F(FilesTest, PrefixStopsAtTheLimit) {
  put(path("p"), "0123456789");
  std::string text;
  ASSERT_TRUE(read_file_prefix(path("p"), 4, &text));
  EXPECT_EQ(text, "0123");
  ASSERT_TRUE(read_file_prefix(path("p"), 100, &text));
  EXPECT_EQ(text, "0123456789");
}

TEST_F(FilesTest, LastWriteIsTheLocalDateAndTime) {
  const std::string file = path("dated");
  put(file, "x");
  struct tm local {};
  local.tm_year = 1994 - 1900;
  local.tm_mon = 6 - 1;
  local.tm_mday = 17;
  local.tm_hour = 13;
  local.tm_min = 45;
  local.tm_isdst = -1;
  const time_t when = mktime(&local);
  const utimbuf times{when, when};
  ASSERT_EQ(utime(file.c_str(), &times), 0);
  FileDate date;
  ASSERT_TRUE(file_last_write(file, &date));
  EXPECT_EQ(date.year, 1994);
  EXPECT_EQ(date.month, 6);
  EXPECT_EQ(date.day, 17);
  EXPECT_EQ(date.hour, 13);
  EXPECT_EQ(date.minute, 45);
}

}  // namespace
}  // namespace morva
