// The run's records as the engine's report tells them: per file, how its
// transfer ended and why, in the screen's own words where the screen has
// them, with the bytes moved, the block errors and the block size.
//
// The first file's record is the run's own, which begin() opens before the
// transfer: it takes the events of the first file, and those of the
// session before any file is named. Each later file of a batch gets a
// record of its own, a copy of the run's protocol, direction, line, speed
// and block size, opened at its first event (file_offered, send_opening,
// or receive_started when no file is open; a file the run named and began
// before its header keeps its record, and its name, when the sender then
// offers it) and closed by completed,
// cancelled, stopped or file_skipped. An end that comes while no file is
// open belongs to no file and is passed over.
//
// The check value is chosen once, in the session's start handshake: each
// later file's record takes the session's, and a later choice is that of
// the file open then. A file that could not be opened has none. A receive
// that ends before its file is whole counts the bytes it kept of it
// (receive_kept), not the progress told last, which may lag a burst.
#ifndef MORVA_CONTROL_RUN_RECORD_REPORT_H_
#define MORVA_CONTROL_RUN_RECORD_REPORT_H_

#include <cstdint>
#include <string>
#include <vector>

#include "control/run_record.h"
#include "platform/clock.h"
#include "transfer/transfer_report.h"
#include "transfer/transfer_settings.h"

namespace morva {

class RunRecordReport : public TransferReport {
 public:
  // Fills `record` as the events come; `transfer` tells the side the run
  // plays, read at each event. The records of later files go to `later`
  // (none kept when it is nullptr); `clock`, when given, times each file
  // from its first event to its end.
  RunRecordReport(RunRecord& record, const TransferSettings& transfer,
                  std::vector<RunRecord>* later = nullptr, Clock* clock = nullptr)
      : record_(record), transfer_(transfer), later_(later), clock_(clock) {}

  // Before the transfer: it has begun, but nothing has ended it yet.
  void begin();

  void receive_started(const std::string& file_name) override;
  void send_opening(const std::string& file_name) override;
  void file_offered(const OfferedFile& offered) override;
  void file_skipped(const std::string& file_name, const std::string& reason) override;
  void block_size_chosen(int size) override { current().block_size = size; }
  void block_acknowledged(const BlockProgress& progress) override;
  void block_failed(const BlockProgress& progress) override;
  void check_mode_chosen(bool crc) override { check_chosen(crc ? "crc16" : "checksum"); }
  void zmodem_check_chosen(bool crc32) override { check_chosen(crc32 ? "crc32" : "crc16"); }
  void file_open_failed(const std::string& error) override { open_error_ = error; }
  void file_write_failed(const std::string& error) override { current().write_error = error; }
  void resumed(int64_t bytes) override { current().resumed = bytes; }
  // The bytes the open file's receive kept are its count; after its end
  // (a file skipped, then the batch cancelled) nothing changes.
  void receive_kept(int64_t bytes) override;
  // The line the link gave up as lost never ran dry, or took nothing: its
  // loss is told so.
  void line_flooded() override { loss_ = "the line's input never ran dry"; }
  void line_stalled() override { loss_ = "the line took nothing for ten seconds"; }
  void completed(const std::string& file_name, int64_t count) override;
  // The record of the file heard last (the run's own before any file).
  RunRecord& last_record() { return current(); }
  // How many files were heard of: each has its record.
  int files() const { return files_; }
  void cancelled(AbortReason reason) override;
  void stopped(StopCause cause) override;
  // The batch's next file gets a record of its own, unnamed, that says it
  // never came; the ending that follows belongs to no file.
  void next_file_missing() override;

 private:
  bool sending() const { return transfer_.direction == Direction::kSend; }
  // The record of the file the events are about: the open one, or the one
  // that ended last (the run's own before any).
  RunRecord& current();
  // A file named `file_name` is about to be transferred: the record the
  // run opened and no file has named yet, else a new one.
  void file_begins(const std::string& file_name);
  void end(RunOutcome outcome, std::string reason);
  // The session's check value is `check`, and so is the open file's.
  void check_chosen(const char* check);

  RunRecord& record_;
  const TransferSettings& transfer_;
  std::vector<RunRecord>* later_;
  Clock* clock_;
  RunRecord ignored_;     // a later file's when no later records are kept
  int files_ = 0;         // files whose events came
  bool open_ = false;     // a record is open: begun and not yet ended
  bool named_ = false;    // a file event came since it opened
  bool offered_ = false;  // ... and the sender offered the file
  int64_t started_ms_ = 0;
  std::string open_error_;
  std::string loss_;   // why the link gave the line up, if it did
  std::string check_;  // the session's check value; empty before it is chosen
};

}  // namespace morva

#endif  // MORVA_CONTROL_RUN_RECORD_REPORT_H_
