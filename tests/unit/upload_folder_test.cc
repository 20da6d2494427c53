// Where a receive into a folder puts each offered file: the safe names of
// hostile ones, the three ways with a name that is taken, and never a path
// out of the folder, not even through a symbolic link in it.
#include "control/upload_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testing/harness.h"
#include "transfer/named_target.h"

namespace morva {
namespace {

struct NameCase {
  // gtest builds the test's name from this, so it may hold just letters, digits and underscores
  // and must differ from every other entry of its table.
  const char* name;
  std::string offered;
  std::string safe;  // empty: none can be made
};

// gtest finds this by argument-dependent lookup when it prints a failing case; without it the
// struct would be dumped as raw bytes.
void PrintTo(const NameCase& c, std::ostream* os) {
  *os << c.name;
}

class SafeNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(SafeNameTest, IsOneHarmlessComponent) {
  const NameCase& c = GetParam();
  const std::string safe = safe_file_name(c.offered);
  // The table gives the exact name. The two checks below hold whatever the table says, so a wrong
  // entry cannot let a slash or an overlong name through. An empty result passes both.
  EXPECT_EQ(safe, c.safe);
  EXPECT_EQ(safe.find('/'), std::string::npos);
  EXPECT_LE(safe.size(), kSafeNameBytes);
}

// Backslashes part components as slashes do, so the DOS path gives "FILE.TXT". Control characters
// are dropped byte by byte, so of ESC [2J the printable "[2J" stays. The cut counts bytes but
// keeps UTF-8 characters whole: 254 letters and a two-byte character make 256, and a cut at 255
// would leave half of that character, so 254 bytes remain.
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

// Every offer has the same size, as the placements tested here turn on the name and on what the
// folder holds.
OfferedFile offer(const std::string& name) {
  OfferedFile f;
  f.name = name;
  f.size = 10;
  return f;
}

// A folder with what a policy meets: a regular file, a link out of the
// folder, a link to a file in it, a folder, a FIFO.
struct FolderFixture : ::testing::Test {
  // An ASSERT that fails here also keeps the test body from running, so no test judges a
  // half-built folder.
  void SetUp() override {
    write_file(dir.file("taken.txt"), "old");
    // Takes the first name a rename would try, so the search has to count on to 2.
    write_file(dir.file("taken.txt.1"), "old one");
    write_file(outside_dir.file("secret"), "keep");
    // The link's target exists and is a regular file, so a check that follows links would take
    // "link" for an ordinary file, and an overwrite would land outside the folder.
    ASSERT_EQ(symlink(outside_dir.file("secret").c_str(), dir.file("link").c_str()), 0);
    // A relative target is resolved from the folder that holds the link, so this one stays inside.
    ASSERT_EQ(symlink("taken.txt", dir.file("inner-link").c_str()), 0);
    ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
    // Opening a FIFO for writing can block until a reader comes, so it must not be treated as a
    // file to overwrite.
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0644), 0);
  }
  ScratchDir dir;
  // A folder of its own, so that a write through "link" would show as a change in "secret".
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

// The parameter comes through WithParamInterface because FolderFixture is already a gtest Test;
// TestWithParam would bring in a second Test base.
class UploadFolderTest : public FolderFixture, public ::testing::WithParamInterface<PolicyCase> {};

TEST_P(UploadFolderTest, PlacesAsThePolicySays) {
  const PolicyCase& c = GetParam();
  UploadFolder folder(dir.path(), c.existing);
  // A folder has no target until an offer brings a name, unlike NamedTarget below, which knows its
  // path from the start.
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

// The name is made safe before the policy is applied: "../.." leaves nothing and is skipped even
// with kOverwrite. Overwriting is for regular files, so links, folders and FIFOs are skipped with
// their kind as the reason. A rename counts a link as a taken name and steps past it to "link.1";
// for "taken.txt" both the name and ".1" are taken, which gives ".2".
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
  // The suffix takes two of the 255 bytes, so the stem is cut to 253; added to the whole name it
  // would give 257.
  EXPECT_EQ(d.path, dir.file(std::string(253, 'n') + ".1"));
}

TEST_F(FolderFixture, ARenameGivesUpWhenNoNameIsFree) {
  write_file(dir.file("full"), "");
  // The bare name and every numbered one up to the bound are now taken, so the search has to end
  // without a result.
  for (int n = 1; n <= kMostRenames; ++n) write_file(dir.file("full." + std::to_string(n)), "");
  UploadFolder folder(dir.path(), ExistingFile::kRename);
  const PlacementDecision d = folder.place(offer("full"));
  EXPECT_EQ(d.placement, Placement::kSkip);
  // The text spells out the bound, so a change of kMostRenames has to be followed here.
  EXPECT_EQ(d.reason, "no free name up to full.999");
}

TEST(UploadFolderPlainTest, TheWorkingFolderIsTheDefault) {
  UploadFolder folder("", ExistingFile::kSkip);
  const PlacementDecision d = folder.place(offer("../a-file-that-is-not-here"));
  EXPECT_EQ(d.placement, Placement::kStore);
  // An empty folder adds no "/" before the name, which would make it a path from the root. The
  // name is looked up in the process's working folder, so no file called that may exist there.
  EXPECT_EQ(d.path, "a-file-that-is-not-here");
}

TEST(NamedTargetTest, TheFirstOfferGoesToTheNameAndEveryLaterOneIsRefused) {
  NamedTarget target("/srv/up/param-target.bin");
  EXPECT_EQ(target.first_target(), "/srv/up/param-target.bin");
  // The offered name plays no part in the path, so even a hostile one cannot move the target.
  const PlacementDecision first = target.place(offer("../../whatever"));
  EXPECT_EQ(first.placement, Placement::kStore);
  EXPECT_EQ(first.path, "/srv/up/param-target.bin");
  // The target remembers that it has been given away, so the order of the place() calls matters.
  // Two later offers show that the refusal lasts.
  for (const char* later : {"second", "third"}) {
    const PlacementDecision d = target.place(offer(later));
    EXPECT_EQ(d.placement, Placement::kRefuse);
    EXPECT_EQ(d.reason, "this run takes one file");
    EXPECT_EQ(d.path, "");
  }
}

}  // namespace
}  // namespace morva
