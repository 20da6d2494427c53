#include "transfer/next_header.h"

#include <algorithm>

#include "transfer/frame.h"
#include "transfer/wire_bytes.h"

namespace morva {

namespace {

// How long the byte after a CAN may take for the CAN to be a cancel.
constexpr int64_t kCancelConfirmMs = 2000;
// Pauses while a line that sent a bad frame goes quiet.
constexpr int16_t kQuietHundredths = 30;

// How a wait for a byte ended.
// How the answer to one request ended.
enum class Answer { kBlockZero, kEot, kCancel, kBad, kSilent, kEscape, kCarrierLost };

class NextHeaderWait {
 public:
  NextHeaderWait(TransferContext& ctx, uint8_t request, int64_t frame_ms, uint8_t* block,
                 int* data_length)
      : ctx_(ctx),
        link_(ctx.link),
        request_(request),
        frame_ms_(frame_ms),
        block_(block),
        data_length_(*data_length) {}

  NextHeader run();

 private:
  Answer read_answer();
  bool cancel_confirmed();
  void let_line_go_quiet(int64_t until_ms);
  // Queues `byte` and hands it to the line at once, in a write of its own.
  void send_alone(uint8_t byte) {
    link_.send_byte(byte);
    link_.purge_input();
  }

  TransferContext& ctx_;
  Link& link_;
  uint8_t request_;
  int64_t frame_ms_;
  uint8_t* block_;
  int& data_length_;
};

NextHeader NextHeaderWait::run() {
  const int64_t last_request_ms = ctx_.clock.now_ms() + (kMaxRequests - 1) * kRequestIntervalMs;
  for (int requests = 1;; ++requests) {
    send_alone(request_);
    switch (read_answer()) {
      case Answer::kBlockZero:
        // The empty block 0 (name and size empty) ends the batch.
        return data_length_ == 128 && block_[3] == 0 ? NextHeader::kBatchEnd : NextHeader::kHeader;
      case Answer::kEot:
        // The sender did not hear the acknowledgement of its EOT.
        send_alone(kAck);
        break;
      case Answer::kCancel:
        return NextHeader::kCancelled;
      case Answer::kEscape:
        return NextHeader::kEscape;
      case Answer::kCarrierLost:
        return NextHeader::kCarrierLost;
      case Answer::kBad:
        let_line_go_quiet(last_request_ms + kRequestIntervalMs);
        break;
      case Answer::kSilent:
        break;
    }
    if (link_.carrier_present() == 0) return NextHeader::kCarrierLost;
    if (requests >= kMaxRequests || ctx_.clock.now_ms() > last_request_ms) {
      return NextHeader::kMissing;
    }
  }
}

// Reads one frame: a block 0 of 128 (or, after STX, 1024) data bytes with
// a good check value, each byte within kRequestIntervalMs of the one before
// and the whole by frame_ms_ after the first.
Answer NextHeaderWait::read_answer() {
  TransferState& state = ctx_.state;
  data_length_ = 128;
  int length = frame_length(state, data_length_);
  int64_t frame_deadline = 0;
  for (int position = 0; position < length; ++position) {
    int64_t by = ctx_.clock.now_ms() + kRequestIntervalMs;
    if (position != 0) by = std::min(by, frame_deadline);
    switch (link_.wait_for_byte(by)) {
      case LinkWait::kByte:
        break;
      case LinkWait::kDeadline:
        return position == 0 ? Answer::kSilent : Answer::kBad;
      case LinkWait::kEscape:
        return Answer::kEscape;
      case LinkWait::kCarrierLost:
        return Answer::kCarrierLost;
    }
    block_[position] = link_.receive_byte(0).byte;
    if (position != 0) continue;
    switch (block_[0]) {
      case kSoh:
        break;
      case kStx:
        data_length_ = 1024;
        length = frame_length(state, data_length_);
        break;
      case kEot:
        return Answer::kEot;
      case kCan:
        return cancel_confirmed() ? Answer::kCancel : Answer::kBad;
      default:
        return Answer::kBad;
    }
    frame_deadline = ctx_.clock.now_ms() + frame_ms_;
  }
  if (block_[1] != 0 || block_[2] != 255 || !check_value_matches(state, block_, data_length_)) {
    return Answer::kBad;
  }
  return Answer::kBlockZero;
}

// After a CAN: a second CAN, or nothing within kCancelConfirmMs, is the
// sender's cancel.
bool NextHeaderWait::cancel_confirmed() {
  if (link_.wait_for_byte(ctx_.clock.now_ms() + kCancelConfirmMs) != LinkWait::kByte) return true;
  return link_.receive_byte(0).byte == kCan;
}

// Drops what comes until the line has been quiet for a pause, or until
// `until_ms`.
void NextHeaderWait::let_line_go_quiet(int64_t until_ms) {
  while (link_.byte_waiting() != 0 && link_.carrier_present() != 0 &&
         ctx_.clock.now_ms() < until_ms) {
    ctx_.clock.delay_hundredths(kQuietHundredths);
    link_.purge_input();
  }
}

}  // namespace

NextHeader await_next_header(TransferContext& ctx, uint8_t request, int64_t frame_ms,
                             uint8_t* block, int* data_length) {
  NextHeaderWait wait(ctx, request, frame_ms, block, data_length);
  return wait.run();
}

}  // namespace morva
