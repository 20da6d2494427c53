// A receive into a folder through its descriptor, on a real temporary
// folder: a name taken between the open and the commit is replaced only
// where the commit is told so, and a folder swapped for a link in the
// middle of a receive redirects nothing.
#include "platform/folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/files.h"
#include "testing/harness.h"

namespace morva {
namespace {

bool is_link(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// What took the name meanwhile.
enum class Taker { kNothing, kRegular, kLink, kFifo, kFolder };

struct TakenCase {
  const char* name;
  Taker taker;
  Naming naming;
  PutResult result;
  bool ours_in_place;  // the name holds the received data after
};

void PrintTo(const TakenCase& c, std::ostream* os) {
  *os << c.name;
}

class TakenNameTest : public ::testing::TestWithParam<TakenCase> {};

TEST_P(TakenNameTest, IsReplacedOnlyWhereTheCommitIsToldSo) {
  const TakenCase& c = GetParam();
  ScratchDir dir;
  ScratchDir outside;
  write_file(outside.file("victim"), "outside");
  Folder folder;
  ASSERT_TRUE(folder.open(dir.path()));
  File file;
  ASSERT_TRUE(file.open_in_folder(folder, "up.txt", false));
  ASSERT_TRUE(file.write("received", 8));
  // Between the open and the commit the name is taken.
  const std::string name = dir.file("up.txt");
  switch (c.taker) {
    case Taker::kNothing:
      break;
    case Taker::kRegular:
      write_file(name, "other node");
      break;
    case Taker::kLink:
      ASSERT_EQ(symlink(outside.file("victim").c_str(), name.c_str()), 0);
      break;
    case Taker::kFifo:
      ASSERT_EQ(mkfifo(name.c_str(), 0600), 0);
      break;
    case Taker::kFolder:
      ASSERT_EQ(mkdir(name.c_str(), 0700), 0);
      break;
  }
  EXPECT_EQ(file.commit_as("up.txt", c.naming), c.result);
  if (c.result == PutResult::kTaken) {
    // The file stays open for another name.
    EXPECT_TRUE(file.is_open());
    EXPECT_EQ(file.commit_as("up.txt.1", Naming::kNoReplace), PutResult::kPut);
    EXPECT_EQ(read_file(dir.file("up.txt.1")), "received");
  }
  EXPECT_FALSE(file.is_open());
  if (c.ours_in_place) {
    EXPECT_FALSE(is_link(name));
    EXPECT_EQ(read_file(name), "received");
  } else if (c.taker == Taker::kRegular) {
    EXPECT_EQ(read_file(name), "other node");
  } else if (c.taker == Taker::kLink) {
    EXPECT_TRUE(is_link(name));
  }
  EXPECT_EQ(read_file(outside.file("victim")), "outside");
  // Nothing of ours is left beside.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_NE(entry.path().filename().string().rfind(".morva-", 0), 0u) << entry.path();
  }
  if (c.taker == Taker::kFolder) rmdir(name.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Namings, TakenNameTest,
    ::testing::Values(
        TakenCase{"free_no_replace", Taker::kNothing, Naming::kNoReplace, PutResult::kPut, true},
        TakenCase{"regular_no_replace", Taker::kRegular, Naming::kNoReplace, PutResult::kTaken,
                  false},
        TakenCase{"link_no_replace", Taker::kLink, Naming::kNoReplace, PutResult::kTaken, false},
        TakenCase{"fifo_no_replace", Taker::kFifo, Naming::kNoReplace, PutResult::kTaken, false},
        TakenCase{"regular_replace_regular", Taker::kRegular, Naming::kReplaceRegular,
                  PutResult::kPut, true},
        TakenCase{"link_replace_regular", Taker::kLink, Naming::kReplaceRegular, PutResult::kTaken,
                  false},
        TakenCase{"fifo_replace_regular", Taker::kFifo, Naming::kReplaceRegular, PutResult::kTaken,
                  false},
        TakenCase{"folder_replace_regular", Taker::kFolder, Naming::kReplaceRegular,
                  PutResult::kTaken, false},
        TakenCase{"link_replace_any", Taker::kLink, Naming::kReplaceAny, PutResult::kPut, true}),
    [](const ::testing::TestParamInfo<TakenCase>& p) { return std::string(p.param.name); });

// Two receives of one name into one folder at once: the first commit
// takes the name, the second finds it taken and may take another.
TEST(FolderTest, TwoReceivesOfOneNameNeverReplaceEachOther) {
  ScratchDir dir;
  Folder folder;
  ASSERT_TRUE(folder.open(dir.path()));
  File first;
  File second;
  ASSERT_TRUE(first.open_in_folder(folder, "same", false));
  ASSERT_TRUE(second.open_in_folder(folder, "same", false));
  ASSERT_TRUE(first.write("first", 5));
  ASSERT_TRUE(second.write("second", 6));
  EXPECT_EQ(first.commit_as("same", Naming::kNoReplace), PutResult::kPut);
  EXPECT_EQ(second.commit_as("same", Naming::kNoReplace), PutResult::kTaken);
  second.discard();
  EXPECT_EQ(read_file(dir.file("same")), "first");
}

// A folder swapped for a link to another folder while a file comes: the
// file, its part and its commit stay in the folder that was opened, and
// nothing is written through the link; the same for a receive into a
// named file (the parameter file's).
TEST(FolderTest, AFolderSwappedForALinkRedirectsNothing) {
  for (const bool named : {false, true}) {
    SCOPED_TRACE(named ? "a named file" : "an upload folder");
    ScratchDir parent;
    ScratchDir outside;
    const std::string up = parent.file("up");
    ASSERT_EQ(mkdir(up.c_str(), 0700), 0);
    Folder folder;
    ASSERT_TRUE(folder.open(up));
    File file;
    ASSERT_TRUE(named ? file.open_for_receiving(up + "/data", false)
                      : file.open_in_folder(folder, "data", false));
    ASSERT_TRUE(file.write("data", 4));
    ASSERT_EQ(rename(up.c_str(), parent.file("moved").c_str()), 0);
    ASSERT_EQ(symlink(outside.path().c_str(), up.c_str()), 0);
    if (named) {
      ASSERT_TRUE(file.commit());
    } else {
      ASSERT_EQ(file.commit_as("data", Naming::kNoReplace), PutResult::kPut);
    }
    EXPECT_EQ(read_file(parent.file("moved") + "/data"), "data");
    EXPECT_TRUE(std::filesystem::is_empty(outside.path()));
    unlink(parent.file("moved/data").c_str());
    unlink(up.c_str());
    rmdir(parent.file("moved").c_str());
  }
}

TEST(FolderTest, NamesAreLookedAtWithoutFollowingALink) {
  ScratchDir dir;
  write_file(dir.file("file"), "x");
  ASSERT_EQ(symlink(dir.file("file").c_str(), dir.file("link").c_str()), 0);
  ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0700), 0);
  Folder folder;
  ASSERT_FALSE(folder.open(dir.file("none")));
  EXPECT_EQ(folder.open_error(), "No such file or directory");
  ASSERT_TRUE(folder.open(dir.path()));
  EXPECT_EQ(folder.kind_of("file"), PathKind::kRegular);
  EXPECT_EQ(folder.kind_of("link"), PathKind::kLink);
  EXPECT_EQ(folder.kind_of("sub"), PathKind::kFolder);
  EXPECT_EQ(folder.kind_of("none"), PathKind::kNothing);
  EXPECT_EQ(folder.path_of("x"), dir.file("x"));
  rmdir(dir.file("sub").c_str());
}

}  // namespace
}  // namespace morva
