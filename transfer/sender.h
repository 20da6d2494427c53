// The sending side of a transfer. send_file opens the file, measures it and
// reports the start of the send (the display draws its screen then), waits for
// the receiver's start character (NAK asks for the 8-bit checksum, "C" - and
// in Gmodem "G" - for CRC-16), sends the header block in Ymodem and Gmodem,
// then the data in 128- or 1024-byte blocks and finally EOT.
//
// Ymodem and Gmodem send exactly the size the header block announced: a
// receiver cuts what it stores to that size, so a file that grows meanwhile
// goes out as it was when the send began, and one that is cut below it
// cancels the send (the receiver would otherwise take a short file for a
// whole one).
//
// Each block is framed once and kept aside before its first sending; right
// after that sending the next block is read and framed while the port is
// still putting the current one on the line, and every retry sends the kept
// copy. Xmodem and Ymodem wait for each block's answer; Gmodem streams and
// looks for an answer only when a byte has come in: two CANs among the bytes
// that wait are the receiver's cancel (it sends them and leaves, so no
// answer follows), anything else is thrown away and an answer awaited. Before each attempt the
// sender waits for the port to have sent what it holds, for a bounded time
// (the answer time limit, longer at slow speeds), so a port held back by
// flow control ends the send through its limits (and a line that takes
// nothing for ten seconds is given up by the link). Two CANs that come
// while the send waits for the line to take its bytes are the receiver's
// cancel: the send drops what it queued and ends at once, cancelled by the
// caller. A block error rate above
// 20 % switches Ymodem and Gmodem to 128-byte blocks until it falls below 5 %.
//
// After the ACK of EOT the completion is reported (the run then writes the
// result line). In a Ymodem or Gmodem batch the next file's send then waits
// for the receiver's "C" or "G" as the first did (without emptying the
// input first: that request follows the ACK closely), and after the last
// file the batch is closed by answering the receiver's next "C" or "G" with
// an empty block 0. The header block of each file tells the files and bytes
// of the batch still to come.
#ifndef MORVA_TRANSFER_SENDER_H_
#define MORVA_TRANSFER_SENDER_H_

#include <cstdint>
#include <string>

#include "platform/files.h"
#include "transfer/block_source.h"
#include "transfer/context.h"
#include "transfer/send_ending.h"

namespace morva {

// Sends the file at `file_name`. 1 when the receiver acknowledged the end of
// file (`completed` has then been reported); 0 when
// the file cannot be opened (nothing sent, drawn or written), when the
// receiver cancelled with CAN, or when the start handshake ran past 120
// seconds; -1 on every other ending (operator's ESC, too many errors, a
// timeout, a lost carrier, a failed read of the file, a file cut below the
// size the header block announced, a failed header block). A lost carrier
// is reported as such in every stage, also where it cut a wait for an
// answer short: nothing more is sent then.
int16_t send_file(TransferContext& ctx, const std::string& file_name);

// Where a file stands in a batch.
struct BatchPlace {
  bool first = true;        // no file of the batch has been sent before it
  int64_t files_left = -1;  // this file and the ones after it
  int64_t bytes_left = -1;  // their bytes (this file's size added here when
                            // -1: a batch of one)
};

// Sends one file of a batch as send_file does, with the same results, but
// leaves the batch open: no empty block 0 follows. A file after the first
// takes the start character that may already wait. `*opened` (when given)
// tells whether the file could be opened: when it could not, nothing went
// on the line and the session stands as it was.
int16_t send_batch_file(TransferContext& ctx, const std::string& file_name, const BatchPlace& place,
                        bool* opened = nullptr);

// send_batch_end (transfer/send_ending.h) closes a Ymodem or Gmodem batch
// after its last file.

// Reads the next block from `source` and frames it in state.block with block
// number `number`: block_size is 1024 in Ymodem and Gmodem unless
// small_block_fallback is set, else 128; a read of 128 bytes or fewer goes
// out as a 128-byte SOH block. The data are filled up to block_size with 26,
// the bytes read are added to bytes_transferred and the packet size field
// shows the size of the block just read. In Ymodem and Gmodem no more than
// state.file_size bytes are read in all, the size the header block gave.
// Returns the bytes read: 0 at the end of the file or of the announced size
// (block left as it was), -1 when the read failed, kFileCut in Ymodem and
// Gmodem when the file ended before the announced size (it was cut while it
// was sent; the block is left as it was).
constexpr long kFileCut = -2;
long load_data_block(TransferContext& ctx, BlockSource& source, uint8_t number);

// The block-size rule: true when the next block goes as 1024 bytes, false
// for 128. Only a protocol with long blocks (transfer/protocol_table.h)
// sends them, and not while errors have brought it down to 128-byte blocks
// (`fallback` nonzero). Without a header block, what is left below 1024
// bytes of the file's measured size (`left`) goes in 128-byte blocks, as
// sx -k sends it, so that the receiver, which keeps the fill, holds what
// an Xmodem send gives it. With headers the receiver cuts the fill, and
// only a last read of 128 bytes or less goes as a 128-byte block.
bool large_block(bool long_blocks, bool headers, int16_t fallback, int64_t left);

// The block-size hysteresis: a set flag is cleared when the error percent
// is below 5; a clear flag is then set when it is above 20.
int16_t next_small_block_fallback(int16_t fallback, int64_t error_percent);

}  // namespace morva

#endif  // MORVA_TRANSFER_SENDER_H_
