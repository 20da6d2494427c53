// Where a receive into a folder puts each offered file: the safe names of
// hostile ones, the three ways with a name that is taken, and never a path
// out of the folder, not even through a symbolic link in it.
#include "control/upload_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/files.h"
#include "testing/harness.h"
#include "testing/sim_line.h"
#include "testing/watching_flush.h"
#include "transfer/named_target.h"

namespace morva {
namespace {

struct NameCase {
  const char* name;
  std::string offered;
  std::string safe;  // empty: none can be made
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name for a parameter,
// rather than the raw bytes of the object.
void PrintTo(const NameCase& c, std::ostream* os) {
  *os << c.name;
}

class SafeNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(SafeNameTest, IsOneHarmlessComponent) {
  const NameCase& c = GetParam();
  const std::string safe = safe_file_name(c.offered);
  EXPECT_EQ(safe, c.safe);
  EXPECT_EQ(safe.find('/'), std::string::npos);
  EXPECT_LE(safe.size(), kSafeNameBytes);
}

INSTANTIATE_TEST_SUITE_P(
    Hostile, SafeNameTest,
    ::testing::Values(
        NameCase{"plain", "report.txt", "report.txt"},
        NameCase{"spaces_kept", "my report 2.txt", "my report 2.txt"},
        NameCase{"parent", "../x", "x"}, NameCase{"deep_parent", "../../../../etc/cron.d/x", "x"},
        NameCase{"absolute", "/etc/passwd", "passwd"}, NameCase{"sub_path", "a/b", "b"},
        NameCase{"dos_path", "C:\\UP\\FILE.TXT", "FILE.TXT"},
        NameCase{"hidden", ".hidden", "hidden"}, NameCase{"option", "-rf", "rf"},
        NameCase{"dots_and_dashes", ".-.-x", "x"},
        NameCase{"control_characters", std::string("a\x01\tb\x1b[2Jc\x7f\rd"), "ab[2Jcd"},
        NameCase{"newline_in_name", "evil\nline", "evilline"},
        NameCase{"utf8_kept", "caf\xc3\xa9.txt", "caf\xc3\xa9.txt"},
        NameCase{"overlong", std::string(300, 'a'), std::string(255, 'a')},
        NameCase{"overlong_cut_before_a_character", std::string(254, 'a') + "\xc3\xa9" + "zz",
                 std::string(254, 'a')},
        NameCase{"dot_dot", "..", ""}, NameCase{"dot", ".", ""}, NameCase{"empty", "", ""},
        NameCase{"slash_only", "/", ""}, NameCase{"trailing_slash", "dir/", ""},
        NameCase{"dashes_only", "---", ""},
        NameCase{"controls_only", std::string("\x01\x02\x03"), ""}),
    [](const ::testing::TestParamInfo<NameCase>& p) { return p.param.name; });

// The size is a fixed 10. Tests below write 1 to 6 bytes and still expect kStored, so a commit
// does not hold the file to the offered size.
OfferedFile offer(const std::string& name) {
  OfferedFile f;
  f.name = name;
  f.size = 10;
  return f;
}

// A folder with what a policy meets: a regular file, a link out of the
// folder, a link to a file in it, a folder, a FIFO.
struct FolderFixture : ::testing::Test {
  void SetUp() override {
    write_file(dir.file("taken.txt"), "old");
    // With taken.txt and taken.txt.1 both in use, a rename has to go on to taken.txt.2.
    write_file(dir.file("taken.txt.1"), "old one");
    write_file(outside_dir.file("secret"), "keep");
    ASSERT_EQ(symlink(outside_dir.file("secret").c_str(), dir.file("link").c_str()), 0);
    // The target is relative, so it resolves inside dir. An overwrite is refused here as for the
    // link that leads out: what counts is that the name is a link, not where it points.
    ASSERT_EQ(symlink("taken.txt", dir.file("inner-link").c_str()), 0);
    ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0644), 0);
  }
  ScratchDir dir;
  ScratchDir outside_dir;
};

struct PolicyCase {
  const char* name;
  ExistingFile existing;
  std::string offered;
  Placement placement;
  std::string stored;  // the file name in the folder, for kStore
  std::string reason;  // for kSkip
};

void PrintTo(const PolicyCase& c, std::ostream* os) {
  *os << c.name;
}

// FolderFixture already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class UploadFolderTest : public FolderFixture, public ::testing::WithParamInterface<PolicyCase> {};

TEST_P(UploadFolderTest, PlacesAsThePolicySays) {
  const PolicyCase& c = GetParam();
  UploadFolder folder(dir.path(), c.existing);
  EXPECT_EQ(folder.first_target(), "");
  const PlacementDecision d = folder.place(offer(c.offered));
  EXPECT_EQ(d.placement, c.placement);
  if (c.placement == Placement::kStore) {
    EXPECT_EQ(d.path, dir.file(c.stored));
    EXPECT_EQ(d.reason, "");
  } else {
    EXPECT_EQ(d.path, "");
    EXPECT_EQ(d.reason, c.reason);
  }
  // The placer only looks: nothing in the folder or out of it changed.
  EXPECT_EQ(read_file(dir.file("taken.txt")), "old");
  EXPECT_EQ(read_file(outside_dir.file("secret")), "keep");
}

// The offered name is cut to one component before it is looked up, so /x/y/taken.txt meets
// taken.txt. Overwriting is for regular files: a link, a folder and a FIFO are skipped with their
// kind as the reason, and the skip policy too names the link rather than saying "it exists".
// Rename counts a link as a taken name and moves on to link.1, which leaves the link alone.
INSTANTIATE_TEST_SUITE_P(
    Policies, UploadFolderTest,
    ::testing::Values(PolicyCase{"free_name", ExistingFile::kSkip, "new.txt", Placement::kStore,
                                 "new.txt", ""},
                      PolicyCase{"free_safe_name", ExistingFile::kSkip, "../../new.txt",
                                 Placement::kStore, "new.txt", ""},
                      PolicyCase{"skip_taken", ExistingFile::kSkip, "taken.txt", Placement::kSkip,
                                 "", "it exists"},
                      PolicyCase{"skip_taken_after_its_path", ExistingFile::kSkip, "/x/y/taken.txt",
                                 Placement::kSkip, "", "it exists"},
                      PolicyCase{"overwrite_taken", ExistingFile::kOverwrite, "taken.txt",
                                 Placement::kStore, "taken.txt", ""},
                      PolicyCase{"rename_taken_to_the_first_free", ExistingFile::kRename,
                                 "taken.txt", Placement::kStore, "taken.txt.2", ""},
                      PolicyCase{"rename_free", ExistingFile::kRename, "new.txt", Placement::kStore,
                                 "new.txt", ""},
                      PolicyCase{"unsafe_name", ExistingFile::kOverwrite, "../..", Placement::kSkip,
                                 "", "its name cannot be made safe"},
                      PolicyCase{"link_out_skipped", ExistingFile::kSkip, "link", Placement::kSkip,
                                 "", "link is a symbolic link"},
                      PolicyCase{"link_out_not_overwritten", ExistingFile::kOverwrite, "../link",
                                 Placement::kSkip, "", "link is a symbolic link"},
                      PolicyCase{"link_in_not_overwritten", ExistingFile::kOverwrite, "inner-link",
                                 Placement::kSkip, "", "inner-link is a symbolic link"},
                      PolicyCase{"link_out_renamed_past", ExistingFile::kRename, "link",
                                 Placement::kStore, "link.1", ""},
                      PolicyCase{"folder_not_overwritten", ExistingFile::kOverwrite, "sub",
                                 Placement::kSkip, "", "sub is a folder"},
                      PolicyCase{"fifo_not_overwritten", ExistingFile::kOverwrite, "fifo",
                                 Placement::kSkip, "", "fifo is a special file"}),
    [](const ::testing::TestParamInfo<PolicyCase>& p) { return p.param.name; });

TEST_F(FolderFixture, ARenameOfALongNameStaysWithinTheLimit) {
  const std::string long_name = std::string(255, 'n');
  write_file(dir.file(long_name), "old");
  UploadFolder folder(dir.path(), ExistingFile::kRename);
  const PlacementDecision d = folder.place(offer(long_name));
  ASSERT_EQ(d.placement, Placement::kStore);
  // The suffix .1 takes two bytes, so the stem is cut from 255 to 253 and the whole is 255 again.
  // Appending without a cut would give 257.
  EXPECT_EQ(d.path, dir.file(std::string(253, 'n') + ".1"));
}

TEST_F(FolderFixture, ARenameGivesUpWhenNoNameIsFree) {
  write_file(dir.file("full"), "");
  // Fills each suffix from 1 to kMostRenames, so the search has nowhere left to go. The reason
  // expected below spells out 999, so a change of kMostRenames has to change that text too.
  for (int n = 1; n <= kMostRenames; ++n) write_file(dir.file("full." + std::to_string(n)), "");
  UploadFolder folder(dir.path(), ExistingFile::kRename);
  const PlacementDecision d = folder.place(offer("full"));
  EXPECT_EQ(d.placement, Placement::kSkip);
  EXPECT_EQ(d.reason, "no free name up to full.999");
}

TEST(UploadFolderPlainTest, TheWorkingFolderIsTheDefault) {
  // An empty folder name stands for the working folder, and the path then comes back without a
  // prefix. place() creates nothing, so no file is left behind.
  UploadFolder folder("", ExistingFile::kSkip);
  const PlacementDecision d = folder.place(offer("../a-file-that-is-not-here"));
  EXPECT_EQ(d.placement, Placement::kStore);
  EXPECT_EQ(d.path, "a-file-that-is-not-here");
}

// Two nodes receive one name into one folder at once: both placed it
// while it was free, and the second to be put in place finds it taken.
// Each outcome is true to what the folder holds after.
struct RaceCase {
  const char* name;
  ExistingFile existing;
  CommitResult second;
  std::string second_path;  // for kStored
  std::string second_reason;
  std::string in_place;  // what "same.txt" holds after both
};

void PrintTo(const RaceCase& c, std::ostream* os) {
  *os << c.name;
}

class UploadRaceTest : public ::testing::TestWithParam<RaceCase> {};

TEST_P(UploadRaceTest, OneNameReceivedTwiceAtOnceLosesNothing) {
  const RaceCase& c = GetParam();
  ScratchDir dir;
  UploadFolder node1(dir.path(), c.existing);
  // Two separate placers on one path: neither is told what the other decided, so the conflict
  // shows only in the folder itself.
  UploadFolder node2(dir.path(), c.existing);
  const PlacementDecision d1 = node1.place(offer("same.txt"));
  const PlacementDecision d2 = node2.place(offer("same.txt"));
  ASSERT_EQ(d1.placement, Placement::kStore);
  ASSERT_EQ(d2.placement, Placement::kStore);
  File f1;
  File f2;
  ASSERT_TRUE(node1.open(f1, d1, false));
  ASSERT_TRUE(node2.open(f2, d2, false));
  ASSERT_TRUE(f1.write("first", 5));
  ASSERT_TRUE(f2.write("second", 6));
  const CommitOutcome o1 = node1.commit(f1, d1);
  EXPECT_EQ(o1.result, CommitResult::kStored);
  EXPECT_EQ(o1.path, dir.file("same.txt"));
  // The name is no longer free, so the policy is applied again, to what the folder holds now and
  // not to what place() saw.
  const CommitOutcome o2 = node2.commit(f2, d2);
  EXPECT_EQ(o2.result, c.second);
  EXPECT_EQ(o2.reason, c.second_reason);
  // commit closes the file whether it was stored or skipped, so the caller has nothing left to
  // close.
  EXPECT_FALSE(f1.is_open());
  EXPECT_FALSE(f2.is_open());
  if (c.second == CommitResult::kStored) {
    EXPECT_EQ(o2.path, dir.file(c.second_path));
    EXPECT_EQ(read_file(o2.path), "second");
  }
  EXPECT_EQ(read_file(dir.file("same.txt")), c.in_place);
  // Nothing else is left in the folder.
  size_t entries = 0;
  // Counting entries also catches a temporary file left behind, even one with a leading dot, as
  // directory_iterator passes over only the . and .. entries.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    (void)entry;
    ++entries;
  }
  EXPECT_EQ(entries, c.existing == ExistingFile::kRename ? 2u : 1u);
}

