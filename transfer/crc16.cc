#include "transfer/crc16.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define MORVA_CRC16_FOLDED 1
#endif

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

#ifdef MORVA_CRC16_FOLDED

// x^n modulo the polynomial (the polynomial's x^16 term left out).
constexpr uint64_t x_power_mod(int n) {
  uint32_t r = 1;
  for (int i = 0; i < n; ++i) {
    r <<= 1;
    if ((r & 0x10000) != 0) r ^= 0x10000U | kPolynomial;
  }
  return r;
}

constexpr uint64_t kFoldHigh = x_power_mod(192);
constexpr uint64_t kFoldLow = x_power_mod(128);

// 16 bytes as a 128-bit polynomial: the first byte's top bit is x^127.
__attribute__((target("ssse3"))) inline __m128i load_polynomial(const uint8_t* bytes,
                                                                __m128i reverse) {
  return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes)), reverse);
}

__attribute__((target("pclmul,ssse3"))) uint16_t crc16_folded(const uint8_t* data, size_t size) {
  if (size < 32) return crc16_table(0, data, size);
  const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const __m128i fold =
      _mm_set_epi64x(static_cast<long long>(kFoldHigh), static_cast<long long>(kFoldLow));
  __m128i rest = load_polynomial(data, reverse);
  size_t i = 16;
  for (; i + 16 <= size; i += 16) {
    const __m128i high = _mm_clmulepi64_si128(rest, fold, 0x11);
    const __m128i low = _mm_clmulepi64_si128(rest, fold, 0x00);
    rest = _mm_xor_si128(_mm_xor_si128(high, low), load_polynomial(data + i, reverse));
  }
  alignas(16) uint8_t bytes[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(bytes), _mm_shuffle_epi8(rest, reverse));
  return crc16_table(crc16_table(0, bytes, sizeof bytes), data + i, size - i);
}

bool processor_folds() {
  static const bool folds = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3");
  return folds;
}

#endif

}  // namespace

bool crc16_has_way(Crc16Way way) {
#ifdef MORVA_CRC16_FOLDED
  if (way == Crc16Way::kFolded) return processor_folds();
#else
  if (way == Crc16Way::kFolded) return false;
#endif
  return true;
}

uint16_t crc16_by(Crc16Way way, const uint8_t* data, size_t size) {
#ifdef MORVA_CRC16_FOLDED
  if (way == Crc16Way::kFolded) return crc16_folded(data, size);
#else
  (void)way;
#endif
  return crc16_table(0, data, size);
}

uint16_t crc16(const uint8_t* data, size_t size) {
#ifdef MORVA_CRC16_FOLDED
  if (processor_folds()) return crc16_folded(data, size);
#endif
  return crc16_table(0, data, size);
}

}  // namespace morva
