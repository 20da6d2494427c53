// The Zmodem receiving side of the line: bytes in, frames out. The decoder
// is fed whatever the line delivered, in pieces of any size, and tells its
// listener about each header, each data subpacket, each damaged frame and
// the other side's cancel, in the order they arrived. It never blocks,
// never reads the clock, and holds at most kZmodemSubpacketLimit data
// bytes.
//
// Between frames it looks for a header: ZPAD (one or more), ZDLE, then the
// format letter 'A', 'B' or 'C'; everything else is noise and skipped. The
// header's bytes are read in its form (hex digits, or escaped bytes with
// the CRC-16 or the CRC-32) and checked. A header whose type carries data
// (ZSINIT, ZFILE, ZDATA, ZCOMMAND, ZSTDERR) is followed by its subpackets,
// read with the header's CRC (the CRC-16 after a hex header, whose CR and LF
// are skipped first), until one ends with ZCRCE or ZCRCW; then headers are
// looked for again.
//
// Bad input never passes: a check value that does not match, a hex digit
// that is none, ZDLE followed by a byte that no escape makes, a subpacket
// longer than the limit, each ends the frame with an error and the decoder
// goes back to looking for a header (the frame's data are dropped). XON and
// XOFF (0x11, 0x13, 0x91, 0x93) that arrive bare are flow control of the
// line, not data, and are skipped everywhere. Five CAN in a row (CAN is
// ZDLE), at any point, are the other side's cancel.
//
// Speed: inside a subpacket, the bytes that need no escape and the usual
// ZDLE pairs are taken in one tight loop that reads a 256-entry table; the
// check is computed once over the whole subpacket at its end; the listener
// is called once per frame, never per byte.
#ifndef MORVA_TRANSFER_ZMODEM_DECODER_H_
#define MORVA_TRANSFER_ZMODEM_DECODER_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "transfer/zmodem_frame.h"

namespace morva {

// The longest subpacket the decoder takes: the largest we send, with room
// for senders that go a little over it.
constexpr size_t kZmodemSubpacketLimit = kZmodemMaxSubpacket + 1024;

enum class ZmodemError : uint8_t {
  kBadHeader,    // a hex digit that is none, or an unknown format letter
  kHeaderCheck,  // a header whose check value does not match
  kBadEscape,    // ZDLE before a byte that no escape makes
  kDataCheck,    // a subpacket whose check value does not match
  kTooLong,      // a subpacket over kZmodemSubpacketLimit bytes
};

// Told what the decoder found. The pointers are valid during the call only.
// A listener may call the decoder's reset from a call, never feed.
class ZmodemListener {
 public:
  virtual ~ZmodemListener() = default;
  virtual void on_header(const ZmodemHeader& header, ZmodemHeaderKind kind) = 0;
  // One subpacket whose check matched, with its end letter.
  virtual void on_subpacket(const uint8_t* data, size_t size, uint8_t end) = 0;
  // A damaged frame; the decoder looks for a header again. `type` is the
  // type of the header whose frame was damaged, or -1 when the header
  // itself was.
  virtual void on_error(ZmodemError error, int type) = 0;
  // Five CAN in a row.
  virtual void on_cancel() = 0;
};

class ZmodemDecoder {
 public:
  explicit ZmodemDecoder(ZmodemListener& listener);

  // Decodes `size` bytes, which continue those fed before; the listener is
  // called before feed returns.
  void feed(const uint8_t* data, size_t size);

  // Forgets any frame in progress: the next bytes are looked at for a
  // header.
  void reset();

 private:
  enum class State : uint8_t {
    kSeek,       // looking for ZPAD
    kPad,        // after ZPAD
    kPadDle,     // after ZPAD ZDLE: the format letter
    kHex,        // hex digits of a header
    kHexCr,      // after a hex header: its CR
    kHexLf,      // after a hex header's CR: its LF
    kBinary,     // escaped bytes of a binary header
    kData,       // data of a subpacket
    kDataCheck,  // check bytes of a subpacket
  };

  // One byte the fast path of feed did not take.
  void step(uint8_t byte);
  // The byte by the state, after the cancel count and flow control.
  void dispatch(uint8_t byte);
  // The escape of the byte after ZDLE; -1 when there is none.
  static int unescape(uint8_t byte);
  void start_header(ZmodemHeaderKind kind, size_t need);
  void header_field(uint8_t value);
  void hex_digit(uint8_t byte);
  void header_done();
  void after_header();
  void data_byte(uint8_t value);
  void check_field(uint8_t value);
  void check_done();
  void fail(ZmodemError error);
  void forget_frame();

  ZmodemListener& listener_;
  State state_ = State::kSeek;
  bool escaped_ = false;  // a ZDLE came before this byte
  bool dle_run_ = false;  // more than one ZDLE came before it
  int can_run_ = 0;       // CAN bytes in a row so far
  ZmodemHeaderKind kind_ = ZmodemHeaderKind::kHex;
  bool data_crc32_ = false;    // the subpackets' check is the CRC-32
  int frame_type_ = -1;        // the type of the header whose data follow
  uint8_t field_[9] = {};      // a header's type, four bytes and check
  size_t field_size_ = 0;      // bytes of field_ filled
  size_t field_need_ = 0;      // bytes of field_ to fill
  uint8_t end_ = 0;            // the subpacket's end letter
  std::vector<uint8_t> data_;  // the subpacket, kZmodemSubpacketLimit long
  size_t data_size_ = 0;
};

}  // namespace morva

#endif  // MORVA_TRANSFER_ZMODEM_DECODER_H_
