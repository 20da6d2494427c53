// Blocks and check values. Every unit of data on the line travels in one
// frame: header byte (SOH for 128 data bytes, STX for 1024), block number,
// its one's complement, the data, then a CRC-16 (high byte first) in CRC mode
// or an 8-bit checksum otherwise. A frame is N + 5 bytes long with a CRC and
// N + 4 with a checksum.
//
// The CRC is CRC-16/XMODEM (polynomial 0x1021, initial 0, no reflection, no
// final xor): the register is fed the data bytes and then two zero bytes, and
// then holds the check value. Byte by byte it is computed with a table, one
// step per byte; a whole block's goes through crc16() (transfer/crc16.h),
// whose value is the same as the register's after the two zero bytes.
#ifndef MORVA_TRANSFER_FRAME_H_
#define MORVA_TRANSFER_FRAME_H_

#include <cstddef>
#include <cstdint>

#include "transfer/context.h"
#include "transfer/crc16.h"
#include "transfer/transfer_state.h"

namespace morva {

// crc and checksum to 0.
void reset_check(TransferState& state);
// Feeds one byte into crc (crc_mode set) or checksum.
void update_check(TransferState& state, uint8_t byte);
// After the data: in CRC mode feeds the two zero bytes. The check value is
// then crc, or the low 8 bits of checksum.
void finish_check(TransferState& state);

// reset_check, update_check of each of the `size` bytes, finish_check: in
// one pass, with the same crc or checksum at the end.
void set_check(TransferState& state, const uint8_t* data, int size);

// Bytes of a frame with `data_length` data bytes in the current mode.
inline int frame_length(const TransferState& state, int data_length) {
  return data_length + (state.crc_mode ? 5 : 4);
}

// Builds a whole frame in `frame`: header byte by size, number, complement,
// `size` bytes of `data` filled up to `data_length` with 26, check value.
// A `size` outside 0 to data_length is taken as the nearest end of it.
void build_frame(TransferState& state, uint8_t* frame, int data_length, uint8_t number,
                 const uint8_t* data, int size);

// True when the check bytes after `data_length` data bytes of `frame` match
// its data in the current mode. Leaves crc/checksum as computed.
bool check_value_matches(TransferState& state, const uint8_t* frame, int data_length);

// Sends the frame's data_length + 5 (CRC) or + 4 (checksum) bytes through
// send_byte. 1 once all were accepted; 0 at the first refusal, the rest of
// the frame withheld.
int transmit_block(TransferContext& ctx, const uint8_t* frame, int data_length);

}  // namespace morva

#endif  // MORVA_TRANSFER_FRAME_H_
