#include "transfer/receiver.h"

#include <algorithm>

#include "platform/files.h"
#include "transfer/cancel.h"
#include "transfer/frame.h"
#include "transfer/header_block.h"
#include "transfer/named_target.h"
#include "transfer/next_header.h"
#include "transfer/protocol_table.h"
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
// Pauses of the quiet-line loop.
constexpr int16_t kQuietLineHundredths = 30;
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

// kTooSlow: the frame was not whole by its deadline.
enum class FrameRead { kComplete, kEot, kMissingByte, kTooSlow, kStopped };

class Receiver {
 public:
  // `tell_first_start`: receive_started is reported for a first target
  // too (receive_file's caller reports it itself).
  Receiver(TransferContext& ctx, FilePlacer& placer, bool tell_first_start)
      : ctx_(ctx),
        placer_(placer),
        protocol_(protocol_entry(ctx.settings.protocol)),
        block_(ctx.state.block.bytes),
        tell_first_start_(tell_first_start) {}

  // The files completed.
  int run();
  // How the last file ended: 1 completed, -1 otherwise.
  int16_t last_result() const { return last_result_; }

 private:
  bool open_target(const PlacementDecision& decision, bool in_session);
  bool apply(const PlacementDecision& decision, bool in_session);
  bool take_offer(const OfferedFile& offered, bool report_offer);
  void refuse();
  void next_file();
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
  bool end_of_file();
  bool next_file_begins();

  // Cuts the file to `size` bytes and closes it.
  void close_file(int64_t size);
  // Closes the file holding what has been written.
  void close_file() { close_file(ctx_.state.bytes_transferred); }
  // Cancels the transfer; the file keeps what has been written.
  void cancel(AbortReason reason);
  // Ends the transfer quietly; the file keeps what has been written.
  void stop(StopCause cause) {
    report_kept();
    close_file();
    ctx_.report.stopped(cause);
  }
  // What the file keeps once closed: a file written beside its target
  // leaves nothing, a device written in place what reached it.
  void report_kept() {
    const bool in_place = file_.is_open() && !file_.writes_aside() && !discarding_;
    ctx_.report.receive_kept(in_place ? ctx_.state.bytes_transferred : 0);
  }

  const ProtocolEntry& protocol() const { return protocol_; }
  // 1024-byte (STX) blocks are taken.
  bool long_blocks() const { return protocol().long_blocks; }
  // A header block names the file.
  bool headers() const { return protocol().headers; }
  bool gmodem() const { return protocol().streamed; }
  // A Gmodem header block was answered and block 1 has not begun.
  bool awaiting_stream() const { return gmodem() && header_answered_ && block_counter_ == 1; }
  FrameError check_error() const {
    return ctx_.state.crc_mode != 0 ? FrameError::kCrc : FrameError::kChecksum;
  }
  void send(uint8_t byte) { ctx_.link.send_byte(byte); }

