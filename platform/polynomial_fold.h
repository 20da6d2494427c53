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

}  // namespace morva

#endif  // MORVA_PLATFORM_POLYNOMIAL_FOLD_H_
