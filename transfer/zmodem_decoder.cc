/*
 * Turns line bytes into checked headers and subpackets with a state machine that keeps its place
 * between calls. feed copies runs of subpacket data itself and passes other bytes to step, which
 * counts CANs and drops flow control before dispatch acts on the state. When a header or a
 * subpacket's check is complete, header_done or check_done compares the check value and tells the
 * listener. The next state is set before the listener is called, so a reset made from inside the
 * call holds.
 */
#include "transfer/zmodem_decoder.h"

#include <algorithm>
#include <cstring>

#include "transfer/zmodem_crc.h"

namespace morva {

namespace {

constexpr int kCancelRun = 5;

inline bool is_flow_control(uint8_t b) {
  return (b & 0x7F) == kZxon || (b & 0x7F) == kZxoff;
}

// The bytes a subpacket carries as they are: all but ZDLE and bare flow
// control.
struct PlainTable {
  bool plain[256];
};

// Must agree with is_flow_control: a byte marked plain here is copied by feed and never reaches
// step, which does the skipping.
constexpr PlainTable make_plain() {
  PlainTable t{};
  for (int b = 0; b < 256; ++b) {
    const int low = b & 0x7F;
    t.plain[b] = b != kZdle && low != kZxon && low != kZxoff;
  }
  return t;
}

constexpr PlainTable kPlain = make_plain();

// The length of the run of plain bytes at the start of `data`, at most
// `size`: eight flags at a time are anded together, then one at a time.
size_t plain_run(const uint8_t* data, size_t size) {
  const bool* plain = kPlain.plain;
  size_t j = 0;
  // The bound keeps the eight reads inside data. A block with one special byte in it is left to
  // the second loop: with that byte at offset 11, j goes to 8 here and then by ones to 11.
  while (j + 8 <= size &&
         (plain[data[j]] & plain[data[j + 1]] & plain[data[j + 2]] & plain[data[j + 3]] &
          plain[data[j + 4]] & plain[data[j + 5]] & plain[data[j + 6]] & plain[data[j + 7]])) {
    j += 8;
  }
  while (j < size && plain[data[j]]) ++j;
  return j;
}

// The high bit is masked off, so a digit sent with parity still counts: 0xB7 reads as '7'.
// Capitals are taken too, although our encoder writes lowercase.
int hex_value(uint8_t byte) {
  const int c = byte & 0x7F;
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// The buffer gets its full length once, so data is stored by index and data_size_ alone says how
// much of it is filled.
ZmodemDecoder::ZmodemDecoder(ZmodemListener& listener)
    : listener_(listener), data_(kZmodemSubpacketLimit) {}

void ZmodemDecoder::reset() {
  forget_frame();
  can_run_ = 0;
}

// Leaves can_run_ alone, which only reset clears along with the frame. frame_type_ is lost here,
// so fail reads it first.
void ZmodemDecoder::forget_frame() {
  state_ = State::kSeek;
  escaped_ = false;
  dle_run_ = false;
  frame_type_ = -1;
  field_size_ = 0;
  data_size_ = 0;
}

void ZmodemDecoder::feed(const uint8_t* data, size_t size) {
  size_t i = 0;
  while (i < size) {
    // With escaped_ set, the ZDLE was the last byte handled by step, perhaps in an earlier feed,
    // and this byte completes it; copying it as data would lose the escape.
    if (state_ == State::kData && !escaped_) {
      // Plain bytes, and ZDLE pairs of the common escapes, in one loop.
      uint8_t* out = data_.data();
      size_t n = data_size_;
      while (i < size && n < kZmodemSubpacketLimit) {
        const size_t run = plain_run(data + i, std::min(size - i, kZmodemSubpacketLimit - n));
        if (run > 0) {
          std::memcpy(out + n, data + i, run);
          n += run;
          i += run;
          continue;
        }
        const uint8_t b = data[i];
        // The mask lets through 0x40-0x5F and 0xC0-0xDF: ZDLE 0x58 gives 0x18. A second ZDLE, an
        // end letter, 'l' or 'm' fails the test and goes to step, as does a ZDLE that is the last
        // byte of this piece.
        if (b == kZdle && i + 1 < size && (data[i + 1] & 0x60) == 0x40) {
          out[n++] = static_cast<uint8_t>(data[i + 1] ^ 0x40);
          i += 2;
        } else {
          break;
        }
      }
      // Whatever was taken ended in a byte other than CAN, so the run of CANs is broken. The next
      // pass takes nothing at a special byte or a full buffer and falls through to step, so the
      // loop moves on.
      if (n != data_size_) {
        data_size_ = n;
        can_run_ = 0;
        continue;
      }
    }
    step(data[i]);
    ++i;
  }
}

void ZmodemDecoder::step(uint8_t byte) {
  if (byte == kZdle) {
    // A CAN below the count still goes on to dispatch as ZDLE. Of the eight CANs in kZmodemCancel
    // the fifth reports the cancel, the other three count to 3, and the first BS clears them, so
    // it is reported once.
    if (++can_run_ >= kCancelRun) {
      can_run_ = 0;
      forget_frame();
      listener_.on_cancel();
      return;
    }
  } else if (is_flow_control(byte)) {
    // Returns without touching can_run_ or escaped_, so an XON between two CANs, or between ZDLE
    // and its byte, changes nothing.
    return;
  } else {
    can_run_ = 0;
  }
  dispatch(byte);
}

int ZmodemDecoder::unescape(uint8_t byte) {
  if (byte == kZrub0) return 0x7F;
  if (byte == kZrub1) return 0xFF;
  if ((byte & 0x60) == 0x40) return byte ^ 0x40;
  return -1;
}

void ZmodemDecoder::dispatch(uint8_t byte) {
  switch (state_) {
    case State::kSeek:
      if (byte == kZpad) state_ = State::kPad;
      return;
    case State::kPad:
      if (byte == kZdle) {
        state_ = State::kPadDle;
      } else if (byte != kZpad) {
        state_ = State::kSeek;
      }
      return;
    case State::kPadDle:
      // The sizes are the type, four bytes and the check: 5 + 2 = 7 for the CRC-16, 5 + 4 = 9 for
      // the CRC-32, and 14 hex digits for 7 bytes.
      switch (byte) {
        case kZbin:
          start_header(ZmodemHeaderKind::kBinary16, 7);
          return;
        case kZbin32:
          start_header(ZmodemHeaderKind::kBinary32, 9);
          return;
        case kZhex:
          start_header(ZmodemHeaderKind::kHex, 14);
          return;
        case kZdle:
          // No error is told, since this may be the second CAN of a cancel; can_run_ goes on
          // counting.
          state_ = State::kSeek;
          return;
        default:
          fail(ZmodemError::kBadHeader);
          return;
      }
    case State::kHex:
      // A CAN here may start the other side's cancel: the header is
      // damaged either way, but only told so when no cancel follows.
      if (byte == kZdle) {
        escaped_ = true;
      } else if (escaped_) {
        fail(ZmodemError::kBadHeader);
      } else {
        hex_digit(byte);
      }
      return;
    case State::kHexCr:
      if ((byte & 0x7F) == '\r') {
        state_ = State::kHexLf;
        return;
      }
      [[fallthrough]];
    case State::kHexLf:
      // CR and LF may be missing: a byte that is neither is dispatched again in the state set
      // here, so a '*' directly after a header without data still starts the next one. The state
      // is no longer a hex one, so this recurses once at most.
      after_header();
      if ((byte & 0x7F) == '\n') return;
      dispatch(byte);
      return;
    case State::kBinary:
    case State::kDataCheck:
    case State::kData:
      break;
  }
  // The escaped forms: a binary header, a subpacket and its check.
  if (byte == kZdle) {
    // The error waits for the next byte that is not ZDLE, because the run may still grow into a
    // cancel.
    if (escaped_) dle_run_ = true;
    escaped_ = true;
    return;
  }
  if (!escaped_) {
    if (state_ == State::kData) {
      data_byte(byte);
    } else if (state_ == State::kBinary) {
      header_field(byte);
    } else {
      check_field(byte);
    }
    return;
  }
  escaped_ = false;
  const bool run = dle_run_;
  dle_run_ = false;
  if (run) {
    fail(ZmodemError::kBadEscape);
    return;
  }
  // The four end letters are consecutive, 'h' to 'k', and count only inside data; in a header or a
  // check they reach unescape, which refuses them. field_ is used again for the check bytes.
  if (state_ == State::kData && byte >= kZcrce && byte <= kZcrcw) {
    end_ = byte;
    field_size_ = 0;
    field_need_ = data_crc32_ ? 4 : 2;
    state_ = State::kDataCheck;
    return;
  }
  const int value = unescape(byte);
  if (value < 0) {
    fail(ZmodemError::kBadEscape);
    return;
  }
  const auto v = static_cast<uint8_t>(value);
  if (state_ == State::kData) {
    data_byte(v);
  } else if (state_ == State::kBinary) {
    header_field(v);
  } else {
    check_field(v);
  }
}

void ZmodemDecoder::start_header(ZmodemHeaderKind kind, size_t need) {
  kind_ = kind;
  field_size_ = 0;
  field_need_ = need;
  frame_type_ = -1;
  escaped_ = false;
  dle_run_ = false;
  state_ = kind == ZmodemHeaderKind::kHex ? State::kHex : State::kBinary;
}

void ZmodemDecoder::hex_digit(uint8_t byte) {
  const int v = hex_value(byte);
  if (v < 0) {
    fail(ZmodemError::kBadHeader);
    return;
  }
  // field_size_ counts digits here, so digit 13 lands in field_[6]. The even digit overwrites what
  // an earlier header left, and the odd one is ored in: '1' then '8' gives 0x10, then 0x18.
  uint8_t& b = field_[field_size_ / 2];
  b = (field_size_ % 2 == 0) ? static_cast<uint8_t>(v << 4) : static_cast<uint8_t>(b | v);
  if (++field_size_ == field_need_) header_done();
}

void ZmodemDecoder::header_field(uint8_t value) {
  field_[field_size_++] = value;
  if (field_size_ == field_need_) header_done();
}

void ZmodemDecoder::header_done() {
  bool good;
  if (kind_ == ZmodemHeaderKind::kBinary32) {
    // The fifth byte is passed on its own, in the place where check_done passes the end letter.
    const uint32_t check = zmodem_crc32(field_, 4, field_[4]);
    const uint32_t sent = static_cast<uint32_t>(field_[5]) | static_cast<uint32_t>(field_[6]) << 8 |
                          static_cast<uint32_t>(field_[7]) << 16 |
                          static_cast<uint32_t>(field_[8]) << 24;
    good = check == sent;
  } else {
    const uint16_t check = zmodem_crc16(field_, 4, field_[4]);
    good = check == (field_[5] << 8 | field_[6]);
  }
  if (!good) {
    fail(ZmodemError::kHeaderCheck);
    return;
  }
  ZmodemHeader header;
  header.type = field_[0];
  memcpy(header.bytes, field_ + 1, 4);
  frame_type_ = zmodem_type_has_data(header.type) ? header.type : -1;
  data_crc32_ = kind_ == ZmodemHeaderKind::kBinary32;
  if (kind_ == ZmodemHeaderKind::kHex) {
    // after_header is put off until the CR and LF are past; otherwise they would be stored as the
    // first data bytes.
    state_ = State::kHexCr;
  } else {
    after_header();
  }
  listener_.on_header(header, kind_);
}

void ZmodemDecoder::after_header() {
  if (frame_type_ >= 0) {
    state_ = State::kData;
    data_size_ = 0;
    escaped_ = false;
    dle_run_ = false;
  } else {
    state_ = State::kSeek;
  }
}

void ZmodemDecoder::data_byte(uint8_t value) {
  // The limit is 8192 + 1024 = 9216: a subpacket of exactly that many bytes passes, and the error
  // comes with the next data byte.
  if (data_size_ == kZmodemSubpacketLimit) {
    fail(ZmodemError::kTooLong);
    return;
  }
  data_[data_size_++] = value;
}

void ZmodemDecoder::check_field(uint8_t value) {
  field_[field_size_++] = value;
  if (field_size_ == field_need_) check_done();
}

void ZmodemDecoder::check_done() {
  bool good;
  if (data_crc32_) {
    const uint32_t check = zmodem_crc32(data_.data(), data_size_, end_);
    const uint32_t sent = static_cast<uint32_t>(field_[0]) | static_cast<uint32_t>(field_[1]) << 8 |
                          static_cast<uint32_t>(field_[2]) << 16 |
                          static_cast<uint32_t>(field_[3]) << 24;
    good = check == sent;
  } else {
    const uint16_t check = zmodem_crc16(data_.data(), data_size_, end_);
    good = check == (field_[0] << 8 | field_[1]);
  }
  if (!good) {
    fail(ZmodemError::kDataCheck);
    return;
  }
  // Copied first, because data_size_ is cleared before the listener is called. An empty subpacket
  // with a good check is reported with size 0.
  const size_t size = data_size_;
  const uint8_t end = end_;
  data_size_ = 0;
  // These two end letters promise another subpacket, so frame_type_ stays for its errors; the
  // other two end the frame.
  if (end == kZcrcg || end == kZcrcq) {
    state_ = State::kData;
  } else {
    state_ = State::kSeek;
    frame_type_ = -1;
  }
  listener_.on_subpacket(data_.data(), size, end);
}

void ZmodemDecoder::fail(ZmodemError error) {
  const int type = frame_type_;
  forget_frame();
  listener_.on_error(error, type);
}

}  // namespace morva