// Skip keeps the first file and drops the second's bytes, so one entry remains. Overwrite also
// leaves one, with the later commit's data. Rename keeps both, the second under the next free
// name.
INSTANTIATE_TEST_SUITE_P(
    Modes, UploadRaceTest,
    ::testing::Values(
        RaceCase{"skip", ExistingFile::kSkip, CommitResult::kSkipped, "", "it exists", "first"},
        RaceCase{"rename", ExistingFile::kRename, CommitResult::kStored, "same.txt.1", "", "first"},
        RaceCase{"overwrite", ExistingFile::kOverwrite, CommitResult::kStored, "same.txt", "",
                 "second"}),
    [](const ::testing::TestParamInfo<RaceCase>& p) { return std::string(p.param.name); });

// A link put under the name while the file came is never stored over,
// whatever the policy: skipped, or with --rename stored as the next name.
TEST(UploadRaceTest, ALinkPutUnderTheNameMeanwhileIsNeverStoredOver) {
  for (const ExistingFile existing :
       {ExistingFile::kSkip, ExistingFile::kOverwrite, ExistingFile::kRename}) {
    ScratchDir dir;
    ScratchDir outside;
    write_file(outside.file("secret"), "keep");
    UploadFolder folder(dir.path(), existing);
    const PlacementDecision d = folder.place(offer("up.txt"));
    ASSERT_EQ(d.placement, Placement::kStore);
    File file;
    ASSERT_TRUE(folder.open(file, d, false));
    ASSERT_TRUE(file.write("data", 4));
    // The link goes in between open and commit. symlink fails if the name exists, so its success
    // also shows that the open file is not yet visible as up.txt.
    ASSERT_EQ(symlink(outside.file("secret").c_str(), dir.file("up.txt").c_str()), 0);
    const CommitOutcome o = folder.commit(file, d);
    if (existing == ExistingFile::kRename) {
      EXPECT_EQ(o.result, CommitResult::kStored);
      EXPECT_EQ(o.path, dir.file("up.txt.1"));
    } else {
      EXPECT_EQ(o.result, CommitResult::kSkipped);
      EXPECT_EQ(o.reason, "up.txt is a symbolic link");
    }
    EXPECT_EQ(read_file(outside.file("secret")), "keep");
  }
}

