// The receiving side of a transfer. receive_file opens (or creates) the file,
// invites the sender with start characters ("C" falling back to NAK, all NAK
// with force_checksum, all "G" in Gmodem), then takes one frame at a time: it
// reads the whole frame, judges header byte, complement, block number and
// check value in that order, answers (ACK, or nothing in Gmodem), appends the
// data to the file and reports the start and the end of each frame. A failed
// frame is answered with NAK (ACK for the third repeat of the previous block)
// until ten failures of one block; the eleventh, or any failure in Gmodem,
// cancels the transfer. EOT closes the file, is acknowledged three times and
// reports the completion (the run then writes the result line).
//
// A Ymodem or Gmodem header block is taken only when its check value is
// good; a bad one fails as a data frame does (NAK and awaited again, a
// cancel in Gmodem). A good one is answered (ACK and "C", or "G") and its
// name is never used; when its fields are well formed, the file is cut to
// its size at the end, so the padding of the last block does not stay. In
// Gmodem the "G" goes again every five seconds while block 1 does not
// begin, four times at most. Eleven header blocks before block 1 are
// answered; a twelfth cancels the transfer. After EOT of such a batch the
// receiver asks once more for a header block: an empty block 0 ends the
// batch quietly, anything else (or nothing) is cancelled.
//
// Besides the ten seconds of each byte, a frame has to be whole within
// three minutes of its first byte (or three times its time at the line's
// speed when that is longer); one that is not fails as a missing byte does,
// and when that failure is the one past the limit the transfer is cancelled
// as a protocol timeout.
//
// The file always ends up holding exactly what was received and written:
// the stale tail of an older, longer file is cut off on every way out.
#ifndef MORVA_TRANSFER_RECEIVER_H_
#define MORVA_TRANSFER_RECEIVER_H_

#include <cstdint>
#include <string>

#include "transfer/context.h"

namespace morva {

// Receives one file into `file_name`. 1 when the transfer ended with EOT
// (file closed, three ACKs sent, `completed` reported); -1 in every other
// case: the file could not be opened (nothing sent or shown), the transfer
// was cancelled, the carrier was lost or a write failed. The parameter file
// is rewritten only on 1.
int16_t receive_file(TransferContext& ctx, const std::string& file_name);

// The file size a header block announces: the `length` data bytes hold the
// name, a NUL, then the size in decimal digits and, after a blank, more
// fields of digits and blanks, all ended by a NUL. The size, or -1 when the
// header is not of that form (no NUL after the name, no digit, any other
// character among the fields, no NUL after them within the data) or the
// size is beyond 2^53.
int64_t header_file_size(const uint8_t* data, int length);

}  // namespace morva

#endif  // MORVA_TRANSFER_RECEIVER_H_
