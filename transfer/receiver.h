// The receiving side of a transfer. receive_files opens (or creates) each
// file, invites the sender with start characters ("C" falling back to NAK, all NAK
// with force_checksum, all "G" in Gmodem), then takes one frame at a time: it
// reads the whole frame, judges header byte, complement, block number and
// check value in that order, answers (ACK, or nothing in Gmodem), appends the
// data to the file and reports the start and the end of each frame. A failed
// frame is answered with NAK (ACK for the third repeat of the previous block)
// until ten failures of one block; the eleventh, or any failure in Gmodem,
// cancels the transfer. EOT closes the file, is acknowledged three times and
// reports the completion (the run then writes the result line).
//
// Where each file goes the placer says (see transfer/batch.h); the
// offer, the opening, the writing and the commit of each file are the
// intake's (transfer/file_intake.h), the reading of a frame the frame
// reader's (transfer/block_frame_reader.h). When it
// names the first file itself (first_target), that file is opened before
// the start handshake, as a one-file receive always did, and its events
// begin with receive_started then (its header block is still handed to
// place(), but not reported as file_offered); otherwise the receive opens
// nothing before the sender has described the file. Xmodem
// describes nothing: the placer is asked with an empty offer before the
// handshake. A file placed kSkip is received and its data thrown away; one
// placed kRefuse is answered with the cancel sequence at once (nothing is
// sent when no handshake has begun). A block that would take the file past
// the placer's byte limit (passes_byte_limit: the fill past the header's
// size does not count, so an Xmodem file counts its whole blocks) is not
// answered: the receive is cancelled (kOverLimit) and nothing is kept.
//
// A Ymodem or Gmodem header block is taken only when its check value is
// good; a bad one fails as a data frame does (NAK and awaited again, a
// cancel in Gmodem). A good one is answered (ACK and "C", or "G"); its
// first sending describes the file to the placer, and when its size is
// well formed, the file is cut to it at the end, so the padding of the
// last block does not stay. Data that come without a header block are
// placed with an empty offer. In Gmodem the "G" goes again every five
// seconds while block 1 does not begin, four times at most. Eleven header
// blocks of one file before its block 1 are answered; a twelfth cancels
// the transfer. After EOT of a file that had a header block the receiver
// asks for the next one (transfer/next_header.h: the request on its own,
// again on silence, twenty times at most): an empty block 0 ends the batch
// quietly (ACK), another good block 0 begins the next file. Any other
// ending is a batch that did not end: next_file_missing is reported, then
// the cancel (a protocol timeout, the sender's or the operator's cancel)
// or the lost carrier.
//
// A completed file takes the modification time its header gave, and when
// no file had its name before, the header's permission bits (less the
// umask; never setuid, setgid or sticky); a file received over an existing
// one keeps that file's mode and owner.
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
#include "transfer/file_placer.h"

namespace morva {

// Receives the sender's files until its batch ends, each where `placer`
// says, as above (receive_started, for the first target before its
// opening). Returns the files completed: a run that names its one file
// (transfer/named_target.h) completed it when this is 1.
int receive_files(TransferContext& ctx, FilePlacer& placer);

// The file size a header block announces (see parse_header_data): the
// `length` data bytes hold the name, a NUL, then the size in decimal digits
// and, after a blank, more fields of digits and blanks, all ended by a NUL.
// The size, or -1 when the header is not of that form (no NUL after the
// name, no digit, any other character among the fields, no NUL after them
// within the data) or the size is beyond 2^53.
int64_t header_file_size(const uint8_t* data, int length);

}  // namespace morva

#endif  // MORVA_TRANSFER_RECEIVER_H_
