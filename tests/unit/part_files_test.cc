// Parts on a real temporary folder: a part that is not ours (linked to a
// file outside, a link, another user's) is never taken up, written or
// removed; a part swapped for something else while a receive goes on
// from it puts nothing but the receive's own file in place; and a folder
// keeps at most eight parts, none older than fourteen days.
#include "platform/part_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/folder.h"
#include "testing/harness.h"

namespace morva {
namespace {

constexpr int64_t kSize = 100;
constexpr int64_t kTime = 1700000000;

int count_parts(const std::string& folder) {
  int parts = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().filename().string().rfind(".morva-part-", 0) == 0) ++parts;
  }
  return parts;
}

bool exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

// Keeps `data` as the part of a failed receive of `name` in `folder`.
bool keep_part(Folder& folder, const std::string& name, const std::string& data) {
  File file;
  return file.open_in_folder(folder, name, false) && file.write(data.data(), data.size()) &&
         file.keep_as_part(part_path_for(folder.path_of(name), kSize, kTime));
}

enum class Foreign { kHardLink, kSymlink, kOtherOwner };

struct ForeignCase {
  const char* name;
  Foreign kind;
};

void PrintTo(const ForeignCase& c, std::ostream* os) {
  *os << c.name;
}

class ForeignPartTest : public ::testing::TestWithParam<ForeignCase> {};

// The receive starts from 0 into a new file, the part's name and what it
// leads to stay as they were, whatever becomes of the receive.
TEST_P(ForeignPartTest, IsLeftAlone) {
  const ForeignCase& c = GetParam();
  if (c.kind == Foreign::kOtherOwner && geteuid() != 0) {
    GTEST_SKIP() << "needs root to make a file of another owner";
  }
  ScratchDir dir;
  ScratchDir outside;
  const std::string victim = outside.file("victim");
  write_file(victim, "outside file");
  Folder folder;
  ASSERT_TRUE(folder.open(dir.path()));
  const std::string part = part_path_for(dir.file("data"), kSize, kTime);
  switch (c.kind) {
    case Foreign::kHardLink:
      ASSERT_EQ(link(victim.c_str(), part.c_str()), 0);
      break;
    case Foreign::kSymlink:
      ASSERT_EQ(symlink(victim.c_str(), part.c_str()), 0);
      break;
    case Foreign::kOtherOwner:
      write_file(part, "outside file");
      ASSERT_EQ(chown(part.c_str(), 12345, 12345), 0);
      break;
  }
  for (const bool completes : {false, true}) {
    SCOPED_TRACE(completes ? "the receive completes" : "the receive fails");
    File file;
    ASSERT_TRUE(file.open_in_folder(folder, "data", false));
    int64_t length = -1;
    EXPECT_FALSE(file.take_part(part, &length));
    ASSERT_TRUE(file.write("upload", 6));
    if (completes) {
      ASSERT_EQ(file.commit_as("data", Naming::kNoReplace), PutResult::kPut);
      EXPECT_EQ(read_file(dir.file("data")), "upload");
    } else {
      EXPECT_FALSE(file.keep_as_part(part));
    }
    EXPECT_EQ(read_file(victim), "outside file");
    EXPECT_TRUE(exists(part));
    EXPECT_EQ(read_file(part), "outside file");
  }
}

INSTANTIATE_TEST_SUITE_P(Parts, ForeignPartTest,
                         ::testing::Values(ForeignCase{"hard_link", Foreign::kHardLink},
                                           ForeignCase{"symlink", Foreign::kSymlink},
                                           ForeignCase{"other_owner", Foreign::kOtherOwner}),
                         [](const ::testing::TestParamInfo<ForeignCase>& p) {
                           return std::string(p.param.name);
                         });