// The folder is opened once: swapped for a link after the placer was
// made, it still takes the files, and nothing goes through the link.
TEST(UploadRaceTest, TheFolderIsTheOneOpenedFirst) {
  ScratchDir parent;
  ScratchDir outside;
  const std::string up = parent.file("up");
  ASSERT_EQ(mkdir(up.c_str(), 0700), 0);
  // The constructor opens the folder, and the later calls work from that open folder rather than
  // from the path. This line therefore has to come before the swap below.
  UploadFolder folder(up, ExistingFile::kSkip);
  // An open folder stays the same one when it is renamed, so the file ends up under moved, while
  // the old path now leads outside.
  ASSERT_EQ(rename(up.c_str(), parent.file("moved").c_str()), 0);
  ASSERT_EQ(symlink(outside.path().c_str(), up.c_str()), 0);
  const PlacementDecision d = folder.place(offer("x"));
  ASSERT_EQ(d.placement, Placement::kStore);
  File file;
  ASSERT_TRUE(folder.open(file, d, false));
  ASSERT_TRUE(file.write("x", 1));
  EXPECT_EQ(folder.commit(file, d).result, CommitResult::kStored);
  EXPECT_EQ(read_file(parent.file("moved/x")), "x");
  EXPECT_TRUE(std::filesystem::is_empty(outside.path()));
}

