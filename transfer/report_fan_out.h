// One TransferReport that passes every event on to several others, in the
// order they were added: the run hands the engine one report, and the
// display, the result line and any record each hear everything.
#ifndef MORVA_TRANSFER_REPORT_FAN_OUT_H_
#define MORVA_TRANSFER_REPORT_FAN_OUT_H_

#include <string>
#include <vector>

#include "transfer/transfer_report.h"

namespace morva {

// Each event runs one plain loop over the list in the caller's own thread, so the transfer goes on
// only after the last report has returned. The list is the only state: with nothing added an event
// does nothing, and a report added twice hears it twice. No handler may call add, since a growing
// vector invalidates the loop that is running over it. An event added to TransferReport needs its
// own loop here to reach the list.
class ReportFanOut : public TransferReport {
 public:
  // `report` hears every later event after the ones added before it. It
  // must outlive this fan-out.
  void add(TransferReport& report) { reports_.push_back(&report); }

  void wait_timed_out() override {
    for (TransferReport* r : reports_) r->wait_timed_out();
  }
  void line_idle() override {
    for (TransferReport* r : reports_) r->line_idle();
  }
  void line_flooded() override {
    for (TransferReport* r : reports_) r->line_flooded();
  }
  void line_stalled() override {
    for (TransferReport* r : reports_) r->line_stalled();
  }
  void receive_started(const std::string& file_name) override {
    for (TransferReport* r : reports_) r->receive_started(file_name);
  }
  void send_opening(const std::string& file_name) override {
    for (TransferReport* r : reports_) r->send_opening(file_name);
  }
  void file_offered(const OfferedFile& offered) override {
    for (TransferReport* r : reports_) r->file_offered(offered);
  }
  void file_skipped(const std::string& file_name, const std::string& reason) override {
    for (TransferReport* r : reports_) r->file_skipped(file_name, reason);
  }
  // The same open File goes to each report by reference, not as a copy: what one does to it, the
  // next report and then the send itself will find.
  void send_started(const std::string& file_name, int64_t file_size, File& file) override {
    for (TransferReport* r : reports_) r->send_started(file_name, file_size, file);
  }
  void clear_message() override {
    for (TransferReport* r : reports_) r->clear_message();
  }
  void waiting_for_start() override {
    for (TransferReport* r : reports_) r->waiting_for_start();
  }
  void check_mode_chosen(bool crc) override {
    for (TransferReport* r : reports_) r->check_mode_chosen(crc);
  }
  void zmodem_check_chosen(bool crc32) override {
    for (TransferReport* r : reports_) r->zmodem_check_chosen(crc32);
  }
  void transfer_initiated() override {
    for (TransferReport* r : reports_) r->transfer_initiated();
  }
  void start_abandoned() override {
    for (TransferReport* r : reports_) r->start_abandoned();
  }
  // A send raises this once per attempt, so a block sent three times is heard three times with the
  // same number.
  void block_started(int64_t block) override {
    for (TransferReport* r : reports_) r->block_started(block);
  }
  // A send reads ahead, so the size of block 2 can be heard while block 1 still waits for its
  // answer, before the block_acknowledged of block 1.
  void block_size_chosen(int size) override {
    for (TransferReport* r : reports_) r->block_size_chosen(size);
  }
  void byte_missing(int position) override {
    for (TransferReport* r : reports_) r->byte_missing(position);
  }
  void frame_rejected(FrameError error) override {
    for (TransferReport* r : reports_) r->frame_rejected(error);
  }
  void block_acknowledged(const BlockProgress& progress) override {
    for (TransferReport* r : reports_) r->block_acknowledged(progress);
  }
  void block_failed(const BlockProgress& progress) override {
    for (TransferReport* r : reports_) r->block_failed(progress);
  }
  // Raised before the EOT byte is queued, so a slow report holds that byte back.
  void eot_sent() override {
    for (TransferReport* r : reports_) r->eot_sent();
  }
  void eot_acknowledged() override {
    for (TransferReport* r : reports_) r->eot_acknowledged();
  }
  // Heard for the first ten refusals of one file's EOT; the eleventh brings improperly_completed
  // instead.
  void eot_refused() override {
    for (TransferReport* r : reports_) r->eot_refused();
  }
  void eot_received() override {
    for (TransferReport* r : reports_) r->eot_received();
  }
  void improperly_completed() override {
    for (TransferReport* r : reports_) r->improperly_completed();
  }
  void resumed(int64_t bytes) override {
    for (TransferReport* r : reports_) r->resumed(bytes);
  }
  void receive_kept(int64_t bytes) override {
    for (TransferReport* r : reports_) r->receive_kept(bytes);
  }
  void completed(const std::string& file_name, int64_t count) override {
    for (TransferReport* r : reports_) r->completed(file_name, count);
  }
  // A send that cannot open its file raises this first, with the error text, and then stopped, so
  // a report hears both for one failure.
  void file_open_failed(const std::string& error) override {
    for (TransferReport* r : reports_) r->file_open_failed(error);
  }
  void file_write_failed(const std::string& error) override {
    for (TransferReport* r : reports_) r->file_write_failed(error);
  }
  void cancelled(AbortReason reason) override {
    for (TransferReport* r : reports_) r->cancelled(reason);
  }
  void stopped(StopCause cause) override {
    for (TransferReport* r : reports_) r->stopped(cause);
  }
  void next_file_missing() override {
    for (TransferReport* r : reports_) r->next_file_missing();
  }

 private:
  // Pointers, because a vector cannot hold references; nothing here deletes them, and their order
  // is the calling order.
  std::vector<TransferReport*> reports_;
};

}  // namespace morva

#endif  // MORVA_TRANSFER_REPORT_FAN_OUT_H_
