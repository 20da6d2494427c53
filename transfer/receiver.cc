#include "transfer/receiver.h"

#include <algorithm>

#include "platform/files.h"
#include "transfer/block_frame_reader.h"
#include "transfer/block_start.h"
#include "transfer/cancel.h"
#include "transfer/file_intake.h"
#include "transfer/frame.h"
#include "transfer/header_block.h"
#include "transfer/next_header.h"
#include "transfer/protocol_table.h"
#include "transfer/wire_bytes.h"

namespace morva {

namespace {

// Failures of one block that are answered; the next one cancels.
constexpr int kMaxBlockErrors = 10;
// Header blocks taken before block 1; one more cancels, so a caller that
// sends nothing else cannot hold the receiver for ever.
constexpr int kMaxHeaderBlocks = 11;
// Pauses of the quiet-line loop.
constexpr int16_t kQuietLineHundredths = 30;
// The blocks' data after a file's first are gathered and written this many
// bytes at a time; what is gathered is written at the end of the file and
// at every ending.
constexpr size_t kWriteChunk = 64 * 1024;

// What the receive knows of the file in flight; made afresh for each file
// of the batch (the check mode and the answered header are the session's).
struct BlockFile {
  int64_t block_counter = 1;
  uint8_t expected_number = 1;
  int errors_this_packet = 0;
  int64_t total_errors = 0;
  int64_t wrong_number_count = 0;
  int header_blocks = 0;
  int stream_requests = 0;
  // Size announced by a good header block, or -1.
  int64_t announced_size = -1;
  // The placer has been asked about it.
  bool asked = false;
};

class Receiver {
 public:
  Receiver(TransferContext& ctx, FilePlacer& placer)
      : ctx_(ctx),
        protocol_(protocol_entry(ctx.settings.protocol)),
        block_(ctx.state.block.bytes),
        intake_(ctx, placer, kWriteChunk),
        reader_(ctx, block_, protocol_.long_blocks) {}

  // The files completed.
  int run();

 private:
  bool take_offer(const OfferedFile& offered, bool report_offer);
  bool not_opened(bool in_session);
  void refuse();
  void next_file();
  bool start_handshake();
  FrameRead read_frame();
  bool judge_frame();
  bool fail(FrameError error);
  bool error_path(bool too_slow = false);
  void answer_header();
  bool is_empty_header() const;
  bool accept_frame();
  BlockProgress progress() const;
  bool end_of_file();
  bool next_file_begins();

  // Writes what was gathered (quietly; what a failed write held is
  // dropped) and cuts the file to what it then holds: how many bytes.
  int64_t settle_file();
  // Settles the file and closes it.
  void close_file();
  // Cancels the transfer; the file keeps what has been written.
  void cancel(AbortReason reason);
  // Ends the transfer quietly; the file keeps what has been written.
  void stop(StopCause cause) {
    intake_.report_kept(settle_file());
    close_file();
    ctx_.report.stopped(cause);
  }

  // A header block names the file.
  bool headers() const { return protocol_.headers; }
  bool gmodem() const { return protocol_.streamed; }
  // A Gmodem header block was answered and block 1 has not begun.
  bool awaiting_stream() const { return gmodem() && header_answered_ && file_.block_counter == 1; }
  FrameError check_error() const {
    return ctx_.state.crc_mode != 0 ? FrameError::kCrc : FrameError::kChecksum;
  }
  void send(uint8_t byte) { ctx_.link.send_byte(byte); }

