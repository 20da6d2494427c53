#include "transfer/sender.h"

#include <cstring>

#include "transfer/cancel.h"
#include "transfer/frame.h"
#include "transfer/header_block.h"
#include "transfer/progress_percent.h"
#include "transfer/protocol_table.h"
#include "transfer/send_ending.h"
#include "transfer/send_watch.h"
#include "transfer/wire_bytes.h"

namespace morva {

namespace {

constexpr int16_t kHandshakeSpellSeconds = 30;
constexpr int16_t kCancelConfirmSeconds = 2;
constexpr int32_t kHandshakeLimitSeconds = 120;
constexpr int kGarbageLimit = 10;
constexpr int kMostRetries = 10;
constexpr int16_t kAnswerSeconds = 15;
constexpr int16_t kYmodemAnswerSeconds = 45;
// Most bytes that buffers past the port are taken to hold (a pty holds
// about 20 KiB, a cable or modem some more).
constexpr int64_t kMostBufferedBytes = 32 * 1024;

// One send: the file, the block being sent and the counters.
struct Send {
  TransferContext& ctx;
  File& file;
  BlockSource& source;
  CancelWatch& watch;
  int64_t block_counter = 1;
  uint8_t retained[kMaxFrame] = {};
  int retained_length = 0;
  long next_length = 0;
  bool read_ahead_pending = false;
  bool last_block = false;
  int64_t byte_mark = 0;
  int64_t block_errors = 0;
  int64_t total_errors = 0;
  int16_t answer_seconds = kAnswerSeconds;
  // The read-ahead found the file cut below the announced size: the send is
  // cancelled once the current block is through.
  bool file_cut = false;
  // Gmodem: when the blocks streamed so far can have left at the line's
  // speed. Buffers past the port (a pty, a buffered modem) may hold many
  // blocks that "transmit idle" no longer sees.
  int64_t line_clear_ms = 0;
};

// How a block ended.
enum class BlockEnd { kVerified, kStreamed, kSendEnded };

// The start handshake: true when a start character settled crc_mode;
// otherwise the send has ended with `*result`.
bool start_handshake(TransferContext& ctx, File& file, bool keep_input, int16_t* result) {
  ctx.report.clear_message();
  ctx.report.waiting_for_start();
  if (!keep_input) ctx.link.purge_input();
  const int32_t start = ctx.clock.clock_seconds();
  int garbage = 0;
  for (;;) {
    const ReceivedByte r = ctx.link.receive_byte(kHandshakeSpellSeconds);
    if (r.result == kByteReceived) {
      const uint8_t b = r.byte;
      if (b == kNak) {
        ctx.state.crc_mode = 0;
        ctx.report.check_mode_chosen(false);
        break;
      }
      if (b == kLetterC || (b == kLetterG && protocol_entry(ctx.settings.protocol).streamed)) {
        ctx.state.crc_mode = 1;
        ctx.report.check_mode_chosen(true);
        break;
      }
      if (b == kCan) {
        const ReceivedByte again = ctx.link.receive_byte(kCancelConfirmSeconds);
        if (carrier_went(ctx, file, again)) {
          *result = -1;
          return false;
        }
        if (again.result != kByteReceived || again.byte == kCan) {
          abort_transfer(ctx, file, kByCaller);
          *result = 0;
          return false;
        }
        // Both bytes are passed over.
      } else {
        ++garbage;
        if (garbage % 3 == 0) ctx.report.clear_message();
        if (garbage >= kGarbageLimit) {
          abort_transfer(ctx, file, kTooManyErrors);
          *result = -1;
          return false;
        }
      }
    } else if (r.result == kEscPressed) {
      abort_transfer(ctx, file, kByOperator);
      *result = -1;
      return false;
    }
    // A hang-up past the limit is still a hang-up.
    if (ctx.link.carrier_present() == 0) {
      stop_carrier_lost(ctx, file);
      *result = -1;
      return false;
    }
    if (ctx.clock.clock_seconds() - start > kHandshakeLimitSeconds) {
      abort_transfer(ctx, file, kProtocolTimeout);
      *result = 0;
      return false;
    }
    if (ctx.link.escape_pressed()) {
      ctx.report.clear_message();
      abort_transfer(ctx, file, kByOperator);
      *result = -1;
      return false;
    }
  }
  ctx.report.clear_message();
  ctx.report.transfer_initiated();
  return true;
}

// Where the send stands with the current block.
BlockProgress progress_of(const Send& s) {
  BlockProgress p;
  p.block = s.block_counter;
  p.bytes = s.byte_mark;
  p.percent_transferred = percent_transferred(s.byte_mark, s.ctx.state.file_size);
  p.errors_this_block = s.block_errors;
  p.total_errors = s.total_errors;
  p.error_percent = percent_packet_errors(s.total_errors, s.block_counter);
  return p;
}

void show_acknowledged(Send& s) {
  TransferState& state = s.ctx.state;
  const BlockProgress progress = progress_of(s);
  s.ctx.report.block_acknowledged(progress);
  state.small_block_fallback =
      next_small_block_fallback(state.small_block_fallback, progress.error_percent);
}

void show_failed_attempt(Send& s) {
  ++s.block_errors;
  ++s.total_errors;
  s.ctx.report.block_failed(progress_of(s));
  s.ctx.report.clear_message();
  s.ctx.clock.delay_hundredths(10);
  s.ctx.link.purge_input();
}

// The cancel for a load_data_block that gave `length` below 0.
void abort_for_read(TransferContext& ctx, File& file, long length) {
  abort_transfer(ctx, file, length == kFileCut ? kFileChanged : kTooManyErrors);
}

// Reads the block after the current one, once per block. False when the
// read failed and the send has ended.
bool read_ahead(Send& s, int16_t* result) {
  if (!s.read_ahead_pending || s.last_block) return true;
  s.read_ahead_pending = false;
  s.next_length =
      load_data_block(s.ctx, s.source, static_cast<uint8_t>((s.block_counter + 1) & 0xFF));
  if (s.next_length >= 0) return true;
  if (s.next_length == kFileCut) {
    // The cancel waits for the current block's answer: a receiver that
    // empties its input after it answered would throw away a cancel that
    // came right behind the block.
    s.file_cut = true;
    return true;
  }
  abort_for_read(s.ctx, s.file, s.next_length);
  *result = -1;
  return false;
}

// Waits until the port has sent every queued byte or the carrier is gone,
// but no longer than `seconds`, or than two of the longest frames take at
// the line's speed (10 bits a byte) when that is longer: a port held back
// by flow control for ever cannot hold the send for ever. Input that comes
// meanwhile is looked at: the receiver's cancel ends the wait (the watch
// then says so).
void wait_for_transmit_idle(TransferContext& ctx, CancelWatch& watch, int16_t seconds) {
  const int64_t line_ms = longest_line_time_ms(ctx.line, 2 * kMaxFrame);
  const int64_t limit_ms = line_ms > seconds * 1000 ? line_ms : seconds * 1000;
  const int64_t give_up_ms = ctx.clock.now_ms() + limit_ms;
  Link& link = ctx.link;
  while (!link.transmit_idle() && link.carrier_present() != 0 && ctx.clock.now_ms() < give_up_ms) {
    if (link.byte_waiting() != 0 && watch.ends_wait(link)) return;
    link.idle_for_transmit();
  }
}

// The attempts on the current (retained) block.
BlockEnd send_block(Send& s, int16_t* result) {
  TransferContext& ctx = s.ctx;
  Link& link = ctx.link;
  for (;;) {
    if (link.escape_pressed()) {
      abort_transfer(ctx, s.file, kByOperator);
      *result = -1;
      return BlockEnd::kSendEnded;
    }
    ctx.report.block_started(s.block_counter);
    const bool streamed = protocol_entry(ctx.settings.protocol).streamed;
    // A stream queues its blocks one behind the other: the ring fills and
    // the port hands the line runs of several blocks, and a line that takes
    // nothing holds the send only until the link gives it up. An attempt
    // that waits for its answer (or a stream's retry) starts on a line
    // that has sent what it held.
    if (!streamed || s.block_errors > 0) wait_for_transmit_idle(ctx, s.watch, s.answer_seconds);
    const bool sent =
        !s.watch.cancelled() && transmit_block(ctx, s.retained, s.retained_length) == 1;
    if (s.watch.cancelled()) {
      end_cancelled_while_waiting(ctx, s.file);
      *result = 0;
      return BlockEnd::kSendEnded;
    }
    // A block that waits for its answer leaves now, before the next one is
    // read and framed: what came before it is dropped first (the purge then
    // hands the block to the line), so that what comes from here on is the
    // answer.
    if (sent && !streamed) link.purge_input();
    if (sent && !read_ahead(s, result)) return BlockEnd::kSendEnded;
    // In the stream, what waits is looked at before it is thrown away, and
    // before the carrier: a receiver's cancel is read even when the line
    // went right after it.
    if (streamed) {
      const bool waiting = link.byte_waiting() != 0;
      if (waiting && cancel_waiting(link)) {
        abort_transfer(ctx, s.file, kByCaller);
        *result = 0;
        return BlockEnd::kSendEnded;
      }
      if (sent && !waiting && link.carrier_present() != 0) return BlockEnd::kStreamed;
    }
    if (sent) {
      // A stream's block met a byte: what waits is thrown away and an
      // answer awaited.
      if (streamed) link.purge_input();
      const ReceivedByte r = link.receive_byte(s.answer_seconds);
      if (carrier_went(ctx, s.file, r)) {
        *result = -1;
        return BlockEnd::kSendEnded;
      }
      if (r.result == kNoByte || r.result == kEscPressed) {
        abort_transfer(ctx, s.file, r.result == kNoByte ? kProtocolTimeout : kByOperator);
        *result = -1;
        return BlockEnd::kSendEnded;
      }
      if (r.byte == kAck) {
        show_acknowledged(s);
        return BlockEnd::kVerified;
      }
      if (r.byte == kCan) {
        abort_transfer(ctx, s.file, kByCaller);
        *result = 0;
        return BlockEnd::kSendEnded;
      }
    }
    if (link.carrier_present() == 0) {
      stop_carrier_lost(ctx, s.file);
      *result = -1;
      return BlockEnd::kSendEnded;
    }
    show_failed_attempt(s);
    if (s.block_errors > kMostRetries) {
      abort_transfer(ctx, s.file, kTooManyErrors);
      *result = -1;
      return BlockEnd::kSendEnded;
    }
  }
}

// Keeps line_clear_ms: a streamed block adds the time it takes on the line
// (10 bits a byte); an answered one shows the line has caught up.
void note_line_backlog(Send& s, BlockEnd end) {
  const int64_t now = s.ctx.clock.now_ms();
  if (end != BlockEnd::kStreamed) {
    s.line_clear_ms = now;
    return;
  }
  const int64_t frame_ms =
      longest_line_time_ms(s.ctx.line, frame_length(s.ctx.state, s.retained_length));
  s.line_clear_ms = (s.line_clear_ms > now ? s.line_clear_ms : now) + frame_ms;
}

// Seconds the first wait for the answer to EOT gets on top of its 15: the
// time the streamed blocks may still take to reach the receiver, at most the
// time of kMostBufferedBytes at the line's speed.
int16_t eot_grace_seconds(const Send& s) {
  const int64_t most_ms = longest_line_time_ms(s.ctx.line, kMostBufferedBytes);
  int64_t backlog_ms = s.line_clear_ms - s.ctx.clock.now_ms();
  if (backlog_ms < 0) backlog_ms = 0;
  if (backlog_ms > most_ms) backlog_ms = most_ms;
  return static_cast<int16_t>((backlog_ms + 999) / 1000);
}

// The data blocks: true when they are all through (the end-of-file stage
// follows); otherwise the send has ended with `*result`.
bool send_blocks(Send& s, int16_t* result) {
  TransferContext& ctx = s.ctx;
  s.next_length = load_data_block(ctx, s.source, 1);
  if (s.next_length < 0) {
    abort_for_read(ctx, s.file, s.next_length);
    *result = -1;
    return false;
  }
  const ProtocolEntry& entry = protocol_entry(ctx.settings.protocol);
  s.answer_seconds = entry.headers && !entry.streamed ? kYmodemAnswerSeconds : kAnswerSeconds;
  for (;;) {
    s.block_errors = 0;
    ctx.report.clear_message();
    if (s.next_length == 0) return true;
    s.last_block = s.next_length < ctx.state.block_size;
    s.retained_length = ctx.state.block_size;
    memcpy(s.retained, ctx.state.block.bytes,
           static_cast<size_t>(frame_length(ctx.state, s.retained_length)));
    s.read_ahead_pending = true;
    s.byte_mark = ctx.state.bytes_transferred;
    if (!entry.streamed) ctx.link.purge_input();
    const BlockEnd end = send_block(s, result);
    if (end == BlockEnd::kSendEnded) return false;
    if (s.file_cut) {
      abort_transfer(ctx, s.file, kFileChanged);
      *result = -1;
      return false;
    }
    note_line_backlog(s, end);
    if (s.last_block) return true;
    ++s.block_counter;
  }
}

}  // namespace

int16_t next_small_block_fallback(int16_t fallback, int64_t error_percent) {
  if (fallback != 0 && error_percent < 5) fallback = 0;
  if (fallback == 0 && error_percent > 20) fallback = 1;
  return fallback;
}

bool large_block(bool long_blocks, bool headers, int16_t fallback, int64_t left) {
  return long_blocks && fallback == 0 && (headers || left >= 1024);
}

long load_data_block(TransferContext& ctx, BlockSource& source, uint8_t number) {
  TransferState& state = ctx.state;
  const ProtocolEntry& entry = protocol_entry(ctx.settings.protocol);
  state.block_size = large_block(entry.long_blocks, entry.headers, state.small_block_fallback,
                                 state.file_size - state.bytes_transferred)
                         ? 1024
                         : 128;
  reset_check(state);
  // A batch sends no more than its header block announced, even of a file
  // that grew meanwhile.
  int64_t wanted = state.block_size;
  if (entry.headers) {
    const int64_t left = state.file_size - state.bytes_transferred;
    wanted = left < 0 ? 0 : left < wanted ? left : wanted;
  }
  uint8_t work[1024];
  // With headers nothing past the announced size is read.
  const int64_t limit = entry.headers ? state.file_size - state.bytes_transferred : -1;
  const long n = wanted == 0 ? 0 : source.take(work, static_cast<size_t>(wanted), limit);
  if (n < 0) return -1;
  // A read stops short only at the end of the file: in a batch the file has
  // then become shorter than the header block said.
  if (entry.headers && n < wanted) return kFileCut;
  state.bytes_transferred += n;
  if (n == 0) return 0;
  if (n <= 128) state.block_size = 128;
  ctx.report.block_size_chosen(state.block_size);
  build_frame(state, state.block.bytes, state.block_size, number, work, static_cast<int>(n));
  return n;
}

int16_t send_file(TransferContext& ctx, const std::string& file_name) {
  const int16_t result = send_batch_file(ctx, file_name, BatchPlace{});
  if (result == 1 && protocol_entry(ctx.settings.protocol).headers) send_batch_end(ctx);
  return result;
}

int16_t send_batch_file(TransferContext& ctx, const std::string& file_name, const BatchPlace& place,
                        bool* opened) {
  // The file is opened plainly whether or not share_open is set: others may
  // read and write it meanwhile on this platform in either case.
  File file;
  if (!file.open_for_reading(file_name)) {
    ctx.report.file_open_failed(file.open_error());
    ctx.report.stopped(StopCause::kFileNotOpened);
    return 0;
  }
  if (opened != nullptr) *opened = true;
  const int64_t end = file.seek_end();
  file.seek_start();
  ctx.state.file_size = end > 0 ? end : 0;
  OfferedFile fields;
  fields.size = ctx.state.file_size;
  int64_t mtime = -1;
  uint32_t mode = 0;
  if (file.write_time_and_mode(&mtime, &mode)) {
    fields.mtime = mtime;
    fields.mode = mode;
  }
  fields.files_left = place.files_left > 0 ? place.files_left : 1;
  fields.bytes_left = place.bytes_left >= 0 ? place.bytes_left : fields.size;
  ctx.report.send_started(file_name, ctx.state.file_size, file);
  ctx.state.bytes_transferred = 0;
  ctx.state.small_block_fallback = 0;

  int16_t result = -1;
  if (!start_handshake(ctx, file, !place.first, &result)) return result;
  if (protocol_entry(ctx.settings.protocol).headers) {
    if (send_header_block(ctx, file_name, file, fields) == -1) return -1;
  }
  CancelWatch watch(ctx.link);
  // A stream reads its file in runs; a send that waits for each answer
  // reads block by block.
  BlockSource source(file, protocol_entry(ctx.settings.protocol).streamed ? kSourceRunBytes : 0);
  Send send{ctx, file, source, watch};
  if (!send_blocks(send, &result)) return result;
  return send_end_of_file(ctx, file, watch, file_name, eot_grace_seconds(send));
}

}  // namespace morva
