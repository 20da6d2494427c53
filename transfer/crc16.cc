#include "transfer/crc16.h"

#include "platform/polynomial_fold.h"

namespace morva {

namespace {

constexpr uint16_t kPolynomial = 0x1021;

// One byte into the register, top bit first, as the shift register does it
// for the data in the usual form: the byte enters at the register's top.
constexpr uint16_t step_bitwise(uint16_t crc, uint8_t byte) {
  crc = static_cast<uint16_t>(crc ^ (byte << 8));
  for (int bit = 0; bit < 8; ++bit) {
    const bool top = (crc & 0x8000) != 0;
    crc = static_cast<uint16_t>(crc << 1);
    if (top) crc ^= kPolynomial;
  }
  return crc;
}

// slice[0][x] is the register after byte x entered an empty one;
// slice[k][x] that value moved on through k more zero bytes. Byte j of
// eight taken at once (the first two xored with the register's halves)
// then needs slice[7 - j].
struct CrcSlices {
  uint16_t slice[8][256];
};

constexpr CrcSlices make_slices() {
  CrcSlices s{};
  for (int x = 0; x < 256; ++x) s.slice[0][x] = step_bitwise(0, static_cast<uint8_t>(x));
  for (int k = 1; k < 8; ++k) {
    for (int x = 0; x < 256; ++x) {
      const uint16_t v = s.slice[k - 1][x];
      s.slice[k][x] = static_cast<uint16_t>(static_cast<uint16_t>(v << 8) ^ s.slice[0][v >> 8]);
    }
  }
  return s;
}

constexpr CrcSlices kCrcSlices = make_slices();

// The table way, from the register `crc`.
uint16_t crc16_table(uint16_t crc, const uint8_t* data, size_t size) {
  const auto& t = kCrcSlices.slice;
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

// x^n modulo the polynomial (the polynomial's x^16 term left out).
constexpr uint64_t x_power_mod(int n) {
  uint32_t r = 1;
  for (int i = 0; i < n; ++i) {
    r <<= 1;
    if ((r & 0x10000) != 0) r ^= 0x10000U | kPolynomial;
  }
  return r;
}

constexpr uint64_t kX192 = x_power_mod(192);
constexpr uint64_t kX128 = x_power_mod(128);

// The folded way: the remainder's 16 bytes and the bytes not folded go
// through the table.
uint16_t crc16_folded(const uint8_t* data, size_t size) {
  uint8_t remainder[16];
  const size_t folded = fold_polynomial(data, size, kX192, kX128, remainder);
  if (folded == 0) return crc16_table(0, data, size);
  return crc16_table(crc16_table(0, remainder, sizeof remainder), data + folded, size - folded);
}

}  // namespace

bool crc16_has_way(Crc16Way way) {
  return way == Crc16Way::kTable || can_fold_polynomials();
}

uint16_t crc16_by(Crc16Way way, const uint8_t* data, size_t size) {
  return way == Crc16Way::kFolded ? crc16_folded(data, size) : crc16_table(0, data, size);
}

uint16_t crc16(const uint8_t* data, size_t size) {
  return can_fold_polynomials() ? crc16_folded(data, size) : crc16_table(0, data, size);
}

}  // namespace morva
