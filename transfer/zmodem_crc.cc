#include "transfer/zmodem_crc.h"

#include "platform/polynomial_fold.h"
#include "transfer/frame.h"

namespace morva {

namespace {

constexpr uint32_t kPolynomial = 0xEDB88320u;

struct Crc32Slices {
  uint32_t slice[8][256];
};

// slice[0] is the usual byte table: the register's low byte shifted out
// through eight steps of the reflected polynomial. slice[k] follows that
// with k zero bytes.
constexpr Crc32Slices make_slices() {
  Crc32Slices s{};
  for (uint32_t x = 0; x < 256; ++x) {
    uint32_t r = x;
    for (int bit = 0; bit < 8; ++bit) r = (r & 1) ? (r >> 1) ^ kPolynomial : r >> 1;
    s.slice[0][x] = r;
  }
  for (int k = 1; k < 8; ++k) {
    for (int x = 0; x < 256; ++x) {
      const uint32_t v = s.slice[k - 1][x];
      // Appending a zero byte shifts the register by eight bits and folds in the table entry of
      // the byte shifted out.
      s.slice[k][x] = (v >> 8) ^ s.slice[0][v & 0xFF];
    }
  }
  return s;
}

constexpr Crc32Slices kSlices = make_slices();

inline uint32_t load_le32(const uint8_t* b) {
  return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
         static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
}

// The register moved on by `size` bytes, neither preset nor complemented.
uint32_t crc32_table(uint32_t r, const uint8_t* data, size_t size) {
  const auto& t = kSlices.slice;
  size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    const uint32_t low = r ^ load_le32(data + i);
    const uint32_t high = load_le32(data + i + 4);
    r = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^ t[4][low >> 24] ^
        t[3][high & 0xFF] ^ t[2][(high >> 8) & 0xFF] ^ t[1][(high >> 16) & 0xFF] ^ t[0][high >> 24];
  }
  for (; i < size; ++i) r = (r >> 8) ^ t[0][(r ^ data[i]) & 0xFF];
  return r;
}

// x^n modulo the polynomial in the fold's 64-bit reflected form: x^m in
// bit 63-m. One step of the register (x^m in bit 31-m) times x is a shift
// down, with the polynomial xored in when x^31 leaves.
constexpr uint64_t x_power_reflected(int n) {
  uint32_t r = 0x80000000u;
  for (int i = 0; i < n; ++i) r = (r & 1) ? (r >> 1) ^ kPolynomial : r >> 1;
  return static_cast<uint64_t>(r) << 32;
}

constexpr ReflectedFold kFold = {x_power_reflected(191), x_power_reflected(127),
                                 x_power_reflected(575), x_power_reflected(511)};

uint32_t crc32_folded(uint32_t r, const uint8_t* data, size_t size) {
  uint8_t remainder[16] = {static_cast<uint8_t>(r), static_cast<uint8_t>(r >> 8),
                           static_cast<uint8_t>(r >> 16), static_cast<uint8_t>(r >> 24)};
  const size_t folded = fold_reflected_polynomial(data, size, kFold, remainder);
  if (folded == 0) return crc32_table(r, data, size);
  return crc32_table(crc32_table(0, remainder, sizeof remainder), data + folded, size - folded);
}

}  // namespace

bool crc32_has_way(Crc32Way way) {
  return way == Crc32Way::kTable || can_fold_polynomials();
}

uint32_t crc32_by(Crc32Way way, uint32_t crc, const uint8_t* data, size_t size) {
  return way == Crc32Way::kFolded ? ~crc32_folded(~crc, data, size)
                                  : ~crc32_table(~crc, data, size);
}

uint32_t crc32(uint32_t crc, const uint8_t* data, size_t size) {
  return can_fold_polynomials() ? ~crc32_folded(~crc, data, size) : ~crc32_table(~crc, data, size);
}

uint16_t zmodem_crc16_add(uint16_t crc, uint8_t byte) {
  uint32_t r = crc ^ static_cast<uint32_t>(byte) << 8;
  // Bits pushed above bit 15 stay in r but are never tested, and the final cast drops them.
  for (int bit = 0; bit < 8; ++bit) r = (r & 0x8000) ? (r << 1) ^ 0x1021 : r << 1;
  return static_cast<uint16_t>(r);
}

uint16_t zmodem_crc16(const uint8_t* data, size_t size, uint8_t last) {
  return zmodem_crc16_add(crc16(data, size), last);
}

uint32_t zmodem_crc32(const uint8_t* data, size_t size, uint8_t last) {
  return crc32(crc32(0, data, size), &last, 1);
}

}  // namespace morva