// A part taken up, then its name given to a link or another file while the
// receive goes on: the file put in place is the one the receive holds.
TEST(PartFilesTest, APartSwappedInTheMiddlePutsOnlyTheReceivedFileInPlace) {
  for (const bool link_in_place : {true, false}) {
    SCOPED_TRACE(link_in_place ? "swapped for a link" : "swapped for another file");
    ScratchDir dir;
    ScratchDir outside;
    const std::string victim = outside.file("victim");
    write_file(victim, "outside file");
    Folder folder;
    ASSERT_TRUE(folder.open(dir.path()));
    ASSERT_TRUE(keep_part(folder, "data", "first "));
    const std::string part = part_path_for(dir.file("data"), kSize, kTime);
    File file;
    ASSERT_TRUE(file.open_in_folder(folder, "data", false));
    int64_t length = -1;
    ASSERT_TRUE(file.take_part(part, &length));
    EXPECT_EQ(length, 6);
    ASSERT_EQ(rename(part.c_str(), dir.file("moved away").c_str()), 0);
    if (link_in_place) {
      ASSERT_EQ(symlink(victim.c_str(), part.c_str()), 0);
    } else {
      write_file(part, "decoy bytes");
    }
    ASSERT_TRUE(file.seek_to(6));
    ASSERT_TRUE(file.write("and more", 8));
    ASSERT_EQ(file.commit_as("data", Naming::kNoReplace), PutResult::kPut);
    struct stat st {};
    ASSERT_EQ(lstat(dir.file("data").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(read_file(dir.file("data")), "first and more");
    EXPECT_EQ(read_file(victim), "outside file");
    // A link under the part's name is not ours to remove (a file of our
    // user with one link may be: it is one of ours as far as anyone knows).
    EXPECT_TRUE(!link_in_place || exists(part));
  }
}

// Sixty failed receives of sixty names leave the eight newest parts.
TEST(PartFilesTest, AFolderKeepsAtMostEightParts) {
  ScratchDir dir;
  Folder folder;
  ASSERT_TRUE(folder.open(dir.path()));
  const time_t now = time(nullptr);
  for (int i = 0; i < 60; ++i) {
    const std::string name = "file" + std::to_string(i);
    ASSERT_TRUE(keep_part(folder, name, "bytes"));
    // Each older than the next, as one after another in time.
    const std::string part = part_path_for(dir.file(name), kSize, kTime);
    const struct timespec times[2] = {{now - 1000 + i, 0}, {now - 1000 + i, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, part.c_str(), times, 0), 0);
    EXPECT_LE(count_parts(dir.path()), kMostParts);
  }
  EXPECT_EQ(count_parts(dir.path()), 8);
  for (int i = 52; i < 60; ++i) {
    EXPECT_TRUE(exists(part_path_for(dir.file("file" + std::to_string(i)), kSize, kTime))) << i;
  }
}

// Parts kept within one second are bounded all the same, and the one
// just kept always stays.
TEST(PartFilesTest, PartsKeptInOneSecondAreBoundedToo) {
  ScratchDir dir;
  Folder folder;
  ASSERT_TRUE(folder.open(dir.path()));
  for (int i = 0; i < 12; ++i) {
    const std::string name = "quick" + std::to_string(i);
    ASSERT_TRUE(keep_part(folder, name, "bytes"));
    EXPECT_TRUE(exists(part_path_for(dir.file(name), kSize, kTime))) << i;
  }
  EXPECT_EQ(count_parts(dir.path()), 8);
}

// A part last written fifteen days ago goes at the first receive of the
// next session into its folder, one of thirteen days stays.
TEST(PartFilesTest, APartOlderThanFourteenDaysGoesAtTheNextReceive) {
  ScratchDir dir;
  Folder folder;
  ASSERT_TRUE(folder.open(dir.path()));
  ASSERT_TRUE(keep_part(folder, "old", "bytes"));
  ASSERT_TRUE(keep_part(folder, "recent", "bytes"));
  const std::string old_part = part_path_for(dir.file("old"), kSize, kTime);
  const std::string recent_part = part_path_for(dir.file("recent"), kSize, kTime);
  const time_t now = time(nullptr);
  const time_t day = 24 * 60 * 60;
  const struct timespec old_times[2] = {{now - 15 * day, 0}, {now - 15 * day, 0}};
  const struct timespec recent_times[2] = {{now - 13 * day, 0}, {now - 13 * day, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, old_part.c_str(), old_times, 0), 0);
  ASSERT_EQ(utimensat(AT_FDCWD, recent_part.c_str(), recent_times, 0), 0);
  Folder next_session;
  ASSERT_TRUE(next_session.open(dir.path()));
  File file;
  ASSERT_TRUE(file.open_in_folder(next_session, "another", false));
  EXPECT_FALSE(exists(old_part));
  EXPECT_TRUE(exists(recent_part));
  file.discard();
}

// Stores `data` as the whole file `name` through `folder`.
bool receive_whole(Folder& folder, const std::string& name, const std::string& data) {
  File file;
  return file.open_in_folder(folder, name, false) && file.write(data.data(), data.size()) &&
         file.commit_as(name, Naming::kNoReplace) == PutResult::kPut;
}

// The parts are looked at once a session, at its first receive and when
// it keeps one, never at each file: a part that has turned too old
// meanwhile (another node kept it) stays through the session's later
// files, and goes at the first receive of the next session.
TEST(PartFilesTest, ASessionLooksAtThePartsOnceNotAtEveryFile) {
  ScratchDir dir;
  Folder session;
  ASSERT_TRUE(session.open(dir.path()));
  ASSERT_TRUE(receive_whole(session, "first", "1"));
  Folder other_node;
  ASSERT_TRUE(other_node.open(dir.path()));
  ASSERT_TRUE(keep_part(other_node, "old", "bytes"));
  const std::string old_part = part_path_for(dir.file("old"), kSize, kTime);
  const time_t stale = time(nullptr) - 15 * 24 * 60 * 60;
  const struct timespec times[2] = {{stale, 0}, {stale, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, old_part.c_str(), times, 0), 0);
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(receive_whole(session, "later" + std::to_string(i), "2"));
    EXPECT_TRUE(exists(old_part)) << i;
  }
  Folder next_session;
  ASSERT_TRUE(next_session.open(dir.path()));
  ASSERT_TRUE(receive_whole(next_session, "next", "3"));
  EXPECT_FALSE(exists(old_part));
  // A part the session keeps is known to it: the whole file removes it.
  ASSERT_TRUE(keep_part(next_session, "again", "bytes"));
  const std::string again_part = part_path_for(dir.file("again"), kSize, kTime);
  ASSERT_TRUE(exists(again_part));
  ASSERT_TRUE(receive_whole(next_session, "again", "whole"));
  EXPECT_FALSE(exists(again_part));
}

}  // namespace
}  // namespace morva
