#include "transfer/frame.h"

#include <cstring>

#include "transfer/wire_bytes.h"

namespace morva {

namespace {

// Shifts one byte into the register from its low end, as the bitwise
// register does: for each bit, most significant first, shift left, take the
// bit in, and xor the polynomial when the bit shifted out was set.
constexpr uint16_t shift_in_bitwise(uint16_t crc, uint8_t byte) {
  for (int mask = 0x80; mask != 0; mask >>= 1) {
    const bool top = (crc & 0x8000) != 0;
    crc = static_cast<uint16_t>((crc << 1) | ((byte & mask) ? 1 : 0));
    if (top) crc ^= 0x1021;
  }
  return crc;
}

// Shifting a byte into the register is linear: the result is
// (crc << 8 | byte) with the polynomial applied for the eight bits that
// leave the top, which depends only on the register's high byte.
struct CrcTable {
  uint16_t step[256];
};

constexpr CrcTable make_table() {
  CrcTable t{};
  for (int high = 0; high < 256; ++high) {
    t.step[high] = shift_in_bitwise(static_cast<uint16_t>(high << 8), 0);
  }
  return t;
}

constexpr CrcTable kCrcTable = make_table();

inline uint16_t shift_in(uint16_t crc, uint8_t byte) {
  return static_cast<uint16_t>(kCrcTable.step[crc >> 8] ^ static_cast<uint16_t>(crc << 8) ^ byte);
}

}  // namespace

void reset_check(TransferState& state) {
  state.crc = 0;
  state.checksum = 0;
}

void update_check(TransferState& state, uint8_t byte) {
  if (state.crc_mode) {
    state.crc = shift_in(state.crc, byte);
  } else {
    state.checksum = static_cast<uint16_t>(state.checksum + byte);
  }
}

void finish_check(TransferState& state) {
  if (state.crc_mode) {
    update_check(state, 0);
    update_check(state, 0);
  }
}

void set_check(TransferState& state, const uint8_t* data, int size) {
  reset_check(state);
  const size_t n = size > 0 ? static_cast<size_t>(size) : 0;
  if (state.crc_mode) {
    state.crc = crc16(data, n);
    return;
  }
  uint16_t sum = 0;
  for (size_t i = 0; i < n; ++i) sum = static_cast<uint16_t>(sum + data[i]);
  state.checksum = sum;
}

void build_frame(TransferState& state, uint8_t* frame, int data_length, uint8_t number,
                 const uint8_t* data, int size) {
  reset_check(state);
  frame[0] = data_length == 1024 ? kStx : kSoh;
  frame[1] = number;
  frame[2] = static_cast<uint8_t>(255 - number);
  uint8_t* out = frame + 3;
  if (size < 0) size = 0;
  if (size > data_length) size = data_length;
  if (size > 0) memcpy(out, data, static_cast<size_t>(size));
  if (size < data_length) memset(out + size, kFill, static_cast<size_t>(data_length - size));
  set_check(state, out, data_length);
  if (state.crc_mode) {
    out[data_length] = static_cast<uint8_t>(state.crc / 256);
    out[data_length + 1] = static_cast<uint8_t>(state.crc % 256);
  } else {
    out[data_length] = static_cast<uint8_t>(state.checksum % 256);
  }
}

bool check_value_matches(TransferState& state, const uint8_t* frame, int data_length) {
  const uint8_t* data = frame + 3;
  set_check(state, data, data_length);
  if (state.crc_mode) {
    return state.crc == data[data_length] * 256 + data[data_length + 1];
  }
  state.checksum &= 0xFF;
  return state.checksum == data[data_length];
}

int transmit_block(TransferContext& ctx, const uint8_t* frame, int data_length) {
  return ctx.link.send_bytes(frame, frame_length(ctx.state, data_length)) == 1 ? 1 : 0;
}

}  // namespace morva
