// The line of a Zmodem send and the loop that drives its stages.
//
// A send is a run of stages: the start (ZRQINIT until ZRINIT), for each
// file its offer (ZFILE until ZRPOS) and its data (ZDATA until the
// receiver's ZRINIT), and the end (ZFIN, "OO"). The session is the
// decoder's listener: every header, damaged frame and cancel the receiver
// sends goes, as the decoder finds it, to the stage that runs. The session
// itself handles what every stage handles alike: ZCHALLENGE (answered with
// its own value), ZCRC (answered with the CRC-32 of the file's first
// bytes), ZSKIP (the file is skipped, once it was offered and until it is
// through), and the receiver's cancel (five CAN, ZCAN, ZABORT, ZFERR).
//
// run() reads the line in one loop. Each turn it writes what the session
// owes (an answer to ZCHALLENGE or ZCRC), then asks the stage what it
// wants: to write (the stage writes one piece, then what waits on the line
// is taken without waiting, a bounded number of times: a stream runs while
// the receiver is heard), the queue on its way (the line is read while
// it drains, until the stage's deadline), or an answer (the line is read;
// when nothing waits, the link's wait for a byte until the stage's
// deadline, whose reason ends the send on a lost carrier or ESC, or tells
// the stage its deadline passed). ESC is looked at on every turn.
//
// A stage's handlers decide and never write: they run inside the decoder,
// which also runs while a write of ours waits for room (the link's input
// watch), so that what the receiver sends then is heard at once. A cancel
// decided there (the receiver's, or too many errors) ends the send at
// once and is sent as soon as the decoder is done.
#ifndef MORVA_TRANSFER_ZMODEM_SEND_SESSION_H_
#define MORVA_TRANSFER_ZMODEM_SEND_SESSION_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "transfer/abort_reason.h"
#include "transfer/context.h"
#include "transfer/progress_throttle.h"
#include "transfer/zmodem_decoder.h"
#include "transfer/zmodem_frame.h"
#include "transfer/zmodem_open_frame.h"
#include "transfer/zmodem_send_file.h"
#include "transfer/zmodem_send_round_trip.h"
#include "transfer/zmodem_send_window.h"
#include "transfer/zmodem_subpacket_size.h"

namespace morva {

// What a stage wants of the line now.
enum class ZmodemWant {
  kWrite,   // to write its next piece (write())
  kDrain,   // what is queued to leave the line (drained() once it has)
  kAnswer,  // the receiver's answer, until deadline_ms()
  kDone,    // nothing more: the stage is over
};

// One stage of a send. Its handlers run inside the decoder and never write.
class ZmodemSendStage {
 public:
  virtual ~ZmodemSendStage() = default;
  virtual ZmodemWant want() const = 0;
  // Writes the next piece (for kWrite).
  virtual void write() = 0;
  // When the wait for an answer, or for the queue to leave, gives up.
  virtual int64_t deadline_ms() const = 0;
  // The answer's deadline passed.
  virtual void on_deadline() = 0;
  // The queue left the line, or its deadline passed.
  virtual void drained() {}
  // A header that the session does not handle itself.
  virtual void on_header(const ZmodemHeader& header) = 0;
  // A damaged frame.
  virtual void on_bad_frame() {}
};

class ZmodemSendSession : public ZmodemListener, public InputWatch {
 public:
  explicit ZmodemSendSession(TransferContext& ctx);
  ~ZmodemSendSession() override;
  ZmodemSendSession(const ZmodemSendSession&) = delete;
  ZmodemSendSession& operator=(const ZmodemSendSession&) = delete;

  // Runs `stage` until it is done: false when the send ended meanwhile
  // (result() tells how).
  bool run(ZmodemSendStage& stage);

  TransferContext& ctx() { return ctx_; }
  // The file the stages are about (nullptr: none, as in the session's
  // end, which then ends quietly on a cancel, ESC or a lost carrier).
  void set_file(ZmodemSendFile* file);
  ZmodemSendFile& file() { return *file_; }

  // The receiver's ZRINIT: how the frames go from now on.
  void take_init(const ZmodemReceiverInit& init);
  const ZmodemReceiverInit& init() const { return init_; }
  ZmodemSubpacketSize& sizes() { return sizes_; }
  // How far the data may run ahead of the receiver's acknowledgement (0:
  // no bound).
  ZmodemSendWindow& window() { return window_; }
  uint32_t window_size() const { return window_.size(init_); }
  // The line's round trip from a subpacket to its ZACK, as seen so far.
  ZmodemSendRoundTrip& round_trip() { return round_trip_; }

