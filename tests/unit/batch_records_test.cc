// One record per file of a batch: the record report opens a record at each
// file's first event and closes it at the file's end, whatever came
// between; each later file's record carries the run's protocol, direction
// and speed, and its own time on the clock.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "control/run_record.h"
#include "control/run_record_report.h"
#include "testing/harness.h"
#include "testing/sim_line.h"

namespace morva {
namespace {

BlockProgress progress(int64_t bytes, int64_t errors) {
  BlockProgress p;
  p.bytes = bytes;
  p.total_errors = errors;
  return p;
}

OfferedFile offered(const char* name) {
  OfferedFile f;
  f.name = name;
  return f;
}

struct BatchFixture : ::testing::Test {
  BatchFixture() {
    record.direction = 'r';
    record.protocol = "Zmodem";
    record.baud = 19200;
    record.block_size = 1024;
  }
  void set_direction(Direction direction) {
    transfer.direction = direction;
    record.direction = direction == Direction::kSend ? 's' : 'r';
  }
  // The records, the run's own first.
  std::vector<RunRecord> all() const {
    std::vector<RunRecord> records = {record};
    records.insert(records.end(), later.begin(), later.end());
    return records;
  }
  VirtualClock clock;
  TransferSettings transfer{Direction::kReceive, Protocol::kZmodem, false, false};
  RunRecord record;
  std::vector<RunRecord> later;
  RunRecordReport report{record, transfer, &later, &clock};
};

TEST_F(BatchFixture, AReceiveBatchHasARecordPerOfferedFile) {
  report.begin();
  clock.advance_us(500000);  // the start handshake: the first file's time
  report.file_offered(offered("a.txt"));
  report.receive_started("/up/a.txt");
  report.zmodem_check_chosen(true);
  report.block_acknowledged(progress(100, 1));
  clock.advance_us(1000000);
  report.completed("/up/a.txt", 100);
  report.file_offered(offered("b.txt"));
  report.file_skipped("b.txt", "it exists");
  report.file_offered(offered("c.txt"));
  report.receive_started("/up/c.txt");
  clock.advance_us(2000000);
  report.block_acknowledged(progress(2048, 3));
  report.cancelled(kByCaller);
  const std::vector<RunRecord> r = all();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(report.files(), 3);
  EXPECT_EQ(r[0].file, "/up/a.txt");
  EXPECT_EQ(r[0].outcome, RunOutcome::kCompleted);
  EXPECT_EQ(r[0].bytes, 100);
  EXPECT_EQ(r[0].errors, 1);
  EXPECT_EQ(r[0].check, "crc32");
  EXPECT_EQ(r[0].elapsed_ms, 1500);
  EXPECT_EQ(r[1].file, "b.txt");
  EXPECT_EQ(r[1].outcome, RunOutcome::kSkipped);
  EXPECT_EQ(r[1].reason, "it exists");
  EXPECT_EQ(r[1].bytes, 0);
  EXPECT_EQ(r[1].check, "crc32");  // its header was checked so
  EXPECT_EQ(r[2].file, "/up/c.txt");
  EXPECT_EQ(r[2].outcome, RunOutcome::kCancelled);
  EXPECT_EQ(r[2].reason, "Transfer aborted by caller.");
  EXPECT_EQ(r[2].bytes, 2048);
  EXPECT_EQ(r[2].errors, 3);
  EXPECT_EQ(r[2].elapsed_ms, 2000);
  for (const RunRecord& each : r) {
    EXPECT_EQ(each.protocol, "Zmodem");
    EXPECT_EQ(each.direction, 'r');
    EXPECT_EQ(each.baud, 19200);
  }
  // The skipped file's lines: E in DSZLOG, "skipped" in the log.
  EXPECT_EQ(format_dszlog_line(r[1]).substr(0, 2), "E ");
  EXPECT_NE(format_log_line(r[1]).find(" outcome=skipped reason=\"it exists\""), std::string::npos)
      << format_log_line(r[1]);
}

TEST_F(BatchFixture, ASendBatchGoesOnPastAFileThatCannotBeOpened) {
  set_direction(Direction::kSend);
  record.protocol = "Ymodem";
  report.begin();
  report.send_opening("one");
  report.check_mode_chosen(true);
  report.block_acknowledged(progress(10, 0));
  report.completed("one", 10);
  report.send_opening("missing");
  report.file_open_failed("No such file or directory");
  report.stopped(StopCause::kFileNotOpened);
  report.send_opening("three");
  report.block_size_chosen(128);
  report.block_acknowledged(progress(30, 2));
  report.completed("three", 30);
  const std::vector<RunRecord> r = all();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].outcome, RunOutcome::kCompleted);
  EXPECT_EQ(r[1].file, "missing");
  EXPECT_EQ(r[1].outcome, RunOutcome::kNoTransfer);
  EXPECT_EQ(r[1].reason, "file to send missing: No such file or directory");
  EXPECT_EQ(r[1].bytes, 0);
  EXPECT_EQ(r[1].check, "");  // nothing of it was sent
  EXPECT_EQ(r[2].file, "three");
  EXPECT_EQ(r[2].outcome, RunOutcome::kCompleted);
  EXPECT_EQ(r[2].reason, "Transmission completed properly");
  EXPECT_EQ(r[2].bytes, 30);
  EXPECT_EQ(r[2].errors, 2);
  EXPECT_EQ(r[2].block_size, 128);
  EXPECT_EQ(r[2].check, "crc16");
  EXPECT_EQ(r[0].block_size, 1024);
  EXPECT_EQ(format_dszlog_line(r[1]).substr(0, 2), "E ");
  EXPECT_EQ(format_dszlog_line(r[2]).substr(0, 2), "S ");
}