TEST(UploadFolderPlainTest, AFolderThatCannotBeOpenedSkipsEveryFile) {
  ScratchDir dir;
  // Construction itself succeeds; the error comes out when a file is offered, as a skip that
  // carries the system's text for it.
  UploadFolder folder(dir.file("none"), ExistingFile::kSkip);
  const PlacementDecision d = folder.place(offer("x"));
  EXPECT_EQ(d.placement, Placement::kSkip);
  EXPECT_EQ(d.reason, "the folder cannot be opened: No such file or directory");
}

TEST(NamedTargetTest, TheFirstOfferGoesToTheNameAndEveryLaterOneIsRefused) {
  NamedTarget target("/srv/up/param-target.bin");
  EXPECT_EQ(target.first_target(), "/srv/up/param-target.bin");
  // The offered name has no influence: the path given at construction comes back as it is. The
  // test compares strings and opens nothing.
  const PlacementDecision first = target.place(offer("../../whatever"));
  EXPECT_EQ(first.placement, Placement::kStore);
  EXPECT_EQ(first.path, "/srv/up/param-target.bin");
  // Two later offers, because a refusal that reset the state would let the third one through.
  for (const char* later : {"second", "third"}) {
    const PlacementDecision d = target.place(offer(later));
    EXPECT_EQ(d.placement, Placement::kRefuse);
    EXPECT_EQ(d.reason, "this run takes one file");
    EXPECT_EQ(d.path, "");
  }
}

}  // namespace
}  // namespace morva

