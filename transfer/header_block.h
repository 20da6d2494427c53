// The header block of Ymodem and Gmodem: block 0, sent right after the start
// handshake, announces the file's name and size before the data. It is an
// ordinary 128-byte frame (SOH, 0, 255, data, check value of crc_mode) whose
// data hold the name (the part of the path after its last backslash, colon
// or slash, at most 13 characters), a NUL, the size in decimal digits and
// zero bytes to the end.
//
// The exchange sends the block and judges the answer: in Ymodem ACK followed
// by "C" asks for the data, in Gmodem "G" does, alone or within 15 seconds
// after an ACK (some receivers acknowledge the block first and then wait for
// block 1). Anything else is a failed attempt, repeated after 0.1 seconds up
// to 11 sendings in all; CAN, the operator's ESC and 15 seconds of silence
// end the send, and a line that went away ends it quietly.
#ifndef MORVA_TRANSFER_HEADER_BLOCK_H_
#define MORVA_TRANSFER_HEADER_BLOCK_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/files.h"
#include "transfer/context.h"

namespace morva {

// Copies at most n - 1 characters of `source`, stopping at its end, then a
// terminating zero. With n of 0 nothing is written.
void copy_bounded(char* destination, const char* source, size_t n);

// The name the header block announces: the part of `path` after its last
// backslash, colon or slash, or all of it when there is none.
std::string header_name_part(const std::string& path);

// Lays out the 128 data bytes of the header block for `path` and `file_size`.
void fill_header_data(const std::string& path, int64_t file_size, uint8_t data[128]);

// Builds block 0 in state.block (block_size 128) and runs the exchange.
// 1 when the receiver asked for the data; -1 when the exchange failed, with
// the cancel sequence and the closing of the file done where the case needs
// them: silence (reason 5), ESC (reason 1), CAN (reason 2), the eleventh
// failed attempt (reason 4); a lost carrier, during a wait or after a wrong
// answer, closes the file silently and is reported as kCarrierLost; in
// Ymodem an ACK followed by anything but "C" ends at once with nothing sent
// or shown; in Gmodem an ACK followed by silence or by anything but "G" is a
// failed attempt.
int16_t send_header_block(TransferContext& ctx, const std::string& path, File& file,
                          int64_t file_size);

}  // namespace morva

#endif  // MORVA_TRANSFER_HEADER_BLOCK_H_