// The parameter file's receive: the first file under the target's name,
// a later one refused and recorded with the sender's name.
TEST_F(BatchFixture, AFileRefusedAfterTheFirstHasItsOwnRecord) {
  record.file = "/srv/param-target";
  report.begin();
  report.file_offered(offered("FIRST.ZIP"));
  report.receive_started("/srv/param-target");
  report.completed("/srv/param-target", 5);
  report.file_offered(offered("SECOND.ZIP"));
  report.file_skipped("SECOND.ZIP", "this run takes one file");
  ASSERT_EQ(later.size(), 1u);
  EXPECT_EQ(record.file, "/srv/param-target");
  EXPECT_EQ(record.outcome, RunOutcome::kCompleted);
  EXPECT_EQ(later[0].file, "SECOND.ZIP");
  EXPECT_EQ(later[0].outcome, RunOutcome::kSkipped);
  EXPECT_EQ(later[0].reason, "this run takes one file");
}

// The run names its first file and opens it before the sender's header:
// the offer that follows is that file's, under the run's name.
TEST_F(BatchFixture, AFileNamedBeforeItsHeaderKeepsItsRecordWhenOffered) {
  record.file = "/srv/param-target";
  report.begin();
  report.receive_started("/srv/param-target");
  report.file_offered(offered("FIRST.ZIP"));
  report.block_acknowledged(progress(5, 0));
  report.completed("/srv/param-target", 5);
  report.file_offered(offered("SECOND.ZIP"));
  report.file_skipped("SECOND.ZIP", "this run takes one file");
  EXPECT_EQ(report.files(), 2);
  EXPECT_EQ(record.file, "/srv/param-target");
  EXPECT_EQ(record.outcome, RunOutcome::kCompleted);
  EXPECT_EQ(record.bytes, 5);
  ASSERT_EQ(later.size(), 1u);
  EXPECT_EQ(later[0].file, "SECOND.ZIP");
  EXPECT_EQ(later[0].outcome, RunOutcome::kSkipped);
}

// What ends no file: a session that fails before any file is the run's
// record; an end after the last file closed belongs to none.
TEST_F(BatchFixture, EndsOutsideAFileChangeNoFilesRecord) {
  report.begin();
  report.cancelled(kProtocolTimeout);
  EXPECT_EQ(report.files(), 0);
  EXPECT_EQ(record.outcome, RunOutcome::kCancelled);
  EXPECT_EQ(record.reason, "Transfer aborted due to protocol timeout.");

  RunRecord second;
  std::vector<RunRecord> more;
  RunRecordReport after(second, transfer, &more, &clock);
  after.begin();
  after.receive_started("x");
  after.completed("x", 1);
  after.stopped(StopCause::kNoFile);
  after.cancelled(kByCaller);
  EXPECT_EQ(second.outcome, RunOutcome::kCompleted);
  EXPECT_TRUE(more.empty());
}

