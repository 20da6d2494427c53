// Which bytes of a Zmodem header or subpacket go on the line behind ZDLE.
// An escaped byte travels as ZDLE followed by the byte xor 0x40, so that
// the line never carries, bare, a byte that a modem, a network or the flow
// control of the line would act on:
//  - always ZDLE itself (0x18), DLE (0x10), XON (0x11), XOFF (0x13) and
//    the last three with the high bit set (0x90, 0x91, 0x93), which a
//    modem or a network that looks at seven bits takes for them. 0x98 goes
//    bare: only 0x18 starts an escape, so no receiver mistakes it, and on a
//    line that loses the high bit every byte above 0x7F is spoilt anyway
//    (the CRC tells). That is one byte in 256 of random data fewer on the
//    line, the same bytes other senders leave bare;
//  - always CR (0x0D or 0x8D) right after an '@' (0x40 or 0xC0) on the
//    line, which some networks take for the start of a command;
//  - with escape-all on (asked for by the receiver, or by the board),
//    every control character of either half: the bytes whose bits 5 and 6
//    are both clear (0x00-0x1F and 0x80-0x9F).
// 0xFF, telnet's IAC, is none of these: on a telnet line the link doubles
// it below the frames, as for every protocol, and the frames never escape
// it, so neither layer does the other's work.
// The receiving side takes ZDLE then x as x xor 0x40 for any x whose bits
// 6 and 5 are 1 and 0; ZDLE 'l' and ZDLE 'm' stand for 0x7F and 0xFF.
//
// The table is read once per byte by the encoder: kEscapePlain bytes are
// copied, kEscapeAlways bytes are escaped, kEscapeAfterAt bytes are escaped
// when the byte before them on the line was an '@'.
#ifndef MORVA_TRANSFER_ZMODEM_ESCAPE_H_
#define MORVA_TRANSFER_ZMODEM_ESCAPE_H_

#include <cstdint>

namespace morva {

enum ZmodemEscapeKind : uint8_t { kEscapePlain = 0, kEscapeAlways = 1, kEscapeAfterAt = 2 };

struct ZmodemEscapeTable {
  uint8_t kind[256];
};

// The table for the usual escapes, or with every control character too.
const ZmodemEscapeTable& zmodem_escape_table(bool escape_controls);

// True when `byte` goes behind ZDLE after `previous` (the byte before it on
// the line) under the table.
inline bool zmodem_needs_escape(const ZmodemEscapeTable& table, uint8_t previous, uint8_t byte) {
  const uint8_t kind = table.kind[byte];
  return kind == kEscapeAlways || (kind == kEscapeAfterAt && (previous & 0x7F) == '@');
}

}  // namespace morva

#endif  // MORVA_TRANSFER_ZMODEM_ESCAPE_H_
