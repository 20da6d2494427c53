// The check values of Zmodem frames. A header or a data subpacket carries
// either a CRC-16 or a CRC-32, as its header's format says.
//
// The CRC-16 is the one of Xmodem blocks (polynomial 0x1021, initial 0, no
// reflection, no final xor: crc16 in transfer/frame.h), sent high byte
// first. The CRC-32 is the common one of Ethernet and zip files (reflected
// polynomial 0xEDB88320, register preset to all ones, complemented at the
// end), sent low byte first. A header's check covers its type and four
// bytes; a subpacket's covers its data and then its end letter.
//
// Two ways compute the CRC-32, with the same values. The table way goes
// eight bytes a step: slice[k][x] is what byte x contributes after k more
// bytes have followed it, so eight table reads and xors move the register
// on by eight bytes at once. The folded way, where the processor has the
// carry-less multiply (platform/polynomial_fold.h), adds the register into
// the first four bytes and folds the data 64 bytes a step into a 128-bit
// remainder congruent to them modulo the polynomial; the remainder's 16
// bytes and the bytes after the last whole sixteen go through the table.
// crc32() takes the folded way where the processor has it.
#ifndef MORVA_TRANSFER_ZMODEM_CRC_H_
#define MORVA_TRANSFER_ZMODEM_CRC_H_

#include <cstddef>
#include <cstdint>

namespace morva {

// The CRC-32 of `size` bytes after those whose CRC-32 is `crc` (0 for none):
// crc32(crc32(0, a), b) is crc32(0, a followed by b). "123456789" gives
// 0xCBF43926.
uint32_t crc32(uint32_t crc, const uint8_t* data, size_t size);

// The ways of computing the CRC-32.
enum class Crc32Way { kTable, kFolded };

// The same value as crc32, computed `way`. kFolded only where
// crc32_has_way says so.
uint32_t crc32_by(Crc32Way way, uint32_t crc, const uint8_t* data, size_t size);

// True when `way` can run on this processor (kTable always).
bool crc32_has_way(Crc32Way way);

// The CRC-16 register `crc` fed one more byte: crc16 of a run and a byte
// that follows it is zmodem_crc16_add(crc16(run), byte).
uint16_t zmodem_crc16_add(uint16_t crc, uint8_t byte);

// The CRC-16 of `size` bytes followed by `last` (a subpacket's data and its
// end letter, a header's type and four bytes with size 4).
uint16_t zmodem_crc16(const uint8_t* data, size_t size, uint8_t last);

// The CRC-32 of `size` bytes followed by `last`.
uint32_t zmodem_crc32(const uint8_t* data, size_t size, uint8_t last);

}  // namespace morva

#endif  // MORVA_TRANSFER_ZMODEM_CRC_H_
