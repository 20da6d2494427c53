/*
 * Opens and closes the dialogue with the receiver, each end as a stage that lives on its
 * function's stack while the session's run() drives it. The handlers record what was heard, mostly
 * as flags; want() turns the flags into the next move, and write() sends it and starts a new
 * deadline. Both stages count their tries as they write, so the bound covers the first frame as
 * well as the repeats.
 */
#include "transfer/zmodem_send_session_ends.h"

#include <cstring>

namespace morva {

namespace {

// How long the receiver's ZRINIT may take, and the times ZRQINIT goes
// before the send gives up.
constexpr int64_t kAnswerMs = 10000;
// Repeats asked for by ZNAK use up the same ten; a silent receiver is given about 100 seconds (10
// tries of 10 s).
constexpr int kStartTries = 10;
// The wait for the receiver's ZFIN, and how often ZFIN goes.
constexpr int64_t kFinWaitMs = 3000;
constexpr int kFinTries = 2;
// The longest wait for the last bytes to leave the port.
constexpr int64_t kDrainMs = 1000;

// ZRQINIT until ZRINIT.
class StartStage : public ZmodemSendStage {
 public:
  explicit StartStage(ZmodemSendSession& session) : session_(session) {}

  bool started() const { return started_; }

  ZmodemWant want() const override {
    if (started_) return ZmodemWant::kDone;
    return ask_ ? ZmodemWant::kWrite : ZmodemWant::kAnswer;
  }
  void write() override {
    size_t n = 0;
    if (tries_ == 0) {
      const char rz[] = "rz\r";
      // Three bytes leave out the string's closing zero; ZRQINIT follows from offset 3, in the
      // same write.
      memcpy(session_.out(), rz, 3);
      n = 3;
    }
    ++tries_;
    // Cleared before sending, because a ZNAK may be handled while the write waits for room;
    // clearing it afterwards would lose that request.
    ask_ = false;
    n = session_.put_hex(n, zmodem_flags_header(kZrqinit, 0));
    if (!session_.send_out(n)) return;
    deadline_ms_ = session_.ctx().clock.now_ms() + kAnswerMs;
  }
  int64_t deadline_ms() const override { return deadline_ms_; }
  void on_deadline() override { ask_again(); }
  void on_header(const ZmodemHeader& header) override {
    if (header.type == kZnak) {
      ask_again();
      return;
    }
    if (header.type != kZrinit) return;
    TransferContext& ctx = session_.ctx();
    session_.take_init(zmodem_receiver_init(header));
    ctx.state.crc_mode = 1;
    ctx.report.zmodem_check_chosen(zmodem_sends_crc32(session_.init()));
    ctx.report.clear_message();
    ctx.report.transfer_initiated();
    started_ = true;
  }

 private:
  void ask_again() {
    if (tries_ >= kStartTries) {
      session_.cancel(kProtocolTimeout);
      return;
    }
    ask_ = true;
  }

  ZmodemSendSession& session_;
  int tries_ = 0;
  bool ask_ = true;
  bool started_ = false;
  int64_t deadline_ms_ = 0;
};

// ZFIN until the receiver's ZFIN, then "OO".
class FinishStage : public ZmodemSendStage {
 public:
  explicit FinishStage(ZmodemSendSession& session) : session_(session) {}

  bool over() const { return over_; }

  ZmodemWant want() const override {
    if (over_ || gave_up_) return ZmodemWant::kDone;
    return (ask_ || heard_) ? ZmodemWant::kWrite : ZmodemWant::kAnswer;
  }
  void write() override {
    // Looked at before ask_: once ZFIN was heard, "OO" goes even if a repeat of ours was due.
    if (heard_) {
      say_over();
      return;
    }
    ++tries_;
    ask_ = false;
    if (!session_.send_out(session_.put_hex(0, zmodem_flags_header(kZfin, 0)))) return;
    deadline_ms_ = session_.ctx().clock.now_ms() + kFinWaitMs;
  }
  int64_t deadline_ms() const override { return deadline_ms_; }
  void on_deadline() override {
    // With no answer, ZFIN goes at 0 and about 3 s, and the stage gives up at about 6 s.
    if (tries_ >= kFinTries) {
      gave_up_ = true;
    } else {
      ask_ = true;
    }
  }
  void on_header(const ZmodemHeader& header) override {
    if (header.type == kZfin) heard_ = true;
  }

 private:
  void say_over() {
    Link& link = session_.ctx().link;
    LineClock& clock = session_.ctx().clock;
    heard_ = false;
    const uint8_t oo[2] = {'O', 'O'};
    if (link.send_bytes(oo, 2) != 1) {
      gave_up_ = true;
      return;
    }
    link.purge_input();
    const int64_t give_up = clock.now_ms() + kDrainMs;
    // A lost carrier or the time limit ends this wait too, and the stage still counts as over,
    // since the link already took "OO".
    while (!link.transmit_idle() && link.carrier_present() != 0 && clock.now_ms() < give_up) {
      link.idle_for_transmit();
    }
    over_ = true;
  }

  ZmodemSendSession& session_;
  int tries_ = 0;
  bool ask_ = true;
  bool heard_ = false;
  bool over_ = false;
  bool gave_up_ = false;
  int64_t deadline_ms_ = 0;
};

}  // namespace

bool zmodem_send_start(ZmodemSendSession& session) {
  TransferContext& ctx = session.ctx();
  ctx.report.clear_message();
  ctx.report.waiting_for_start();
  ctx.link.purge_input();
  StartStage stage(session);
  return session.run(stage) && stage.started();
}

bool zmodem_send_finish(ZmodemSendSession& session) {
  // From here on file() and error() without a position must not be called: both dereference the
  // file.
  session.set_file(nullptr);
  FinishStage stage(session);
  // A stage that gave up is done as well, so over() tells the two outcomes apart.
  return session.run(stage) && stage.over();
}

}  // namespace morva
