#include "transfer/receiver.h"

#include <algorithm>

#include "platform/files.h"
#include "transfer/cancel.h"
#include "transfer/frame.h"
#include "transfer/wire_bytes.h"

namespace morva {

namespace {

// Longest wait for one byte of a frame, and for the byte after a CAN.
constexpr int16_t kByteSeconds = 10;
constexpr int16_t kCanSeconds = 2;
// Start characters sent before the transfer is given up.
constexpr int16_t kMaxStartTries = 20;
// The first four start characters ask for CRC mode.
constexpr int16_t kCrcStartTries = 4;
// Failures of one block that are answered; the next one cancels.
constexpr int kMaxBlockErrors = 10;
// Header blocks taken before block 1; one more cancels, so a caller that
// sends nothing else cannot hold the receiver for ever.
constexpr int kMaxHeaderBlocks = 11;
// Pauses of the quiet-line loop and before the closing CAN of a batch.
constexpr int16_t kQuietLineHundredths = 30;
constexpr int16_t kBatchEndHundredths = 90;
// Longest wait for each byte of the block 0 that may follow a batch.
constexpr int64_t kBatchEndByteMs = 5000;
// A frame is whole within this long of its first byte, or within three
// times its time at the line's speed when that is longer; else it fails as
// a missing byte does. So a caller that sends each byte just before the
// byte's own wait runs out holds a block for half an hour at most.
constexpr int64_t kFrameMs = 180000;
constexpr int64_t kFrameTimes = 3;
// In Gmodem the "G" that answers a header block goes again after this many
// seconds without a byte, at most this many times, as the start character
// does; the last wait is the byte's own.
constexpr int16_t kStreamRequestSeconds = 5;
constexpr int kMaxStreamRequests = 4;

// Largest size a header block may announce.
constexpr int64_t kMaxAnnouncedSize = int64_t{1} << 53;

// kTooSlow: the frame was not whole by its deadline.
enum class FrameRead { kComplete, kEot, kMissingByte, kTooSlow, kStopped };

class Receiver {
 public:
  Receiver(TransferContext& ctx, const std::string& file_name)
      : ctx_(ctx), file_name_(file_name), block_(ctx.state.block.bytes) {}

  int16_t run();

 private:
  void set_starting_values();
  bool start_handshake();
  void send_start_character();
  FrameRead read_frame();
  ReceivedByte wait_for_byte(int position, int64_t deadline_ms, bool* late);
  ReceivedByte wait_for_stream();
  int64_t frame_deadline_ms(int64_t first_byte_ms, int length) const;
  bool take_cancel();
  bool judge_frame();
  bool fail(FrameError error);
  bool error_path(bool too_slow = false);
  void answer_header();
  bool is_empty_header() const;
  bool accept_frame();
  BlockProgress progress() const;
  int16_t end_of_file();
  bool batch_ended_quietly();

  // Cuts the file to `size` bytes and closes it.
  void close_file(int64_t size);
  // Closes the file holding what has been written.
  void close_file() { close_file(ctx_.state.bytes_transferred); }
  // Cancels the transfer; the file keeps what has been written.
  void cancel(AbortReason reason);
  // Ends the transfer quietly; the file keeps what has been written.
  void stop(StopCause cause) {
    close_file();
    ctx_.report.stopped(cause);
  }

  bool long_blocks() const { return is_batch(ctx_.settings.protocol); }
  bool gmodem() const { return ctx_.settings.protocol == Protocol::kGmodem; }
  // A Gmodem header block was answered and block 1 has not begun.
  bool awaiting_stream() const { return gmodem() && header_answered_ && block_counter_ == 1; }
  FrameError check_error() const {
    return ctx_.state.crc_mode != 0 ? FrameError::kCrc : FrameError::kChecksum;
  }
  void send(uint8_t byte) { ctx_.link.send_byte(byte); }

  TransferContext& ctx_;
  const std::string& file_name_;
  uint8_t* block_;
  File file_;

