// Zmodem frames on the line, and their encoder. Everything a Zmodem side
// says goes in headers; some headers are followed by data subpackets.
//
// A header is a frame type and four bytes. The four bytes are either a
// position (a file offset, low byte first: P0 to P3) or flags (F3, F2, F1,
// F0 in that order, so F0 is the last byte). It goes in one of three forms:
//  - hex: "**" ZDLE 'B', then the type, the four bytes and the CRC-16 as
//    14 lowercase hex digits, then CR and LF with its high bit set (0x8A),
//    then XON except after ZACK and ZFIN. Only printable characters, for
//    the headers of the start and of the answers of a receiver;
//  - binary with CRC-16: '*' ZDLE 'A', then the type, the four bytes and
//    the CRC-16 (high byte first), all escaped;
//  - binary with CRC-32: '*' ZDLE 'C', the same with the CRC-32 (low byte
//    first), all escaped.
// A data subpacket is its data, escaped, then ZDLE and an end letter, then
// the check value (of the data and the end letter) in the header's CRC,
// escaped. The end letter says what follows: ZCRCE, a header, without an
// answer; ZCRCG, another subpacket, without an answer; ZCRCQ, another
// subpacket, and the receiver answers with ZACK; ZCRCW, a header once the
// receiver answered (ZACK, or ZRPOS), and the sender adds XON after it.
// The check of a subpacket after a hex header is the CRC-16.
//
// The encoder writes whole frames into a buffer the caller owns, in one
// pass, so that a frame goes on the line in one write; it remembers the
// last byte it wrote, for the escape of a CR after '@' that runs across
// frames.
#ifndef MORVA_TRANSFER_ZMODEM_FRAME_H_
#define MORVA_TRANSFER_ZMODEM_FRAME_H_

#include <cstddef>
#include <cstdint>

#include "transfer/zmodem_escape.h"

