// Folding of a long polynomial over GF(2) with the processor's carry-less
// multiply, for a CRC of at most 16 bits that is not reflected. The header
// is free of platform headers; polynomial_fold.cc holds the processor's
// instructions, on x86-64 only.
//
// The data are read as one polynomial whose highest term is the first
// byte's top bit. A 128-bit remainder starts as the first 16 bytes; each
// next 16 bytes are xored into the remainder's high half times x^192 and
// its low half times x^128, both taken modulo the CRC's polynomial (the
// caller's two constants). The result stays below x^80 and is congruent to
// the data so far modulo the polynomial, so the CRC of the remainder's 16
// bytes followed by the bytes not folded is the CRC of the data.
//
// fold_reflected_polynomial does the same for a reflected CRC of at most 32
// bits, whose first byte's lowest bit is the highest term. The bytes then
// load as they lie, the first eight as the high half; a 64-bit operand
// holds x^(63-j) in its bit j, and the multiply of two such operands comes
// out one place short, times x^-1, so the caller's constants are the powers
// one lower (x^191 and x^127 for a fold over 128 bits). With four lanes of
// 16 bytes each folded over 512 bits a step (x^575, x^511), the processor
// keeps four multiplies in flight; the lanes then fold into one.
#ifndef MORVA_PLATFORM_POLYNOMIAL_FOLD_H_
#define MORVA_PLATFORM_POLYNOMIAL_FOLD_H_

#include <cstddef>
#include <cstdint>

namespace morva {

// True when this processor has the instructions fold_polynomial needs;
// looked at once for the run.
bool can_fold_polynomials();

// Folds the whole 16-byte blocks of `data` (at least two of them, else
// nothing is folded) into `remainder`, its 16 bytes highest term first,
// with `x192` and `x128` the powers of x modulo the CRC's polynomial: the
// number of bytes folded (0 when `size` is below 32 or the processor
// cannot). Only after can_fold_polynomials() said true.
size_t fold_polynomial(const uint8_t* data, size_t size, uint64_t x192, uint64_t x128,
                       uint8_t remainder[16]);

// The constants of a reflected fold, each the 64-bit reflected form of a
// power of x modulo the CRC's polynomial (x^m in bit 63-m).
struct ReflectedFold {
  uint64_t x191;  // for the high half when folding over 128 bits
  uint64_t x127;  // for the low half
  uint64_t x575;  // for the high half when folding over 512 bits
  uint64_t x511;  // for the low half
};

// Folds the whole 16-byte blocks of `data` (at least two of them, else
// nothing is folded) into `remainder`, which on entry is added to the first
// 16 bytes (a CRC register goes in its first four, low byte first) and on
// return holds the 16 bytes congruent to those folded: the number of bytes
// folded (0 when `size` is below 32 or the processor cannot, and then
// `remainder` is as it was). Only after can_fold_polynomials() said true.
size_t fold_reflected_polynomial(const uint8_t* data, size_t size, const ReflectedFold& k,
                                 uint8_t remainder[16]);

}  // namespace morva

#endif  // MORVA_PLATFORM_POLYNOMIAL_FOLD_H_