  int64_t block_counter_ = 1;
  uint8_t expected_number_ = 1;
  int errors_this_packet_ = 0;
  int64_t total_errors_ = 0;
  int64_t wrong_number_count_ = 0;
  bool header_answered_ = false;
  int header_blocks_ = 0;
  int stream_requests_ = 0;
  int16_t start_tries_ = 0;
  int16_t start_interval_ = 1;
  int data_length_ = 128;
  // Size announced by a good header block, or -1.
  int64_t announced_size_ = -1;
};

int16_t Receiver::run() {
  if (!file_.open_for_receiving(file_name_, ctx_.settings.share_open)) {
    if (file_.old_file_kept()) {
      // The caller learns at once that its data would have nowhere to go.
      ctx_.report.file_write_failed(file_.open_error());
      cancel(kWriteFailed);
      return -1;
    }
    ctx_.report.file_open_failed(file_.open_error());
    ctx_.report.stopped(StopCause::kFileNotOpened);
    return -1;
  }
  set_starting_values();
  if (!start_handshake()) return -1;
  for (;;) {
    if (ctx_.link.escape_pressed()) {
      cancel(kByOperator);
      return -1;
    }
    ctx_.report.clear_message();
    ctx_.report.block_started(block_counter_);
    switch (read_frame()) {
      case FrameRead::kStopped:
        return -1;
      case FrameRead::kEot:
        return end_of_file();
      case FrameRead::kMissingByte:
        if (!error_path()) return -1;
        break;
      case FrameRead::kTooSlow:
        if (!error_path(true)) return -1;
        break;
      case FrameRead::kComplete:
        if (!judge_frame()) return -1;
        break;
    }
  }
}

void Receiver::set_starting_values() {
  TransferState& state = ctx_.state;
  ctx_.clock.start_timer();
  state.bytes_transferred = 0;
  state.crc_mode = ctx_.settings.force_checksum ? 0 : 1;
}

// True once the sender's first byte waits (it is left in the buffer); false
// when the transfer has been stopped.
bool Receiver::start_handshake() {
  TransferReport& report = ctx_.report;
  Link& link = ctx_.link;
  report.clear_message();
  link.purge_input();
  report.waiting_for_start();
  while (link.byte_waiting() == 0) {
    if (ctx_.clock.seconds_elapsed(start_interval_) != 0) {
      start_interval_ = 5;
      send_start_character();
      link.purge_input();
      ctx_.clock.start_timer();
      ++start_tries_;
      if (start_tries_ > kMaxStartTries) {
        report.clear_message();
        report.start_abandoned();
        cancel(kTooManyErrors);
        return false;
      }
    }
    if (link.carrier_present() == 0) {
      stop(StopCause::kCarrierLost);
      return false;
    }
    if (link.escape_pressed()) {
      cancel(kByOperator);
      return false;
    }
    link.idle();
  }
  report.clear_message();
  report.check_mode_chosen(ctx_.state.crc_mode != 0);
  report.transfer_initiated();
  return true;
}

void Receiver::send_start_character() {
  if (gmodem()) {
    send(kLetterG);
  } else if (start_tries_ < kCrcStartTries && !ctx_.settings.force_checksum) {
    send(kLetterC);
  } else {
    send(kNak);
    ctx_.state.crc_mode = 0;
  }
}

// Reads one frame into the block buffer, every byte waited for on its own
// (the bytes that already wait in one go), the whole frame by its deadline.
FrameRead Receiver::read_frame() {
  TransferState& state = ctx_.state;
  data_length_ = 128;
  int64_t deadline = 0;
  for (int position = 0; position < frame_length(state, data_length_); ++position) {
    bool late = false;
    const ReceivedByte received = wait_for_byte(position, deadline, &late);
    if (received.result == kNoByte) {
      ctx_.report.clear_message();
      ctx_.report.byte_missing(position + 1);
      return late ? FrameRead::kTooSlow : FrameRead::kMissingByte;
    }
    if (received.result == kEscPressed) {
      cancel(kByOperator);
      return FrameRead::kStopped;
    }
    if (ctx_.link.carrier_present() == 0) {
      stop(StopCause::kCarrierLost);
      return FrameRead::kStopped;
    }
    const uint8_t byte = received.byte;
    block_[position] = byte;
    if (position != 0) {
      // The rest of the frame that already waits is taken as receive_byte
      // takes a waiting byte, looking at nothing else; the carrier is looked
      // at once after them.
      const int end = frame_length(state, data_length_);
      const int taken = ctx_.link.take_waiting(block_ + position + 1, end - position - 1);
      position += taken;
      if (taken > 0 && ctx_.link.carrier_present() == 0) {
        close_file();
        return FrameRead::kStopped;
      }
      continue;
    }
    if (byte == kEot) {
      ctx_.report.eot_received();
      return FrameRead::kEot;
    }
    if (byte == kStx && long_blocks()) data_length_ = 1024;
    deadline = frame_deadline_ms(ctx_.clock.now_ms(), frame_length(state, data_length_));
    if (byte == kCan && take_cancel()) return FrameRead::kStopped;
  }
  return FrameRead::kComplete;
}

// The byte at `position`. The first is awaited for the byte's time (with
// the requests of a Gmodem stream that has not begun); every other one for
// the byte's time but no later than `deadline_ms`: a wait cut short by it
// that found nothing sets *late. A byte that already waits is taken even
// after the deadline.
ReceivedByte Receiver::wait_for_byte(int position, int64_t deadline_ms, bool* late) {
  Link& link = ctx_.link;
  if (position == 0) {
    return awaiting_stream() ? wait_for_stream() : link.receive_byte(kByteSeconds);
  }
  const int64_t left_ms = deadline_ms - ctx_.clock.now_ms();
  if (left_ms > (kByteSeconds + 1) * 1000) return link.receive_byte(kByteSeconds);
  if (left_ms <= 0 && link.byte_waiting() == 0) {
    *late = true;
    return {kNoByte, 0};
  }
  // A wait of n whole seconds ends n to n + 1 seconds after it began.
  const auto seconds = static_cast<int16_t>(std::max<int64_t>(left_ms / 1000 - 1, 0));
  const ReceivedByte received = link.receive_byte(seconds);
  *late = received.result == kNoByte && link.carrier_present() != 0;
  return received;
}

// The first byte after the "G" that answered a header block. A sender that
// took that "G" for the answer to something else waits for another: while
// nothing comes the "G" goes again, kMaxStreamRequests times at most over
// the transfer.
ReceivedByte Receiver::wait_for_stream() {
  for (;;) {
    const bool may_ask = stream_requests_ < kMaxStreamRequests;
    const ReceivedByte received =
        ctx_.link.receive_byte(may_ask ? kStreamRequestSeconds : kByteSeconds);
    if (received.result != kNoByte || !may_ask || ctx_.link.carrier_present() == 0) {
      return received;
    }
    ++stream_requests_;
    send(kLetterG);
    ctx_.report.clear_message();
    ctx_.report.block_started(block_counter_);
  }
}

// When a frame of `length` bytes whose first byte came at `first_byte_ms`
// must be whole: kFrameMs after it, or kFrameTimes its time on the line at
// the line's speed (start bit, data bits, parity, stop bits a character)
// when that is longer.
int64_t Receiver::frame_deadline_ms(int64_t first_byte_ms, int length) const {
  const LineSettings& line = ctx_.line;
  int64_t bound = kFrameMs;
  if (line.baud > 0) {
    const int64_t bits =
        1 + line.data_bits + (line.parity != Parity::kNone ? 1 : 0) + line.stop_bits;
    bound = std::max(bound, kFrameTimes * length * bits * 1000 / line.baud);
  }
  return first_byte_ms + bound;
}

// After a CAN that opens a frame: a second CAN, silence or ESC within two
// seconds cancels (true). Any other byte is dropped and the frame goes on.
bool Receiver::take_cancel() {
  // After ESC the last byte is still the CAN that opened the frame.
  const ReceivedByte received = ctx_.link.receive_byte(kCanSeconds);
  if (received.result == kNoByte || received.byte == kCan) {
    cancel(kByCaller);
    return true;
  }
  return false;
}

// The tests of a complete frame, in order. False when the transfer stopped.
bool Receiver::judge_frame() {
  const uint8_t header = block_[0];
  const uint8_t number = block_[1];
  if (!(header == kSoh || (header == kStx && long_blocks()))) {
    return fail(FrameError::kHeader);
  }
  if (static_cast<uint8_t>(~block_[2]) != number) {
    return fail(FrameError::kComplement);
  }
  if (number == 0 && block_counter_ == 1) {
    // A header block is taken only with a good check value: a bad one is
    // a bad frame, refused and awaited again.
    if (long_blocks() && !check_value_matches(ctx_.state, block_, data_length_)) {
      return fail(check_error());
    }
    if (long_blocks() && is_empty_header()) {
      // The sender has no file: the batch ends before it began.
      send(kAck);
      file_.discard();
      ctx_.report.stopped(StopCause::kNoFile);
      return false;
    }
    if (++header_blocks_ > kMaxHeaderBlocks) {
      cancel(kTooManyErrors);
      return false;
    }
    answer_header();
    return true;
  }
  if (number != expected_number_) {
    ++wrong_number_count_;
    return fail(FrameError::kWrongNumber);
  }
  wrong_number_count_ = 0;
  if (!check_value_matches(ctx_.state, block_, data_length_)) return fail(check_error());
  return accept_frame();
}

bool Receiver::fail(FrameError error) {
  ctx_.report.frame_rejected(error);
  return error_path();
}

// A failed frame: answered with NAK (ACK for the third repeat in a row of
// the previous block) after the line has gone quiet. The failure past the
// limit cancels, for a frame `too_slow` as a protocol timeout. False when
// the transfer stopped.
bool Receiver::error_path(bool too_slow) {
  Link& link = ctx_.link;
  if (link.carrier_present() == 0) {
    stop(StopCause::kCarrierLost);
    return false;
  }
  ++errors_this_packet_;
  if (errors_this_packet_ > kMaxBlockErrors || gmodem()) {
    cancel(too_slow ? kProtocolTimeout : kTooManyErrors);
    return false;
  }
  while (link.byte_waiting() != 0 && link.carrier_present() != 0) {
    ctx_.clock.delay_hundredths(kQuietLineHundredths);
    link.purge_input();
  }
  const uint8_t previous = static_cast<uint8_t>(expected_number_ - 1);
  send(wrong_number_count_ == 3 && block_[1] == previous ? kAck : kNak);
  link.purge_input();
  ++total_errors_;
  ctx_.report.block_failed(progress());
  ctx_.report.clear_message();
  return true;
}

// Block 0 before block 1: answered, never stored or counted. In Ymodem and
// Gmodem (where its check value has been found good) its size is kept.
void Receiver::answer_header() {
  if (long_blocks()) announced_size_ = header_file_size(block_ + 3, data_length_);
  if (gmodem()) {
    send(kLetterG);
    header_answered_ = true;
  } else if (ctx_.settings.protocol == Protocol::kYmodem) {
    send(kAck);
    send(kLetterC);
    header_answered_ = true;
  }
}

// The empty block 0 that ends a batch (its check value found good): name
// and size empty.
bool Receiver::is_empty_header() const {
  return data_length_ == 128 && block_[3] == 0;
}

// A good frame: answered before its data are written. A failed write
// cancels, so that the sender learns that the block it saw acknowledged
// was not stored. False when the transfer stopped.
bool Receiver::accept_frame() {
  TransferState& state = ctx_.state;
  if (!gmodem()) {
    send(kAck);
    ctx_.link.purge_input();
  }
  if (!file_.write(block_ + 3, static_cast<size_t>(data_length_))) {
    ctx_.report.file_write_failed(file_.last_error());
    cancel(kWriteFailed);
    return false;
  }
  state.bytes_transferred += data_length_;
  ctx_.report.block_acknowledged(progress());
  errors_this_packet_ = 0;
  ++block_counter_;
  expected_number_ = static_cast<uint8_t>(block_counter_ % 256);
  ctx_.report.clear_message();
  return true;
}

// Where the receive stands with the current block; the failures per block
// as a whole percentage, fraction dropped (block_counter_ is never below 1).
BlockProgress Receiver::progress() const {
  BlockProgress p;
  p.block = block_counter_;
  p.bytes = ctx_.state.bytes_transferred;
  p.errors_this_block = errors_this_packet_;
  p.total_errors = total_errors_;
  p.error_percent = total_errors_ * 100 / block_counter_;
  return p;
}

int16_t Receiver::end_of_file() {
  TransferState& state = ctx_.state;
  if (announced_size_ >= 0 && state.bytes_transferred > announced_size_) {
    state.bytes_transferred = announced_size_;
  }
  // What arrived takes the file's place before the end is acknowledged.
  file_.truncate(state.bytes_transferred);
  if (!file_.commit()) {
    ctx_.report.file_write_failed(file_.last_error());
    cancel(kWriteFailed);
    return -1;
  }
  for (int i = 0; i < 3; ++i) send(kAck);
  ctx_.report.clear_message();
  ctx_.report.completed(file_name_, state.bytes_transferred);
  ctx_.link.purge_input();
  if (header_answered_) {
    if (batch_ended_quietly()) {
      send(kAck);
    } else {
      ctx_.clock.delay_hundredths(kBatchEndHundredths);
      while (ctx_.link.byte_waiting() != 0) ctx_.link.purge_input();
      send(kCan);
    }
  }
  return 1;
}

// Asks for the next header block of the batch and reads one 128-byte frame,
// each byte within five seconds, the frame by its deadline: true when it is
// the empty block 0 (number 0, first data byte 0) with a good check value.
bool Receiver::batch_ended_quietly() {
  send(gmodem() ? kLetterG : kLetterC);
  const int length = frame_length(ctx_.state, 128);
  int64_t deadline = 0;
  for (int position = 0; position < length; ++position) {
    int64_t by = ctx_.clock.now_ms() + kBatchEndByteMs;
    if (position != 0) by = std::min(by, deadline);
    if (!ctx_.link.byte_arrives_by(by)) return false;
    block_[position] = ctx_.link.receive_byte(0).byte;
    if (position == 0 && block_[0] != kSoh) return false;
    if (position == 0) deadline = frame_deadline_ms(ctx_.clock.now_ms(), length);
  }
  return block_[1] == 0 && block_[2] == 255 && block_[3] == 0 &&
         check_value_matches(ctx_.state, block_, 128);
}

void Receiver::close_file(int64_t size) {
  if (!file_.is_open()) return;
  file_.truncate(size);
  file_.close();
}

void Receiver::cancel(AbortReason reason) {
  if (file_.is_open()) file_.truncate(ctx_.state.bytes_transferred);
  abort_transfer(ctx_, file_, reason);
}

}  // namespace

int16_t receive_file(TransferContext& ctx, const std::string& file_name) {
  Receiver receiver(ctx, file_name);
  return receiver.run();
}

int64_t header_file_size(const uint8_t* data, int length) {
  int i = 0;
  while (i < length && data[i] != 0) ++i;
  if (i >= length) return -1;
  int64_t size = 0;
  int digits = 0;
  for (++i; i < length; ++i) {
    const uint8_t c = data[i];
    if (c == ' ' || c == 0) break;
    if (c < '0' || c > '9') return -1;
    size = size * 10 + (c - '0');
    if (size > kMaxAnnouncedSize) return -1;
    ++digits;
  }
  if (digits == 0) return -1;
  // The fields after the size are numbers too, up to the NUL that ends them.
  for (; i < length; ++i) {
    const uint8_t c = data[i];
    if (c == 0) return size;
    if (c != ' ' && (c < '0' || c > '9')) return -1;
  }
  return -1;
}

}  // namespace morva
