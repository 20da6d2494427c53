#include "transfer/zmodem_sender.h"

#include <cstring>
#include <deque>
#include <vector>

#include "transfer/batch.h"
#include "transfer/cancel.h"
#include "transfer/sender.h"
#include "transfer/zmodem_crc.h"
#include "transfer/zmodem_decoder.h"
#include "transfer/zmodem_file_info.h"
#include "transfer/zmodem_frame.h"
#include "transfer/zmodem_open_frame.h"

namespace morva {

namespace {

// How long an answer may take.
constexpr int64_t kAnswerMs = 10000;
// Times ZRQINIT goes before the send gives up.
constexpr int kStartTries = 10;
// Errors without progress before the send is cancelled.
constexpr int kMostErrors = 10;
// The wait for the receiver's ZFIN, and how often ZFIN goes.
constexpr int64_t kFinWaitMs = 3000;
constexpr int kFinTries = 2;
// The longest wait for the last bytes to leave the port.
constexpr int64_t kDrainMs = 1000;
// Subpacket sizes: at most, at least, and the clean run (in subpackets)
// after which the size doubles again. On a slow line the largest takes no
// more than about kSubpacketLineMs, so that a wait for room in the
// transmit ring (which looks at no key) stays short.
constexpr size_t kMostSubpacket = kZmodemSubpacket;
constexpr size_t kLeastSubpacket = 32;
constexpr int64_t kSubpacketLineMs = 1100;
constexpr int kCleanRunToGrow = 32;
// An error within this many subpackets' length of the one before halves
// the size.
constexpr int kShortRun = 8;
// Bytes of the file read at once.
constexpr size_t kChunk = 64 * 1024;
// Most bytes taken from the line at once, most takes for one look, and
// most events handled between two subpackets of a stream.
constexpr int kMostTaken = 16 * 1024;
constexpr int kMostReads = 4;
constexpr int kMostEventsBetween = 64;
// A repeat of the ZRPOS just followed is taken for one about the old
// stream while fewer bytes than twice that stream's length and this slack
// were sent since, and for no longer than kRepeatMs.
constexpr int64_t kRepeatSlack = 8192;
constexpr int64_t kRepeatMs = 3000;
// After going back, the first subpacket asks for a ZACK; with none, it goes
// again once the receiver has been quiet this long (after the subpacket had
// time to cross the line; twice as long at each try), within kAnswerMs of
// sending it.
constexpr int64_t kConfirmQuietMs = 500;
// That subpacket is short, so that its time on a slow line adds little.
constexpr size_t kConfirmSubpacket = 256;
// Times ZEOF goes without an answer before the send gives up.
constexpr int kEofTries = 3;
// Most decoded events that wait for the send before the input that comes
// while it waits for room is left on the line: a receiver that floods us
// with headers cannot fill the queue while the line takes nothing.
constexpr size_t kMostWatchedEvents = 64;
// Why a file the receiver skipped was not sent.
constexpr char kReceiverSkipped[] = "the receiver skipped it";

// What a wait for the receiver gave.
enum class Got {
  kHeader,    // a header, in `header`
  kBadFrame,  // a damaged frame
  kTimeout,   // nothing by the deadline
  kEnded,     // the send has ended (cancel, carrier, ESC): result_ is set
};

// How a file read went.
enum class Read { kOk, kFailed, kCut };

class ZmodemSend : public ZmodemListener, public InputWatch {
 public:
  explicit ZmodemSend(TransferContext& ctx)
      : ctx_(ctx),
        decoder_(*this),
        out_(2 * kZmodemHeaderRoom + zmodem_subpacket_room(kZmodemMaxSubpacket) + 16),
        chunk_(kChunk) {
    const int64_t baud = ctx.line.baud > 0 ? ctx.line.baud : 110;
    while (most_subpacket_ > kLeastSubpacket &&
           static_cast<int64_t>(most_subpacket_) * 10 * 1000 / baud > kSubpacketLineMs) {
      most_subpacket_ /= 2;
    }
    subpacket_ = most_subpacket_;
    ctx.link.set_input_watch(this);
  }
  ~ZmodemSend() override { ctx_.link.set_input_watch(nullptr); }
  ZmodemSend(const ZmodemSend&) = delete;
  ZmodemSend& operator=(const ZmodemSend&) = delete;

  // The file that the next start() and send_file() are about: `file` open
  // for reading, as if it held `size` bytes, with `files_left` files of
  // `bytes_left` bytes still to come, this one included.
  void begin_file(const std::string& file_name, File& file, uint32_t size, uint32_t files_left,
                  uint64_t bytes_left);
  // The session's start: false when it ended the send (result() tells).
  bool start();
  // Sends the file: 1 when the receiver took it whole, kSkipped when it
  // skipped it (the session goes on), else result() of a send that ended.
  int16_t send_file();
  // The session's end after the last file.
  bool finish() { return finish_session(); }
  // The session has ended (a cancel, ESC, a lost carrier): no more files.
  bool ended() const { return ended_; }
  int16_t result() const { return result_; }
  static constexpr int16_t kSkipped = 2;

