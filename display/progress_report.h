// The progress display's implementation of the engine's report: every event
// becomes texts of the progress report screen at the places of
// report_layout.h, worded for the side the run plays (a send or a
// receive). The screen texts are the system's own and stay exactly as they
// are, trailing blanks included. With the screen disabled nothing is
// written, but the send statistics are still worked out.
#ifndef MORVA_DISPLAY_PROGRESS_REPORT_H_
#define MORVA_DISPLAY_PROGRESS_REPORT_H_

#include <cstdint>
#include <string>

#include "display/file_statistics.h"
#include "display/screen_writer.h"
#include "link/line_settings.h"
#include "transfer/transfer_report.h"
#include "transfer/transfer_settings.h"

namespace morva {

class ProgressReport : public TransferReport {
 public:
  // The settings are read at each event; they may be filled after the
  // construction.
  ProgressReport(ScreenWriter& screen, const TransferSettings& transfer, const LineSettings& line)
      : screen_(screen), transfer_(transfer), line_(line) {}

  void wait_timed_out() override;
  // The receive screen with its starting values (show_receive_defaults).
  void receive_started(const std::string& file_name) override;
  // Measures the file and draws the send screen (show_send_statistics).
  void send_started(const std::string& file_name, int64_t file_size, File& file) override;
  void clear_message() override;
  void waiting_for_start() override;
  void check_mode_chosen(bool crc) override;
  void zmodem_check_chosen(bool crc32) override;
  void transfer_initiated() override;
  void start_abandoned() override;
  void block_started(int64_t block) override;
  void block_size_chosen(int size) override;
  void byte_missing(int position) override;
  void frame_rejected(FrameError error) override;
  void block_acknowledged(const BlockProgress& progress) override;
  void block_failed(const BlockProgress& progress) override;
  void eot_sent() override;
  void eot_acknowledged() override;
  void eot_refused() override;
  void eot_received() override;
  void improperly_completed() override;
  void completed(const std::string& file_name, int64_t count) override;
  void cancelled(AbortReason reason) override;

  // What the last send_started measured.
  const SendStatistics& statistics() const { return statistics_; }

 private:
  bool sending() const { return transfer_.direction == Direction::kSend; }

  ScreenWriter& screen_;
  const TransferSettings& transfer_;
  const LineSettings& line_;
  SendStatistics statistics_;
};

}  // namespace morva

#endif  // MORVA_DISPLAY_PROGRESS_REPORT_H_
