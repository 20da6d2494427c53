// The run's record as the engine's report tells it: how the transfer ended
// and why, in the screen's own words where the screen has them, with the
// bytes moved, the block errors and the block size.
#ifndef MORVA_CONTROL_RUN_RECORD_REPORT_H_
#define MORVA_CONTROL_RUN_RECORD_REPORT_H_

#include <cstdint>
#include <string>

#include "control/run_record.h"
#include "transfer/transfer_report.h"
#include "transfer/transfer_settings.h"

namespace morva {

class RunRecordReport : public TransferReport {
 public:
  // Fills `record` as the events come; `transfer` tells the side the run
  // plays, read at each event.
  RunRecordReport(RunRecord& record, const TransferSettings& transfer)
      : record_(record), transfer_(transfer) {}

  // Before the transfer: it has begun, but nothing has ended it yet.
  void begin();

  void block_size_chosen(int size) override { record_.block_size = size; }
  void block_acknowledged(const BlockProgress& progress) override;
  void block_failed(const BlockProgress& progress) override;
  void check_mode_chosen(bool crc) override { record_.check = crc ? "crc16" : "checksum"; }
  void zmodem_check_chosen(bool crc32) override { record_.check = crc32 ? "crc32" : "crc16"; }
  void file_open_failed(const std::string& error) override { open_error_ = error; }
  void file_write_failed(const std::string& error) override { record_.write_error = error; }
  // The line the link gave up as lost never ran dry, or took nothing: its
  // loss is told so.
  void line_flooded() override { loss_ = "the line's input never ran dry"; }
  void line_stalled() override { loss_ = "the line took nothing for ten seconds"; }
  void completed(const std::string& file_name, int64_t count) override;
  void cancelled(AbortReason reason) override;
  void stopped(StopCause cause) override;

 private:
  bool sending() const { return transfer_.direction == Direction::kSend; }
  void end(RunOutcome outcome, std::string reason);

  RunRecord& record_;
  const TransferSettings& transfer_;
  std::string open_error_;
  std::string loss_;  // why the link gave the line up, if it did
};

}  // namespace morva

#endif  // MORVA_CONTROL_RUN_RECORD_REPORT_H_