  size_t subpacket_size() const { return subpacket_; }

  void on_header(const ZmodemHeader& header, ZmodemHeaderKind /*kind*/) override {
    events_.push_back({Got::kHeader, header});
  }
  void on_subpacket(const uint8_t* /*data*/, size_t /*size*/, uint8_t /*end*/) override {}
  void on_error(ZmodemError /*error*/, int /*type*/) override {
    events_.push_back({Got::kBadFrame, ZmodemHeader{}});
  }
  void on_cancel() override { cancel_heard_ = true; }

  // While a write of ours waits for the line (for room, or for the queue
  // to leave), what the receiver sends is decoded as a wait for it would
  // decode it, and its headers wait for the stage that follows: true once
  // the receiver cancelled (five CAN in a row, which no header holds: a
  // ZDLE escape is one CAN before another byte; or ZCAN, ZABORT, ZFERR).
  bool ends_wait(Link& link) override;

 private:
  struct Event {
    Got got;
    ZmodemHeader header;
  };

  int16_t send_this_file();
  bool offer_file(uint32_t* from);
  bool send_data(uint32_t from);
  bool finish_session();

  // Waits until `deadline_ms` for a header; answers ZCHALLENGE and ZCRC on
  // the way, and ends the send on a cancel, ESC or a lost carrier.
  Got wait(int64_t deadline_ms, ZmodemHeader* header);
  // The next event already decoded, without waiting (kTimeout: none).
  Got poll(ZmodemHeader* header);
  // Takes what waits on the line into the decoder: true when anything did.
  bool take_line();
  // When the wait for the ZACK of a subpacket sent at `sent_ms`, `length`
  // bytes long, gives up: kConfirmQuietMs after the later of the receiver's
  // last bytes and the subpacket's time on the line, at most kAnswerMs
  // after it was sent.
  int64_t confirm_deadline(int64_t sent_ms, size_t length) const;
  // Handles what every stage handles alike: true when `header` was taken.
  bool housekeeping(const ZmodemHeader& header);
  void answer_crc(uint32_t length);

  // Frames into out_ from `at`; each returns the new end.
  size_t put_header(size_t at, const ZmodemHeader& header);
  size_t put_hex(size_t at, const ZmodemHeader& header);
  bool send_out(size_t length);

  // The bytes of the file from `position`: at most `want` of them, at
  // `*data`, `*got` long.
  Read file_bytes(uint32_t position, size_t want, const uint8_t** data, size_t* got);

  // What a ZRPOS to `position` in the data stage does: it is ignored (an
  // impossible position, counted as an error, or a repeat of the last one
  // followed while the old stream may still be arriving), the send goes
  // back there (counted as an error), or the send has ended.
  enum class Follow { kIgnore, kGoBack, kEnded };
  Follow follow_zrpos(uint32_t position);

  // A counted error at `at` (the position asked for, or where the send
  // stands): false when it was one too many (the send has ended).
  bool error(int64_t at);
  bool error() { return error(position_); }
  void progress();
  void note_subpacket_sent();

  void cancel(AbortReason reason);
  void carrier_lost();
  void end_for_read(Read read) { cancel(read == Read::kCut ? kFileChanged : kTooManyZmodemErrors); }

  TransferContext& ctx_;
  std::string file_name_;
  File* file_ = nullptr;
  uint32_t size_ = 0;
  uint32_t files_left_ = 1;
  uint64_t bytes_left_ = 0;
  ZmodemDecoder decoder_;
  ZmodemEncoder encoder_;
  ZmodemOpenFrame frame_;
  std::deque<Event> events_;
  bool cancel_heard_ = false;
  // A header that ends the send came while a write waited (ends_wait).
  bool cancel_header_watched_ = false;
  std::vector<uint8_t> out_;
  std::vector<uint8_t> chunk_;
  int64_t chunk_start_ = -1;
  size_t chunk_size_ = 0;
  int64_t file_position_ = 0;

