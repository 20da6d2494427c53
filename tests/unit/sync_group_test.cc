// The group of files that wait for their flush to the disk, on the virtual
// clock with a flush that counts and fails as the test says: files that
// come close together share one flush, a flush is due once the oldest has
// waited 100 ms, and the files of a flush that failed are told apart from
// those of the flushes before and after it.
#include "platform/sync_group.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "testing/harness.h"
#include "testing/sim_line.h"

namespace morva {
namespace {

// A flush that keeps the files that waited at each call, and fails the
// calls the test names (counting from 0).
class FakeFlush : public DiskFlush {
 public:
  bool flush(std::string* error) override {
    const bool fails = failing.count(calls) > 0;
    ++calls;
    if (fails) *error = "Input/output error";
    return !fails;
  }
  int calls = 0;
  std::set<int> failing;
};

std::string name_of(int i) {
  return "f" + std::to_string(i);
}

struct GroupCase {
  const char* name;
  int files;
  int64_t apart_ms;  // between two files
  int flushes;       // while they come, and the one at the end
};

void PrintTo(const GroupCase& c, std::ostream* os) {
  *os << c.name;
}

class SyncGroupTest : public ::testing::TestWithParam<GroupCase> {};

// Each file comes as the placer brings it: the group is flushed first when
// it is due, then the file waits; at the end what waits is flushed.
TEST_P(SyncGroupTest, FilesShareAFlushWhileTheyComeWithin100Ms) {
  const GroupCase& c = GetParam();
  VirtualClock clock;
  FakeFlush disk;
  SyncGroup group(clock, disk);
  for (int i = 0; i < c.files; ++i) {
    if (group.due()) {
      EXPECT_TRUE(group.flush());
    }
    group.add(name_of(i));
    clock.advance_us(c.apart_ms * 1000);
  }
  EXPECT_TRUE(group.flush());
  EXPECT_EQ(group.waiting(), 0u);
  EXPECT_EQ(disk.calls, c.flushes);
  EXPECT_TRUE(group.failed().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Groups, SyncGroupTest,
    ::testing::Values(GroupCase{"thousand_at_once", 1000, 0, 1},
                      // 0, 10, ..., 990 ms: a flush at 100, 200, ..., 900 and the end.
                      GroupCase{"hundred_10ms_apart", 100, 10, 10},
                      GroupCase{"ten_99ms_apart", 10, 99, 5},
                      GroupCase{"each_alone_when_far_apart", 5, 100, 5},
                      GroupCase{"none", 0, 0, 0}),
    [](const ::testing::TestParamInfo<GroupCase>& p) { return std::string(p.param.name); });

TEST(SyncGroupDueTest, IsDueOnceTheOldestHasWaited100Ms) {
  VirtualClock clock;
  FakeFlush disk;
  SyncGroup group(clock, disk);
  EXPECT_FALSE(group.due());
  group.add("a");
  clock.advance_us(60 * 1000);
  group.add("b");
  clock.advance_us(39 * 1000);
  EXPECT_FALSE(group.due());
  clock.advance_us(1000);
  EXPECT_TRUE(group.due());
  EXPECT_TRUE(group.flush());
  EXPECT_FALSE(group.due());
  EXPECT_EQ(disk.calls, 1);
}

// The second of three flushes fails: its files, and only they, failed.
TEST(SyncGroupFailureTest, TheFilesOfAFailedFlushAreTheFailedOnes) {
  VirtualClock clock;
  FakeFlush disk;
  disk.failing = {1};
  SyncGroup group(clock, disk);
  group.add("a");
  group.add("b");
  EXPECT_TRUE(group.flush());
  EXPECT_TRUE(group.error().empty());
  group.add("c");
  group.add("d");
  EXPECT_FALSE(group.flush());
  group.add("e");
  EXPECT_TRUE(group.flush());
  EXPECT_EQ(group.failed(), (std::vector<std::string>{"c", "d"}));
  EXPECT_EQ(group.error(), "Input/output error");
  EXPECT_EQ(group.waiting(), 0u);
  EXPECT_EQ(disk.calls, 3);
}

// The system's flush of a folder that is open succeeds; one of a folder
// that is not open fails with the system's reason.
TEST(FolderFlushTest, FlushesTheFolderItWasGiven) {
  ScratchDir dir;
  Folder folder;
  ASSERT_TRUE(folder.open(dir.path()));
  FolderFlush flush(folder);
  std::string error;
  EXPECT_TRUE(flush.flush(&error)) << error;
  Folder closed;
  FolderFlush none(closed);
  EXPECT_FALSE(none.flush(&error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace morva