  TransferContext& ctx_;
  FilePlacer& placer_;
  const ProtocolEntry& protocol_;  // the run's protocol, looked up once
  uint8_t* block_;
  File file_;
  // The current file: where it goes, what its sender told of it, whether
  // the placer has been asked, whether its data are thrown away.
  PlacementDecision decision_;
  OfferedFile offered_;
  bool asked_ = false;
  bool discarding_ = false;
  // The start handshake has begun: the sender is to be told of an ending.
  bool in_session_ = false;
  int completed_ = 0;
  int16_t last_result_ = -1;
  bool tell_first_start_;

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

int Receiver::run() {
  const std::string first = placer_.first_target();
  if (!first.empty()) {
    if (tell_first_start_) ctx_.report.receive_started(first);
    if (!open_target(store_at(first), false)) return 0;
  }
  // Xmodem offers nothing: the placer is asked before the first block.
  if (!headers() && !take_offer(OfferedFile{}, false)) return 0;
  set_starting_values();
  in_session_ = true;
  if (!start_handshake()) return completed_;
  for (;;) {
    if (ctx_.link.escape_pressed()) {
      cancel(kByOperator);
      return completed_;
    }
    ctx_.report.clear_message();
    ctx_.report.block_started(block_counter_);
    switch (read_frame()) {
      case FrameRead::kStopped:
        return completed_;
      case FrameRead::kEot:
        if (!end_of_file()) return completed_;
        next_file();
        if (!judge_frame()) return completed_;
        break;
      case FrameRead::kMissingByte:
        if (!error_path()) return completed_;
        break;
      case FrameRead::kTooSlow:
        if (!error_path(true)) return completed_;
        break;
      case FrameRead::kComplete:
        if (!judge_frame()) return completed_;
        break;
    }
  }
}

// Opens the file a receive stores into. A failure before the session (the
// run named the file) sends nothing unless an old file has to be kept,
// as in a one-file receive; within the session the sender is told with
// the cancel. False when the receive has ended.
bool Receiver::open_target(const PlacementDecision& decision, bool in_session) {
  decision_ = decision;
  if (placer_.open(file_, decision, ctx_.settings.share_open)) return true;
  if (file_.old_file_kept() || in_session) {
    // The caller learns at once that its data would have nowhere to go.
    ctx_.report.file_write_failed(file_.open_error());
    cancel(kWriteFailed);
    return false;
  }
  ctx_.report.file_open_failed(file_.open_error());
  ctx_.report.stopped(StopCause::kFileNotOpened);
  return false;
}

// Asks the placer about the current file (once) and follows its answer;
// `report_offer` for a file a header block described. False when the
// receive has ended.
bool Receiver::take_offer(const OfferedFile& offered, bool report_offer) {
  if (asked_) return true;
  asked_ = true;
  offered_ = offered;
  // A file opened before the session is the run's already: its records
  // began with receive_started, and the offer does not move it.
  if (report_offer && !file_.is_open()) ctx_.report.file_offered(offered);
  return apply(placer_.place(offered), in_session_);
}

bool Receiver::apply(const PlacementDecision& decision, bool in_session) {
  if (decision.placement == Placement::kStore) {
    // A file opened before the session is the one the run named; the
    // placer's limit holds for it.
    if (file_.is_open()) {
      decision_.byte_limit = decision.byte_limit;
      return true;
    }
    ctx_.report.receive_started(decision.path);
    return open_target(decision, in_session);
  }
  if (file_.is_open()) file_.discard();
  ctx_.report.file_skipped(offered_.name, decision.reason);
  if (decision.placement == Placement::kSkip) {
    discarding_ = true;
    return true;
  }
  if (in_session) refuse();
  return false;
}

// The sender is told with the cancel sequence that the run takes no more
// files. The file's events ended with file_skipped: the cancel itself is
// not reported.
void Receiver::refuse() {
  TransferReport quiet;
  TransferContext told{ctx_.settings, ctx_.line, ctx_.state, ctx_.link, ctx_.clock, quiet};
  abort_transfer(told, file_, kByOperator);
}

// Makes ready for the next file of the batch, whose header block is in
// the block buffer: the counters of a file start again, the check mode and
// the answered header stay.
void Receiver::next_file() {
  block_counter_ = 1;
  expected_number_ = 1;
  errors_this_packet_ = 0;
  total_errors_ = 0;
  wrong_number_count_ = 0;
  header_blocks_ = 0;
  stream_requests_ = 0;
  announced_size_ = -1;
  asked_ = false;
  discarding_ = false;
  decision_ = PlacementDecision{};
  offered_ = OfferedFile{};
  ctx_.state.bytes_transferred = 0;
  ctx_.clock.start_timer();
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
    if (headers() && !check_value_matches(ctx_.state, block_, data_length_)) {
      return fail(check_error());
    }
    if (headers() && is_empty_header()) {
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
    if (headers()) {
      // The first sending of the header describes the file; repeats only
      // ask for the answer again.
      const bool first = !asked_;
      if (first && !take_offer(parse_header_data(block_ + 3, data_length_), true)) return false;
      if (first) announced_size_ = offered_.size;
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

// Block 0 before block 1: answered, never stored or counted.
void Receiver::answer_header() {
  if (gmodem()) {
    send(kLetterG);
    header_answered_ = true;
  } else if (headers()) {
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
// was not stored; so does a block that takes the file past its byte
// limit, before it is answered. False when the transfer stopped.
bool Receiver::accept_frame() {
  TransferState& state = ctx_.state;
  // Data without a header block before them: the placer learns nothing
  // of the file.
  if (!take_offer(OfferedFile{}, false)) return false;
  // A block past the limit is not answered: the sender hears the cancel.
  if (passes_byte_limit(decision_, state.bytes_transferred, data_length_, announced_size_)) {
    cancel(kOverLimit);
    return false;
  }
  if (!gmodem()) {
    send(kAck);
    ctx_.link.purge_input();
  }
  if (!discarding_ && !file_.write(block_ + 3, static_cast<size_t>(data_length_))) {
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

// EOT: the file is put in place and stamped, the end acknowledged, and in
// a batch the next header block asked for. True when that block is in the
// block buffer (a next file follows); false when the receive has ended.
bool Receiver::end_of_file() {
  TransferState& state = ctx_.state;
  if (announced_size_ >= 0 && state.bytes_transferred > announced_size_) {
    state.bytes_transferred = announced_size_;
  }
  // EOT before any block: the placer has not been asked yet.
  if (!take_offer(OfferedFile{}, false)) return false;
  CommitOutcome outcome;
  if (!discarding_) {
    // What arrived takes the file's place before the end is acknowledged,
    // with the sender's time, and for a new file its permission bits; the
    // placer says under which name, or that the name was taken meanwhile.
    file_.truncate(state.bytes_transferred);
    if (offered_.mtime >= 0) file_.set_write_time(offered_.mtime);
    if (offered_.mode >= 0) file_.set_new_file_mode(static_cast<uint32_t>(offered_.mode & 0777));
    outcome = placer_.commit(file_, decision_);
    if (outcome.result == CommitResult::kFailed) {
      ctx_.report.file_write_failed(outcome.reason);
      cancel(kWriteFailed);
      return false;
    }
  }
  for (int i = 0; i < 3; ++i) send(kAck);
  ctx_.report.clear_message();
  if (!discarding_ && outcome.result == CommitResult::kSkipped) {
    ctx_.report.file_skipped(offered_.name, outcome.reason);
  } else if (!discarding_) {
    ctx_.report.completed(outcome.path, state.bytes_transferred);
    ++completed_;
    last_result_ = 1;
  }
  ctx_.link.purge_input();
  if (!header_answered_) return false;
  return next_file_begins();
}

// Asks for the next header block of the batch (see transfer/next_header.h):
// true when a block 0 naming a file is in the block buffer. The empty
// block 0 is acknowledged and ends the batch; every other ending is a
// batch that did not end, and the records hear of the file that never
// came before the ending itself.
bool Receiver::next_file_begins() {
  const uint8_t request = gmodem() ? kLetterG : ctx_.state.crc_mode != 0 ? kLetterC : kNak;
  const int64_t frame_ms = frame_deadline_ms(0, frame_length(ctx_.state, 1024));
  const NextHeader next = await_next_header(ctx_, request, frame_ms, block_, &data_length_);
  if (next == NextHeader::kHeader) return true;
  if (next == NextHeader::kBatchEnd) {
    send(kAck);
    ctx_.link.purge_input();
    return false;
  }
  ctx_.report.next_file_missing();
  switch (next) {
    case NextHeader::kCancelled:
      cancel(kByCaller);
      break;
    case NextHeader::kEscape:
      cancel(kByOperator);
      break;
    case NextHeader::kCarrierLost:
      stop(StopCause::kCarrierLost);
      break;
    default:
      // The sender is gone or stuck: it hears the cancel that a start
      // handshake in vain ends with.
      cancel(kProtocolTimeout);
      break;
  }
  return false;
}

void Receiver::close_file(int64_t size) {
  if (!file_.is_open()) return;
  file_.truncate(size);
  file_.close();
}

void Receiver::cancel(AbortReason reason) {
  if (file_.is_open()) file_.truncate(ctx_.state.bytes_transferred);
  report_kept();
  abort_transfer(ctx_, file_, reason);
}

}  // namespace

int16_t receive_file(TransferContext& ctx, const std::string& file_name) {
  NamedTarget placer(file_name);
  Receiver receiver(ctx, placer, false);
  receiver.run();
  return receiver.last_result();
}

int receive_files(TransferContext& ctx, FilePlacer& placer) {
  Receiver receiver(ctx, placer, true);
  return receiver.run();
}

int64_t header_file_size(const uint8_t* data, int length) {
  return parse_header_data(data, length).size;
}

}  // namespace morva