// The check value chosen once in a session's start handshake is that of
// every file of the session, a skipped one (whose header was checked so)
// included.
TEST(BatchRecordsCheckTest, EveryFileOfASessionHasTheSessionsCheck) {
  enum class Chosen { kZmodem32, kZmodem16, kCrc16, kChecksum };
  const struct {
    const char* name;
    Protocol protocol;
    Direction direction;
    Chosen chosen;
    const char* check;
  } cases[] = {
      {"Zmodem receive, CRC-32", Protocol::kZmodem, Direction::kReceive, Chosen::kZmodem32,
       "crc32"},
      {"Zmodem receive, CRC-16", Protocol::kZmodem, Direction::kReceive, Chosen::kZmodem16,
       "crc16"},
      {"Zmodem send, CRC-32", Protocol::kZmodem, Direction::kSend, Chosen::kZmodem32, "crc32"},
      {"Zmodem send, CRC-16", Protocol::kZmodem, Direction::kSend, Chosen::kZmodem16, "crc16"},
      {"Ymodem receive", Protocol::kYmodem, Direction::kReceive, Chosen::kCrc16, "crc16"},
      {"Ymodem send", Protocol::kYmodem, Direction::kSend, Chosen::kCrc16, "crc16"},
      {"Gmodem receive", Protocol::kGmodem, Direction::kReceive, Chosen::kCrc16, "crc16"},
      {"Xmodem receive, checksum", Protocol::kXmodem, Direction::kReceive, Chosen::kChecksum,
       "checksum"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TransferSettings transfer{c.direction, c.protocol, false, false};
    RunRecord record;
    std::vector<RunRecord> later;
    VirtualClock clock;
    RunRecordReport report(record, transfer, &later, &clock);
    const bool send = c.direction == Direction::kSend;
    auto choose = [&] {
      switch (c.chosen) {
        case Chosen::kZmodem32:
        case Chosen::kZmodem16:
          report.zmodem_check_chosen(c.chosen == Chosen::kZmodem32);
          return;
        case Chosen::kCrc16:
        case Chosen::kChecksum:
          report.check_mode_chosen(c.chosen == Chosen::kCrc16);
          return;
      }
    };
    report.begin();
    for (const char* name : {"a", "b", "c"}) {
      if (send) {
        report.send_opening(name);
      } else {
        report.file_offered(offered(name));
      }
      if (std::string(name) == "a") choose();
      if (std::string(name) == "c") {
        report.file_skipped(name, "it exists");
        continue;
      }
      if (!send) report.receive_started(name);
      report.block_acknowledged(progress(10, 0));
      report.completed(name, 10);
    }
    ASSERT_EQ(later.size(), 2u);
    EXPECT_EQ(record.check, c.check);
    EXPECT_EQ(later[0].check, c.check);
    EXPECT_EQ(later[1].check, c.check);
    EXPECT_NE(format_log_line(later[0]).find(std::string(" check=") + c.check + "\n"),
              std::string::npos)
        << format_log_line(later[0]);
  }
}

// A receive that ends before its file is whole counts the bytes it keeps
// of the file (a part kept for a resume), whatever ended it and however
// far behind the told progress was; one that keeps nothing counts 0.
TEST_F(BatchFixture, AReceiveThatEndsCountsTheBytesItKept) {
  enum class End { kCallersCancel, kOperatorsCancel, kCarrierLost, kEscape, kWriteFailed };
  const struct {
    const char* name;
    End end;
    int64_t kept;
    RunOutcome outcome;
  } cases[] = {
      {"the caller's cancel", End::kCallersCancel, 30000, RunOutcome::kCancelled},
      {"the operator's cancel", End::kOperatorsCancel, 150000, RunOutcome::kCancelled},
      {"a lost carrier", End::kCarrierLost, 4096, RunOutcome::kCarrierLost},
      {"ESC without a cancel", End::kEscape, 2048, RunOutcome::kFailed},
      {"a failed write keeps nothing", End::kWriteFailed, 0, RunOutcome::kCancelled},
  };
  for (const auto& c : cases) {
    for (const bool first : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (first ? ", the first file" : ", a later file"));
      RunRecord run;
      std::vector<RunRecord> files;
      RunRecordReport each(run, transfer, &files, &clock);
      each.begin();
      if (!first) {
        each.file_offered(offered("before.bin"));
        each.receive_started("/up/before.bin");
        each.completed("/up/before.bin", 10);
      }
      each.file_offered(offered("up.bin"));
      each.receive_started("/up/up.bin");
      each.block_acknowledged(progress(1024, 0));
      each.receive_kept(c.kept);
      switch (c.end) {
        case End::kCallersCancel:
          each.cancelled(kByCaller);
          break;
        case End::kOperatorsCancel:
          each.cancelled(kByOperator);
          break;
        case End::kCarrierLost:
          each.stopped(StopCause::kCarrierLost);
          break;
        case End::kEscape:
          each.stopped(StopCause::kOperatorEscape);
          break;
        case End::kWriteFailed:
          each.file_write_failed("No space left on device");
          each.cancelled(kWriteFailed);
          break;
      }
      // What comes after the file's end changes nothing.
      each.receive_kept(99);
      const RunRecord& r = first ? run : files.back();
      EXPECT_EQ(r.file, "/up/up.bin");
      EXPECT_EQ(r.outcome, c.outcome);
      EXPECT_EQ(r.bytes, c.kept);
      EXPECT_EQ(format_dszlog_line(r).substr(0, 8),
                std::string(r.outcome == RunOutcome::kCarrierLost ? "L" : "E") + " " +
                    std::string(6 - std::to_string(c.kept).size(), ' ') + std::to_string(c.kept))
          << format_dszlog_line(r);
    }
  }
}