  ZmodemReceiverInit init_;
  bool crc32_ = false;
  size_t most_subpacket_ = kMostSubpacket;
  size_t subpacket_ = kMostSubpacket;
  int clean_run_ = 0;
  int errors_ = 0;               // since the last progress
  int64_t total_errors_ = 0;     // of the send
  int64_t subpackets_ = 0;       // sent, for the display
  int64_t furthest_error_ = -1;  // the furthest position that failed
  int64_t last_error_at_ = -1;   // where the last error was
  uint32_t acknowledged_ = 0;    // the receiver has everything before
  uint32_t position_ = 0;        // the next byte to send
  uint32_t sent_to_ = 0;         // the furthest position sent
  // The last position gone back to on ZRPOS (-1: none), the data sent
  // since, and how much of them a repeat of that ZRPOS may still be about:
  // the receiver sends one for each run of the old stream it finds in
  // place of our new ZDATA, and the old stream is no longer than what was
  // sent past that position before the send went back.
  int64_t went_back_to_ = -1;
  int64_t went_back_ms_ = 0;
  int64_t sent_since_back_ = 0;
  int64_t repeat_window_ = 0;
  // The send went back: the next ZDATA's first subpacket asks for a ZACK
  // before the stream goes on.
  bool confirm_ = false;
  int confirm_tries_ = 0;       // ZDATA sent again for want of its ZACK
  int64_t last_heard_ms_ = -1;  // when the receiver's last bytes came
  int16_t result_ = -1;
  bool ended_ = false;
  bool completed_ = false;  // `completed` was reported
  bool skipped_ = false;    // the receiver skipped the file
  bool offered_ = false;    // its ZFILE went
};

void ZmodemSend::begin_file(const std::string& file_name, File& file, uint32_t size,
                            uint32_t files_left, uint64_t bytes_left) {
  file_name_ = file_name;
  file_ = &file;
  size_ = size;
  files_left_ = files_left;
  bytes_left_ = bytes_left;
  chunk_start_ = -1;
  chunk_size_ = 0;
  file_position_ = 0;
  clean_run_ = 0;
  errors_ = 0;
  total_errors_ = 0;
  subpackets_ = 0;
  furthest_error_ = -1;
  last_error_at_ = -1;
  acknowledged_ = 0;
  position_ = 0;
  sent_to_ = 0;
  went_back_to_ = -1;
  went_back_ms_ = 0;
  sent_since_back_ = 0;
  repeat_window_ = 0;
  confirm_ = false;
  confirm_tries_ = 0;
  result_ = -1;
  completed_ = false;
  skipped_ = false;
  offered_ = false;
}

int16_t ZmodemSend::send_file() {
  const int16_t result = send_this_file();
  if (!skipped_) return result;
  ended_ = false;  // the session goes on
  return kSkipped;
}

int16_t ZmodemSend::send_this_file() {
  uint32_t from = 0;
  if (!offer_file(&from)) return result_;
  int eof_tries = 0;
  for (;;) {
    if (!send_data(from)) return result_;
    ++eof_tries;
    // After ZEOF: ZRINIT says the file is there; ZRPOS asks for data again.
    const int64_t deadline = ctx_.clock.now_ms() + kAnswerMs;
    for (;;) {
      ZmodemHeader h;
      const Got got = wait(deadline, &h);
      if (got == Got::kEnded) return result_;
      if (got == Got::kTimeout) {
        // ZEOF went missing: it goes again (a data stage with nothing left),
        // a few times at most.
        if (eof_tries >= kEofTries) {
          cancel(kProtocolTimeout);
          return result_;
        }
        if (!error()) return result_;
        from = size_;
        break;
      }
      if (got == Got::kBadFrame) continue;
      if (h.type == kZrinit) {
        file_->close();
        ctx_.report.clear_message();
        ctx_.report.completed(file_name_, size_);
        completed_ = true;
        return 1;
      }
      if (h.type == kZrpos) {
        const Follow follow = follow_zrpos(zmodem_position(h));
        if (follow == Follow::kEnded) return result_;
        if (follow == Follow::kIgnore) continue;
        from = zmodem_position(h);
        if (from < size_) eof_tries = 0;
        break;
      }
    }
  }
}

bool ZmodemSend::start() {
  ctx_.report.clear_message();
  ctx_.report.waiting_for_start();
  ctx_.link.purge_input();
  for (int tries = 0; tries < kStartTries; ++tries) {
    size_t n = 0;
    if (tries == 0) {
      const char rz[] = "rz\r";
      memcpy(out_.data(), rz, 3);
      n = 3;
    }
    n = put_hex(n, zmodem_flags_header(kZrqinit, 0));
    if (!send_out(n)) return false;
    const int64_t deadline = ctx_.clock.now_ms() + kAnswerMs;
    for (;;) {
      ZmodemHeader h;
      const Got got = wait(deadline, &h);
      if (got == Got::kEnded) return false;
      if (got == Got::kTimeout) break;
      if (got == Got::kBadFrame) continue;
      if (h.type == kZrinit) {
        init_ = zmodem_receiver_init(h);
        crc32_ = zmodem_sends_crc32(init_);
        encoder_.set_escape_controls(ctx_.settings.escape_controls ||
                                     zmodem_escapes_controls(init_));
        while (most_subpacket_ > kLeastSubpacket && init_.buffer_size != 0 &&
               most_subpacket_ > init_.buffer_size) {
          most_subpacket_ /= 2;
        }
        if (subpacket_ != most_subpacket_) {
          subpacket_ = most_subpacket_;
          ctx_.report.block_size_chosen(static_cast<int>(subpacket_));
        }
        ctx_.state.crc_mode = 1;
        ctx_.report.zmodem_check_chosen(crc32_);
        ctx_.report.clear_message();
        ctx_.report.transfer_initiated();
        return true;
      }
      if (h.type == kZnak) break;
    }
  }
  cancel(kProtocolTimeout);
  return false;
}

bool ZmodemSend::offer_file(uint32_t* from) {
  ZmodemFileInfo info;
  const size_t slash = file_name_.find_last_of('/');
  info.name = slash == std::string::npos ? file_name_ : file_name_.substr(slash + 1);
  info.size = size_;
  int64_t mtime = 0;
  uint32_t mode = 0;
  if (file_->write_time_and_mode(&mtime, &mode)) {
    info.mtime = mtime > 0 ? static_cast<uint64_t>(mtime) : 0;
    info.mode = mode & 0xFFFF;
  }
  info.fields = 6;
  info.files_left = files_left_;
  info.bytes_left = bytes_left_;
  std::vector<uint8_t> data;
  if (!build_zmodem_file_info(info, data)) {
    info.name = "file";
    build_zmodem_file_info(info, data);
  }
  bool zrinit_absorbed = false;
  offered_ = true;
  for (;;) {
    size_t n = put_header(0, zmodem_flags_header(kZfile, kZcbin));
    n += encoder_.subpacket(out_.data() + n, data.data(), data.size(), kZcrcw, crc32_);
    if (!send_out(n)) return false;
    const int64_t deadline = ctx_.clock.now_ms() + kAnswerMs;
    bool again = false;
    while (!again) {
      ZmodemHeader h;
      const Got got = wait(deadline, &h);
      if (got == Got::kEnded) return false;
      if (got == Got::kTimeout) {
        if (!error()) return false;
        again = true;
        continue;
      }
      if (got == Got::kBadFrame) continue;
      switch (h.type) {
        case kZrpos: {
          const uint32_t p = zmodem_position(h);
          if (p > size_) {
            if (!error()) return false;
            again = true;
            break;
          }
          *from = p;
          acknowledged_ = p;
          return true;
        }
        case kZrinit:
          // One repeat of ZRINIT crossed our ZFILE; a second one asks
          // for it again.
          if (!zrinit_absorbed) {
            zrinit_absorbed = true;
            break;
          }
          if (!error()) return false;
          again = true;
          break;
        case kZnak:
          if (!error()) return false;
          again = true;
          break;
        default:
          break;
      }
    }
  }
}

bool ZmodemSend::send_data(uint32_t from) {
  const bool stream = (init_.flags & kCanFdx) != 0 && (init_.flags & kCanOvio) != 0;
  const uint32_t window = init_.buffer_size;
  for (;;) {
    // A new ZDATA at `from`.
    position_ = from;
    const uint32_t frame_start = from;
    size_t n = 0;
    if (position_ >= size_) {
      // Nothing left (an empty file, or ZEOF again): ZDATA and an empty
      // ZCRCE subpacket before ZEOF, as every receiver takes it.
      n = put_header(0, zmodem_position_header(kZdata, size_));
      n += encoder_.subpacket(out_.data() + n, out_.data(), 0, kZcrce, crc32_);
      n = put_header(n, zmodem_position_header(kZeof, size_));
      return send_out(n);
    }
    n = put_header(0, zmodem_position_header(kZdata, position_));
    frame_.opened();
    bool restart = false;
    while (!restart) {
      if (ctx_.link.escape_pressed()) {
        cancel(kByOperator);
        return false;
      }
      const bool confirming = confirm_ && position_ == frame_start;
      size_t want = subpacket_;
      if (confirming && want > kConfirmSubpacket) want = kConfirmSubpacket;
      if (size_ - position_ < want) want = size_ - position_;
      const uint8_t* data = nullptr;
      size_t got = 0;
      const Read read = file_bytes(position_, want, &data, &got);
      if (read != Read::kOk) {
        end_for_read(read);
        return false;
      }
      const uint32_t after = position_ + static_cast<uint32_t>(got);
      const bool last = after >= size_ && !confirming;
      uint8_t end = kZcrcg;
      if (confirming) {
        // Once the receiver has this one (its ZACK), it has our ZDATA and
        // not the old stream: a spoilt ZDATA costs a short wait, not the
        // receiver's own timeout.
        end = kZcrcw;
      } else if (last) {
        end = kZcrce;
      } else if (!stream) {
        const uint32_t frame_limit = window != 0 ? window : static_cast<uint32_t>(subpacket_);
        if (after - frame_start + subpacket_ > frame_limit) end = kZcrcw;
      } else if (window != 0) {
        const uint32_t quarter = window / 4 > 0 ? window / 4 : 1;
        if ((after / quarter) != (position_ / quarter)) end = kZcrcq;
      }
      n += encoder_.subpacket(out_.data() + n, data, got, end, crc32_);
      frame_.subpacket_sent(end);
      if (last) n = put_header(n, zmodem_position_header(kZeof, size_));
      if (!send_out(n)) return false;
      const int64_t sent_ms = ctx_.clock.now_ms();
      const size_t sent_length = n;
      n = 0;
      position_ = after;
      if (after > sent_to_) sent_to_ = after;
      sent_since_back_ += static_cast<int64_t>(got);
      note_subpacket_sent();
      if (last) return true;

      // What came in meanwhile, and the waits of a window.
      const bool wait_for_window =
          end == kZcrcw || (stream && window != 0 && position_ - acknowledged_ >= window);
      const int64_t deadline = ctx_.clock.now_ms() + kAnswerMs;
      bool waiting = wait_for_window;
      for (int events = 0;; ++events) {
        ZmodemHeader h;
        const int64_t until = confirming ? confirm_deadline(sent_ms, sent_length) : deadline;
        const Got got_event = waiting                       ? wait(until, &h)
                              : events < kMostEventsBetween ? poll(&h)
                                                            : Got::kTimeout;
        if (got_event == Got::kEnded) return false;
        if (got_event == Got::kTimeout) {
          if (!waiting) break;
          if (confirming && ctx_.clock.now_ms() < confirm_deadline(sent_ms, sent_length)) {
            continue;  // the receiver spoke meanwhile
          }
          // No answer to the window: it goes again from what was
          // acknowledged (after going back, from there: counted there, so
          // that a receiver that never answers still ends the send).
          if (!error(confirming ? frame_start : position_)) return false;
          if (confirming) ++confirm_tries_;
          from = confirming ? frame_start : acknowledged_;
          restart = true;
          break;
        }
        if (got_event == Got::kBadFrame) continue;
        if (h.type == kZrpos) {
          const Follow follow = follow_zrpos(zmodem_position(h));
          if (follow == Follow::kEnded) return false;
          if (follow == Follow::kIgnore) continue;
          from = zmodem_position(h);
          restart = true;
          break;
        }
        if (h.type == kZack) {
          const uint32_t p = zmodem_position(h);
          if (p > sent_to_ || p < acknowledged_) {
            if (!error()) return false;
            continue;
          }
          acknowledged_ = p;
          if (static_cast<int64_t>(p) > furthest_error_) errors_ = 0;
          if (end == kZcrcw && p >= position_) {
            // The window is through: a new ZDATA follows (and streams
            // again when it confirmed a going back).
            if (confirming) {
              confirm_ = false;
              confirm_tries_ = 0;
            }
            from = p;
            restart = true;
            break;
          }
          if (waiting && end != kZcrcw && position_ - acknowledged_ < window) waiting = false;
          continue;
        }
      }
      if (restart) break;
    }
  }
}

bool ZmodemSend::finish_session() {
  for (int tries = 0; tries < kFinTries; ++tries) {
    const size_t n = put_hex(0, zmodem_flags_header(kZfin, 0));
    if (!send_out(n)) return false;
    const int64_t deadline = ctx_.clock.now_ms() + kFinWaitMs;
    for (;;) {
      ZmodemHeader h;
      const Got got = wait(deadline, &h);
      if (got == Got::kEnded) return false;
      if (got == Got::kTimeout) break;
      if (got == Got::kHeader && h.type == kZfin) {
        const uint8_t oo[2] = {'O', 'O'};
        if (ctx_.link.send_bytes(oo, 2) != 1) return false;
        ctx_.link.purge_input();
        const int64_t give_up = ctx_.clock.now_ms() + kDrainMs;
        while (!ctx_.link.transmit_idle() && ctx_.link.carrier_present() != 0 &&
               ctx_.clock.now_ms() < give_up) {
          ctx_.link.idle_for_transmit();
        }
        return true;
      }
    }
  }
  return false;
}

Got ZmodemSend::poll(ZmodemHeader* header) {
  for (int reads = 0;;) {
    if (cancel_heard_) {
      cancel(kByCaller);
      return Got::kEnded;
    }
    if (events_.empty()) {
      // A bounded number of reads, so that a flood cannot hold the send.
      if (reads == kMostReads || ctx_.link.byte_waiting() == 0 || !take_line()) {
        return Got::kTimeout;
      }
      ++reads;
      continue;
    }
    const Event e = events_.front();
    events_.pop_front();
    if (e.got == Got::kHeader) {
      if (housekeeping(e.header)) {
        if (ended_) return Got::kEnded;
        continue;
      }
      *header = e.header;
    }
    return e.got;
  }
}

Got ZmodemSend::wait(int64_t deadline_ms, ZmodemHeader* header) {
  Link& link = ctx_.link;
  for (;;) {
    // The keyboard and the deadline first: headers that keep coming do not
    // hold the wait (those not taken stay queued for the next one).
    if (link.escape_pressed()) {
      cancel(kByOperator);
      return Got::kEnded;
    }
    if (ctx_.clock.now_ms() >= deadline_ms) return Got::kTimeout;
    const Got got = poll(header);
    if (got != Got::kTimeout) return got;
    if (link.carrier_present() == 0) {
      carrier_lost();
      return Got::kEnded;
    }
    if (link.byte_waiting() == 0) link.idle();
  }
}

bool ZmodemSend::take_line() {
  uint8_t bytes[kMostTaken];
  const int n = ctx_.link.take_stream(bytes, kMostTaken);
  if (n <= 0) return false;
  last_heard_ms_ = ctx_.clock.now_ms();
  decoder_.feed(bytes, static_cast<size_t>(n));
  return true;
}

bool ZmodemSend::ends_wait(Link& /*link*/) {
  if (!cancel_heard_ && !cancel_header_watched_ && events_.size() < kMostWatchedEvents) {
    const size_t before = events_.size();
    take_line();
    for (size_t i = before; i < events_.size(); ++i) {
      const uint8_t type = events_[i].header.type;
      if (events_[i].got == Got::kHeader && (type == kZcan || type == kZabort || type == kZferr)) {
        cancel_header_watched_ = true;
      }
    }
  }
  return cancel_heard_ || cancel_header_watched_;
}

int64_t ZmodemSend::confirm_deadline(int64_t sent_ms, size_t length) const {
  const int64_t baud = ctx_.line.baud > 0 ? ctx_.line.baud : 110;
  int64_t from = sent_ms + static_cast<int64_t>(length) * 10 * 1000 / baud;
  if (last_heard_ms_ > from) from = last_heard_ms_;
  // Each try waits twice as long: a receiver busy for seconds is not
  // driven through the error bound.
  const int shift = confirm_tries_ < 8 ? confirm_tries_ : 8;
  const int64_t at = from + (kConfirmQuietMs << shift);
  return at < sent_ms + kAnswerMs ? at : sent_ms + kAnswerMs;
}

bool ZmodemSend::housekeeping(const ZmodemHeader& header) {
  switch (header.type) {
    case kZchallenge: {
      ZmodemHeader answer = header;
      answer.type = kZack;
      send_out(put_hex(0, answer));
      return true;
    }
    case kZcrc:
      answer_crc(zmodem_position(header));
      return true;
    case kZskip:
      // The receiver does not want the file: what is queued of it goes no
      // further, and the batch goes on with the next one. After the file
      // is through it means nothing.
      if (!offered_ || completed_ || skipped_) return true;
      // What is queued goes whole, and the frame is ended before the next
      // header (ZmodemOpenFrame).
      skipped_ = true;
      ended_ = true;
      return true;
    case kZcan:
    case kZabort:
    case kZferr:
      cancel(kByCaller);
      return true;
    default:
      return false;
  }
}

void ZmodemSend::answer_crc(uint32_t length) {
  if (length == 0 || length > size_) length = size_;
  uint32_t crc = 0;
  uint32_t done = 0;
  while (done < length) {
    const uint8_t* data = nullptr;
    size_t got = 0;
    size_t want = kChunk;
    if (length - done < want) want = length - done;
    if (file_bytes(done, want, &data, &got) != Read::kOk) break;
    crc = crc32(crc, data, got);
    done += static_cast<uint32_t>(got);
  }
  send_out(put_header(0, zmodem_position_header(kZcrc, crc)));
}

size_t ZmodemSend::put_header(size_t at, const ZmodemHeader& header) {
  at += frame_.end(encoder_, out_.data() + at, crc32_);
  return at + encoder_.binary_header(out_.data() + at, header, crc32_);
}

size_t ZmodemSend::put_hex(size_t at, const ZmodemHeader& header) {
  at += frame_.end(encoder_, out_.data() + at, crc32_);
  return at + encoder_.hex_header(out_.data() + at, header);
}

bool ZmodemSend::send_out(size_t length) {
  if (ctx_.link.send_bytes(out_.data(), static_cast<int>(length)) == 1) return true;
  if (cancel_heard_ || cancel_header_watched_) {
    // The receiver cancelled while the write waited for room.
    cancel(kByCaller);
  } else if (ctx_.link.carrier_present() == 0) {
    carrier_lost();
  } else {
    cancel(kProtocolTimeout);
  }
  return false;
}

Read ZmodemSend::file_bytes(uint32_t position, size_t want, const uint8_t** data, size_t* got) {
  const int64_t at = position;
  // A subpacket is not cut short at the chunk's end: the chunk is read
  // again from `position`.
  if (chunk_start_ < 0 || at < chunk_start_ ||
      at + static_cast<int64_t>(want) > chunk_start_ + static_cast<int64_t>(chunk_size_)) {
    // The chunk from `position`, no further than the size measured.
    size_t length = kChunk;
    if (size_ - position < length) length = size_ - position;
    if (file_position_ != at && !file_->seek_to(at)) return Read::kFailed;
    const long n = file_->read(chunk_.data(), length);
    if (n < 0) return Read::kFailed;
    file_position_ = at + n;
    if (static_cast<size_t>(n) < length) return Read::kCut;
    chunk_start_ = at;
    chunk_size_ = length;
  }
  const size_t offset = static_cast<size_t>(at - chunk_start_);
  const size_t left = chunk_size_ - offset;
  *data = chunk_.data() + offset;
  *got = want < left ? want : left;
  return Read::kOk;
}

bool ZmodemSend::error(int64_t at) {
  ++total_errors_;
  if (at > furthest_error_) {
    furthest_error_ = at;
    errors_ = 0;
  }
  ++errors_;
  // An error close to the one before (within a few subpackets) halves the
  // subpackets.
  const int64_t apart = last_error_at_ < 0    ? -1
                        : at > last_error_at_ ? at - last_error_at_
                                              : last_error_at_ - at;
  if (apart >= 0 && apart < kShortRun * static_cast<int64_t>(subpacket_) &&
      subpacket_ > kLeastSubpacket) {
    subpacket_ /= 2;
    ctx_.report.block_size_chosen(static_cast<int>(subpacket_));
  }
  last_error_at_ = at;
  clean_run_ = 0;
  BlockProgress p;
  p.block = subpackets_;
  p.bytes = position_;
  p.percent_transferred = percent_transferred(position_, size_);
  p.errors_this_block = errors_;
  p.total_errors = total_errors_;
  p.error_percent = percent_packet_errors(total_errors_, subpackets_);
  ctx_.report.block_failed(p);
  if (errors_ <= kMostErrors) return true;
  cancel(kTooManyZmodemErrors);
  return false;
}

ZmodemSend::Follow ZmodemSend::follow_zrpos(uint32_t position) {
  if (position > sent_to_ || position < acknowledged_) {
    return error() ? Follow::kIgnore : Follow::kEnded;
  }
  // A repeat that may be about the old stream is passed over: the
  // receiver finds our new ZDATA behind it.
  if (static_cast<int64_t>(position) == went_back_to_ && sent_since_back_ < repeat_window_ &&
      ctx_.clock.now_ms() - went_back_ms_ < kRepeatMs) {
    return Follow::kIgnore;
  }
  if (!error(position)) return Follow::kEnded;
  // What is still queued goes whole: the receiver passes over it, and the
  // frame is ended before the new ZDATA (ZmodemOpenFrame). The new stream
  // waits until the queue is on the line, so that the wait for its first
  // ZACK counts from there.
  // A cancel that comes meanwhile ends the send at once.
  const int64_t give_up = ctx_.clock.now_ms() + kAnswerMs;
  while (!ctx_.link.transmit_idle() && ctx_.link.carrier_present() != 0 &&
         ctx_.clock.now_ms() < give_up) {
    if (ctx_.link.byte_waiting() != 0 && ends_wait(ctx_.link)) {
      cancel(kByCaller);
      return Follow::kEnded;
    }
    ctx_.link.idle_for_transmit();
  }
  went_back_to_ = position;
  went_back_ms_ = ctx_.clock.now_ms();
  sent_since_back_ = 0;
  repeat_window_ = 2 * (static_cast<int64_t>(position_) - position) + kRepeatSlack;
  confirm_ = true;
  return Follow::kGoBack;
}

void ZmodemSend::note_subpacket_sent() {
  ++subpackets_;
  ++clean_run_;
  if (clean_run_ >= kCleanRunToGrow && subpacket_ < most_subpacket_) {
    subpacket_ *= 2;
    clean_run_ = 0;
    ctx_.report.block_size_chosen(static_cast<int>(subpacket_));
  }
  progress();
}

void ZmodemSend::progress() {
  BlockProgress p;
  p.block = subpackets_;
  p.bytes = position_;
  p.percent_transferred = percent_transferred(position_, size_);
  p.errors_this_block = 0;
  p.total_errors = total_errors_;
  p.error_percent = percent_packet_errors(total_errors_, subpackets_);
  ctx_.state.bytes_transferred = position_;
  ctx_.report.block_acknowledged(p);
}

void ZmodemSend::cancel(AbortReason reason) {
  ended_ = true;
  // Once the file is through, the session's end stops quietly: the
  // transfer has had its ending.
  if (completed_) return;
  // The subpackets still queued are of no use: the cancel goes first.
  ctx_.link.purge_output();
  frame_.forget();
  abort_zmodem_transfer(ctx_, *file_, reason);
  result_ = reason == kByCaller ? 0 : -1;
  ended_ = true;
}

void ZmodemSend::carrier_lost() {
  ended_ = true;
  if (completed_) return;
  file_->close();
  ctx_.report.stopped(StopCause::kCarrierLost);
  result_ = -1;
  ended_ = true;
}

// The send of `file`, open and `size` bytes long, begins: the transfer
// state starts afresh and the start is reported. False for a file of 4 GiB
// or more, refused before its ZFILE (closed, reported as cancelled): no
// receiver ever hears of it.
bool begin_send_of(TransferContext& ctx, const std::string& file_name, File& file, int64_t size) {
  ctx.state.file_size = size;
  ctx.state.bytes_transferred = 0;
  ctx.state.small_block_fallback = 0;
  ctx.report.send_started(file_name, size, file);
  if (static_cast<uint64_t>(size) <= kZmodemMaxFileSize) return true;
  file.close();
  ctx.report.clear_message();
  ctx.report.cancelled(kFileTooLarge);
  return false;
}

}  // namespace

int16_t zmodem_send_open_file(TransferContext& ctx, const std::string& file_name, File& file,
                              int64_t size) {
  if (size < 0) size = 0;
  if (!begin_send_of(ctx, file_name, file, size)) return -1;
  ZmodemSend send(ctx);
  const auto length = static_cast<uint32_t>(size);
  send.begin_file(file_name, file, length, 1, length);
  ctx.report.block_size_chosen(static_cast<int>(send.subpacket_size()));
  if (!send.start()) return send.result();
  const int16_t result = send.send_file();
  if (result == ZmodemSend::kSkipped) {
    file.close();
    ctx.report.clear_message();
    ctx.report.file_skipped(file_name, kReceiverSkipped);
    send.finish();
    return 0;
  }
  if (result == 1) send.finish();
  return result;
}

int16_t zmodem_send_file(TransferContext& ctx, const std::string& file_name) {
  File file;
  if (!file.open_for_reading(file_name)) {
    ctx.report.file_open_failed(file.open_error());
    ctx.report.stopped(StopCause::kFileNotOpened);
    return 0;
  }
  const int64_t end = file.seek_end();
  file.seek_start();
  return zmodem_send_open_file(ctx, file_name, file, end);
}

int zmodem_send_batch(TransferContext& ctx, const std::vector<std::string>& files) {
  // For each ZFILE's "files left" and "bytes left".
  const std::vector<int64_t> sizes = batch_file_sizes(files);
  ZmodemSend send(ctx);
  bool started = false;
  int completed = 0;
  for (size_t i = 0; i < files.size() && !send.ended(); ++i) {
    const std::string& name = files[i];
    ctx.report.send_opening(name);
    File file;
    if (!file.open_for_reading(name)) {
      ctx.report.file_open_failed(file.open_error());
      ctx.report.stopped(StopCause::kFileNotOpened);
      continue;
    }
    int64_t size = file.seek_end();
    file.seek_start();
    if (size < 0) size = 0;
    if (!begin_send_of(ctx, name, file, size)) continue;  // passed over
    // This file as it measures now, and the later ones a ZFILE can describe.
    const BatchRest later = batch_rest(sizes, i + 1, static_cast<int64_t>(kZmodemMaxFileSize));
    const auto files_left = static_cast<uint32_t>(1 + later.files);
    const auto bytes_left = static_cast<uint64_t>(size + later.bytes);
    send.begin_file(name, file, static_cast<uint32_t>(size), files_left, bytes_left);
    if (!started) {
      ctx.report.block_size_chosen(static_cast<int>(send.subpacket_size()));
      if (!send.start()) break;
      started = true;
    }
    const int16_t result = send.send_file();
    if (result == 1) {
      ++completed;
    } else if (result == ZmodemSend::kSkipped) {
      file.close();
      ctx.report.clear_message();
      ctx.report.file_skipped(name, kReceiverSkipped);
    }
  }
  if (started && !send.ended()) send.finish();
  return completed;
}

}  // namespace morva
