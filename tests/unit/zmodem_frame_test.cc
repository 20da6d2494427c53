// The Zmodem check values, escape table and frame encoder. The expected
// bytes of the frames were captured from lrzsz's sz and rz run as black
// boxes on a socket pair.
#include "transfer/zmodem_frame.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "transfer/zmodem_crc.h"
#include "transfer/zmodem_escape.h"

namespace morva {
namespace {

using Bytes = std::vector<uint8_t>;

template <size_t N>
Bytes bytes_of(const char (&text)[N]) {
  // N - 1 drops only the NUL that ends the literal; those inside it are data and stay.
  return Bytes(text, text + N - 1);
}

// The content of the file sz sent: every escaped byte, CR after '@' in
// both halves, 0x7F, 0xFF and controls.
const Bytes kFileData =
    bytes_of("hello\x18\x10\x11\x13\x90\x91\x93\x98@\x0d@\x8d\xc0\x0d\x7f\xff\x00\x01");
// The ZFILE data sz sent for it (mtime 1700000000, mode 0100644).
const Bytes kFileInfo = bytes_of(
    "f.txt\x00"
    "23 14524770400 100644 0 1 23\x00");

// The reflected register one bit at a time.
uint32_t bitwise_crc32(const Bytes& data) {
  // The register starts as all ones and is inverted at the end, so no data at all gives 0. This
  // slow form uses no table, which makes it an independent reference for the fast one.
  uint32_t r = 0xFFFFFFFF;
  for (uint8_t b : data) {
    r ^= b;
    for (int i = 0; i < 8; ++i) r = (r & 1) ? (r >> 1) ^ 0xEDB88320 : r >> 1;
  }
  return ~r;
}

uint16_t bitwise_crc16(const Bytes& data) {
  // This check runs from the top bit down, starts at 0 and is not inverted at the end, unlike the
  // CRC-32 above.
  uint32_t r = 0;
  for (uint8_t b : data) {
    r ^= static_cast<uint32_t>(b) << 8;
    for (int i = 0; i < 8; ++i) r = (r & 0x8000) ? (r << 1) ^ 0x1021 : r << 1;
  }
  // Bits shifted past bit 15 stay in the 32-bit register but are never tested, and the cast drops
  // them. For the single byte 0x01 the register reaches 0x8000 after seven shifts, the eighth
  // gives 0x11021, and the result is 0x1021.
  return static_cast<uint16_t>(r);
}

Bytes random_bytes(size_t size, unsigned seed) {
  // The standard fixes the output of mt19937 for a given seed, so a failing size fails again with
  // the same bytes.
  std::mt19937 random(seed);
  Bytes out(size);
  for (uint8_t& b : out) b = static_cast<uint8_t>(random());
  return out;
}

TEST(ZmodemCrcTest, KnownCrc32Values) {
  const struct {
    const char* text;
    uint32_t crc;
  } cases[] = {
      {"", 0},
      {"a", 0xE8B7BE43},
      {"123456789", 0xCBF43926},
      {"The quick brown fox jumps over the lazy dog", 0x414FA339},
  };
  for (const auto& c : cases) {
    const auto* data = reinterpret_cast<const uint8_t*>(c.text);
    EXPECT_EQ(crc32(0, data, strlen(c.text)), c.crc) << c.text;
  }
}

TEST(ZmodemCrcTest, EightBytesAStepMatchTheBitwiseRegisterAndChain) {
  // The sizes lie on and around multiples of eight, so that both the eight-byte steps and the
  // leftover bytes are run: 7 has no full step, 8 no leftover, and 1031 is 1024 and 7 more.
  for (size_t size : {1, 7, 8, 9, 15, 16, 17, 63, 1024, 1031, 8192}) {
    const Bytes data = random_bytes(size, static_cast<unsigned>(size));
    EXPECT_EQ(crc32(0, data.data(), size), bitwise_crc32(data)) << size;
    // For 17 bytes the cuts fall at 0, 5 and 16, so the second part also starts off an eight-byte
    // boundary. For a size of 1 all three are 0.
    for (size_t cut : {size_t{0}, size / 3, size - 1}) {
      const uint32_t first = crc32(0, data.data(), cut);
      // A finished check value is passed back as the start of the next part, and 0 starts a new
      // one. Data taken in pieces must therefore give the same value as in one call.
      EXPECT_EQ(crc32(first, data.data() + cut, size - cut), bitwise_crc32(data)) << size;
    }
    Bytes with_end = data;
    // A subpacket's check covers the byte that names its end as well as the data, so the reference
    // gets that byte appended.
    with_end.push_back(kZcrcg);
    EXPECT_EQ(zmodem_crc32(data.data(), size, kZcrcg), bitwise_crc32(with_end)) << size;
    EXPECT_EQ(zmodem_crc16(data.data(), size, kZcrcg), bitwise_crc16(with_end)) << size;
  }
}

TEST(ZmodemEscapeTest, TableOfBytes) {
  const struct {
    // The byte before matters only for CR, with or without its high bit: 0x0D is escaped after '@'
    // or 0xC0 but goes bare after 'A'.
    uint8_t previous;
    uint8_t byte;
    bool usual;
    bool all_controls;
  } cases[] = {
      {'a', 0x18, true, true},   {'a', 0x10, true, true},   {'a', 0x11, true, true},
      {'a', 0x13, true, true},   {'a', 0x98, false, true},  {'a', 0x90, true, true},
      {'a', 0x91, true, true},   {'a', 0x93, true, true},   {'@', 0x0D, true, true},
      {0xC0, 0x0D, true, true},  {'@', 0x8D, true, true},   {0xC0, 0x8D, true, true},
      {'A', 0x0D, false, true},  {'a', 0x8D, false, true},  {'@', 'A', false, false},
      {'a', 0x00, false, true},  {'a', 0x01, false, true},  {'a', 0x1F, false, true},
      {'a', 0x80, false, true},  {'a', 0x9F, false, true},  {'a', 0x12, false, true},
      {'a', 0x20, false, false}, {'a', 0x7F, false, false}, {'a', 0xFF, false, false},
      {'a', 0xA0, false, false}, {'a', 0x40, false, false}, {'a', 0x58, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(zmodem_needs_escape(zmodem_escape_table(false), c.previous, c.byte), c.usual)
        << int{c.byte} << " after " << int{c.previous};
    EXPECT_EQ(zmodem_needs_escape(zmodem_escape_table(true), c.previous, c.byte), c.all_controls)
        << int{c.byte} << " after " << int{c.previous};
  }
  // No byte beyond those: seven always, CR in both halves after '@'; with
  // every control, the 64 controls.
  int usual = 0;
  int all = 0;
  for (int b = 0; b < 256; ++b) {
    // With 'a' before it, CR is not escaped in the usual table and stays out of this count.
    usual += zmodem_needs_escape(zmodem_escape_table(false), 'a', static_cast<uint8_t>(b));
    all += zmodem_needs_escape(zmodem_escape_table(true), 'a', static_cast<uint8_t>(b));
  }
  // The rows above already name seven different bytes escaped after 'a', so a total of seven
  // leaves room for no other.
  EXPECT_EQ(usual, 7);
  // These are 0x00 to 0x1F and 0x80 to 0x9F, 32 in each half.
  EXPECT_EQ(all, 64);
}

TEST(ZmodemHeaderTest, PositionsGoLowByteFirstAndFlagsEndWithF0) {
  for (uint32_t position : {0u, 1u, 0x17u, 0x12345678u, 0xFFFFFFFFu}) {
    EXPECT_EQ(zmodem_position(zmodem_position_header(kZrpos, position)), position);
  }
  const ZmodemHeader h = zmodem_position_header(kZdata, 0x12345678);
  EXPECT_EQ(Bytes(h.bytes, h.bytes + 4), (Bytes{0x78, 0x56, 0x34, 0x12}));
  // The first flag argument lands in the last byte and the others run backwards before it, so
  // 0x23, 2, 3, 4 goes out as 4, 3, 2, 0x23.
  const ZmodemHeader f = zmodem_flags_header(kZrinit, kCanFdx | kCanOvio | kCanFc32, 2, 3, 4);
  EXPECT_EQ(Bytes(f.bytes, f.bytes + 4), (Bytes{4, 3, 2, 0x23}));
}

TEST(ZmodemHeaderTest, AReceiversInitReadAndWritten) {
  const struct {
    ZmodemHeader header;
    uint8_t flags;
    uint16_t buffer_size;
    bool crc32;
    bool escape_controls;
  } cases[] = {
      // rz's: full duplex, overlapped I/O, CRC-32, any number of bytes.
      {zmodem_flags_header(kZrinit, 0x23), 0x23, 0, true, false},
      {zmodem_flags_header(kZrinit, kCanFdx | kEscCtl), 0x41, 0, false, true},
      {zmodem_position_header(kZrinit, 0x0400), 0, 1024, false, false},
      {zmodem_position_header(kZrinit, 0xFFFF), 0, 0xFFFF, false, false},
  };
  for (const auto& c : cases) {
    // The buffer size is read from the first two bytes, low byte first, and the flags from the
    // last. Position 0x0400 is stored as 00 04 00 00, which gives a buffer of 1024 and no flags.
    const ZmodemReceiverInit init = zmodem_receiver_init(c.header);
    EXPECT_EQ(init.flags, c.flags);
    EXPECT_EQ(init.buffer_size, c.buffer_size);
    EXPECT_EQ(zmodem_sends_crc32(init), c.crc32);
    EXPECT_EQ(zmodem_escapes_controls(init), c.escape_controls);
    const ZmodemHeader back = zmodem_zrinit_header(init);
    EXPECT_EQ(back.type, kZrinit);
    EXPECT_EQ(Bytes(back.bytes, back.bytes + 4), Bytes(c.header.bytes, c.header.bytes + 4));
  }
}

enum class Form { kHex, kBinary16, kBinary32 };

// The encoder comes in by reference because it remembers the last byte it put on the line, and
// that can change how the next frame is escaped.
Bytes encode_header(ZmodemEncoder& encoder, Form form, const ZmodemHeader& header) {
  Bytes out(kZmodemHeaderRoom);
  const size_t n = form == Form::kHex
                       ? encoder.hex_header(out.data(), header)
                       : encoder.binary_header(out.data(), header, form == Form::kBinary32);
  EXPECT_LE(n, kZmodemHeaderRoom);
  // The buffer is made for the worst case, so it is cut to the length written before it is
  // compared.
  out.resize(n);
  return out;
}

Bytes encode_subpacket(ZmodemEncoder& encoder, const Bytes& data, uint8_t end, bool crc32) {
  Bytes out(zmodem_subpacket_room(data.size()));
  const size_t n = encoder.subpacket(out.data(), data.data(), data.size(), end, crc32);
  EXPECT_LE(n, out.size());
  out.resize(n);
  return out;
}

TEST(ZmodemEncoderTest, HeadersAsLrzszSendsThem) {
  const struct {
    const char* what;
    Form form;
    bool escape_controls;
    ZmodemHeader header;
    // Literals are split where a hex escape would run into a hex digit: "\x18" directly followed
    // by B00 would be read as one long escape. An escaped byte goes as 0x18 and then the byte with
    // 0x40 flipped, so in the escape-all rows 0x04 becomes 0x18 'D' and a zero 0x18 '@'.
    Bytes bytes;
  } cases[] = {
      {"ZRQINIT", Form::kHex, false, zmodem_position_header(kZrqinit, 0),
       bytes_of("**\x18"
                "B00000000000000\x0d\x8a\x11")},
      {"ZRINIT", Form::kHex, false, zmodem_flags_header(kZrinit, kCanFdx | kCanOvio | kCanFc32),
       bytes_of("**\x18"
                "B0100000023be50\x0d\x8a\x11")},
      {"ZRPOS", Form::kHex, false, zmodem_position_header(kZrpos, 0),
       bytes_of("**\x18"
                "B0900000000a87c\x0d\x8a\x11")},
      {"ZSINIT", Form::kHex, true, zmodem_flags_header(kZsinit, kTescCtl),
       bytes_of("**\x18"
                "B02000000400c47\x0d\x8a\x11")},
      {"ZFILE/32", Form::kBinary32, false, zmodem_flags_header(kZfile, 0),
       bytes_of("*\x18"
                "C\x04\x00\x00\x00\x00\xddQ\xa2"
                "3")},
      {"ZFILE/16", Form::kBinary16, false, zmodem_flags_header(kZfile, 0),
       bytes_of("*\x18"
                "A\x04\x00\x00\x00\x00\x89\x06")},
      {"ZDATA/32", Form::kBinary32, false, zmodem_position_header(kZdata, 0),
       bytes_of("*\x18"
                "C\x0a\x00\x00\x00\x00\xbc\xef\x92\x8c")},
      {"ZDATA/16", Form::kBinary16, false, zmodem_position_header(kZdata, 0),
       bytes_of("*\x18"
                "A\x0a\x00\x00\x00\x00"
                "F\xae")},
      {"ZEOF/32", Form::kBinary32, false, zmodem_position_header(kZeof, 23),
       bytes_of("*\x18"
                "C\x0b\x17\x00\x00\x00*\xa9<|")},
      {"ZEOF/16", Form::kBinary16, false, zmodem_position_header(kZeof, 23),
       bytes_of("*\x18"
                "A\x0b\x17\x00\x00\x00\xa6u")},
      {"ZFILE/32 escape-all", Form::kBinary32, true, zmodem_flags_header(kZfile, 0),
       bytes_of("*\x18"
                "C\x18"
                "D\x18@\x18@\x18@\x18@\xddQ\xa2"
                "3")},
      {"ZDATA/32 escape-all", Form::kBinary32, true, zmodem_position_header(kZdata, 0),
       bytes_of("*\x18"
                "C\x18J\x18@\x18@\x18@\x18@\xbc\xef\x18\xd2\x18\xcc")},
      {"ZEOF/32 escape-all", Form::kBinary32, true, zmodem_position_header(kZeof, 23),
       bytes_of("*\x18"
                "C\x18K\x18W\x18@\x18@\x18@*\xa9<|")},
  };
  for (const auto& c : cases) {
    // A new encoder for each case keeps the last byte of one frame from affecting the next.
    ZmodemEncoder encoder(c.escape_controls);
    EXPECT_EQ(encode_header(encoder, c.form, c.header), c.bytes) << c.what;
  }
}

TEST(ZmodemEncoderTest, HexAckAndFinEndWithoutXon) {
  for (uint8_t type : {kZack, kZfin, kZrpos}) {
    ZmodemEncoder encoder;
    const Bytes bytes = encode_header(encoder, Form::kHex, zmodem_position_header(type, 0));
    const bool xon = type != kZack && type != kZfin;
    // Two '*', ZDLE and 'B' make 4 bytes; type, four data bytes and check are 14 hex digits; CR
    // and 0x8A bring it to 20, and XON to 21. The assert also guards the indexes below.
    ASSERT_EQ(bytes.size(), xon ? 21u : 20u) << int{type};
    EXPECT_EQ(bytes[18], 0x0D);
    EXPECT_EQ(bytes[19], 0x8A);
    if (xon) {
      EXPECT_EQ(bytes[20], kZxon);
    }
  }
}

TEST(ZmodemEncoderTest, SubpacketsAsLrzszSendsThem) {
  // 0x98 (ZDLE with the high bit) goes bare unless every control is
  // escaped, as sz sends it.
  const struct {
    const char* what;
    bool escape_controls;
    bool crc32;
    Bytes data;
    // The end byte follows a ZDLE and comes before the check, whose own bytes are escaped like
    // data: 0x1D in the check of info/32 becomes 0x18 ']' under escape-all. In these rows an XON
    // follows the check after kZcrcw but not after kZcrce.
    uint8_t end;
    Bytes bytes;
  } cases[] = {
      {"file/32", false, true, kFileData, kZcrce,
       bytes_of("hello\x18X\x18P\x18Q\x18S\x18\xd0\x18\xd1\x18\xd3\x98@\x18M@\x18\xcd\xc0"
                "\x18M\x7f\xff\x00\x01\x18h\x88\x8d'\xf5")},
      {"file/16", false, false, kFileData, kZcrce,
       bytes_of("hello\x18X\x18P\x18Q\x18S\x18\xd0\x18\xd1\x18\xd3\x98@\x18M@\x18\xcd\xc0"
                "\x18M\x7f\xff\x00\x01\x18h\xbf\xd9")},
      {"file/32 escape-all", true, true, kFileData, kZcrce,
       bytes_of("hello\x18X\x18P\x18Q\x18S\x18\xd0\x18\xd1\x18\xd3\x18\xd8@\x18M@\x18\xcd\xc0"
                "\x18M\x7f\xff\x18@\x18"
                "A\x18h\x18\xc8\x18\xcd'\xf5")},
      {"info/32", false, true, kFileInfo, kZcrcw,
       bytes_of("f.txt\x00"
                "23 14524770400 100644 0 1 23\x00\x18k\xfe\x1d\xa5 \x11")},
      {"info/16", false, false, kFileInfo, kZcrcw,
       bytes_of("f.txt\x00"
                "23 14524770400 100644 0 1 23\x00\x18k\xce\xbb\x11")},
      {"info/32 escape-all", true, true, kFileInfo, kZcrcw,
       bytes_of("f.txt\x18@23 14524770400 100644 0 1 23\x18@\x18k\xfe\x18]\xa5 \x11")},
      {"attention/16 escape-all", true, false, Bytes{0}, kZcrcw,
       bytes_of("\x18@\x18k\xdd\xcd\x11")},
  };
  for (const auto& c : cases) {
    ZmodemEncoder encoder(c.escape_controls);
    EXPECT_EQ(encode_subpacket(encoder, c.data, c.end, c.crc32), c.bytes) << c.what;
  }
}

TEST(ZmodemEncoderTest, CrAfterAnAtOnTheLineIsEscapedAcrossFrames) {
  // A ZDATA header whose last byte on the line is '@' (its check's low
  // byte): the CR that starts the subpacket after it is escaped.
  uint32_t position = 0;
  // The check changes with the position, so the search tries positions until a header ends in '@'.
  // Each try has its own encoder, so that no earlier header influences it.
  for (; position < 65536; ++position) {
    ZmodemEncoder probe;
    const ZmodemHeader h = zmodem_position_header(kZdata, position);
    if (encode_header(probe, Form::kBinary16, h).back() == '@') break;
  }
  // If the search ran out, position would be 65536 and the rest of the test would prove nothing.
  ASSERT_LT(position, 65536u);
  ZmodemEncoder after_at;
  // The header is encoded again on the encoder that is kept, which now has '@' as its last byte.
  encode_header(after_at, Form::kBinary16, zmodem_position_header(kZdata, position));
  const Bytes data = encode_subpacket(after_at, Bytes{0x0D, '@', 0x0D, 'A', 0x0D}, kZcrcg, true);
  // The first CR is escaped because of the header's '@' and the second because of the '@' in the
  // data, while the third follows 'A' and goes bare. Five data bytes thus take seven on the line.
  EXPECT_EQ(Bytes(data.begin(), data.begin() + 7),
            (Bytes{kZdle, 0x4D, '@', kZdle, 0x4D, 'A', 0x0D}));
  ZmodemEncoder fresh;
  // With no frame before it the same CR goes bare, so the escape above came from the remembered
  // byte.
  EXPECT_EQ(encode_subpacket(fresh, Bytes{0x0D}, kZcrcg, true)[0], 0x0D);
}

TEST(ZmodemEncoderTest, EscapeAllCanBeTurnedOnForLaterFrames) {
  ZmodemEncoder encoder;
  EXPECT_EQ(encode_subpacket(encoder, Bytes{0x01}, kZcrcg, true)[0], 0x01);
  encoder.set_escape_controls(true);
  EXPECT_TRUE(encoder.escape_controls());
  const Bytes escaped = encode_subpacket(encoder, Bytes{0x01}, kZcrcg, true);
  EXPECT_EQ(escaped[0], kZdle);
  // 0x01 with 0x40 flipped is 0x41.
  EXPECT_EQ(escaped[1], 0x41);
}

TEST(ZmodemEncoderTest, AnAllEscapedSubpacketFitsItsRoom) {
  // Every data byte escaped, with either check and either end.
  const Bytes data(kZmodemMaxSubpacket, 0x18);
  for (bool crc32 : {false, true}) {
    for (uint8_t end : {kZcrce, kZcrcw}) {
      ZmodemEncoder encoder(true);
      const Bytes out = encode_subpacket(encoder, data, end, crc32);
      // Data and the ZDLE with its end byte take 2 * size + 2 bytes, and the check must still come
      // after them. The helper has already compared the total with the room.
      EXPECT_GT(out.size(), 2 * data.size() + 2);
      EXPECT_EQ(out[2 * data.size()], kZdle);
      EXPECT_EQ(out[2 * data.size() + 1], end);
    }
  }
}

TEST(ZmodemCancelTest, EightCanThenTenBackspaces) {
  // The length is a constant of its own, so the whole array is compared and a sequence cut short
  // or grown would show.
  const Bytes cancel(kZmodemCancel, kZmodemCancel + kZmodemCancelLength);
  const Bytes expected = {24, 24, 24, 24, 24, 24, 24, 24, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8};
  EXPECT_EQ(cancel, expected);
}

}  // namespace
}  // namespace morva
