#include "transfer/zmodem_send_stream.h"

namespace morva {

namespace {

// How long an answer may take.
constexpr int64_t kAnswerMs = 10000;
// Times ZEOF goes without an answer before the send gives up.
constexpr int kEofTries = 3;
// After going back, the first subpacket asks for a ZACK; with none, it goes
// again once the receiver has been quiet a few of the line's round trips
// since the subpacket went, or, before any round trip was seen, this long
// after the subpacket had time to cross the line (twice as long at each
// try), within kAnswerMs of sending it. That subpacket is short, so that
// its time on a slow line adds little.
constexpr int64_t kConfirmQuietMs = 500;
constexpr size_t kConfirmSubpacket = 256;

bool streams(const ZmodemReceiverInit& init) {
  return (init.flags & kCanFdx) != 0 && (init.flags & kCanOvio) != 0;
}

class StreamStage : public ZmodemSendStage {
 public:
  StreamStage(ZmodemSendSession& session, uint32_t from)
      : session_(session), file_(session.file()), from_(from) {}

  ZmodemWant want() const override {
    if (file_.completed || file_.skipped) return ZmodemWant::kDone;
    return kWants[static_cast<int>(step_)];
  }
  void write() override {
    // A frame that an answer of the session ended goes on in a new one.
    if (step_ == Step::kStream && !session_.frame().open()) {
      from_ = file_.position;
      step_ = Step::kOpen;
    }
    // A stream that goes on after going back waits no longer for the ZACK
    // of its first subpacket than a window would.
    if (step_ == Step::kStream && confirming_ &&
        session_.ctx().clock.now_ms() >= confirm_deadline_ms()) {
      confirm_lost();
      if (step_ != Step::kOpen) return;
    }
    if (step_ == Step::kOpen) {
      open();
    } else {
      send_subpacket(0);
    }
  }
  int64_t deadline_ms() const override {
    if (step_ == Step::kDrain) return drain_deadline_ms_;
    if (step_ == Step::kWindow && confirming_) {
      const int64_t confirm = confirm_deadline_ms();
      return confirm < answer_deadline_ms_ ? confirm : answer_deadline_ms_;
    }
    return answer_deadline_ms_;
  }
  void on_deadline() override;
  void drained() override {
    file_.went_back_ms = session_.ctx().clock.now_ms();
    file_.sent_since_back = 0;
    step_ = Step::kOpen;
  }
  void on_header(const ZmodemHeader& header) override {
    const uint32_t at = zmodem_position(header);
    if (header.type == kZrpos) {
      on_zrpos(at);
    } else if (header.type == kZack && step_ != Step::kEof) {
      on_zack(at);
    } else if (header.type == kZrinit && step_ == Step::kEof) {
      on_zrinit();
    }
  }

 private:
  enum class Step {
    kOpen,    // a new ZDATA from from_ goes
    kStream,  // the next subpacket goes
    kWindow,  // the window is full: its ZACK is awaited
    kDrain,   // going back: what is queued leaves the line first
    kEof,     // ZEOF went: the receiver's ZRINIT (or ZRPOS) is awaited
  };
  static constexpr ZmodemWant kWants[] = {ZmodemWant::kWrite, ZmodemWant::kWrite,
                                          ZmodemWant::kAnswer, ZmodemWant::kDrain,
                                          ZmodemWant::kAnswer};

  void open();
  void send_subpacket(size_t n);
  void on_zrpos(uint32_t at);
  void on_zack(uint32_t at);
  void on_zrinit();
  // The ZACK of the subpacket that confirms a going back did not come: the
  // frame goes again from there (counted there).
  void confirm_lost();
  // When the wait for the ZACK of the subpacket that confirms a going back
  // gives up: kConfirmQuietMs after the later of the receiver's last bytes
  // and the subpacket's time on the line, at most kAnswerMs after it went.
  int64_t confirm_deadline_ms() const;

