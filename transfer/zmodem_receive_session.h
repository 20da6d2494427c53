// The Zmodem receiver's state machine, shared by its two halves: the
// session (transfer/zmodem_receiver.cc: the line's waits and the bound
// without progress, ZRINIT, ZRQINIT, ZSINIT, ZFIN and the "OO", the
// cancel) and the file (transfer/zmodem_receive_file_phase.cc: ZFILE and
// the placer, the part, ZDATA and its subpackets, ZEOF and the commit).
// The decoder's events drive it; what it does is told in
// transfer/zmodem_receiver.h. Only those two files include this header.
#ifndef MORVA_TRANSFER_ZMODEM_RECEIVE_SESSION_H_
#define MORVA_TRANSFER_ZMODEM_RECEIVE_SESSION_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "transfer/context.h"
#include "transfer/file_intake.h"
#include "transfer/file_placer.h"
#include "transfer/progress_throttle.h"
#include "transfer/zmodem_decoder.h"
#include "transfer/zmodem_file_info.h"
#include "transfer/zmodem_frame.h"
#include "transfer/zmodem_progress_watch.h"
#include "transfer/zmodem_receive_part.h"

namespace morva {

enum class ZmodemPhase {
  kStart,    // before a ZFILE was taken
  kData,     // the file is being received
  kDone,     // the file is whole (or skipped); waiting for the next ZFILE or ZFIN
  kClosing,  // ZFIN answered; waiting for "OO"
};

// What the receive knows of the file whose data come; made afresh when a
// file begins. Before the first file it counts the errors of the start.
struct ZmodemFile {
  ZmodemFileInfo info;
  // The part taken up for it, or the one it keeps when it fails.
  ZmodemPart part;
  uint32_t offset = 0;
  size_t largest_subpacket = 0;
  int64_t subpackets = 0;
  // Errors in a row without progress, and in all.
  int errors = 0;
  int64_t total_errors = 0;
  // ZRPOS went: what comes before a ZDATA at our position is dropped.
  bool resyncing = false;
  // Since that ZRPOS: a damaged frame came; the ZEOFs at other positions.
  bool damage_since_request = false;
  int stray_ends = 0;
  // The same ZFILE again while its data come.
  int zfile_repeats = 0;
};

class ZmodemReceiver : public ZmodemListener {
 public:
  ZmodemReceiver(TransferContext& ctx, FilePlacer& placer);

  // The files completed.
  int run();

  void on_header(const ZmodemHeader& header, ZmodemHeaderKind kind) override;
  void on_subpacket(const uint8_t* data, size_t size, uint8_t end) override;
  void on_error(ZmodemError error, int type) override;
  void on_cancel() override;

 private:
  // The session (zmodem_receiver.cc).
  void take_bytes(const uint8_t* bytes, int count);
  bool watch_line();
  void timed_out();
  void no_progress();
  void restart_waits();
  int64_t progress_limit_ms() const;
  void take_init_data();
  void take_finish();
  void refuse(FrameError error);
  bool count_error();
  void send_request();
  void send_hex(const ZmodemHeader& header);
  void send_zrinit();
  void send_position(uint8_t type) { send_hex(zmodem_position_header(type, file_.offset)); }
  void cancel(AbortReason reason);
  void stop(StopCause cause);
  void end_session() { over_ = true; }

  // The file (zmodem_receive_file_phase.cc).
  void take_file_info(const uint8_t* data, size_t size);
  void offer(const ZmodemFileInfo& info);
  void skip_file(const ZmodemFileInfo& info);
  void pass_over(const ZmodemFileInfo& info);
  void begin_file(const ZmodemFileInfo& info, const ZmodemPart& part);
  void take_part_check(uint32_t crc);
  void abandon_part();
  void drop_file(bool keep);
  void take_data_header(uint32_t position);
  void take_data(const uint8_t* data, size_t size, uint8_t end);
  void take_end_of_file(uint32_t position);
  void ask_position();
  void report_progress(bool now);
  BlockProgress progress() const;

  TransferContext& ctx_;
  FileIntake intake_;
  ZmodemDecoder decoder_;
  ZmodemEncoder encoder_;
  ZmodemProgressWatch watch_;
  ProgressThrottle progress_throttle_;
  ZmodemFile file_;

  ZmodemPhase phase_ = ZmodemPhase::kStart;
  bool over_ = false;
  // Files offered so far, completed so far; the name of the last one
  // skipped, whose ZFILE may come again before our ZSKIP reached the sender.
  int offered_ = 0;
  int completed_ = 0;
  std::string skipped_name_;
  int skips_in_a_row_ = 0;

  // The type of the header whose subpackets come.
  int data_type_ = -1;
  // The subpackets of a ZDATA at our position are taken.
  bool in_data_ = false;
  bool check_reported_ = false;
  // The last ZFILE header and its form, which tell whether the sender is
  // asked to check a part.
  ZmodemHeader file_header_;
  ZmodemHeaderKind file_header_kind_ = ZmodemHeaderKind::kHex;

  int zrqinit_run_ = 0;
  int fin_waits_ = 0;
  // A trailing 'O' of the bytes after our ZFIN.
  bool half_over_ = false;

  int64_t quiet_deadline_ = 0;
  // When the sender's last bytes came (-1: never).
  int64_t last_heard_ms_ = -1;
  // The clock when the bytes being taken were read.
  int64_t now_ms_ = 0;
  int64_t next_watch_ms_ = 0;
  uint8_t header_out_[kZmodemHeaderRoom] = {};
};

}  // namespace morva

#endif  // MORVA_TRANSFER_ZMODEM_RECEIVE_SESSION_H_
