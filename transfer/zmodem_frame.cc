/*
 * Packs positions and flags into headers, reads them back, and lays out whole frames in the
 * caller's buffer. A hex header is written as digits, while binary headers and subpackets go
 * through put_escaped, with their check computed over the bytes before escaping. last_ carries the
 * last byte written from one call to the next, so frames must be encoded in the order they go on
 * the line.
 */
#include "transfer/zmodem_frame.h"

#include <cstring>

#include "transfer/zmodem_crc.h"

namespace morva {

const uint8_t kZmodemCancel[kZmodemCancelLength] = {24, 24, 24, 24, 24, 24, 24, 24, 8,
                                                    8,  8,  8,  8,  8,  8,  8,  8,  8};

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// Writes two digits, high half first, and returns the place after them: 0x8A becomes "8a".
uint8_t* put_hex(uint8_t* out, uint8_t byte) {
  *out++ = static_cast<uint8_t>(kHexDigits[byte >> 4]);
  *out++ = static_cast<uint8_t>(kHexDigits[byte & 0x0F]);
  return out;
}

}  // namespace

ZmodemHeader zmodem_position_header(uint8_t type, uint32_t position) {
  ZmodemHeader h;
  h.type = type;
  // The low byte goes first: 0x12345678 is stored as 78 56 34 12.
  for (int i = 0; i < 4; ++i) h.bytes[i] = static_cast<uint8_t>(position >> (8 * i));
  return h;
}

ZmodemHeader zmodem_flags_header(uint8_t type, uint8_t f0, uint8_t f1, uint8_t f2, uint8_t f3) {
  ZmodemHeader h;
  h.type = type;
  h.bytes[kZf0] = f0;
  h.bytes[kZf1] = f1;
  h.bytes[kZf2] = f2;
  h.bytes[kZf3] = f3;
  return h;
}

uint32_t zmodem_position(const ZmodemHeader& header) {
  uint32_t p = 0;
  // Starts from the high byte at index 3, so bytes[0] ends up lowest, the reverse of
  // zmodem_position_header.
  for (int i = 3; i >= 0; --i) p = p << 8 | header.bytes[i];
  return p;
}

ZmodemReceiverInit zmodem_receiver_init(const ZmodemHeader& zrinit) {
  ZmodemReceiverInit init;
  init.flags = zrinit.bytes[kZf0];
  // P0 and P1 are indexes 0 and 1 and F0 is index 3, so size and flags share one header without
  // overlap. Bytes 00 04 give 1024.
  init.buffer_size = static_cast<uint16_t>(zrinit.bytes[kZp0] | zrinit.bytes[kZp1] << 8);
  return init;
}

ZmodemHeader zmodem_zrinit_header(const ZmodemReceiverInit& init) {
  ZmodemHeader h;
  h.type = kZrinit;
  h.bytes[kZp0] = static_cast<uint8_t>(init.buffer_size & 0xFF);
  h.bytes[kZp1] = static_cast<uint8_t>(init.buffer_size >> 8);
  h.bytes[kZf0] = init.flags;
  return h;
}

// The decoder relies on this to choose between reading subpackets and looking for ZPAD after a
// header, so a type added here changes what it expects on the line.
bool zmodem_type_has_data(uint8_t type) {
  return type == kZsinit || type == kZfile || type == kZdata || type == kZcommand ||
         type == kZstderr;
}

ZmodemEncoder::ZmodemEncoder(bool escape_controls)
    : table_(&zmodem_escape_table(escape_controls)), escape_controls_(escape_controls) {}

// last_ is kept, so a CR that follows an '@' of the frame before is still seen.
void ZmodemEncoder::set_escape_controls(bool escape_controls) {
  escape_controls_ = escape_controls;
  table_ = &zmodem_escape_table(escape_controls);
}

namespace {

// The length of the run of plain bytes at the start of `data`: eight
// kinds at a time are ored together (plain is 0), then one at a time.
size_t plain_run(const uint8_t* kind, const uint8_t* data, size_t size) {
  size_t j = 0;
  while (j + 8 <= size && (kind[data[j]] | kind[data[j + 1]] | kind[data[j + 2]] |
                           kind[data[j + 3]] | kind[data[j + 4]] | kind[data[j + 5]] |
                           kind[data[j + 6]] | kind[data[j + 7]]) == kEscapePlain) {
    j += 8;
  }
  while (j < size && kind[data[j]] == kEscapePlain) ++j;
  return j;
}

}  // namespace