  ZmodemSendSession& session_;
  ZmodemSendFile& file_;
  Step step_ = Step::kOpen;
  uint32_t from_;
  uint32_t frame_start_ = 0;
  // The last subpacket: its end letter and when it went.
  uint8_t last_end_ = kZcrcg;
  int64_t sent_ms_ = 0;
  // The subpacket that confirms a going back went and its ZACK is awaited:
  // where it begins and ends, when it went and the bytes of its write.
  bool confirming_ = false;
  uint32_t confirm_from_ = 0;
  int64_t confirm_sent_ms_ = 0;
  size_t confirm_length_ = 0;
  uint32_t confirm_end_ = 0;
  int eof_tries_ = 0;
  int64_t answer_deadline_ms_ = 0;
  int64_t drain_deadline_ms_ = 0;
};

void StreamStage::open() {
  file_.position = from_;
  frame_start_ = from_;
  if (from_ >= file_.size) {
    // Nothing left (an empty file, or ZEOF again): ZDATA and an empty
    // ZCRCE subpacket before ZEOF, as every receiver takes it.
    size_t n = session_.put_header(0, zmodem_position_header(kZdata, file_.size));
    n = session_.put_subpacket(n, session_.out(), 0, kZcrce);
    n = session_.put_header(n, zmodem_position_header(kZeof, file_.size));
    step_ = Step::kEof;
    ++eof_tries_;
    if (!session_.send_out(n)) return;
    answer_deadline_ms_ = session_.answer_due_ms(session_.ctx().clock.now_ms(), kAnswerMs);
    return;
  }
  const size_t n = session_.put_header(0, zmodem_position_header(kZdata, from_));
  session_.frame().opened();
  send_subpacket(n);
}

// The next subpacket, after the `n` bytes already in the output.
void StreamStage::send_subpacket(size_t n) {
  const uint32_t position = file_.position;
  const bool confirming = file_.confirm && position == frame_start_;
  size_t want = session_.sizes().size();
  if (confirming && want > kConfirmSubpacket) want = kConfirmSubpacket;
  if (file_.size - position < want) want = file_.size - position;
  const uint8_t* data = nullptr;
  size_t got = 0;
  const ZmodemFileRead read = file_.bytes(position, want, &data, &got);
  if (read != ZmodemFileRead::kOk) {
    session_.end_for_read(read);
    return;
  }
  const uint32_t after = position + static_cast<uint32_t>(got);
  const uint32_t window = session_.window_size();
  const uint8_t end = end_letter(session_.init(), window, frame_start_, position, after, file_.size,
                                 session_.sizes().size(), confirming);
  if (confirming) {
    confirming_ = true;
    confirm_from_ = position;
    confirm_end_ = after;
  }
  n = session_.put_subpacket(n, data, got, end);
  session_.frame().subpacket_sent(end);
  const bool last = end == kZcrce;
  if (last) n = session_.put_header(n, zmodem_position_header(kZeof, file_.size));
  // Where the send stands once this write went: what the receiver says
  // while it waits for room is about it.
  file_.position = after;
  if (after > file_.sent_to) file_.sent_to = after;
  file_.sent_since_back += static_cast<int64_t>(got);
  last_end_ = end;
  const bool full = end == kZcrcw || (streams(session_.init()) && window != 0 &&
                                      after - file_.acknowledged >= window);
  step_ = last ? Step::kEof : full ? Step::kWindow : Step::kStream;
  if (last) ++eof_tries_;
  if (!session_.send_out(n)) return;
  sent_ms_ = session_.ctx().clock.now_ms();
  answer_deadline_ms_ = session_.answer_due_ms(sent_ms_, kAnswerMs);
  if (confirming) {
    confirm_sent_ms_ = sent_ms_;
    confirm_length_ = n;
  }
  session_.subpacket_sent(sent_ms_);
}

void StreamStage::on_deadline() {
  if (step_ == Step::kEof) {
    // ZEOF went missing: it goes again (a frame with nothing left), a few
    // times at most.
    if (eof_tries_ >= kEofTries) {
      session_.cancel(kProtocolTimeout);
      return;
    }
    if (!session_.error()) return;
    from_ = file_.size;
    step_ = Step::kOpen;
    return;
  }
  // No answer to the window: it goes again from what was acknowledged
  // (after going back, from there: counted there, so that a receiver that
  // never answers still ends the send).
  if (confirming_) {
    confirm_lost();
    return;
  }
  if (!session_.error()) return;
  from_ = file_.acknowledged;
  step_ = Step::kOpen;
}

void StreamStage::confirm_lost() {
  confirming_ = false;
  if (!session_.error(confirm_from_)) return;
  ++file_.confirm_tries;
  from_ = confirm_from_;
  step_ = Step::kOpen;
}

// The one place a ZRPOS is decided, at every step of the data.
void StreamStage::on_zrpos(uint32_t at) {
  const int64_t now = session_.ctx().clock.now_ms();
  switch (file_.judge_zrpos(at, now)) {
    case ZmodemZrpos::kImpossible:
      session_.error();
      return;
    case ZmodemZrpos::kRepeat:
      // The receiver finds our new ZDATA behind it.
      return;
    case ZmodemZrpos::kFollow:
      break;
  }
  if (!session_.error(at)) return;
  session_.window().error();
  // What is still queued goes whole: the receiver passes over it, and the
  // frame is ended before the new ZDATA. The new stream waits until the
  // queue is on the line, so that the wait for its first ZACK counts from
  // there.
  file_.go_back(at, now);
  confirming_ = false;
  from_ = at;
  if (at < file_.size) eof_tries_ = 0;
  step_ = Step::kDrain;
  drain_deadline_ms_ = now + kAnswerMs;
}

void StreamStage::on_zack(uint32_t at) {
  if (at > file_.sent_to || at < file_.acknowledged) {
    session_.error();
    return;
  }
  file_.acknowledged = at;
  session_.line_caught_up(static_cast<int64_t>(file_.sent_to - at));
  if (static_cast<int64_t>(at) > file_.furthest_error) file_.errors = 0;
  session_.window().acknowledged();
  if (confirming_ && at >= confirm_end_) {
    // The receiver has our new ZDATA: the stream is its own again.
    session_.round_trip().sample(session_.ctx().clock.now_ms() - confirm_sent_ms_);
    confirming_ = false;
    file_.confirm = false;
    file_.confirm_tries = 0;
  }
  if (step_ != Step::kWindow) return;
  if (last_end_ == kZcrcw) {
    if (at < file_.position) return;
    // The window is through: a new ZDATA follows.
    from_ = at;
    step_ = Step::kOpen;
    return;
  }
  const uint32_t window = session_.window_size();
  if (window == 0 || file_.position - file_.acknowledged < window) step_ = Step::kStream;
}

void StreamStage::on_zrinit() {
  TransferContext& ctx = session_.ctx();
  file_.file.close();
  ctx.report.clear_message();
  ctx.report.completed(file_.name, file_.size);
  file_.completed = true;
}

int64_t StreamStage::confirm_deadline_ms() const {
  // A round trip seen on this line already holds the subpacket's time on
  // it; before one, the line's speed tells that time.
  const int64_t trip_wait = session_.round_trip().answer_wait_ms();
  int64_t from = confirm_sent_ms_;
  if (trip_wait < 0) {
    from += longest_line_time_ms(session_.ctx().line, static_cast<int64_t>(confirm_length_));
  }
  const int64_t heard = session_.last_heard_ms();
  if (heard > from) from = heard;
  // Each try waits twice as long: a receiver busy for seconds is not
  // driven through the error bound.
  const int shift = file_.confirm_tries < 8 ? file_.confirm_tries : 8;
  const int64_t quiet = trip_wait < 0 ? kConfirmQuietMs : trip_wait;
  const int64_t at = from + (quiet << shift);
  const int64_t latest = confirm_sent_ms_ + kAnswerMs;
  return at < latest ? at : latest;
}

}  // namespace

uint8_t end_letter(const ZmodemReceiverInit& init, uint32_t window, uint32_t frame_start,
                   uint32_t position, uint32_t after, uint32_t size, size_t subpacket,
                   bool confirming) {
  // Once the receiver has the first subpacket after going back (its ZACK),
  // it has our ZDATA and not the old stream: a spoilt ZDATA costs a short
  // wait, not the receiver's own timeout.
  if (confirming) return streams(init) && after < size ? kZcrcq : kZcrcw;
  if (after >= size) return kZcrce;
  if (!streams(init)) {
    const uint32_t frame_limit = window != 0 ? window : static_cast<uint32_t>(subpacket);
    return after - frame_start + subpacket > frame_limit ? kZcrcw : kZcrcg;
  }
  if (window == 0) return kZcrcg;
  const uint32_t quarter = window / 4 > 0 ? window / 4 : 1;
  return after / quarter != position / quarter ? kZcrcq : kZcrcg;
}

bool zmodem_send_stream(ZmodemSendSession& session, uint32_t from) {
  StreamStage stage(session, from);
  return session.run(stage) && session.file().completed;
}

}  // namespace morva
