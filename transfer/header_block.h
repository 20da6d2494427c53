// The header block of Ymodem and Gmodem: block 0, sent right after the start
// handshake, announces the file before its data. It is an ordinary 128-byte
// frame (SOH, 0, 255, data, check value of crc_mode) whose data hold the
// name (the part of the path after its last backslash, colon or slash), a
// NUL, then the fields separated by one blank: the size in decimal, the
// modification time in octal seconds since 1970, the mode in octal (type
// and permission bits, as the system keeps them), a serial number that is
// always 0, the files of the batch still to come (this one included) and
// their bytes, both in decimal; zero bytes fill the block. This is the
// layout that the usual Unix senders write; a name too long to leave room
// for the fields and the two NULs is cut. A batch ends with an empty block
// 0 (all 128 data bytes zero).
//
// A receiver takes the fields it finds: parse_header_data gives -1 for
// each one missing, and for all of them when the field part is malformed.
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
#include "transfer/offered_file.h"

namespace morva {

// Copies at most n - 1 characters of `source`, stopping at its end, then a
// terminating zero. With n of 0 nothing is written.
void copy_bounded(char* destination, const char* source, size_t n);

// The name the header block announces: the part of `path` after its last
// backslash, colon or slash, or all of it when there is none.
std::string header_name_part(const std::string& path);

// Lays out the 128 data bytes of the header block for `path`, with the
// fields of `fields` (its name is not used): the size, then mtime, mode, the
// serial 0, files_left and bytes_left, as long as each is 0 or more (the
// first one below 0 ends the fields; a size below 0 goes as 0).
void fill_header_data(const std::string& path, const OfferedFile& fields, uint8_t data[128]);
// The same with the size alone.
void fill_header_data(const std::string& path, int64_t file_size, uint8_t data[128]);

// What the `length` data bytes of a header block tell: the name (the bytes
// before the first NUL; all of them when there is none), then the fields.
// The field part is well formed when it holds only digits and single or
// repeated blanks up to a NUL within the data, and begins with a digit;
// otherwise every field is -1. A field that is missing, has a digit its base
// does not know (8 or 9 in an octal one) or is beyond 2^53 is -1.
OfferedFile parse_header_data(const uint8_t* data, int length);

// Builds block 0 in state.block (block_size 128) from `path` and `fields`
// and runs the exchange.
// 1 when the receiver asked for the data; -1 when the exchange failed, with
// the cancel sequence and the closing of the file done where the case needs
// them: silence (reason 5), ESC (reason 1), CAN (reason 2), the eleventh
// failed attempt (reason 4); a lost carrier, during a wait or after a wrong
// answer, closes the file silently and is reported as kCarrierLost; in
// Ymodem an ACK followed by anything but "C" ends at once with nothing sent
// or shown; in Gmodem an ACK followed by silence or by anything but "G" is a
// failed attempt.
int16_t send_header_block(TransferContext& ctx, const std::string& path, File& file,
                          const OfferedFile& fields);

}  // namespace morva

#endif  // MORVA_TRANSFER_HEADER_BLOCK_H_
