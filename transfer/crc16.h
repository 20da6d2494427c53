// CRC-16/XMODEM (polynomial 0x1021, initial 0, no reflection, no final
// xor) of a run of bytes, as the blocks' check value. The value is the
// data, read as a polynomial over GF(2) whose highest term is the first
// byte's top bit, times x^16, modulo the polynomial.
//
// Two ways compute it, with the same values. The table way takes eight
// bytes a step with eight tables of 256 entries. The folded way, where the
// processor has the carry-less multiply (platform/polynomial_fold.h), folds
// the data sixteen bytes a step into a 128-bit remainder that is congruent
// to them modulo the polynomial; the remainder's 16 bytes and the bytes
// after the last whole sixteen go through the table. crc16() takes the
// folded way where the processor has it.
#ifndef MORVA_TRANSFER_CRC16_H_
#define MORVA_TRANSFER_CRC16_H_

#include <cstddef>
#include <cstdint>

namespace morva {

// The ways of computing the CRC.
enum class Crc16Way { kTable, kFolded };

// CRC-16/XMODEM of `size` bytes, the fastest way this processor has.
uint16_t crc16(const uint8_t* data, size_t size);

// The same value computed `way`. kFolded only where crc16_has_way says so.
uint16_t crc16_by(Crc16Way way, const uint8_t* data, size_t size);

// True when `way` can run on this processor (kTable always).
bool crc16_has_way(Crc16Way way);

}  // namespace morva

#endif  // MORVA_TRANSFER_CRC16_H_