// Without a place for later records, the first file's record is all.
TEST(BatchRecordsWithoutLaterTest, LaterFilesLeaveTheFirstRecordAlone) {
  TransferSettings transfer{Direction::kReceive, Protocol::kYmodem, false, false};
  RunRecord record;
  RunRecordReport report(record, transfer);
  report.begin();
  report.receive_started("first");
  report.completed("first", 7);
  report.file_offered(offered("second"));
  report.block_acknowledged(progress(99, 9));
  report.file_skipped("second", "this run takes one file");
  EXPECT_EQ(record.file, "first");
  EXPECT_EQ(record.outcome, RunOutcome::kCompleted);
  EXPECT_EQ(record.bytes, 7);
  EXPECT_EQ(record.errors, 0);
}

// The lines of a run of several files: one log line each; DSZLOG has one
// line each on the command line, the first file's alone for a parameter
// file's board.
TEST(BatchRecordsWrittenTest, EveryFileHasItsLogLineAndDszlogAsTheModeSays) {
  ScratchDir dir;
  const std::string log = dir.file("log");
  const std::string dsz = dir.file("dsz");
  ASSERT_EQ(setenv("MORVA_LOG", log.c_str(), 1), 0);
  ASSERT_EQ(setenv("DSZLOG", dsz.c_str(), 1), 0);
  RunRecord first;
  first.file = "first";
  first.outcome = RunOutcome::kCompleted;
  first.direction = 'r';
  RunRecord second = first;
  second.file = "second";
  second.outcome = RunOutcome::kSkipped;
  second.reason = "this run takes one file";
  RunRecord third = second;
  third.file = "third";
  write_run_records(first, {second, third}, false);
  const std::string one_file_log = read_file(log);
  const std::string one_file_dsz = read_file(dsz);
  write_run_records(first, {second, third}, true);
  const std::string all_log = read_file(log).substr(one_file_log.size());
  const std::string all_dsz = read_file(dsz).substr(one_file_dsz.size());
  unsetenv("MORVA_LOG");
  unsetenv("DSZLOG");
  EXPECT_EQ(one_file_log,
            format_log_line(first) + format_log_line(second) + format_log_line(third));
  EXPECT_EQ(one_file_dsz, format_dszlog_line(first));
  EXPECT_EQ(all_log, one_file_log);
  EXPECT_EQ(all_dsz,
            format_dszlog_line(first) + format_dszlog_line(second) + format_dszlog_line(third));
}

}  // namespace
}  // namespace morva
