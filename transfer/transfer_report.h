// How the transfer engine tells what happens: the sender and the receiver
// call these events as they go, and whoever implements the interface
// decides what to make of them. The progress display draws the report
// screen from them; the run's control writes the result line when it hears
// `completed`; a test double records them. The engine itself knows no
// screen position and no screen text.
//
// Events come in the order things happen. The message line is blanked only
// by `clear_message`; every other event that the screen shows on the
// message line writes over what is there. Each file's transfer ends with
// exactly one of `completed`, `cancelled`, `stopped` or `file_skipped`; a
// transfer whose file cannot be opened hears `file_open_failed` and
// `stopped` alone (a receive has heard `receive_started` before, a send
// `send_opening`). A batch (transfer/batch.h) is a row of such sequences.
//
// Every event has an empty default, so an implementation overrides only
// what it uses.
#ifndef MORVA_TRANSFER_TRANSFER_REPORT_H_
#define MORVA_TRANSFER_TRANSFER_REPORT_H_

#include <cstdint>
#include <string>

#include "link/link_report.h"
#include "platform/files.h"
#include "transfer/abort_reason.h"
#include "transfer/offered_file.h"

namespace morva {

// Where a transfer stands after a block was answered or failed.
struct BlockProgress {
  int64_t block = 0;                 // number of the block, counting from 1
  int64_t bytes = 0;                 // data bytes moved with it and before it
  int64_t percent_transferred = -1;  // of the file's size; -1 when not known
  int64_t errors_this_block = 0;     // failed attempts at this block
  int64_t total_errors = 0;          // failed attempts of the transfer
  int64_t error_percent = 0;         // total_errors per block, in whole percent
};

// What was wrong with a received frame.
enum class FrameError {
  kHeader,       // the first byte is no SOH (nor STX with 1024-byte blocks)
  kComplement,   // the number's complement does not match
  kWrongNumber,  // not the block expected
  kCrc,          // the CRC-16 does not match
  kChecksum,     // the 8-bit checksum does not match
};

// A transfer that ended without a cancel sequence and without a word on
// the screen.
enum class StopCause {
  kFileNotOpened,   // the transfer file could not be opened
  kCarrierLost,     // the carrier went away
  kOperatorEscape,  // ESC where no cancel follows: while the sender waited
                    // for the answer to EOT, or for the "C" after the
                    // ACK of the Ymodem header block
  kNoFile,          // the sender had no file: its first block was an empty
                    // header block
  kHeaderRefused,   // a Ymodem ACK of the header block was followed by no "C"
};

class TransferReport : public LinkReport {
 public:
  // From the link: a wait for a byte ran out of time.
  void wait_timed_out() override {}

  // A receive into `file_name` is about to begin (before the file is
  // opened).
  virtual void receive_started(const std::string& /*file_name*/) {}
  // A file of a send is about to be opened (a batch's files each hear it;
  // send_started follows once it is open, file_open_failed otherwise).
  virtual void send_opening(const std::string& /*file_name*/) {}
  // A receive's sender offered `offered` (before it is placed).
  virtual void file_offered(const OfferedFile& /*offered*/) {}
  // A file of a batch is passed over without a transfer, for `reason` in
  // words: the receiver kept the file that is there, the run takes no more
  // files, the receiver skipped it. This ends that file's events, as
  // completed, cancelled or stopped do.
  virtual void file_skipped(const std::string& /*file_name*/, const std::string& /*reason*/) {}
  // A send of `file_name` begins: the file is open for reading and holds
  // `file_size` bytes. An implementation may measure `file` itself but must
  // leave it positioned at its start.
  virtual void send_started(const std::string& /*file_name*/, int64_t /*file_size*/,
                            File& /*file*/) {}

  // The message line is blanked.
  virtual void clear_message() {}
  // The engine waits for the other side's start (before its first start
  // character, when receiving).
  virtual void waiting_for_start() {}
  // The check value of the frames is settled: CRC-16 or the 8-bit checksum.
  virtual void check_mode_chosen(bool /*crc*/) {}
  // The check value of the Zmodem frames is settled: the CRC-32, or the
  // CRC-16 when `crc32` is false.
  virtual void zmodem_check_chosen(bool /*crc32*/) {}
  // The start handshake is over; the blocks follow.
  virtual void transfer_initiated() {}
  // The receiver sent its start characters in vain and gives up.
  virtual void start_abandoned() {}

  // An attempt at block `block` (counting from 1) begins.
  virtual void block_started(int64_t /*block*/) {}
  // The data of the block just read for sending fill a block of `size`
  // bytes, 128 or 1024; in Zmodem, the subpackets now carry at most `size`
  // data bytes (sent or received).
  virtual void block_size_chosen(int /*size*/) {}
  // Byte `position` (counting from 1) of a frame did not come in time.
  virtual void byte_missing(int /*position*/) {}
  // A received frame failed one of its tests.
  virtual void frame_rejected(FrameError /*error*/) {}
  // The block was acknowledged (sending) or taken (receiving).
  virtual void block_acknowledged(const BlockProgress& /*progress*/) {}
  // An attempt at the block failed and is counted in `progress`.
  virtual void block_failed(const BlockProgress& /*progress*/) {}

  // The sender sent EOT.
  virtual void eot_sent() {}
  // The receiver acknowledged EOT.
  virtual void eot_acknowledged() {}
  // The answer to EOT was something else; EOT goes again.
  virtual void eot_refused() {}
  // The receiver took EOT.
  virtual void eot_received() {}
  // The sender gives up on EOT after too many wrong answers (a cancel
  // follows).
  virtual void improperly_completed() {}

  // A Zmodem receive goes on from the first `bytes` bytes of the file that
  // an earlier receive of the same offer kept (they count in the progress
  // and in `completed`'s count from here on).
  virtual void resumed(int64_t /*bytes*/) {}
  // A receive that did not complete keeps `bytes` bytes of its file: those
  // of the part kept for a later receive to go on from (the resumed bytes
  // included), or those written into a device in place; 0 when nothing of
  // the file is left. Comes before the event that ends the file
  // (cancelled or stopped).
  virtual void receive_kept(int64_t /*bytes*/) {}
  // The transfer of `file_name` (as send_file was given it, or where the
  // placer put it) completed with `count` data bytes.
  virtual void completed(const std::string& /*file_name*/, int64_t /*count*/) {}
  // The transfer file could not be opened, for the system's reason
  // `error` ("No such file or directory"); `stopped` with kFileNotOpened
  // follows.
  virtual void file_open_failed(const std::string& /*error*/) {}
  // Storing the received data failed for the system's reason `error` ("No
  // space left on device"); the cancel with kWriteFailed follows.
  virtual void file_write_failed(const std::string& /*error*/) {}
  // The transfer was cancelled: the cancel sequence has gone (or is about
  // to go) on the line. abort_reason_text gives the words.
  virtual void cancelled(AbortReason /*reason*/) {}
  // The transfer ended quietly.
  virtual void stopped(StopCause /*cause*/) {}
  // A batch's next file was asked for and never came: the sender's batch
  // did not end. Of no file; what ends the session (a cancel, a lost
  // carrier) follows.
  virtual void next_file_missing() {}
};

}  // namespace morva

#endif  // MORVA_TRANSFER_TRANSFER_REPORT_H_
