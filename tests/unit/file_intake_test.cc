/*
 * Runs FileIntake against a scripted placer and a scratch folder from the test harness. The usual
 * path is an offer, bytes through take(), a commit() and, where the outcome is of interest,
 * report_end(). Results are read from the return values, from the events the harness recorded and
 * from the files on disk. The placer is built first and its decision may change between offers,
 * and the next offer then goes by the new one.
 */
#include "transfer/file_intake.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/harness.h"

namespace morva {
namespace {

// A placer that answers every offer with `decision` (its path in the
// scratch folder), names `first` as its first target when set, and puts a
// whole file in place as the default does unless `commit_fails`.
class ScriptedPlacer : public FilePlacer {
 public:
  PlacementDecision place(const OfferedFile& /*offered*/) override { return decision; }
  std::string first_target() override { return first; }
  CommitOutcome commit(File& file, const PlacementDecision& d) override {
    if (!commit_fails) return FilePlacer::commit(file, d);
    // The file is dropped before the failure is returned, which is why the failing case expects
    // nothing left in the folder. The reason set below comes back as the tail of the
    // file_write_failed event.
    file.discard();
    CommitOutcome outcome;
    outcome.reason = "No space left on device";
    return outcome;
  }

  PlacementDecision decision;
  std::string first;
  bool commit_fails = false;
};

OfferedFile offer_of(const std::string& name) {
  OfferedFile offered;
  offered.name = name;
  offered.size = 5;
  return offered;
}

// An array of characters, not a string literal, so there is no closing zero and sizeof kData is 5,
// the size each offer states.
const uint8_t kData[] = {'h', 'e', 'l', 'l', 'o'};

// An offer's way through the intake: the placer's answer, what the intake
// makes of it and reports, and what is left in the folder.
TEST(FileIntakeTest, AnOfferGoesWhereThePlacerSaysAndIsReportedOnce) {
  struct Case {
    const char* name;
    Placement placement;
    bool into_missing_folder;
    bool commit_fails;
    IntakeOffer taken;
    // What commit() returns, looked at only when the offer was answered with kStore or kDiscard.
    bool committed;
    // What report_end() returns, looked at only after a successful commit. A skipped file commits
    // but does not complete.
    bool completed;
    std::vector<std::string> events;  // NAME for the path the placer gave
    bool file_left;
  };
  const Case cases[] = {
      {"stored",
       Placement::kStore,
       false,
       false,
       IntakeOffer::kStore,
       true,
       true,
       {"file_offered a.bin 5 -1 -1 -1 -1", "receive_started NAME", "completed NAME 5"},
       true},
      {"skipped: taken and thrown away",
       Placement::kSkip,
       false,
       false,
       IntakeOffer::kDiscard,
       true,
       false,
       {"file_offered a.bin 5 -1 -1 -1 -1", "file_skipped a.bin it exists"},
       false},
      {"refused",
       Placement::kRefuse,
       false,
       false,
       IntakeOffer::kRefuse,
       false,
       false,
       {"file_offered a.bin 5 -1 -1 -1 -1", "file_skipped a.bin it exists"},
       false},
      {"nowhere to open it: the engine reports it",
       Placement::kStore,
       true,
       false,
       IntakeOffer::kNotOpened,
       false,
       false,
       {"file_offered a.bin 5 -1 -1 -1 -1", "receive_started NAME"},
       false},
      {"the commit fails",
       Placement::kStore,
       false,
       true,
       IntakeOffer::kStore,
       false,
       false,
       {"file_offered a.bin 5 -1 -1 -1 -1", "receive_started NAME",
        "file_write_failed No space left on device"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    ScriptedPlacer placer;
    // The folder "none" is not made, so opening a file in it fails and the offer ends as
    // kNotOpened.
    const std::string path = h.dir.file(c.into_missing_folder ? "none/a.bin" : "a.bin");
    placer.decision.placement = c.placement;
    placer.decision.path = c.placement == Placement::kStore ? path : "";
    // The reason is the placer's word alone: no a.bin exists in the folder, yet "it exists" must
    // end the file_skipped event.
    placer.decision.reason = c.placement == Placement::kStore ? "" : "it exists";
    placer.commit_fails = c.commit_fails;
    FileIntake intake(h.context, placer, 0);
    ASSERT_EQ(intake.open_first_target(), IntakeOpen::kOpened);  // none named
    const IntakeOffer taken = intake.offer(offer_of("a.bin"), true);
    EXPECT_EQ(taken, c.taken);
    // A skipped file still has its data taken, then thrown away; after a refusal or a failed open
    // there is nothing to feed.
    if (taken == IntakeOffer::kStore || taken == IntakeOffer::kDiscard) {
      EXPECT_TRUE(intake.take(kData, sizeof kData));
      EXPECT_EQ(intake.commit(5), c.committed);
      if (c.committed) {
        EXPECT_EQ(intake.report_end(5), c.completed);
      }
    }
    std::vector<std::string> expected;
    // Taken by value because the replacement edits it: "completed NAME 5" becomes "completed ",
    // the path and " 5".
    for (std::string e : c.events) {
      const size_t at = e.find("NAME");
      if (at != std::string::npos) e.replace(at, 4, path);
      expected.push_back(e);
    }
    // Comparing the whole list also catches an event that is doubled, extra or out of order.
    EXPECT_EQ(h.recording.events(), expected);
    EXPECT_EQ(file_exists(path), c.file_left);
    if (c.file_left) {
      EXPECT_EQ(read_file(path), "hello");
    }
  }
}

TEST(FileIntakeTest, TheFirstTargetIsOpenedBeforeItsOfferWhichIsNotReported) {
  Harness h;
  ScriptedPlacer placer;
  placer.first = h.dir.file("named.bin");
  placer.decision = store_at(placer.first);
  // Less than the 5 bytes offered; the test then sends exactly 3, up to the limit and not past it.
  placer.decision.byte_limit = 3;
  FileIntake intake(h.context, placer, 0);
  ASSERT_EQ(intake.open_first_target(), IntakeOpen::kOpened);
  EXPECT_TRUE(intake.holds_first_target());
  // The sender's name differs from the target's, so the checks below show that the data go to the
  // file already open.
  EXPECT_EQ(intake.offer(offer_of("sender-name.bin"), true), IntakeOffer::kStore);
  EXPECT_FALSE(intake.holds_first_target());
  // The placer's limit holds for the named file.
  EXPECT_EQ(intake.decision().byte_limit, 3);
  EXPECT_EQ(intake.decision().path, placer.first);
  ASSERT_TRUE(intake.take(kData, 3));
  ASSERT_TRUE(intake.commit(3));
  EXPECT_TRUE(intake.report_end(3));
  // There is no file_offered event here, unlike for an offer without a first target.
  const std::vector<std::string> expected = {"receive_started " + placer.first,
                                             "completed " + placer.first + " 3"};
  EXPECT_EQ(h.recording.events(), expected);
  EXPECT_EQ(read_file(placer.first), "hel");
}

TEST(FileIntakeTest, DataAreGatheredAndWrittenAChunkAtATime) {
  Harness h;
  ScriptedPlacer placer;
  placer.decision = store_at(h.dir.file("a.bin"));
  // With a chunk of 4, the first 3 bytes wait. The next 2 make 5, which reaches the chunk, and all
  // 5 are written, not just 4.
  FileIntake intake(h.context, placer, 4);
  ASSERT_EQ(intake.offer(offer_of("a.bin"), false), IntakeOffer::kStore);
  ASSERT_TRUE(intake.take(kData, 3));
  EXPECT_EQ(intake.unwritten(), 3u);
  EXPECT_EQ(intake.written(), 0);
  ASSERT_TRUE(intake.take(kData + 3, 2));
  EXPECT_EQ(intake.unwritten(), 0u);
  EXPECT_EQ(intake.written(), 5);
  ASSERT_TRUE(intake.commit(5));
  EXPECT_EQ(read_file(h.dir.file("a.bin")), "hello");
}

// The count of bytes written starts again with each offer.
TEST(FileIntakeTest, TheBytesWrittenAreCountedForEachOffer) {
  Harness h;
  ScriptedPlacer placer;
  placer.decision = store_at(h.dir.file("a.bin"));
  FileIntake intake(h.context, placer, 0);
  ASSERT_EQ(intake.offer(offer_of("a.bin"), false), IntakeOffer::kStore);
  ASSERT_TRUE(intake.take(kData, sizeof kData));
  EXPECT_EQ(intake.written(), 5);
  ASSERT_TRUE(intake.commit(5));
  placer.decision = store_at(h.dir.file("b.bin"));
  ASSERT_EQ(intake.offer(offer_of("b.bin"), false), IntakeOffer::kStore);
  EXPECT_EQ(intake.written(), 0);
  ASSERT_TRUE(intake.take(kData, 2));
  EXPECT_EQ(intake.written(), 2);
  // The offer said 5 bytes, but the commit is given the 2 that came.
  ASSERT_TRUE(intake.commit(2));
  EXPECT_EQ(read_file(h.dir.file("b.bin")), "he");
}

TEST(FileIntakeTest, AFailedWriteIsReported) {
  Harness h;
  ScriptedPlacer placer;
  // On Linux this device opens normally and fails each write with "No space left on device", so
  // the offer succeeds and the error comes from take().
  placer.decision = store_at("/dev/full");
  // A chunk size of 0 makes take() write at once; with one above 5 the bytes would only be
  // gathered and the call would not meet the error.
  FileIntake intake(h.context, placer, 0);
  ASSERT_EQ(intake.offer(offer_of("a.bin"), false), IntakeOffer::kStore);
  EXPECT_FALSE(intake.take(kData, sizeof kData));
  EXPECT_EQ(h.recording.events().back(), "file_write_failed No space left on device");
  // Nothing counts as written, and the data wait for another try.
  EXPECT_EQ(intake.written(), 0);
  EXPECT_EQ(intake.unwritten(), sizeof kData);
  // The five bytes are still unwritten, so the file is discarded instead of committed.
  intake.file().discard();
}

}  // namespace
}  // namespace morva