namespace morva {

// Bytes of the framing.
constexpr uint8_t kZpad = '*';
constexpr uint8_t kZdle = 0x18;  // the same byte as CAN
constexpr uint8_t kZbin = 'A';
constexpr uint8_t kZhex = 'B';
constexpr uint8_t kZbin32 = 'C';
constexpr uint8_t kZxon = 0x11;
constexpr uint8_t kZxoff = 0x13;

// End letters of a subpacket, and the escapes of 0x7F and 0xFF.
constexpr uint8_t kZcrce = 'h';
constexpr uint8_t kZcrcg = 'i';
constexpr uint8_t kZcrcq = 'j';
constexpr uint8_t kZcrcw = 'k';
constexpr uint8_t kZrub0 = 'l';
constexpr uint8_t kZrub1 = 'm';

// Frame types.
enum ZmodemType : uint8_t {
  kZrqinit = 0,  // sender: please send ZRINIT
  kZrinit = 1,   // receiver: ready, with its abilities in F0 and F1
  kZsinit = 2,   // sender: its flags, and the attention string as data
  kZack = 3,     // answer, with a position
  kZfile = 4,    // sender: the file's name and facts follow as data
  kZskip = 5,    // receiver: skip this file
  kZnak = 6,     // the last header was damaged
  kZabort = 7,   // end of the session, on purpose
  kZfin = 8,     // end of the session
  kZrpos = 9,    // receiver: send from this position
  kZdata = 10,   // sender: data from this position follow
  kZeof = 11,    // sender: the file ends at this position
  kZferr = 12,   // a file error
  kZcrc = 13,    // a request for, or the answer of, a file's CRC
  kZchallenge = 14,
  kZcompl = 15,    // the request is complete
  kZcan = 16,      // the other side cancelled
  kZfreecnt = 17,  // a request for the free space
  kZcommand = 18,  // a command follows as data
  kZstderr = 19,   // text for the error output follows as data
};

// Positions of the four bytes.
constexpr int kZp0 = 0;
constexpr int kZp1 = 1;
constexpr int kZp2 = 2;
constexpr int kZp3 = 3;
constexpr int kZf3 = 0;
constexpr int kZf2 = 1;
constexpr int kZf1 = 2;
constexpr int kZf0 = 3;

// ZRINIT F0: what the receiver can do.
constexpr uint8_t kCanFdx = 0x01;   // full duplex
constexpr uint8_t kCanOvio = 0x02;  // receives while it writes the disk
constexpr uint8_t kCanBrk = 0x04;   // can send a break
constexpr uint8_t kCanCry = 0x08;   // can decrypt
constexpr uint8_t kCanLzw = 0x10;   // can uncompress
constexpr uint8_t kCanFc32 = 0x20;  // takes the CRC-32
constexpr uint8_t kEscCtl = 0x40;   // wants every control character escaped
constexpr uint8_t kEsc8 = 0x80;     // wants the high bit escaped

// ZSINIT F0: what the sender asks of the receiver.
constexpr uint8_t kTescCtl = 0x40;  // escape every control character
constexpr uint8_t kTesc8 = 0x80;    // escape the high bit
// The longest attention string of ZSINIT, its NUL included.
constexpr size_t kZattnLength = 32;

// ZFILE F0: the conversion.
constexpr uint8_t kZcbin = 1;    // binary, as is
constexpr uint8_t kZcnl = 2;     // text, line ends converted
constexpr uint8_t kZcresum = 3;  // resume a part received before
// ZFILE F1: the management of an existing file.
constexpr uint8_t kZmsknoloc = 0x80;  // skip unless the file exists here
constexpr uint8_t kZmmask = 0x1F;     // the choice below
constexpr uint8_t kZmnewl = 1;        // if newer or longer
constexpr uint8_t kZmcrc = 2;         // if its CRC or length differs
constexpr uint8_t kZmapnd = 3;        // append
constexpr uint8_t kZmclob = 4;        // replace
constexpr uint8_t kZmnew = 5;         // if newer
constexpr uint8_t kZmdiff = 6;        // if its date or length differs
constexpr uint8_t kZmprot = 7;        // only if absent
constexpr uint8_t kZmchng = 8;        // under another name
// ZFILE F2: the transport.
constexpr uint8_t kZtlzw = 1;
constexpr uint8_t kZtcrypt = 2;
constexpr uint8_t kZtrle = 3;
// ZFILE F3: extended options.
constexpr uint8_t kZxspars = 0x40;

// ZCOMMAND F0: the command is acknowledged first.
constexpr uint8_t kZcack1 = 1;

// Most data bytes in a subpacket we send by default, and at most ever.
constexpr size_t kZmodemSubpacket = 1024;
constexpr size_t kZmodemMaxSubpacket = 8192;

// The cancel: eight CAN then ten BS, which the other side hears at any
// stage (five CAN in a row are enough) and which the backspaces wipe from a
// terminal that showed them.
constexpr size_t kZmodemCancelLength = 18;
extern const uint8_t kZmodemCancel[kZmodemCancelLength];

enum class ZmodemHeaderKind : uint8_t { kHex, kBinary16, kBinary32 };

struct ZmodemHeader {
  uint8_t type = 0;
  uint8_t bytes[4] = {0, 0, 0, 0};
};

// A header whose four bytes hold `position`, low byte first.
ZmodemHeader zmodem_position_header(uint8_t type, uint32_t position);
// A header with flags F0 to F3.
ZmodemHeader zmodem_flags_header(uint8_t type, uint8_t f0, uint8_t f1 = 0, uint8_t f2 = 0,
                                 uint8_t f3 = 0);
// The position in a header's four bytes.
uint32_t zmodem_position(const ZmodemHeader& header);

// What a receiver's ZRINIT says: its abilities in F0, and in P0 and P1 the
// most bytes it can take before it must answer (0: any number, the sender
// may stream).
struct ZmodemReceiverInit {
  uint8_t flags = 0;         // kCanFdx and the others
  uint16_t buffer_size = 0;  // 0 when the receiver takes a stream
};

ZmodemReceiverInit zmodem_receiver_init(const ZmodemHeader& zrinit);
ZmodemHeader zmodem_zrinit_header(const ZmodemReceiverInit& init);
// Whether the sender's frames carry the CRC-32 (the receiver offers it),
// and escape every control character (the receiver asks for it).
inline bool zmodem_sends_crc32(const ZmodemReceiverInit& init) {
  return (init.flags & kCanFc32) != 0;
}
inline bool zmodem_escapes_controls(const ZmodemReceiverInit& init) {
  return (init.flags & kEscCtl) != 0;
}

// True for the frame types whose header is followed by data subpackets.
bool zmodem_type_has_data(uint8_t type);

// Room a frame needs in the encoder's output, at most.
constexpr size_t kZmodemHeaderRoom = 21;
constexpr size_t zmodem_subpacket_room(size_t size) {
  return 2 * size + 2 + 2 * 4 + 1;
}

class ZmodemEncoder {
 public:
  // Escapes every control character when `escape_controls`.
  explicit ZmodemEncoder(bool escape_controls = false);

  // Turns escape-all on or off for the frames that follow.
  void set_escape_controls(bool escape_controls);
  bool escape_controls() const { return escape_controls_; }

  // Each writes one frame at `out`, which has room for it (kZmodemHeaderRoom
  // for a header, zmodem_subpacket_room(size) for a subpacket), and returns
  // the number of bytes written.
  size_t hex_header(uint8_t* out, const ZmodemHeader& header);
  size_t binary_header(uint8_t* out, const ZmodemHeader& header, bool crc32);
  // `size` data bytes, at most kZmodemMaxSubpacket, ended by `end` (one of
  // kZcrce, kZcrcg, kZcrcq, kZcrcw), with the CRC-32 or the CRC-16.
  size_t subpacket(uint8_t* out, const uint8_t* data, size_t size, uint8_t end, bool crc32);

 private:
  uint8_t* put_escaped(uint8_t* out, const uint8_t* data, size_t size);

  const ZmodemEscapeTable* table_;
  bool escape_controls_;
  uint8_t last_ = 0;  // the last byte written, for CR after '@'
};

}  // namespace morva

#endif  // MORVA_TRANSFER_ZMODEM_FRAME_H_
