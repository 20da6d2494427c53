// A TransferReport that records every event, so that engine tests can check
// what the engine told without looking at a screen. Each event is kept as
// one line of text ("block_acknowledged block=2 bytes=256 ..."), in order.
#ifndef MORVA_TESTING_RECORDING_REPORT_H_
#define MORVA_TESTING_RECORDING_REPORT_H_

#include <cstdint>
#include <string>
#include <vector>

#include "transfer/transfer_report.h"

namespace morva {

class RecordingReport : public TransferReport {
 public:
  void wait_timed_out() override { add("wait_timed_out"); }
  void receive_started(const std::string& file_name) override {
    add("receive_started " + file_name);
  }
  void send_opening(const std::string& file_name) override { add("send_opening " + file_name); }
  // "file_offered NAME size mtime mode files_left bytes_left", the mode in
  // octal, -1 for a field not given.
  void file_offered(const OfferedFile& offered) override;
  void file_skipped(const std::string& file_name, const std::string& reason) override {
    add("file_skipped " + file_name + " " + reason);
  }
  void send_started(const std::string& file_name, int64_t file_size, File& file) override;
  void clear_message() override { add("clear_message"); }
  void waiting_for_start() override { add("waiting_for_start"); }
  void check_mode_chosen(bool crc) override { add(crc ? "check_mode crc" : "check_mode checksum"); }
  void zmodem_check_chosen(bool crc32) override {
    add(crc32 ? "zmodem_check crc32" : "zmodem_check crc16");
  }
  void transfer_initiated() override { add("transfer_initiated"); }
  void start_abandoned() override { add("start_abandoned"); }
  void block_started(int64_t block) override { add("block_started " + std::to_string(block)); }
  void block_size_chosen(int size) override { add("block_size " + std::to_string(size)); }
  void byte_missing(int position) override { add("byte_missing " + std::to_string(position)); }
  void frame_rejected(FrameError error) override;
  void block_acknowledged(const BlockProgress& progress) override;
  void block_failed(const BlockProgress& progress) override;
  void eot_sent() override { add("eot_sent"); }
  void eot_acknowledged() override { add("eot_acknowledged"); }
  void eot_refused() override { add("eot_refused"); }
  void eot_received() override { add("eot_received"); }
  void improperly_completed() override { add("improperly_completed"); }
  void resumed(int64_t bytes) override { add("resumed " + std::to_string(bytes)); }
  void completed(const std::string& file_name, int64_t count) override;
  void file_open_failed(const std::string& error) override { add("file_open_failed " + error); }
  void file_write_failed(const std::string& error) override { add("file_write_failed " + error); }
  void cancelled(AbortReason reason) override;
  void stopped(StopCause cause) override;
  void next_file_missing() override { add("next_file_missing"); }

  // Every event so far, in order.
  const std::vector<std::string>& events() const { return events_; }
  // The last event so far, "" when none came.
  std::string last_event() const { return events_.empty() ? "" : events_.back(); }
  // The events that begin with `prefix`, in order.
  std::vector<std::string> events_starting(const std::string& prefix) const;
  // The last event that begins with `prefix`, "" when none did.
  std::string last_starting(const std::string& prefix) const;
  // True when an event `event` came directly before one that begins with
  // `next` ("block_started 1", then "frame_rejected").
  bool in_a_row(const std::string& event, const std::string& next) const;
  // The last event that ended the transfer (completed, cancelled, stopped),
  // or "" when none came; the number of such events.
  std::string ending() const;
  int endings() const { return endings_; }
  // The words of the reason of a cancel that ended the transfer ("by
  // caller."), "" when the transfer did not end with a cancel.
  std::string cancel_reason() const;
  // The progress of the last block_acknowledged and block_failed, and of
  // the later of the two (all zero, percent -1, before the first).
  const BlockProgress& last_acknowledged() const { return last_acknowledged_; }
  const BlockProgress& last_failed() const { return last_failed_; }
  const BlockProgress& last_progress() const { return last_progress_; }

  // "block=2 bytes=256 percent=50 errors=1/3 error_percent=150".
  static std::string describe(const BlockProgress& progress);

 private:
  void add(const std::string& event) { events_.push_back(event); }
  void add_ending(const std::string& event);

  std::vector<std::string> events_;
  int endings_ = 0;
  BlockProgress last_acknowledged_;
  BlockProgress last_failed_;
  BlockProgress last_progress_;
};

}  // namespace morva

#endif  // MORVA_TESTING_RECORDING_REPORT_H_
