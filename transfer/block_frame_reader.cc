#include "transfer/block_frame_reader.h"

#include <algorithm>

#include "transfer/frame.h"
#include "transfer/wire_bytes.h"

namespace morva {

namespace {

// Longest wait for one byte of a frame, and for the byte after a CAN.
constexpr int16_t kByteSeconds = 10;
constexpr int16_t kCanSeconds = 2;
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
// A sender's EOT stands alone: it waits for the answer. So an EOT that
// opens a frame ends the file only once the line stayed quiet after it
// for this long, or for ten characters' time at the line's speed when
// that is longer. A data byte of value 4 that opens what is left of a
// frame cut by a purge is followed by the rest of that frame at once, and
// is read as the frame it begins (which fails its header test); an EOT
// that another follows at once is the sender's EOT sent again.
constexpr int64_t kEotQuietMs = 50;
constexpr int64_t kEotQuietCharacters = 10;

}  // namespace

// kFrameMs after the first byte, or kFrameTimes the frame's time on the
// line at its speed (start bit, data bits, parity, stop bits a character)
// when that is longer.
int64_t block_frame_deadline_ms(const LineSettings& line, int64_t first_byte_ms, int length) {
  return first_byte_ms + std::max(kFrameMs, line_time_ms(line, kFrameTimes * length));
}

FrameRead BlockFrameReader::read(const StreamWait& stream) {
  TransferState& state = ctx_.state;
  data_length_ = 128;
  int64_t deadline = 0;
  for (int position = 0; position < frame_length(state, data_length_); ++position) {
    bool late = false;
    const ReceivedByte received = wait_for_byte(position, deadline, stream, &late);
    if (received.result == kNoByte) {
      ctx_.report.clear_message();
      ctx_.report.byte_missing(position + 1);
      return late ? FrameRead::kTooSlow : FrameRead::kMissingByte;
    }
    if (received.result == kEscPressed) return FrameRead::kEscape;
    if (ctx_.link.carrier_present() == 0) return FrameRead::kCarrierLost;
    const uint8_t byte = received.byte;
    block_[position] = byte;
    if (position != 0) {
      // The rest of the frame that already waits is taken as receive_byte
      // takes a waiting byte, looking at nothing else; the carrier is looked
      // at once after them.
      const int end = frame_length(state, data_length_);
      const int taken = ctx_.link.take_waiting(block_ + position + 1, end - position - 1);
      position += taken;
      if (taken > 0 && ctx_.link.carrier_present() == 0) return FrameRead::kCarrierDropped;
      continue;
    }
    if (byte == kStx && long_blocks_) data_length_ = 1024;
    deadline =
        block_frame_deadline_ms(ctx_.line, ctx_.clock.now_ms(), frame_length(state, data_length_));
    if (byte == kCan && caller_cancels()) return FrameRead::kCallerCancel;
    if (byte != kEot) continue;
    const LinkWait after = ctx_.link.wait_for_byte(eot_quiet_deadline_ms());
    if (after == LinkWait::kEscape) return FrameRead::kEscape;
    if (after == LinkWait::kCarrierLost) return FrameRead::kCarrierLost;
    // A quiet line, or the sender's EOT again: the end of the file. Any
    // other byte goes on with the frame the EOT began.
    const uint8_t next = after == LinkWait::kByte ? ctx_.link.receive_byte(0).byte : kEot;
    if (next == kEot) {
      ctx_.report.eot_received();
      return FrameRead::kEot;
    }
    block_[++position] = next;
  }
  return FrameRead::kComplete;
}

// How long the line must stay quiet after an EOT that opens a frame.
int64_t BlockFrameReader::eot_quiet_deadline_ms() const {
  return ctx_.clock.now_ms() + std::max(kEotQuietMs, line_time_ms(ctx_.line, kEotQuietCharacters));
}

// The byte at `position`. The first is awaited for the byte's time (with
// the requests of a Gmodem stream that has not begun); every other one for
// the byte's time but no later than `deadline_ms`: a wait cut short by it
// that found nothing sets *late. A byte that already waits is taken even
// after the deadline.
ReceivedByte BlockFrameReader::wait_for_byte(int position, int64_t deadline_ms,
                                             const StreamWait& stream, bool* late) {
  Link& link = ctx_.link;
  if (position == 0) {
    return stream.awaiting ? wait_for_stream(stream) : link.receive_byte(kByteSeconds);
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
// nothing comes the "G" goes again, kMaxStreamRequests times at most.
ReceivedByte BlockFrameReader::wait_for_stream(const StreamWait& stream) {
  for (;;) {
    const bool may_ask = *stream.requests < kMaxStreamRequests;
    const ReceivedByte received =
        ctx_.link.receive_byte(may_ask ? kStreamRequestSeconds : kByteSeconds);
    if (received.result != kNoByte || !may_ask || ctx_.link.carrier_present() == 0) {
      return received;
    }
    ++*stream.requests;
    ctx_.link.send_byte(kLetterG);
    ctx_.report.clear_message();
    ctx_.report.block_started(stream.block);
  }
}

// After a CAN that opens a frame: a second CAN, silence or ESC within two
// seconds cancels (true). Any other byte is dropped and the frame goes on.
bool BlockFrameReader::caller_cancels() {
  // After ESC the last byte is still the CAN that opened the frame.
  const ReceivedByte received = ctx_.link.receive_byte(kCanSeconds);
  return received.result == kNoByte || received.byte == kCan;
}

}  // namespace morva
