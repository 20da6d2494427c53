#include "display/progress_report.h"

#include "display/report_layout.h"
#include "display/report_screen.h"
#include "transfer/protocol_table.h"

namespace morva {

namespace {

// The words of a rejected frame: behind the message, and in the Last error
// type field.
struct FrameErrorText {
  const char* message_suffix;
  const char* error_type;
};

// kChecksum leaves the switch and shares the final return with any value outside the enumerators,
// so the result is never empty. The error types are all padded to nine characters, so one fully
// covers another in the same field.
FrameErrorText frame_error_text(FrameError error) {
  switch (error) {
    case FrameError::kHeader:
      return {" - Header error", "Header   "};
    case FrameError::kComplement:
      return {" - Block number compliment error", "Block #  "};
    case FrameError::kWrongNumber:
      return {" - Wrong block number", "Block #  "};
    case FrameError::kCrc:
      return {" - CRC error     ", "CRC error"};
    case FrameError::kChecksum:
      break;
  }
  return {" - Checksum error", "Checksum "};
}

}  // namespace

void ProgressReport::wait_timed_out() {
  screen_.put_text(kMessageSuffix, " - timeout");
}

void ProgressReport::receive_started(const std::string& file_name) {
  show_receive_defaults(screen_, transfer_, file_name);
}

// file_size is not used; the numbers come from the file itself and are kept in statistics_ for
// statistics().
void ProgressReport::send_started(const std::string& file_name, int64_t /*file_size*/, File& file) {
  show_send_statistics(screen_, transfer_, line_.baud, statistics_, file_name, file);
}

// A new message does not erase the old one's tail: a suffix at column 45 would still stand behind
// the next block's message if the line were not blanked in between.
void ProgressReport::clear_message() {
  screen_.clear_message_line();
}

void ProgressReport::waiting_for_start() {
  screen_.put_text(kMessage, sending() ? "Holding for start " : "Holding for start...  ");
}

void ProgressReport::check_mode_chosen(bool crc) {
  if (crc) screen_.put_text(kCrcMark, "CRC");
}

void ProgressReport::zmodem_check_chosen(bool crc32) {
  // Both marks have six characters and fill columns 32 to 37, just short of the packet size label
  // at column 39.
  screen_.put_text(kCrcMark, crc32 ? "CRC-32" : "CRC-16");
}

void ProgressReport::transfer_initiated() {
  if (sending()) {
    screen_.put_text(kMessage, "Transfer initiated ");
    return;
  }
  screen_.put_text(kMessage, "Initiating transfer... ");
  // put_text leaves the cursor on the last character it wrote, so it is moved back to the start of
  // the message.
  screen_.video().set_cursor_position(kMessage.row, kMessage.column, 0);
}

void ProgressReport::start_abandoned() {
  screen_.put_text(kMessage, "Too many time outs.");
}

// "Receiving block # 11 " fills columns 23 to 43, which leaves column 45 free for the suffix that
// a later event adds.
void ProgressReport::block_started(int64_t block) {
  screen_.put_format(kMessage, sending() ? "Sending block # %lld " : "Receiving block # %lld ",
                     static_cast<long long>(block));
}

void ProgressReport::block_size_chosen(int size) {
  if (protocol_entry(transfer_.protocol).block_wording == BlockWording::kCounted) {
    screen_.put_format(kPacketSizeField, "%-d bytes   ", size);
    return;
  }
  screen_.put_text(kPacketSizeField, size > 128 ? "1024 bytes" : "128 bytes  ");
}

void ProgressReport::byte_missing(int position) {
  screen_.put_format(kMessage, "Timeout waiting for block element %d", position);
}

void ProgressReport::frame_rejected(FrameError error) {
  const FrameErrorText text = frame_error_text(error);
  screen_.put_text(kMessageSuffix, text.message_suffix);
  // Nothing resets this field when a later block is good, so it keeps naming the most recent
  // error.
  screen_.put_text(kLastErrorTypeField, text.error_type);
}

// Only a send writes the percent transferred; on a receive the field keeps its "Unknown". Percents
// are padded, so "5     " fully covers "100   ", while the block and byte counts are not and rely
// on never losing digits during a run.
void ProgressReport::block_acknowledged(const BlockProgress& p) {
  if (sending()) {
    screen_.put_text(kMessageSuffix, "- verified");
    screen_.put_format(kErrorsThisPacketField, "%-4.4s", "0   ");
    screen_.put_format(kPacketsTransferredField, "%lld", static_cast<long long>(p.block));
    screen_.put_format(kPercentTransferredField, "%-3lld   ",
                       static_cast<long long>(p.percent_transferred));
    screen_.put_format(kBytesTransferredField, "%lld", static_cast<long long>(p.bytes));
    screen_.put_format(kPercentPacketErrorsField, "%-3lld   ",
                       static_cast<long long>(p.error_percent));
    return;
  }
  screen_.put_text(kMessageSuffix, " - verified");
  screen_.put_format(kPacketsTransferredField, "%lld", static_cast<long long>(p.block));
  screen_.put_format(kErrorsThisPacketField, "%-4.4s", "0");
  screen_.put_format(kBytesTransferredField, "%lld", static_cast<long long>(p.bytes));
  screen_.put_format(kPercentPacketErrorsField, "%-3lld   ",
                     static_cast<long long>(p.error_percent));
}

// On a receive the suffix and the last error type are left alone, so the words frame_rejected put
// there stay visible beside the new counts.
void ProgressReport::block_failed(const BlockProgress& p) {
  if (sending()) screen_.put_text(kMessageSuffix, "- transmission error");
  screen_.put_format(kErrorsThisPacketField, "%lld   ",
                     static_cast<long long>(p.errors_this_block));
  screen_.put_format(kTotalErrorsField, "%lld   ", static_cast<long long>(p.total_errors));
  screen_.put_format(kPercentPacketErrorsField, "%-3lld   ",
                     static_cast<long long>(p.error_percent));
  if (sending()) screen_.put_text(kLastErrorTypeField, "Receiver");
}

void ProgressReport::eot_sent() {
  screen_.put_text(kMessage, "Sending EOT ");
}

void ProgressReport::eot_acknowledged() {
  screen_.put_text(kEotNote, " - verified");
}

void ProgressReport::eot_refused() {
  screen_.put_text(kEotNote, " - acknowledge error");
}

void ProgressReport::eot_received() {
  screen_.put_text(kMessageSuffix, " - EOT");
}

void ProgressReport::improperly_completed() {
  screen_.put_text(kMessage, " ** Transmission improperly completed");
}

void ProgressReport::completed(const std::string& /*file_name*/, int64_t /*count*/) {
  screen_.put_text(kMessage,
                   sending() ? "Transmission completed properly" : "File received properly...");
}

// "Transfer aborted " has 17 characters and fills columns 23 to 39, so the reason follows directly
// at column 40; a change to the wording must keep that length.
void ProgressReport::cancelled(AbortReason reason) {
  screen_.put_text(kMessage, "Transfer aborted ");
  screen_.put_text(kAbortReason, abort_reason_text(reason));
}

}  // namespace morva