  // Frames into the output buffer from `at`; each returns the new end. A
  // header first ends a data frame left open (ZmodemOpenFrame).
  uint8_t* out() { return out_.data(); }
  size_t put_header(size_t at, const ZmodemHeader& header);
  size_t put_hex(size_t at, const ZmodemHeader& header);
  size_t put_subpacket(size_t at, const uint8_t* data, size_t size, uint8_t end);
  ZmodemOpenFrame& frame() { return frame_; }
  // Writes the first `length` bytes of the output: false when the send
  // ended (the receiver cancelled meanwhile, the carrier went, the line
  // took nothing).
  bool send_out(size_t length);

  // A counted error at the file position `at`: false when it was one too
  // many (the send has ended).
  bool error(int64_t at);
  bool error() { return error(file_->position); }
  // A data subpacket went at `now_ms`.
  void subpacket_sent(int64_t now_ms);

  // The send ends: cancelled for `reason` (after the file is through,
  // quietly), or for a lost carrier.
  void cancel(AbortReason reason);
  void carrier_lost();
  // A file read that failed ends the send.
  void end_for_read(ZmodemFileRead read);
  bool ended() const { return ended_; }
  int16_t result() const { return result_; }
  // When the receiver's last bytes came (-1: never).
  int64_t last_heard_ms() const { return last_heard_ms_; }
  // The receiver has had what we sent but `left_bytes`: the line is clear
  // once it has carried those.
  void line_caught_up(int64_t left_bytes) {
    line_clear_ms_ = ctx_.clock.now_ms() + line_time_ms(ctx_.line, left_bytes);
  }
  // `sent_ms` (when the question went) or the time the line is clear,
  // whichever is later, and `wait_ms` on top: when an answer is overdue.
  int64_t answer_due_ms(int64_t sent_ms, int64_t wait_ms) const {
    return (line_clear_ms_ > sent_ms ? line_clear_ms_ : sent_ms) + wait_ms;
  }

  void on_header(const ZmodemHeader& header, ZmodemHeaderKind kind) override;
  void on_subpacket(const uint8_t* /*data*/, size_t /*size*/, uint8_t /*end*/) override {}
  void on_error(ZmodemError error, int type) override;
  void on_cancel() override;
  // While a write waits for room: what the receiver sent is decoded, and
  // true ends the wait once the send ended (a cancel).
  bool ends_wait(Link& link) override;

 private:
  // Takes what waits on the line into the decoder: true when anything did.
  bool take_line();
  // What waits on the line, without waiting, a bounded number of times.
  void take_between();
  // Writes the answers owed; then sends a cancel decided in the decoder.
  void settle();
  // Drops what is queued and sends the cancel for `reason`.
  void send_cancel(AbortReason reason);
  // How far the file is at `now_ms`, to the report: now and then while
  // the data flow, and always for the file's first and last subpackets.
  void report_progress(int64_t now_ms);

  TransferContext& ctx_;
  ZmodemDecoder decoder_;
  ZmodemEncoder encoder_;
  ZmodemOpenFrame frame_;
  ZmodemReceiverInit init_;
  bool crc32_ = false;
  ZmodemSubpacketSize sizes_;
  ZmodemSendWindow window_;
  ZmodemSendRoundTrip round_trip_;
  std::vector<uint8_t> out_;
  ZmodemSendStage* stage_ = nullptr;
  ZmodemSendFile* file_ = nullptr;
  ProgressThrottle throttle_{100};

  // The decoder runs; a cancel decided meanwhile waits for it to return.
  bool feeding_ = false;
  bool cancel_due_ = false;
  AbortReason due_reason_ = kByCaller;
  // Answers owed: to a ZCHALLENGE, to a ZCRC (of so many bytes).
  bool challenge_due_ = false;
  ZmodemHeader challenge_;
  bool crc_due_ = false;
  uint32_t crc_length_ = 0;

  int64_t last_heard_ms_ = -1;
  // When the line will have carried everything written so far, at its
  // speed: a line that takes our bytes at once and holds them (a modem's
  // buffer, a terminal server, a paced cable) hands them over no faster,
  // and an answer to the last of them comes after that.
  int64_t line_clear_ms_ = 0;
  int16_t result_ = -1;
  bool ended_ = false;
};

}  // namespace morva

#endif  // MORVA_TRANSFER_ZMODEM_SEND_SESSION_H_
