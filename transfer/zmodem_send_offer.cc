/*
 * Builds one file's ZFILE subpacket once and runs a stage that writes it and waits until the
 * receiver gives a position. An error passes through the session's count, which decides whether
 * the offer is written again or the send ends. ZCRC and ZSKIP do not reach the stage: the session
 * takes them, and a skip shows only in the file's flag.
 */
#include "transfer/zmodem_send_offer.h"

#include <string>
#include <vector>

#include "transfer/zmodem_file_info.h"

namespace morva {

namespace {

// How long the answer may take.
constexpr int64_t kAnswerMs = 10000;

// The subpacket of ZFILE: the file's name and facts.
std::vector<uint8_t> file_info_of(ZmodemSendFile& f) {
  ZmodemFileInfo info;
  const size_t slash = f.name.find_last_of('/');
  info.name = slash == std::string::npos ? f.name : f.name.substr(slash + 1);
  info.size = f.size;
  int64_t mtime = 0;
  uint32_t mode = 0;
  if (f.file.write_time_and_mode(&mtime, &mode)) {
    // A negative time would turn into a huge unsigned one, so it goes as 0.
    info.mtime = mtime > 0 ? static_cast<uint64_t>(mtime) : 0;
    info.mode = mode & 0xFFFF;
  }
  info.fields = 6;
  info.files_left = f.files_left;
  info.bytes_left = f.bytes_left;
  std::vector<uint8_t> data;
  if (!build_zmodem_file_info(info, data)) {
    info.name = "file";
    build_zmodem_file_info(info, data);
  }
  return data;
}

class OfferStage : public ZmodemSendStage {
 public:
  explicit OfferStage(ZmodemSendSession& session)
      : session_(session), file_(session.file()), info_(file_info_of(file_)) {}

  bool answered() const { return answered_; }
  uint32_t from() const { return from_; }

  ZmodemWant want() const override {
    // The session sets `skipped` while it reads the line, so the flag is looked at on each turn.
    if (answered_ || file_.skipped) return ZmodemWant::kDone;
    return offer_ ? ZmodemWant::kWrite : ZmodemWant::kAnswer;
  }
  void write() override {
    offer_ = false;
    file_.offered = true;
    size_t n = session_.put_header(0, zmodem_flags_header(kZfile, kZcbin));
    n = session_.put_subpacket(n, info_.data(), info_.size(), kZcrcw);
    // A failed write has already ended the session, so no deadline is set.
    if (!session_.send_out(n)) return;
    deadline_ms_ = session_.ctx().clock.now_ms() + kAnswerMs;
  }
  int64_t deadline_ms() const override { return deadline_ms_; }
  void on_deadline() override { offer_again(); }
  void on_header(const ZmodemHeader& header) override {
    switch (header.type) {
      case kZrpos: {
        const uint32_t at = zmodem_position(header);
        if (file_.judge_zrpos(at, session_.ctx().clock.now_ms()) == ZmodemZrpos::kImpossible) {
          offer_again();
          return;
        }
        from_ = at;
        // Later positions before this one are judged impossible: after an answer of 4096, a ZRPOS
        // to 0 is no longer followed.
        file_.acknowledged = at;
        file_.answered = true;
        answered_ = true;
        return;
      }
      case kZrinit:
        // One repeat of ZRINIT crossed our ZFILE; a second one asks for it
        // again.
        if (!zrinit_absorbed_) {
          // Stays set for the whole offer, so each ZRINIT from the second on counts as an error.
          zrinit_absorbed_ = true;
          return;
        }
        offer_again();
        return;
      case kZnak:
        offer_again();
        return;
      default:
        return;
    }
  }

 private:
  // An error: ZFILE goes again, unless it was one too many.
  void offer_again() {
    if (session_.error()) offer_ = true;
  }

  ZmodemSendSession& session_;
  ZmodemSendFile& file_;
  const std::vector<uint8_t> info_;
  bool offer_ = true;
  bool answered_ = false;
  bool zrinit_absorbed_ = false;
  uint32_t from_ = 0;
  int64_t deadline_ms_ = 0;
};

}  // namespace

bool zmodem_send_offer(ZmodemSendSession& session, uint32_t* from) {
  OfferStage stage(session);
  // A skip also makes run() return true, so only answered() tells that `from` holds a position.
  if (!session.run(stage) || !stage.answered()) return false;
  *from = stage.from();
  return true;
}

}  // namespace morva
