/*
 * Shrinks a long run of data to 16 bytes that leave the same CRC remainder, one block at a time.
 * Both folds return how many bytes from the front the remainder stands for; the caller finishes
 * the CRC over those 16 bytes and the tail. Functions using the special instructions carry target
 * attributes, so they must run only behind the processor test. Other builds get versions that fold
 * nothing.
 */
#include "platform/polynomial_fold.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define MORVA_FOLDS 1
#endif

namespace morva {

#ifdef MORVA_FOLDS

namespace {

// 16 bytes as a 128-bit polynomial: the first byte's top bit is x^127.
__attribute__((target("ssse3"))) inline __m128i load_polynomial(const uint8_t* bytes,
                                                                __m128i reverse) {
  // The load needs no alignment; the shuffle turns the bytes round because x86 puts the first one
  // in the lowest place.
  return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes)), reverse);
}

}  // namespace

bool can_fold_polynomials() {
  static const bool folds = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3");
  return folds;
}

__attribute__((target("pclmul,ssse3"))) size_t fold_polynomial(const uint8_t* data, size_t size,
                                                               uint64_t x192, uint64_t x128,
                                                               uint8_t remainder[16]) {
  if (size < 32 || !can_fold_polynomials()) return 0;
  const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  // The first argument fills the high lane, so selector 0x11 below pairs the high half with x192
  // and 0x00 the low half with x128.
  const __m128i fold = _mm_set_epi64x(static_cast<long long>(x192), static_cast<long long>(x128));
  __m128i rest = load_polynomial(data, reverse);
  size_t i = 16;
  // With size 50, i goes 16, 32, 48 and stops, leaving 2 bytes for the caller.
  for (; i + 16 <= size; i += 16) {
    const __m128i high = _mm_clmulepi64_si128(rest, fold, 0x11);
    const __m128i low = _mm_clmulepi64_si128(rest, fold, 0x00);
    rest = _mm_xor_si128(_mm_xor_si128(high, low), load_polynomial(data + i, reverse));
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(remainder), _mm_shuffle_epi8(rest, reverse));
  return i;
}

namespace {

// x times the constants' two halves: the high half of `x` by the high
// constant in k's low lane, its low half by the one in k's high lane.
__attribute__((target("pclmul"))) inline __m128i fold_reflected(__m128i x, __m128i k) {
  return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

inline __m128i load_bytes(const uint8_t* bytes) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
}

}  // namespace

__attribute__((target("pclmul"))) size_t fold_reflected_polynomial(const uint8_t* data, size_t size,
                                                                   const ReflectedFold& k,
                                                                   uint8_t remainder[16]) {
  if (size < 32 || !can_fold_polynomials()) return 0;
  // Bytes load unreversed here, so the half with the higher terms sits in the low lane, and its
  // constant x191 must too.
  const __m128i by128 =
      _mm_set_epi64x(static_cast<long long>(k.x127), static_cast<long long>(k.x191));
  __m128i rest = _mm_xor_si128(load_bytes(data), load_bytes(remainder));
  size_t i = 16;
  // At 128 bytes the lanes take the first 64 and the loop runs once; anything shorter goes block
  // by block.
  if (size >= 128) {
    const __m128i by512 =
        _mm_set_epi64x(static_cast<long long>(k.x511), static_cast<long long>(k.x575));
    __m128i lane1 = load_bytes(data + 16);
    __m128i lane2 = load_bytes(data + 32);
    __m128i lane3 = load_bytes(data + 48);
    for (i = 64; i + 64 <= size; i += 64) {
      rest = _mm_xor_si128(fold_reflected(rest, by512), load_bytes(data + i));
      lane1 = _mm_xor_si128(fold_reflected(lane1, by512), load_bytes(data + i + 16));
      lane2 = _mm_xor_si128(fold_reflected(lane2, by512), load_bytes(data + i + 32));
      lane3 = _mm_xor_si128(fold_reflected(lane3, by512), load_bytes(data + i + 48));
    }
    // The lanes join oldest first: each fold moves the sum 128 bits on, to the lane that followed
    // it in the data. With size 200, i is 192 here and the last 8 bytes are left to the caller.
    rest = _mm_xor_si128(fold_reflected(rest, by128), lane1);
    rest = _mm_xor_si128(fold_reflected(rest, by128), lane2);
    rest = _mm_xor_si128(fold_reflected(rest, by128), lane3);
  }
  for (; i + 16 <= size; i += 16) {
    rest = _mm_xor_si128(fold_reflected(rest, by128), load_bytes(data + i));
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(remainder), rest);
  return i;
}

#else

bool can_fold_polynomials() {
  return false;
}

size_t fold_polynomial(const uint8_t* /*data*/, size_t /*size*/, uint64_t /*x192*/,
                       uint64_t /*x128*/, uint8_t* /*remainder*/) {
  return 0;
}

size_t fold_reflected_polynomial(const uint8_t* /*data*/, size_t /*size*/,
                                 const ReflectedFold& /*k*/, uint8_t* /*remainder*/) {
  return 0;
}

#endif

}  // namespace morva
