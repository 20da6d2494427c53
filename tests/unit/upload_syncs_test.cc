// A batch received into the upload folder on the command line, in this
// process on the simulated line and the virtual clock, with a flush to the
// disk that the test watches: every file that a record calls completed was
// on the disk (found by a flush) before the run returned the records to be
// written, the flushes are fewer than the files, and a flush that fails
// leaves no record that calls its files completed.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "control/command_run.h"
#include "control/run_record.h"
#include "platform/path_parts.h"
#include "platform/sync_group.h"
#include "testing/harness.h"
#include "testing/watching_flush.h"
#include "testing/zmodem_scripted_sender.h"

namespace morva {
namespace {

struct BatchRig {
  // A Zmodem batch of `files` small files, the sender answering each
  // header after `delay_ms` of virtual time.
  BatchRig(int files, int64_t delay_ms) : sender("first file", "f0"), disk(h.dir.path()) {
    sender.delay_ms = delay_ms;
    for (int i = 1; i < files; ++i) {
      sender.later_files.push_back({"f" + std::to_string(i), "file " + std::to_string(i), ""});
    }
    h.line.attach(&sender);
  }
  int run() {
    CommandLine command;
    command.direction = Direction::kReceive;
    command.protocol = Protocol::kZmodem;
    command.speed = 115200;
    command.dir = h.dir.path();
    return run_command(command, h.platform, record, later, &usage_error, &disk);
  }
  std::vector<RunRecord> all() const {
    std::vector<RunRecord> records = {record};
    records.insert(records.end(), later.begin(), later.end());
    return records;
  }
  Harness h;
  ZmodemScriptedSender sender;
  WatchingFlush disk;
  RunRecord record;
  std::vector<RunRecord> later;
  std::string usage_error;
};

TEST(UploadSyncsTest, EveryFileRecordedCompletedWasFlushedBeforeTheRunReturns) {
  const struct {
    const char* name;
    int64_t delay_ms;
  } cases[] = {{"at_once", 0}, {"40_ms_between_headers", 40}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BatchRig r(12, c.delay_ms);
    EXPECT_EQ(r.run(), kAllCompleted);
    const std::vector<RunRecord> records = r.all();
    ASSERT_EQ(records.size(), 12u);
    for (const RunRecord& record : records) {
      EXPECT_EQ(record.outcome, RunOutcome::kCompleted) << format_log_line(record);
      EXPECT_EQ(r.disk.flushed.count(base_name_of(record.file)), 1u) << record.file;
    }
    // Grouped: one flush for the batch at once, a few while the headers
    // take their time, never one a file.
    EXPECT_LT(r.disk.calls, 12);
    if (c.delay_ms == 0) {
      EXPECT_EQ(r.disk.calls, 1);
    } else {
      EXPECT_GT(r.disk.calls, 1);
    }
  }
}

TEST(UploadSyncsTest, AFlushThatFailsLeavesNoRecordThatCallsItsFilesCompleted) {
  BatchRig r(3, 0);
  r.disk.fails = true;
  EXPECT_EQ(r.run(), kNotAllCompleted);
  const std::vector<RunRecord> records = r.all();
  ASSERT_EQ(records.size(), 3u);
  for (const RunRecord& record : records) {
    const std::string line = format_log_line(record);
    EXPECT_EQ(record.outcome, RunOutcome::kFailed) << line;
    EXPECT_NE(line.find(" outcome=failed reason=\"the file could not be written to the disk: "
                        "Input/output error\" "),
              std::string::npos)
        << line;
    EXPECT_EQ(format_dszlog_line(record)[0], 'E') << format_dszlog_line(record);
    EXPECT_TRUE(reason_for_standard_error(record));
  }
}

}  // namespace
}  // namespace morva