  TransferContext& ctx_;
  const ProtocolEntry& protocol_;  // the run's protocol, looked up once
  uint8_t* block_;
  FileIntake intake_;
  BlockFrameReader reader_;
  BlockFile file_;
  // The start handshake has begun: the sender is to be told of an ending.
  bool in_session_ = false;
  int completed_ = 0;
  bool header_answered_ = false;
  int data_length_ = 128;
};

int Receiver::run() {
  const IntakeOpen opened = intake_.open_first_target();
  if (opened != IntakeOpen::kOpened) return not_opened(false);
  // Xmodem offers nothing: the placer is asked before the first block.
  if (!headers() && !take_offer(OfferedFile{}, false)) return 0;
  ctx_.clock.start_timer();
  ctx_.state.bytes_transferred = 0;
  ctx_.state.crc_mode = ctx_.settings.force_checksum ? 0 : 1;
  in_session_ = true;
  if (!start_handshake()) return completed_;
  for (;;) {
    if (ctx_.link.escape_pressed()) {
      cancel(kByOperator);
      return completed_;
    }
    ctx_.report.clear_message();
    ctx_.report.block_started(file_.block_counter);
    switch (read_frame()) {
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
      default:
        return completed_;
    }
  }
}

// A file that could not be opened. Before the session (the run named the
// file, or Xmodem's) nothing is sent unless an old file has to be kept, as
// in a one-file receive; within the session the sender is told with the
// cancel. Always false: the receive has ended.
bool Receiver::not_opened(bool in_session) {
  if (!intake_.file().old_file_kept() && !in_session) {
    ctx_.report.file_open_failed(intake_.file().open_error());
    ctx_.report.stopped(StopCause::kFileNotOpened);
    return false;
  }
  // The caller learns at once that its data would have nowhere to go.
  ctx_.report.file_write_failed(intake_.file().open_error());
  cancel(kWriteFailed);
  return false;
}

// Asks the placer about the current file (once) and follows its answer;
// `report_offer` for a file a header block described. False when the
// receive has ended.
bool Receiver::take_offer(const OfferedFile& offered, bool report_offer) {
  if (file_.asked) return true;
  file_.asked = true;
  switch (intake_.offer(offered, report_offer)) {
    case IntakeOffer::kStore:
    case IntakeOffer::kDiscard:
      return true;
    case IntakeOffer::kNotOpened:
      return not_opened(in_session_);
    case IntakeOffer::kRefuse:
      break;
  }
  if (in_session_) refuse();
  return false;
}

// The sender is told with the cancel sequence that the run takes no more
// files. The file's events ended with file_skipped: the cancel itself is
// not reported.
void Receiver::refuse() {
  TransferReport quiet;
  TransferContext told{ctx_.settings, ctx_.line, ctx_.state, ctx_.link, ctx_.clock, quiet};
  abort_transfer(told, intake_.file(), kByOperator);
}

// Makes ready for the next file of the batch, whose header block is in
// the block buffer: the file's state starts afresh, the check mode and
// the answered header stay.
void Receiver::next_file() {
  file_ = BlockFile{};
  ctx_.state.bytes_transferred = 0;
  ctx_.clock.start_timer();
}

// True once the sender's first byte waits (it is left in the buffer); false
// when the transfer has been stopped.
bool Receiver::start_handshake() {
  switch (invite_sender(ctx_, gmodem())) {
    case BlockStart::kBegun:
      return true;
    case BlockStart::kAbandoned:
      cancel(kTooManyErrors);
      break;
    case BlockStart::kCarrierLost:
      stop(StopCause::kCarrierLost);
      break;
    case BlockStart::kEscape:
      cancel(kByOperator);
      break;
  }
  return false;
}

// Reads one frame into the block buffer; a reading that ended the
// transfer is answered here (reported kStopped's way: the run returns).
FrameRead Receiver::read_frame() {
  StreamWait stream;
  stream.awaiting = awaiting_stream();
  stream.block = file_.block_counter;
  stream.requests = &file_.stream_requests;
  const FrameRead read = reader_.read(stream);
  data_length_ = reader_.data_length();
  switch (read) {
    case FrameRead::kEscape:
      cancel(kByOperator);
      break;
    case FrameRead::kCarrierLost:
      stop(StopCause::kCarrierLost);
      break;
    case FrameRead::kCarrierDropped:
      close_file();
      break;
    case FrameRead::kCallerCancel:
      cancel(kByCaller);
      break;
    default:
      break;
  }
  return read;
}

// The tests of a complete frame, in order. False when the transfer stopped.
bool Receiver::judge_frame() {
  const uint8_t header = block_[0];
  const uint8_t number = block_[1];
  if (!(header == kSoh || (header == kStx && protocol_.long_blocks))) {
    return fail(FrameError::kHeader);
  }
  if (static_cast<uint8_t>(~block_[2]) != number) {
    return fail(FrameError::kComplement);
  }
  if (number == 0 && file_.block_counter == 1) {
    // A header block is taken only with a good check value: a bad one is
    // a bad frame, refused and awaited again.
    if (headers() && !check_value_matches(ctx_.state, block_, data_length_)) {
      return fail(check_error());
    }
    if (headers() && is_empty_header()) {
      // The sender has no file: the batch ends before it began.
      send(kAck);
      intake_.file().discard();
      ctx_.report.stopped(StopCause::kNoFile);
      return false;
    }
    if (++file_.header_blocks > kMaxHeaderBlocks) {
      cancel(kTooManyErrors);
      return false;
    }
    if (headers()) {
      // The first sending of the header describes the file; repeats only
      // ask for the answer again.
      const bool first = !file_.asked;
      if (first && !take_offer(parse_header_data(block_ + 3, data_length_), true)) return false;
      if (first) file_.announced_size = intake_.offered().size;
    }
    answer_header();
    return true;
  }
  if (number != file_.expected_number) {
    ++file_.wrong_number_count;
    return fail(FrameError::kWrongNumber);
  }
  file_.wrong_number_count = 0;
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
  ++file_.errors_this_packet;
  if (file_.errors_this_packet > kMaxBlockErrors || gmodem()) {
    cancel(too_slow ? kProtocolTimeout : kTooManyErrors);
    return false;
  }
  while (link.byte_waiting() != 0 && link.carrier_present() != 0) {
    ctx_.clock.delay_hundredths(kQuietLineHundredths);
    link.purge_input();
  }
  const uint8_t previous = static_cast<uint8_t>(file_.expected_number - 1);
  send(file_.wrong_number_count == 3 && block_[1] == previous ? kAck : kNak);
  link.purge_input();
  ++file_.total_errors;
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

// A good frame: answered before its data are written (gathered with the
// blocks before it, they are written a chunk at a time). A failed write
// cancels, so that the sender learns that the blocks it saw acknowledged
// were not stored; so does a block that takes the file past its byte
// limit, before it is answered. False when the transfer stopped.
bool Receiver::accept_frame() {
  TransferState& state = ctx_.state;
  // Data without a header block before them: the placer learns nothing
  // of the file.
  if (!take_offer(OfferedFile{}, false)) return false;
  // A block past the limit is not answered: the sender hears the cancel.
  if (passes_byte_limit(intake_.decision(), state.bytes_transferred, data_length_,
                        file_.announced_size)) {
    cancel(kOverLimit);
    return false;
  }
  if (!gmodem()) {
    send(kAck);
    ctx_.link.purge_input();
  }
  // The file's first block is written at once: a file that takes no data
  // at all is found at its first block, as a full disk is within a chunk.
  const bool taken = intake_.take(block_ + 3, static_cast<size_t>(data_length_)) &&
                     (file_.block_counter != 1 || intake_.flush());
  if (!taken) {
    cancel(kWriteFailed);
    return false;
  }
  state.bytes_transferred += data_length_;
  ctx_.report.block_acknowledged(progress());
  file_.errors_this_packet = 0;
  ++file_.block_counter;
  file_.expected_number = static_cast<uint8_t>(file_.block_counter % 256);
  ctx_.report.clear_message();
  return true;
}

// Where the receive stands with the current block; the failures per block
// as a whole percentage, fraction dropped (the block counter is never below 1).
BlockProgress Receiver::progress() const {
  BlockProgress p;
  p.block = file_.block_counter;
  p.bytes = ctx_.state.bytes_transferred;
  p.errors_this_block = file_.errors_this_packet;
  p.total_errors = file_.total_errors;
  p.error_percent = file_.total_errors * 100 / file_.block_counter;
  return p;
}

// EOT: the file is put in place and stamped, the end acknowledged, and in
// a batch the next header block asked for. True when that block is in the
// block buffer (a next file follows); false when the receive has ended.
bool Receiver::end_of_file() {
  TransferState& state = ctx_.state;
  if (file_.announced_size >= 0 && state.bytes_transferred > file_.announced_size) {
    state.bytes_transferred = file_.announced_size;
  }
  // EOT before any block: the placer has not been asked yet.
  if (!take_offer(OfferedFile{}, false)) return false;
  // What arrived takes the file's place before the end is acknowledged,
  // with the sender's time, and for a new file its permission bits; the
  // placer says under which name, or that the name was taken meanwhile.
  if (!intake_.commit(state.bytes_transferred)) {
    cancel(kWriteFailed);
    return false;
  }
  for (int i = 0; i < 3; ++i) send(kAck);
  ctx_.report.clear_message();
  if (intake_.report_end(state.bytes_transferred)) ++completed_;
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
  const int64_t frame_ms = block_frame_deadline_ms(ctx_.line, 0, frame_length(ctx_.state, 1024));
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

int64_t Receiver::settle_file() {
  File& file = intake_.file();
  if (!file.is_open() || intake_.discarding()) {
    intake_.drop_unwritten();
    return intake_.written();
  }
  intake_.settle();
  file.truncate(intake_.written());
  return intake_.written();
}

void Receiver::close_file() {
  File& file = intake_.file();
  if (!file.is_open()) return;
  settle_file();
  file.close();
}

void Receiver::cancel(AbortReason reason) {
  File& file = intake_.file();
  intake_.report_kept(settle_file());
  abort_transfer(ctx_, file, reason);
}

}  // namespace

int receive_files(TransferContext& ctx, FilePlacer& placer) {
  Receiver receiver(ctx, placer);
  return receiver.run();
}

int64_t header_file_size(const uint8_t* data, int length) {
  return parse_header_data(data, length).size;
}

}  // namespace morva
