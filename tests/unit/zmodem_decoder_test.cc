// The Zmodem decoder: lrzsz's frames as sent, round trips through our
// encoder, noise, damage, the cancel and the limits. Every stream is fed
// in one piece, byte by byte and in random pieces, with the same events.
#include "transfer/zmodem_decoder.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "testing/bytes.h"
#include "transfer/zmodem_crc.h"
#include "transfer/zmodem_escape.h"
#include "transfer/zmodem_frame.h"

namespace morva {
namespace {

// Turns a string literal into bytes. The array length N counts the closing NUL, which is left off,
// so NULs written inside the literal are kept as data. Many literals below are split in two
// because a hex escape takes every hex digit after it: "\x18" "B01" is ZDLE, 'B', '0', '1', while
// "\x18B01" would be one escape.
template <size_t N>
Bytes bytes_of(const char (&text)[N]) {
  return Bytes(text, text + N - 1);
}

// One call of the decoder's listener, as a value that can be compared. Fields a kind does not use
// must keep their defaults, since equality looks at all of them whatever the kind.
struct Event {
  enum Kind { kHeader, kSubpacket, kError, kCancel };
  Kind kind = kCancel;
  // Stays -1 in an error met in a header, where no frame type holds yet; an error in data carries
  // the type of its header, such as kZdata.
  int type = -1;  // header type, or the error's frame type
  ZmodemHeaderKind header_kind = ZmodemHeaderKind::kHex;
  Bytes bytes;  // a header's four bytes, a subpacket's data
  uint8_t end = 0;
  ZmodemError error = ZmodemError::kBadHeader;