// Runs of plain bytes are copied whole; each byte that ends a run is
// escaped or not by its kind and the byte before it.
uint8_t* ZmodemEncoder::put_escaped(uint8_t* out, const uint8_t* data, size_t size) {
  const uint8_t* kind = table_->kind;
  uint8_t last = last_;
  size_t i = 0;
  while (i < size) {
    const size_t run = plain_run(kind, data + i, size - i);
    if (run > 0) {
      std::memcpy(out, data + i, run);
      out += run;
      i += run;
      last = data[i - 1];
      if (i == size) break;
    }
    const uint8_t b = data[i++];
    // Only a CR that does not follow '@' goes bare here; the bytes escaped in every case and a CR
    // after '@' take the other branch.
    if (kind[b] == kEscapeAfterAt && (last & 0x7F) != '@') {
      *out++ = b;
      last = b;
    } else {
      *out++ = kZdle;
      // last holds the byte as it went on the line, not as it was in the data: 0x18 goes out as
      // ZDLE 0x58, and 0x58 is remembered.
      last = static_cast<uint8_t>(b ^ 0x40);
      *out++ = last;
    }
  }
  last_ = last;
  return out;
}

size_t ZmodemEncoder::hex_header(uint8_t* out, const ZmodemHeader& header) {
  uint8_t* o = out;
  *o++ = kZpad;
  *o++ = kZpad;
  *o++ = kZdle;
  *o++ = kZhex;
  o = put_hex(o, header.type);
  for (uint8_t b : header.bytes) o = put_hex(o, b);
  // The check covers the five raw bytes, not their digits, so they are gathered in one array
  // first.
  const uint8_t body[5] = {header.type, header.bytes[0], header.bytes[1], header.bytes[2],
                           header.bytes[3]};
  const uint16_t check = zmodem_crc16(body, 4, body[4]);
  o = put_hex(o, static_cast<uint8_t>(check >> 8));
  o = put_hex(o, static_cast<uint8_t>(check & 0xFF));
  *o++ = '\r';
  *o++ = 0x8A;
  // With XON the header is 4 + 14 + 2 + 1 = 21 bytes, all of kZmodemHeaderRoom.
  if (header.type != kZack && header.type != kZfin) *o++ = kZxon;
  last_ = o[-1];
  return static_cast<size_t>(o - out);
}

size_t ZmodemEncoder::binary_header(uint8_t* out, const ZmodemHeader& header, bool crc32) {
  uint8_t body[9] = {header.type, header.bytes[0], header.bytes[1], header.bytes[2],
                     header.bytes[3]};
  size_t n = 5;
  if (crc32) {
    const uint32_t check = zmodem_crc32(body, 4, body[4]);
    for (int i = 0; i < 4; ++i) body[n++] = static_cast<uint8_t>(check >> (8 * i));
  } else {
    const uint16_t check = zmodem_crc16(body, 4, body[4]);
    body[n++] = static_cast<uint8_t>(check >> 8);
    body[n++] = static_cast<uint8_t>(check & 0xFF);
  }
  uint8_t* o = out;
  *o++ = kZpad;
  *o++ = kZdle;
  *o++ = crc32 ? kZbin32 : kZbin;
  // The body's first byte is judged against the format letter, not against the end of the frame
  // before. At worst all nine bytes are escaped: 3 + 18 = 21.
  last_ = o[-1];
  o = put_escaped(o, body, n);
  return static_cast<size_t>(o - out);
}

size_t ZmodemEncoder::subpacket(uint8_t* out, const uint8_t* data, size_t size, uint8_t end,
                                bool crc32) {
  uint8_t* o = put_escaped(out, data, size);
  *o++ = kZdle;
  *o++ = end;
  // The end letter now stands between data and check, so an '@' that ends the data does not cause
  // a CR at the start of the check to be escaped.
  last_ = end;
  uint8_t check[4];
  size_t n = 0;
  if (crc32) {
    const uint32_t c = zmodem_crc32(data, size, end);
    for (int i = 0; i < 4; ++i) check[n++] = static_cast<uint8_t>(c >> (8 * i));
  } else {
    const uint16_t c = zmodem_crc16(data, size, end);
    check[n++] = static_cast<uint8_t>(c >> 8);
    check[n++] = static_cast<uint8_t>(c & 0xFF);
  }
  o = put_escaped(o, check, n);
  // This XON is the last 1 in zmodem_subpacket_room: for 1024 bytes, 2048 + 2 + 8 + 1 = 2059. It
  // is written bare, since it is flow control and not part of the frame's check.
  if (end == kZcrcw) {
    *o++ = kZxon;
    last_ = kZxon;
  }
  return static_cast<size_t>(o - out);
}

}  // namespace morva
