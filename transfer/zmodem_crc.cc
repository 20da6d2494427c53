/*
 * Works out the check values over whole buffers. The CRC-32 reads lookup tables built at compile
 * time, and the CRC-16 takes the register left by crc16 on by one more byte. The two wrappers take
 * the final byte apart from the run, so a caller need not store an end letter behind its data.
 */
#include "transfer/zmodem_crc.h"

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

}  // namespace

uint32_t crc32(uint32_t crc, const uint8_t* data, size_t size) {
  const auto& t = kSlices.slice;
  // This complement undoes the one at the return, so chained calls carry on with the same
  // register; a `crc` of 0 gives the all-ones preset.
  uint32_t r = ~crc;
  size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    // The register overlaps only the first four bytes. The first of the eight still has seven
    // behind it and so reads slice 7, the last reads slice 0.
    const uint32_t low = r ^ load_le32(data + i);
    const uint32_t high = load_le32(data + i + 4);
    r = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^ t[4][low >> 24] ^
        t[3][high & 0xFF] ^ t[2][(high >> 8) & 0xFF] ^ t[1][(high >> 16) & 0xFF] ^ t[0][high >> 24];
  }
  for (; i < size; ++i) r = (r >> 8) ^ t[0][(r ^ data[i]) & 0xFF];
  return ~r;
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
