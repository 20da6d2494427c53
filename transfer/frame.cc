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

// Eight bytes a step. Fed its data and two zero bytes, the register holds
// what the usual form of the same CRC computes with the data alone: there a
// byte enters at the top, crc = (crc << 8) ^ step[(crc >> 8) ^ byte]. That
// is linear too, so eight bytes can go at once: slice[k][x] is step[x]
// moved on through k more bytes of zeros, and byte j of the eight (the
// first two after the register's halves are xored into them) needs 7 - j.
struct CrcSlices {
  uint16_t slice[8][256];
};

constexpr CrcSlices make_slices() {
  CrcSlices s{};
  for (int x = 0; x < 256; ++x) s.slice[0][x] = kCrcTable.step[x];
  for (int k = 1; k < 8; ++k) {
    for (int x = 0; x < 256; ++x) {
      const uint16_t v = s.slice[k - 1][x];
      s.slice[k][x] = static_cast<uint16_t>(static_cast<uint16_t>(v << 8) ^ kCrcTable.step[v >> 8]);
    }
  }
  return s;
}

constexpr CrcSlices kCrcSlices = make_slices();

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

uint16_t crc16(const uint8_t* data, size_t size) {
  const auto& t = kCrcSlices.slice;
  uint16_t crc = 0;
  size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    const uint8_t* b = data + i;
    crc = static_cast<uint16_t>(t[7][(crc >> 8) ^ b[0]] ^ t[6][(crc & 0xFF) ^ b[1]] ^ t[5][b[2]] ^
                                t[4][b[3]] ^ t[3][b[4]] ^ t[2][b[5]] ^ t[1][b[6]] ^ t[0][b[7]]);
  }
  for (; i < size; ++i) {
    crc = static_cast<uint16_t>(static_cast<uint16_t>(crc << 8) ^ t[0][(crc >> 8) ^ data[i]]);
  }
  return crc;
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