  bool operator==(const Event& o) const {
    return kind == o.kind && type == o.type && header_kind == o.header_kind && bytes == o.bytes &&
           end == o.end && error == o.error;
  }
};

// Lets a failed comparison print its events. A subpacket shows its size and end letter but not its
// data, so two that differ in content alone print the same.
std::ostream& operator<<(std::ostream& out, const Event& e) {
  switch (e.kind) {
    case Event::kHeader:
      out << "header " << e.type << " kind " << static_cast<int>(e.header_kind) << " bytes";
      for (uint8_t b : e.bytes) out << ' ' << int{b};
      return out;
    case Event::kSubpacket:
      return out << "subpacket of " << e.bytes.size() << " end " << e.end;
    case Event::kError:
      return out << "error " << static_cast<int>(e.error) << " in type " << e.type;
    case Event::kCancel:
      return out << "cancel";
  }
  return out;
}

// Copies the four bytes as they stand in the header, so a position or a set of flags sent in the
// wrong byte order compares unequal.
Event header_event(const ZmodemHeader& h, ZmodemHeaderKind kind) {
  Event e;
  e.kind = Event::kHeader;
  e.type = h.type;
  e.header_kind = kind;
  e.bytes.assign(h.bytes, h.bytes + 4);
  return e;
}

// The type stays -1: a subpacket does not say which header it belongs to, so that shows in the
// order of the events alone.
Event subpacket_event(const Bytes& data, uint8_t end) {
  Event e;
  e.kind = Event::kSubpacket;
  e.bytes = data;
  e.end = end;
  return e;
}

Event error_event(ZmodemError error, int type) {
  Event e;
  e.kind = Event::kError;
  e.error = error;
  e.type = type;
  return e;
}

// A default Event is already a cancel with every other field unset.
Event cancel_event() {
  return Event();
}

// Keeps what the decoder reports, in order. The data of a subpacket are copied during the call, so
// the events do not depend on the decoder's buffer afterwards.
class Recorder : public ZmodemListener {
 public:
  void on_header(const ZmodemHeader& header, ZmodemHeaderKind kind) override {
    events.push_back(header_event(header, kind));
  }
  void on_subpacket(const uint8_t* data, size_t size, uint8_t end) override {
    events.push_back(subpacket_event(Bytes(data, data + size), end));
  }
  void on_error(ZmodemError error, int type) override {
    events.push_back(error_event(error, type));
  }
  void on_cancel() override { events.push_back(cancel_event()); }
  std::vector<Event> events;
};

// The events of `stream` fed in one piece; checks that byte by byte and
// in random pieces give the same.
std::vector<Event> decode(const Bytes& stream) {
  Recorder whole;
  ZmodemDecoder whole_decoder(whole);
  whole_decoder.feed(stream.data(), stream.size());

  // One byte a call puts a call boundary inside every escape, check value and header, so the
  // decoder must carry its whole state from one feed to the next.
  Recorder single;
  ZmodemDecoder single_decoder(single);
  for (uint8_t b : stream) single_decoder.feed(&b, 1);
  EXPECT_EQ(single.events, whole.events) << "byte by byte";

  Recorder pieces;
  ZmodemDecoder pieces_decoder(pieces);
  // Seeded by the stream's length, so a failure comes back with the same cuts on the next run.
  std::mt19937 random(static_cast<unsigned>(stream.size()));
  for (size_t i = 0; i < stream.size();) {
    // Pieces of 1 to 700 bytes, the last one cut to what is left. The 1 + keeps a piece from being
    // empty, which would leave the loop where it is.
    const size_t n = std::min<size_t>(stream.size() - i, 1 + random() % 700);
    pieces_decoder.feed(stream.data() + i, n);
    i += n;
  }
  EXPECT_EQ(pieces.events, whole.events) << "in pieces";
  // The checks above do not stop the test: the caller still gets the events of the single feed and
  // compares them with its own list.
  return whole.events;
}

Bytes random_bytes(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  Bytes out(size);
  for (uint8_t& b : out) b = static_cast<uint8_t>(random());
  return out;
}

// Random data with every byte value in it.
Bytes every_byte_and_random(size_t size, unsigned seed) {
  Bytes out = random_bytes(size, seed);
  // Spreads the values 0, 1, 2... seven places apart, wrapping round. With 300 bytes the value 43
  // lands at 301 % 300 = 1. The sizes of 256 and up must not be multiples of 7, or values would
  // overwrite each other. A shorter buffer gets the values below its size, and an empty one skips
  // the loop and so the division by zero.
  for (size_t i = 0; i < 256 && i < size; ++i) out[(i * 7) % size] = static_cast<uint8_t>(i);
  return out;
}

// The form of the header also settles the check of the data after it: CRC-32 after kBinary32,
// CRC-16 after the other two.
enum class Form { kHex, kBinary16, kBinary32 };

ZmodemHeaderKind kind_of(Form form) {
  return form == Form::kHex        ? ZmodemHeaderKind::kHex
         : form == Form::kBinary16 ? ZmodemHeaderKind::kBinary16
                                   : ZmodemHeaderKind::kBinary32;
}

Bytes header_bytes(ZmodemEncoder& encoder, Form form, const ZmodemHeader& h) {
  // The buffer starts at the room a header may need and is then cut to the length the encoder
  // returns, so no spare zeros get into the stream.
  Bytes out(kZmodemHeaderRoom);
  out.resize(form == Form::kHex ? encoder.hex_header(out.data(), h)
                                : encoder.binary_header(out.data(), h, form == Form::kBinary32));
  return out;
}

// The flag `crc32` must fit the form of the header sent before, as the decoder learns from that
// header how long the check is.
Bytes subpacket_bytes(ZmodemEncoder& encoder, const Bytes& data, uint8_t end, bool crc32) {
  Bytes out(zmodem_subpacket_room(data.size()));
  out.resize(encoder.subpacket(out.data(), data.data(), data.size(), end, crc32));
  return out;
}

// 23 bytes picked for the escaping: ZDLE, the flow control bytes and their high forms, CR after
// '@' and after 0xc0, delete, 0xff and NUL. In the streams below sz sends the CR after '@' as ZDLE
// 'M', since 0x0d ^ 0x40 is 0x4d.
const Bytes kFileData =
    bytes_of("hello\x18\x10\x11\x13\x90\x91\x93\x98@\x0d@\x8d\xc0\x0d\x7f\xff\x00\x01");
// The name, a NUL, then the fields as text, the first being the size of kFileData, and a closing
// NUL. The literal is split after the first \x00 so that the digits of 23 do not join the escape.
const Bytes kFileInfo = bytes_of(
    "f.txt\x00"
    "23 14524770400 100644 0 1 23\x00");

TEST(ZmodemDecoderTest, LrzszSessionsAsSent) {
  // What sz sent to a receiver that offered CRC-32 and then asked for the
  // data from 0, with the CRC-32, with -o (CRC-16) and with -e.
  const Bytes start = bytes_of(
      "rz\x0d**\x18"
      "B00000000000000\x0d\x8a\x11");
  // ZEOF (0x0b) at position 23, sent low byte first as 17 00 00 00. Its check begins with '*', the
  // byte that also opens a header, so the decoder must count check bytes and not look for a new
  // frame there.
  const Bytes zeof32 = bytes_of(
      "*\x18"
      "C\x0b\x17\x00\x00\x00*\xa9<|");
  const struct {
    const char* what;
    Bytes stream;
    ZmodemHeaderKind kind;
  } cases[] = {
      {"crc-32",
       start +
           bytes_of("*\x18"
                    "C\x04\x00\x00\x00\x00\xddQ\xa2"
                    "3") +
           kFileInfo +
           bytes_of("\x18k\xfe\x1d\xa5 \x11*\x18"
                    "C\x0a\x00\x00\x00\x00\xbc\xef\x92\x8c"
                    "hello\x18X\x18P\x18Q\x18S\x18\xd0\x18\xd1\x18\xd3\x98@\x18M@\x18\xcd\xc0"
                    "\x18M\x7f\xff\x00\x01\x18h\x88\x8d'\xf5") +
           zeof32,
       ZmodemHeaderKind::kBinary32},
      {"crc-16",
       start +
           bytes_of("*\x18"
                    "A\x04\x00\x00\x00\x00\x89\x06") +
           kFileInfo +
           bytes_of("\x18k\xce\xbb\x11*\x18"
                    "A\x0a\x00\x00\x00\x00"
                    "F\xae"
                    "hello\x18X\x18P\x18Q\x18S\x18\xd0\x18\xd1\x18\xd3\x98@\x18M@\x18\xcd\xc0"
                    "\x18M\x7f\xff\x00\x01\x18h\xbf\xd9*\x18"
                    "A\x0b\x17\x00\x00\x00\xa6u"),
       ZmodemHeaderKind::kBinary16},
      {"escape-all",
       start + bytes_of("*\x18"
                        "C\x18"
                        "D\x18@\x18@\x18@\x18@\xddQ\xa2"
                        "3f.txt\x18@"
                        "23 14524770400 100644 0 1 23\x18@\x18k\xfe\x18]\xa5 \x11"
                        "*\x18"
                        "C\x18J\x18@\x18@\x18@\x18@\xbc\xef\x18\xd2\x18\xcc"
                        "hello\x18X\x18P\x18Q\x18S\x18\xd0\x18\xd1\x18\xd3\x18\xd8@\x18M@"
                        "\x18\xcd\xc0\x18M\x7f\xff\x18@\x18"
                        "A\x18h\x18\xc8\x18\xcd'\xf5"
                        "*\x18"
                        "C\x18K\x18W\x18@\x18@\x18@*\xa9<|"),
       ZmodemHeaderKind::kBinary32},
  };
  for (const auto& c : cases) {
    // The three streams differ in check and escaping but carry one session, so the events differ
    // in the header kind alone. The ZRQINIT is a hex header in each of them, and the "rz" and CR
    // before it give no event.
    const std::vector<Event> expected = {
        header_event(zmodem_position_header(kZrqinit, 0), ZmodemHeaderKind::kHex),
        header_event(zmodem_flags_header(kZfile, 0), c.kind),
        subpacket_event(kFileInfo, kZcrcw),
        header_event(zmodem_position_header(kZdata, 0), c.kind),
        subpacket_event(kFileData, kZcrce),
        header_event(zmodem_position_header(kZeof, 23), c.kind),
    };
    EXPECT_EQ(decode(c.stream), expected) << c.what;
  }
}

// In a hex header the digits are the type, four bytes and a CRC-16: 01 00000023 be50 is ZRINIT
// with 0x23 in the last flag byte. The last two cases tell the errors apart: 'g' is no digit, so
// the header is malformed (kBadHeader), while be51 reads well and fails the comparison
// (kHeaderCheck).
TEST(ZmodemDecoderTest, HexHeadersWithDataAndFromTheReceiver) {
  const struct {
    const char* what;
    Bytes stream;
    std::vector<Event> events;
  } cases[] = {
      {"sz -e's ZSINIT, its data after the CR LF XON",
       bytes_of("**\x18"
                "B02000000400c47\x0d\x8a\x11\x18@\x18k\xdd\xcd\x11"),
       {header_event(zmodem_flags_header(kZsinit, kTescCtl), ZmodemHeaderKind::kHex),
        subpacket_event(Bytes{0}, kZcrcw)}},
      {"rz's ZRINIT twice, then ZRPOS",
       bytes_of("**\x18"
                "B0100000023be50\x0d\x8a\x11**\x18"
                "B0100000023be50\x0d\x8a\x11"
                "**\x18"
                "B0900000000a87c\x0d\x8a\x11"),
       {header_event(zmodem_flags_header(kZrinit, 0x23), ZmodemHeaderKind::kHex),
        header_event(zmodem_flags_header(kZrinit, 0x23), ZmodemHeaderKind::kHex),
        header_event(zmodem_position_header(kZrpos, 0), ZmodemHeaderKind::kHex)}},
      {"capital hex digits, with the high bit set on some",
       bytes_of("**\x18"
                "B01000000\xb2"
                "3BE50\x0d\x8a\x11"),
       {header_event(zmodem_flags_header(kZrinit, 0x23), ZmodemHeaderKind::kHex)}},
      {"a hex digit that is none",
       bytes_of("**\x18"
                "B0100000023bg50\x0d\x8a\x11"),
       {error_event(ZmodemError::kBadHeader, -1)}},
      {"a wrong check",
       bytes_of("**\x18"
                "B0100000023be51\x0d\x8a\x11"),
       {error_event(ZmodemError::kHeaderCheck, -1)}},
  };
  for (const auto& c : cases) EXPECT_EQ(decode(c.stream), c.events) << c.what;
}

TEST(ZmodemDecoderTest, EveryFormAndEndRoundTrips) {
  // Paired with `sizes` below. ZCRCG and ZCRCQ leave the frame open for more data and ZCRCW closes
  // it, so ZCRCW must come last. ZCRCE closes a frame too, which is why it gets the ZFILE to
  // itself.
  const uint8_t ends[] = {kZcrcg, kZcrcq, kZcrcg, kZcrcw};
  for (Form form : {Form::kHex, Form::kBinary16, Form::kBinary32}) {
    for (bool escape_controls : {false, true}) {
      ZmodemEncoder encoder(escape_controls);
      const bool crc32 = form == Form::kBinary32;
      Bytes stream;
      std::vector<Event> expected;
      // A ZDATA with subpackets of every end, then a ZFILE ended by
      // ZCRCE, then a header without data.
      const ZmodemHeader data = zmodem_position_header(kZdata, 0x01020304);
      stream = stream + header_bytes(encoder, form, data);
      expected.push_back(header_event(data, kind_of(form)));
      // From an empty subpacket, which is nothing but its end and check, up to
      // kZmodemMaxSubpacket.
      const size_t sizes[] = {0, 1, kZmodemSubpacket, kZmodemMaxSubpacket};
      for (int i = 0; i < 4; ++i) {
        const Bytes payload = every_byte_and_random(sizes[i], static_cast<unsigned>(i));
        stream = stream + subpacket_bytes(encoder, payload, ends[i], crc32);
        expected.push_back(subpacket_event(payload, ends[i]));
      }
      const ZmodemHeader file = zmodem_flags_header(kZfile, kZcbin, kZmclob);
      stream = stream + header_bytes(encoder, form, file);
      expected.push_back(header_event(file, kind_of(form)));
      const Bytes info = every_byte_and_random(300, 99);
      stream = stream + subpacket_bytes(encoder, info, kZcrce, crc32);
      expected.push_back(subpacket_event(info, kZcrce));
      // All four position bytes are 0xFF, the highest position a header can hold.
      const ZmodemHeader eof = zmodem_position_header(kZeof, 0xFFFFFFFF);
      stream = stream + header_bytes(encoder, form, eof);
      expected.push_back(header_event(eof, kind_of(form)));
      EXPECT_EQ(decode(stream), expected)
          << "form " << static_cast<int>(form) << " escape-all " << escape_controls;
    }
  }
}

// A ZDATA header and one subpacket of `size` random bytes, and the two
// events they give.
struct Frame {
  Bytes stream;
  std::vector<Event> events;
};

// Tests rely on the order of `events`: [0] is the header and [1] the subpacket. The same size and
// seed give the same payload each time.
Frame data_frame(Form form, size_t size, uint8_t end, unsigned seed) {
  ZmodemEncoder encoder;
  Frame f;
  const ZmodemHeader h = zmodem_position_header(kZdata, 4096);
  f.stream = header_bytes(encoder, form, h);
  const Bytes payload = every_byte_and_random(size, seed);
  f.stream = f.stream + subpacket_bytes(encoder, payload, end, form == Form::kBinary32);
  f.events = {header_event(h, kind_of(form)), subpacket_event(payload, end)};
  return f;
}

// Several noises are beginnings of a header ("*", "**", "*" ZDLE ZDLE) that run straight into the
// real one, and one is four CANs, one short of a cancel. The lists must match exactly, so noise
// may not even give an error. The second round puts the noise after a finished frame.
TEST(ZmodemDecoderTest, HeadersAreFoundInNoise) {
  const Frame frame = data_frame(Form::kBinary32, 100, kZcrce, 1);
  const Bytes noises[] = {
      bytes_of("login: "),
      bytes_of("\x0d\x0a"),
      bytes_of("*"),
      bytes_of("**"),
      bytes_of("*x*"),
      bytes_of("rz\x0d"),
      bytes_of("\x11\x13\x91\x93"),
      bytes_of("\x18\x18\x18\x18"),
      bytes_of("*\x18\x18"),
      bytes_of("\x8a\x0a\x0d\x00\xff"),
      bytes_of("\x18"
               "B01"),
  };
  for (const Bytes& noise : noises) {
    EXPECT_EQ(
        decode(noise + frame.stream + noise + frame.stream),
        (std::vector<Event>{frame.events[0], frame.events[1], frame.events[0], frame.events[1]}))
        << noise.size();
  }
}

TEST(ZmodemDecoderTest, BareFlowControlIsSkippedEverywhere) {
  for (Form form : {Form::kHex, Form::kBinary16, Form::kBinary32}) {
    const Frame frame = data_frame(form, 40, kZcrcw, 2);
    // One of XON, XOFF, XON|0x80, XOFF|0x80 after every byte.
    const uint8_t flow[] = {0x11, 0x13, 0x91, 0x93};
    Bytes stream;
    for (size_t i = 0; i < frame.stream.size(); ++i) {
      stream.push_back(frame.stream[i]);
      // This also parts a ZDLE from the byte it escapes, and the bytes of a check. The payload
      // holds the values 0x11 and 0x13 itself; they come through because they are sent escaped, so
      // the bare ones alone are dropped.
      stream.push_back(flow[i % 4]);
    }
    EXPECT_EQ(decode(stream), frame.events) << static_cast<int>(form);
  }
}

TEST(ZmodemDecoderTest, DamageGivesAnErrorAndNothingFalse) {
  for (Form form : {Form::kBinary16, Form::kBinary32}) {
    const Frame frame = data_frame(form, 64, kZcrcw, 3);
    // Followed by a good ZEOF and then by more plain bytes than a
    // subpacket may hold, so that a damage that leaves the decoder inside
    // a frame shows too.
    ZmodemEncoder encoder;
    // 4160 is the frame's position 4096 plus its 64 bytes, where the data end.
    const ZmodemHeader eof = zmodem_position_header(kZeof, 4160);
    const Bytes tail = header_bytes(encoder, form, eof) + Bytes(kZmodemSubpacketLimit + 1, 'x');
    const Event eof_event = header_event(eof, kind_of(form));
    // Every bit of every byte after "*", ZDLE and the format letter, up to
    // the XON that follows ZCRCW (which is not part of the frame).
    ASSERT_EQ(frame.stream.back(), kZxon);
    // Starts at 3, behind '*', ZDLE and the format letter, and i + 1 leaves out the closing XON,
    // where a flipped bit would damage nothing.
    for (size_t i = 3; i + 1 < frame.stream.size(); ++i) {
      for (int bit = 0; bit < 8; ++bit) {
        Bytes damaged = frame.stream;
        damaged[i] = static_cast<uint8_t>(damaged[i] ^ (1 << bit));
        const std::vector<Event> events = decode(damaged + tail);
        bool error = false;
        for (const Event& e : events) {
          error = error || e.kind == Event::kError;
          // The frame's own subpacket is not on the list: with one bit wrong anywhere, a subpacket
          // event of any content fails the test. The header may show, if the damage lies behind
          // it, and so may the ZEOF.
          const bool known = e == frame.events[0] || e == eof_event;
          EXPECT_TRUE(e.kind == Event::kError || known) << i << " bit " << bit << ": " << e;
        }
        // Silence is not enough: each flipped bit must be reported at least once.
        EXPECT_TRUE(error) << i << " bit " << bit << " of " << int{frame.stream[i]};
      }
    }
  }
}

TEST(ZmodemDecoderTest, TableOfDamage) {
  ZmodemEncoder encoder;
  const ZmodemHeader data = zmodem_position_header(kZdata, 0);
  const Bytes header32 = header_bytes(encoder, Form::kBinary32, data);
  // Laid out as 'a', 'b', 'c', ZDLE, 'h', then the check, which is what the indexes in the cases
  // count on. Flipping index 4 turns 'h' into 'i', another valid end letter (ZCRCG), so only the
  // check, which covers the letter, can tell.
  const Bytes good = subpacket_bytes(encoder, bytes_of("abc"), kZcrce, true);
  // Takes its bytes by value, so `header32` and `good` stay whole for the cases after it.
  auto flip = [](Bytes b, size_t i) {
    b[i] ^= 0x01;
    return b;
  };
  const struct {
    const char* what;
    Bytes stream;
    std::vector<Event> events;
  } cases[] = {
      {"header check", flip(header32, 5), {error_event(ZmodemError::kHeaderCheck, -1)}},
      {"unknown format letter",
       bytes_of("*\x18"
                "D\x0a\x00\x00\x00\x00"),
       {error_event(ZmodemError::kBadHeader, -1)}},
      {"data byte",
       header32 + flip(good, 1),
       {header_event(data, ZmodemHeaderKind::kBinary32),
        error_event(ZmodemError::kDataCheck, kZdata)}},
      {"data check",
       header32 + flip(good, good.size() - 1),
       {header_event(data, ZmodemHeaderKind::kBinary32),
        error_event(ZmodemError::kDataCheck, kZdata)}},
      {"end letter changed into another",
       header32 + flip(good, 4),
       {header_event(data, ZmodemHeaderKind::kBinary32),
        error_event(ZmodemError::kDataCheck, kZdata)}},
      {"ZDLE before a byte no escape makes",
       header32 + bytes_of("ab\x18\x01"),
       {header_event(data, ZmodemHeaderKind::kBinary32),
        error_event(ZmodemError::kBadEscape, kZdata)}},
      {"ZDLE before 'z'",
       header32 + bytes_of("ab\x18z"),
       {header_event(data, ZmodemHeaderKind::kBinary32),
        error_event(ZmodemError::kBadEscape, kZdata)}},
      {"ZDLE ZDLE in data",
       header32 + bytes_of("ab\x18\x18"
                           "A"),
       {header_event(data, ZmodemHeaderKind::kBinary32),
        error_event(ZmodemError::kBadEscape, kZdata)}},
      {"CAN inside a hex header",
       bytes_of("**\x18"
                "B01\x18"
                "00"),
       {error_event(ZmodemError::kBadHeader, -1)}},
      {"ZDLE before an end letter in a header",
       bytes_of("*\x18"
                "C\x0a\x18h"),
       {error_event(ZmodemError::kBadEscape, -1)}},
  };
  for (const auto& c : cases) EXPECT_EQ(decode(c.stream), c.events) << c.what;
}

// ZDLE, the end letter, and the check of `data` and the end letter,
// escaped where a byte must be.
Bytes end_and_check(const Bytes& data, uint8_t end) {
  Bytes out = {kZdle, end};
  const uint32_t check = zmodem_crc32(data.data(), data.size(), end);
  for (int i = 0; i < 4; ++i) {
    // The check goes out low byte first.
    const auto b = static_cast<uint8_t>(check >> (8 * i));
    if (zmodem_needs_escape(zmodem_escape_table(false), 0, b)) {
      out.push_back(kZdle);
      out.push_back(static_cast<uint8_t>(b ^ 0x40));
    } else {
      out.push_back(b);
    }
  }
  return out;
}

TEST(ZmodemDecoderTest, RubEscapesStandForDeleteAndItsHighForm) {
  ZmodemEncoder encoder;
  const ZmodemHeader data = zmodem_position_header(kZdata, 0);
  const Bytes decoded = bytes_of(
      "a\x7f\xff"
      "b");
  // ZDLE 'l' stands for 0x7f and ZDLE 'm' for 0xff. These two do not follow the xor with 0x40 of
  // the other escapes, which would make ',' of 'l'.
  const Bytes stream = header_bytes(encoder, Form::kBinary32, data) + bytes_of("a\x18l\x18mb") +
                       end_and_check(decoded, kZcrce);
  EXPECT_EQ(decode(stream), (std::vector<Event>{header_event(data, ZmodemHeaderKind::kBinary32),
                                                subpacket_event(decoded, kZcrce)}));
}

// CAN and ZDLE are the same byte, 0x18, so the decoder can tell a cancel from a bad escape only by
// the length of the run. No error may come before the cancel, whatever the frame was in the middle
// of.
TEST(ZmodemDecoderTest, FiveCanInARowCancelAtAnyStage) {
  ZmodemEncoder encoder;
  const ZmodemHeader data = zmodem_position_header(kZdata, 0);
  const Bytes header32 = header_bytes(encoder, Form::kBinary32, data);
  const Bytes header16 = header_bytes(encoder, Form::kBinary16, data);
  const Event data32 = header_event(data, ZmodemHeaderKind::kBinary32);
  const Event data16 = header_event(data, ZmodemHeaderKind::kBinary16);
  const struct {
    const char* what;
    Bytes before;
    std::vector<Event> events;  // before the cancel
  } stages[] = {
      {"between frames", {}, {}},
      {"after ZPAD", bytes_of("*"), {}},
      {"in a hex header",
       bytes_of("**\x18"
                "B010"),
       {}},
      {"in a binary header",
       bytes_of("*\x18"
                "C\x0a\x00\x00"),
       {}},
      {"in a binary header's escape",
       bytes_of("*\x18"
                "C\x0a\x18"),
       {}},
      {"in data", header32 + bytes_of("some data"), {data32}},
      {"in data's escape", header16 + bytes_of("some data\x18"), {data16}},
      {"in a check value", header32 + bytes_of("some data\x18i\x01\x02"), {data32}},
  };
  const Frame after = data_frame(Form::kBinary32, 10, kZcrce, 4);
  for (const auto& stage : stages) {
    // The second form is the whole sequence kZmodemCancel; it too must give one cancel event, with
    // nothing from the bytes after the fifth CAN.
    for (const Bytes& cancel : {bytes_of("\x18\x18\x18\x18\x18"),
                                Bytes(kZmodemCancel, kZmodemCancel + kZmodemCancelLength)}) {
      std::vector<Event> expected = stage.events;
      expected.push_back(cancel_event());
      // A header after it is read again.
      expected.insert(expected.end(), after.events.begin(), after.events.end());
      EXPECT_EQ(decode(stage.before + cancel + after.stream), expected)
          << stage.what << ", " << cancel.size() << " bytes";
    }
    // Fewer are not a cancel (some stages end with a ZDLE of their own).
    const std::vector<Event> fewer = decode(stage.before + bytes_of("\x18\x18\x18"));
    EXPECT_EQ(fewer, stage.events) << stage.what << ", fewer";
  }
}

TEST(ZmodemDecoderTest, ASubpacketOverTheLimitIsRefused) {
  for (Form form : {Form::kBinary16, Form::kBinary32}) {
    // At the limit it passes, one byte over it does not, and the decoder
    // goes on with the next header.
    const Frame at_limit = data_frame(form, kZmodemSubpacketLimit, kZcrcw, 5);
    EXPECT_EQ(decode(at_limit.stream), at_limit.events);
    const Frame over = data_frame(form, kZmodemSubpacketLimit + 1, kZcrcw, 6);
    const Frame next = data_frame(form, 3, kZcrce, 7);
    // What is left of the refused subpacket, its end, check and XON, must pass as noise: one
    // error, then the next header.
    EXPECT_EQ(decode(over.stream + next.stream),
              (std::vector<Event>{over.events[0], error_event(ZmodemError::kTooLong, kZdata),
                                  next.events[0], next.events[1]}))
        << static_cast<int>(form);
  }
  // A stream that never ends its subpacket: one error, no growth.
  ZmodemEncoder encoder;
  const ZmodemHeader h = zmodem_position_header(kZdata, 0);
  // 1048576 plain bytes with no ZDLE among them. Once the subpacket is refused, the rest must give
  // no second error.
  const Bytes endless = header_bytes(encoder, Form::kBinary32, h) + Bytes(1 << 20, 'x');
  EXPECT_EQ(decode(endless), (std::vector<Event>{header_event(h, ZmodemHeaderKind::kBinary32),
                                                 error_event(ZmodemError::kTooLong, kZdata)}));
}

// Feeds the decoder itself, not through decode(), because the reset has to come between two feeds.
TEST(ZmodemDecoderTest, ResetDropsTheFrameInProgress) {
  Recorder recorder;
  ZmodemDecoder decoder(recorder);
  const Frame frame = data_frame(Form::kBinary32, 20, kZcrce, 8);
  // Stopped in the middle of the subpacket: its end after a reset is
  // noise, the next frame is read whole.
  const size_t half = frame.stream.size() - 10;
  // The last ten bytes are held back. The end takes at most that many (ZDLE, the letter, four
  // check bytes that may each be escaped), so the subpacket cannot have been reported yet.
  decoder.feed(frame.stream.data(), half);
  decoder.reset();
  decoder.feed(frame.stream.data() + half, frame.stream.size() - half);
  decoder.feed(frame.stream.data(), frame.stream.size());
  // The first header was reported before the reset, and the dropped subpacket leaves neither data
  // nor an error. Without the reset the two pieces would join into a whole frame and its subpacket
  // would show.
  EXPECT_EQ(recorder.events,
            (std::vector<Event>{frame.events[0], frame.events[0], frame.events[1]}));
}

}  // namespace
}  // namespace morva