namespace morva {
namespace {

// Receives `name` into `folder` with a byte of data.
CommitOutcome receive_one(UploadFolder& folder, const std::string& name) {
  const PlacementDecision d = folder.place(offer(name));
  File file;
  // The || stops at the first failure, so a file is opened only if it was placed and written only
  // if it opened. In each of these cases a default outcome comes back without a commit.
  if (d.placement != Placement::kStore || !folder.open(file, d, false) || !file.write("x", 1)) {
    return {};
  }
  return folder.commit(file, d);
}

struct GroupedCase {
  const char* name;
  int files;
  int64_t apart_ms;
  int flushes;  // the last one by finish_syncs()
};

void PrintTo(const GroupedCase& c, std::ostream* os) {
  *os << c.name;
}

class UploadSyncTest : public ::testing::TestWithParam<GroupedCase> {};

// Each file has its name at once; its flush waits for the group's, which
// comes with a commit 100 ms or more after the group's first, and at the
// end: every file put in place was there at a flush.
TEST_P(UploadSyncTest, TheFlushesOfABatchAreGrouped) {
  const GroupedCase& c = GetParam();
  ScratchDir dir;
  VirtualClock clock;
  WatchingFlush disk(dir.path());
  // The folder is handed pointers to the clock and the flush, so both are declared before it and
  // outlive it.
  UploadFolder folder(dir.path(), ExistingFile::kSkip, &clock, &disk);
  for (int i = 0; i < c.files; ++i) {
    const std::string name = "f" + std::to_string(i);
    const CommitOutcome o = receive_one(folder, name);
    ASSERT_EQ(o.result, CommitResult::kStored) << o.reason;
    EXPECT_EQ(read_file(dir.file(name)), "x");
    clock.advance_us(c.apart_ms * 1000);
  }
  EXPECT_TRUE(folder.finish_syncs());
  // A due flush runs before the commit puts its own file in place, so that file opens the next
  // group. Fifty files 10 ms apart commit at 0 to 490 ms: those at 100, 200, 300 and 400 each
  // flush the ten before them, and finish_syncs() flushes the last ten, 5 in all. Three files a
  // second apart give two flushes by commits and one at the end. With no time between commits only
  // the last one happens.
  EXPECT_EQ(disk.calls, c.flushes);
  for (int i = 0; i < c.files; ++i) EXPECT_EQ(disk.flushed.count("f" + std::to_string(i)), 1u) << i;
  EXPECT_TRUE(folder.unsynced().empty());
}

INSTANTIATE_TEST_SUITE_P(Batches, UploadSyncTest,
                         ::testing::Values(GroupedCase{"two_hundred_at_once", 200, 0, 1},
                                           GroupedCase{"fifty_10ms_apart", 50, 10, 5},
                                           GroupedCase{"three_a_second_apart", 3, 1000, 3}),
                         [](const ::testing::TestParamInfo<GroupedCase>& p) {
                           return std::string(p.param.name);
                         });

// A flush that fails: the commit that brought it on puts nothing in place
// and fails with the system's reason, and the files of that flush are the
// unsynced ones.
TEST(UploadSyncFailureTest, AFailedFlushFailsTheCommitThatFollowsAndNamesItsFiles) {
  ScratchDir dir;
  VirtualClock clock;
  WatchingFlush disk(dir.path());
  // Set before the first commit, yet a and b are stored: their flush is not due at that point, so
  // the failure can show only later.
  disk.fails = true;
  UploadFolder folder(dir.path(), ExistingFile::kSkip, &clock, &disk);
  ASSERT_EQ(receive_one(folder, "a").result, CommitResult::kStored);
  ASSERT_EQ(receive_one(folder, "b").result, CommitResult::kStored);
  // Exactly 100 ms after a, the first of the group, so the limit itself already counts as due.
  clock.advance_us(100 * 1000);
  const CommitOutcome o = receive_one(folder, "c");
  EXPECT_EQ(o.result, CommitResult::kFailed);
  EXPECT_EQ(o.reason, "Input/output error");
  // Asked of the opened folder: c was written, but the failed flush came before it was given its
  // name.
  PathKind kind = folder.folder().kind_of("c");
  EXPECT_EQ(kind, PathKind::kNothing);
  EXPECT_EQ(disk.calls, 1);
  // a and b were already reported as stored, so unsynced() is how a caller learns which of those
  // files were not flushed. c is not listed, as it never got its name. The outer parentheses keep
  // the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(folder.unsynced(), (std::vector<std::string>{dir.file("a"), dir.file("b")}));
  EXPECT_EQ(folder.sync_error(), "Input/output error");
  // The failure is not forgotten after the commit that met it: the end of the batch reports it
  // too.
  EXPECT_FALSE(folder.finish_syncs());
}

}  // namespace
}  // namespace morva
