/*
 * Checks a TELNET codec by pushing byte strings through it and comparing the data that comes out,
 * the replies it queues and the bytes it puts on the line. make_codec brings a codec to one of
 * four option states and empties its replies, so a case sees only what its own input causes. One
 * table of decode cases runs whole, in small pieces, with little room and in place, and the
 * results must agree. Long pseudo-random runs are compared with a plain byte-by-byte model. The
 * option tests follow each direction through silence, agreement and refusal.
 */
#include "platform/telnet.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace morva {
namespace {

const std::string kIac = "\xff";
const std::string kWill = "\xfb";
const std::string kWont = "\xfc";
const std::string kDo = "\xfd";
const std::string kDont = "\xfe";

// The option goes in through a counted string, so option 0 is kept as a real byte: cmd(kDo, 0) is
// FF FD 00.
std::string cmd(const std::string& verb, char option) {
  return kIac + verb + std::string(1, option);
}

// How the codec stands before the case's input.
enum class Start {
  kFresh,    // start() never called: it asked for nothing
  kAsked,    // start() called, no answer yet (a peer already in BINARY stays so)
  kAgreed,   // start() called and both answers taken: binary both ways
  kRefused,  // start() called and both requests refused: NVT both ways
};

TelnetCodec make_codec(Start start) {
  TelnetCodec codec;
  if (start != Start::kFresh) codec.start();
  if (start == Start::kAgreed || start == Start::kRefused) {
    // Each answer matches one request of start(): DO or DONT answers its WILL, and WILL or WONT
    // answers its DO.
    const std::string answers =
        start == Start::kAgreed ? cmd(kDo, 0) + cmd(kWill, 0) : cmd(kDont, 0) + cmd(kWont, 0);
    uint8_t out[8];
    size_t made = 0;
    codec.decode(reinterpret_cast<const uint8_t*>(answers.data()), answers.size(), out, sizeof out,
                 &made);
  }
  // start() queues its own two requests, six bytes in all. Without this the expected replies of
  // most cases would have to begin with them.
  codec.replies().clear();
  return codec;
}

// Decodes `input` offering at most `room` output bytes a call and feeding
// `step` input bytes at a time, as the serial port does with a full ring.
std::string decode_all(TelnetCodec& codec, const std::string& input, size_t room, size_t step) {
  std::string data;
  size_t at = 0;
  while (at < input.size()) {
    const size_t offered = std::min(step, input.size() - at);
    uint8_t out[64];
    size_t made = 0;
    // decode may take fewer bytes than offered when the room runs out; at then moves by what was
    // used, so the rest is offered again. Data can move only if room is at least 1.
    const size_t used = codec.decode(reinterpret_cast<const uint8_t*>(input.data()) + at, offered,
                                     out, std::min(room, sizeof out), &made);
    data.append(reinterpret_cast<const char*>(out), made);
    at += used;
    // A call that takes nothing and makes nothing would repeat forever. ADD_FAILURE only records
    // the failure and goes on, so the next line has to leave the loop. Taking input without making
    // data is normal, as for a command.
    if (used == 0 && made == 0) ADD_FAILURE() << "no progress at byte " << at;
    if (used == 0 && made == 0) break;
  }
  return data;
}

struct DecodeCase {
  const char* name;
  Start start;
  std::string input;
  std::string data;     // the data bytes out
  std::string replies;  // what the codec answers
};

// The table is built on first use and shared by the plain, the piecewise and the in-place test.
// One literal is split as "a\xff" "b" because a hex escape takes every hex digit that follows and
// would swallow the b. Strings with a NUL get an explicit length, or they would end there.
const std::vector<DecodeCase>& decode_cases() {
  // The CR cases pin that NUL is dropped only after a CR and only while the receiving direction is
  // NVT. With 00 0D 00 00 the first NUL passes, the CR passes, the NUL after it goes and the last
  // one passes, which leaves 00 0D 00. A command between CR and NUL does not part them. A change
  // of mode counts from the next byte: CR NUL, WONT 0, CR NUL gives CR NUL CR.
  static const std::vector<DecodeCase> cases = {
      {"plain bytes", Start::kAsked, "abc\x01\x7f", "abc\x01\x7f", ""},
      {"doubled IAC is one 0xFF", Start::kAsked, "a" + kIac + kIac + "b",
       "a\xff"
       "b",
       ""},
      {"four IACs are two", Start::kAgreed, kIac + kIac + kIac + kIac, "\xff\xff", ""},
      {"CR NUL is a CR once binary is refused", Start::kRefused, std::string("x\r\0y", 4), "x\ry",
       ""},
      {"CR NUL is a CR before the other side asks", Start::kFresh, std::string("x\r\0y", 4), "x\ry",
       ""},
      {"CR NUL stays while our request is unanswered", Start::kAsked, std::string("x\r\0y\r\0", 6),
       std::string("x\r\0y\r\0", 6), ""},
      {"CR LF stays", Start::kRefused, "\r\n", "\r\n", ""},
      {"CR LF stays unanswered", Start::kAsked, "\r\n", "\r\n", ""},
      {"NUL not after CR stays", Start::kRefused, std::string("\0\r\0\0", 4),
       std::string("\0\r\0", 3), ""},
      {"CR NUL stays in binary", Start::kAgreed, std::string("\r\0", 2), std::string("\r\0", 2),
       ""},
      {"CR, a command, then NUL is still a lone CR", Start::kRefused,
       "\r" + kIac + "\xf1" + std::string(1, '\0') + "z", "\rz", ""},
      {"NVT from the byte after the refusal of our DO", Start::kAsked,
       std::string("\r\0", 2) + cmd(kWont, 0) + std::string("\r\0", 2), std::string("\r\0\r", 3),
       ""},
      {"our WILL refused: what we receive stays binary", Start::kAsked,
       cmd(kDont, 0) + std::string("\r\0", 2), std::string("\r\0", 2), ""},
      {"leaving binary after agreeing: NVT from the next byte, confirmed", Start::kAgreed,
       std::string("\r\0", 2) + cmd(kWont, 0) + std::string("\r\0", 2), std::string("\r\0\r", 3),
       cmd(kDont, 0)},
      {"asking again after a refusal is accepted", Start::kRefused,
       std::string("\r\0", 2) + cmd(kWill, 0) + std::string("\r\0", 2), std::string("\r\r\0", 3),
       cmd(kDo, 0)},
      {"answers to our requests get no answer", Start::kAsked, cmd(kDo, 0) + cmd(kWill, 0) + "d",
       "d", ""},
      {"refusals of our requests get no answer", Start::kAsked, cmd(kDont, 0) + cmd(kWont, 0) + "d",
       "d", ""},
      {"other options are refused", Start::kAsked, cmd(kDo, 1) + cmd(kWill, 3) + cmd(kDo, 24), "",
       cmd(kWont, 1) + cmd(kDont, 3) + cmd(kWont, 24)},
      {"refusals of other options get no answer", Start::kAsked,
       cmd(kDont, 1) + cmd(kWont, 3) + "q", "q", ""},
      {"a repeated request in force is ignored", Start::kAgreed, cmd(kDo, 0) + cmd(kWill, 0), "",
       ""},
      {"binary asked by the other side is accepted", Start::kFresh, cmd(kWill, 0) + cmd(kDo, 0), "",
       cmd(kDo, 0) + cmd(kWill, 0)},
      {"leaving binary is confirmed", Start::kAgreed, cmd(kDont, 0) + cmd(kWont, 0), "",
       cmd(kWont, 0) + cmd(kDont, 0)},
      {"binary in force from the byte after WILL", Start::kFresh,
       std::string("\r\0", 2) + cmd(kWill, 0) + std::string("\r\0", 2), std::string("\r\r\0", 3),
       cmd(kDo, 0)},
      {"two-byte commands are taken out", Start::kAsked,
       "a" + kIac + "\xf1" + kIac + "\xf9" + kIac + "\xf6" + "b", "ab", ""},
      {"subnegotiation is taken out, IAC IAC inside too", Start::kAsked,
       "a" + kIac + "\xfa\x18\x01" + kIac + kIac + "xyz" + kIac + "\xf0" + "b", "ab", ""},
      {"option bytes 255 inside a command", Start::kAsked, cmd(kWill, '\xff') + "e", "e",
       cmd(kDont, '\xff')},
  };
  return cases;
}

TEST(TelnetDecodeTest, TableOfInputsGivesDataAndReplies) {
  for (const DecodeCase& c : decode_cases()) {
    TelnetCodec codec = make_codec(c.start);
    EXPECT_EQ(decode_all(codec, c.input, 64, c.input.size()), c.data) << c.name;
    EXPECT_EQ(codec.replies(), c.replies) << c.name;
  }
}

TEST(TelnetDecodeTest, SameResultByteByByteAndWithOneByteOfRoom) {
  for (const DecodeCase& c : decode_cases()) {
    // A step of 1 spreads IAC, verb and option over three calls, so the codec must carry its place
    // in a command, and a CR just seen, from call to call. A step of 2 with room for 1 makes it
    // leave a data byte behind, which is then offered again.
    for (size_t step : {size_t{1}, size_t{2}}) {
      for (size_t room : {size_t{1}, size_t{64}}) {
        TelnetCodec codec = make_codec(c.start);
        EXPECT_EQ(decode_all(codec, c.input, room, step), c.data)
            << c.name << " step " << step << " room " << room;
        EXPECT_EQ(codec.replies(), c.replies) << c.name << " step " << step << " room " << room;
      }
    }
  }
}

TEST(TelnetDecodeTest, StopsAtTheFirstDataByteWithoutRoomButTakesCommandsBeforeIt) {
  TelnetCodec codec = make_codec(Start::kAsked);
  const std::string input = "a" + cmd(kDo, 1) + kIac + kIac + "b";
  uint8_t out[4] = {};
  // The stale 9 shows that decode sets the count and does not add to it.
  size_t made = 9;
  const auto* in = reinterpret_cast<const uint8_t*>(input.data());
  // The first IAC of the pair is taken though no room is left, because on its own it yields
  // nothing: 1 + 3 + 1 makes 5.
  EXPECT_EQ(codec.decode(in, input.size(), out, 1, &made), 5u);  // "a" and IAC DO 1, then IAC
  EXPECT_EQ(made, 1u);
  EXPECT_EQ(out[0], 'a');
  EXPECT_EQ(codec.replies(), cmd(kWont, 1));
  // The second IAC would complete a data byte 0xFF, so without room it is not taken. The codec
  // must still remember the first one after this call.
  EXPECT_EQ(codec.decode(in + 5, input.size() - 5, out, 0, &made), 0u);  // second IAC waits
  EXPECT_EQ(made, 0u);
  // Only FF and 'b' remain. This FF comes out as data because the earlier one is remembered;
  // otherwise it would start a command.
  EXPECT_EQ(codec.decode(in + 5, input.size() - 5, out, 4, &made), 2u);
  ASSERT_EQ(made, 2u);
  EXPECT_EQ(out[0], 0xFF);
  EXPECT_EQ(out[1], 'b');
}

struct EncodeCase {
  uint8_t byte;
  std::string unanswered;  // our requests sent, no answer
  std::string agreed;
  std::string refused;
};

TEST(TelnetEncodeTest, IacIsDoubledAndCrGetsNulOnlyOnceBinaryIsRefused) {
  // FF is doubled in all three states, as the doubling does not depend on the mode. CR becomes 0D
  // 00 only in the refused column. encode sees one byte at a time, so in NVT even CR LF goes out
  // as 0D 00 0A.
  const EncodeCase cases[] = {
      {'a', "a", "a", "a"},
      {0xFF, "\xff\xff", "\xff\xff", "\xff\xff"},
      {'\r', "\r", "\r", std::string("\r\0", 2)},
      {'\n', "\n", "\n", "\n"},
      {0, std::string(1, '\0'), std::string(1, '\0'), std::string(1, '\0')},
  };
  for (const EncodeCase& c : cases) {
    std::string unanswered, agreed, refused;
    make_codec(Start::kAsked).encode(c.byte, &unanswered);
    make_codec(Start::kAgreed).encode(c.byte, &agreed);
    make_codec(Start::kRefused).encode(c.byte, &refused);
    EXPECT_EQ(unanswered, c.unanswered) << int{c.byte};
    EXPECT_EQ(agreed, c.agreed) << int{c.byte};
    EXPECT_EQ(refused, c.refused) << int{c.byte};
  }
}

TEST(TelnetDecodeTest, InPlaceGivesTheSameResult) {
  for (const DecodeCase& c : decode_cases()) {
    for (size_t step : {size_t{1}, size_t{2}, size_t{5}, c.input.size()}) {
      TelnetCodec codec = make_codec(c.start);
      std::vector<uint8_t> buffer(c.input.begin(), c.input.end());
      std::string data;
      for (size_t at = 0; at < buffer.size(); at += step) {
        const size_t n = std::min(step, buffer.size() - at);
        size_t made = 0;
        // The output overwrites the input of the same piece. That fits because no call makes more
        // bytes than it takes: a command makes none, and IAC IAC makes one. So n bytes of room are
        // enough and the whole piece must be taken.
        EXPECT_EQ(codec.decode(buffer.data() + at, n, buffer.data() + at, n, &made), n) << c.name;
        data.append(reinterpret_cast<const char*>(buffer.data() + at), made);
      }
      EXPECT_EQ(data, c.data) << c.name << " step " << step;
      EXPECT_EQ(codec.replies(), c.replies) << c.name << " step " << step;
    }
  }
}

// Long blocks of data in which the bytes that need work (IAC, CR, NUL) are
// common, in long plain runs and in clusters, as a transfer carries them.
std::string busy_data(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i) {
    // Values 0 to 3 choose one of the four special bytes, about a quarter of the time. Otherwise a
    // second draw gives any byte, special ones included.
    const uint32_t pick = random() % 16;
    const char special[] = {'\xff', '\r', '\0', '\n'};
    data[i] = pick < 4 ? special[pick] : static_cast<char>(random() & 0xFF);
  }
  data.append(200, 'p');  // a long plain run at the end
  // The result is 500 bytes longer than size, so callers take the length from the string.
  return std::string(300, 'q') + data;
}

// What the line carries for `data`, written out byte by byte.
std::string expected_wire(const std::string& data, bool binary) {
  std::string wire;
  for (char byte : data) {
    wire.push_back(byte);
    // Both sides are chars, so the comparison holds whether char is signed or not. As an example,
    // 0D FF becomes 0D 00 FF FF in NVT and 0D FF FF in binary.
    if (byte == '\xff') wire.push_back(byte);
    if (byte == '\r' && !binary) wire.push_back('\0');
  }
  return wire;
}

TEST(TelnetEncodeTest, LongRunsCarryEveryByteAsSingleBytesDo) {
  for (const bool binary : {false, true}) {
    const TelnetCodec codec = make_codec(binary ? Start::kAgreed : Start::kRefused);
    for (uint32_t seed : {1u, 2u, 3u}) {
      const std::string data = busy_data(3000, seed);
      // At worst each byte doubles, so 3500 bytes of data need 7000 of room. The one byte beyond
      // is a marker that must still hold 0xAA afterwards.
      std::vector<uint8_t> wire(2 * data.size() + 1, 0xAA);
      const size_t n =
          codec.encode_run(reinterpret_cast<const uint8_t*>(data.data()), data.size(), wire.data());
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(wire.data()), n),
                expected_wire(data, binary))
          << "binary " << binary << " seed " << seed;
      EXPECT_EQ(wire[2 * data.size()], 0xAA) << "wrote beyond twice the data";
    }
    uint8_t none = 0xAA;
    EXPECT_EQ(codec.encode_run(&none, 0, &none), 0u);
  }
}

TEST(TelnetDecodeTest, LongRunsWithCommandsAmongThemComeBackWhole) {
  // Commands between the carried bytes, a subnegotiation with a long body
  // among them, split into pieces of many sizes, decoded in place and into
  // a ring-sized buffer.
  const std::string commands[] = {
      kIac + "\xf1", cmd(kDont, 1),
      kIac + "\xfa\x18" + std::string(500, 's') + kIac + kIac + "t" + kIac + "\xf0"};
  for (const bool binary : {false, true}) {
    const std::string data = busy_data(4000, binary ? 7u : 8u);
    const std::string carried = expected_wire(data, binary);
    std::string input;
    size_t placed = 0;
    for (size_t i = 0; i < carried.size(); ++i) {
      input.push_back(carried[i]);
      // The second byte of a pair moves along with the first, so no command lands between IAC and
      // IAC, where it would change the meaning of both. expected_wire always adds that second
      // byte, so carried[++i] exists.
      const bool pair_starts = carried[i] == '\xff' || (carried[i] == '\r' && !binary);
      if (pair_starts) input.push_back(carried[++i]);
      // i has moved on by one after a pair, so a multiple of 997 that starts a pair is passed
      // over. At i = 0 a command follows the first 'q'; placed then takes the three commands in
      // turn.
      if (i % 997 == 0) input += commands[placed++ % 3];
    }
    // At steps 1 and 3 the subnegotiation body spans many calls, so being inside it must last from
    // one call to the next.
    for (size_t step : {size_t{1}, size_t{3}, size_t{1040}, input.size()}) {
      TelnetCodec codec = make_codec(binary ? Start::kAgreed : Start::kRefused);
      std::vector<uint8_t> buffer(input.begin(), input.end());
      std::string got;
      for (size_t at = 0; at < buffer.size(); at += step) {
        const size_t n = std::min(step, buffer.size() - at);
        size_t made = 0;
        ASSERT_EQ(codec.decode(buffer.data() + at, n, buffer.data() + at, n, &made), n);
        got.append(reinterpret_cast<const char*>(buffer.data() + at), made);
      }
      EXPECT_EQ(got, data) << "binary " << binary << " step " << step;
      EXPECT_EQ(codec.replies(), std::string()) << "binary " << binary;
      TelnetCodec limited = make_codec(binary ? Start::kAgreed : Start::kRefused);
      // A room of 61 is less than the longer pieces, so the output fills up in the middle of a run
      // and decoding has to resume there.
      EXPECT_EQ(decode_all(limited, input, 61, step), data)
          << "binary " << binary << " step " << step;
    }
  }
}

// What a codec after start() sends for `data` and takes from `wire`.
std::string encoded(const TelnetCodec& codec, const std::string& data) {
  std::string wire;
  for (char byte : data) codec.encode(static_cast<uint8_t>(byte), &wire);
  return wire;
}

// A board put the caller in BINARY before it handed the connection over;
// the caller does not answer a request for a mode already in effect. Its
// data, full of CR NUL, CR LF and IAC IAC, comes through as it is, and ours
// goes as it is, with only IAC doubled, however long the silence lasts.
TEST(TelnetOptionTest, APeerAlreadyInBinaryThatNeverAnswersGetsEveryByteAsItIs) {
  TelnetCodec codec;
  codec.start();
  EXPECT_EQ(codec.replies(), cmd(kWill, 0) + cmd(kDo, 0));
  codec.replies().clear();
  // start() alone makes both directions binary, before any answer; a refusal is what takes a
  // direction back to NVT.
  EXPECT_TRUE(codec.binary_out());
  EXPECT_TRUE(codec.binary_in());
  const std::string data = std::string("\r\0\r\n\xff\r\0\0\r\r\0x\r", 13);
  const std::string wire = std::string("\r\0\r\n\xff\xff\r\0\0\r\r\0x\r", 14);
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(encoded(codec, data), wire) << "round " << round;
    EXPECT_EQ(decode_all(codec, wire, 64, 1), data) << "round " << round;
    EXPECT_EQ(decode_all(codec, wire, 64, wire.size()), data) << "round " << round;
  }
  EXPECT_EQ(codec.replies(), "");
}

// The other side's answers, alone and in sequence, and what each direction
// is after them: binary unless that direction was refused (a refusal of one
// leaves the other alone), with the confirmation a refusal after an
// agreement is owed.
TEST(TelnetOptionTest, EachDirectionIsBinaryUntilTheOtherSideRefusesIt) {
  struct Answer {
    const char* name;
    std::string bytes;
    bool binary_out, binary_in;
    std::string replies;
  };
  const Answer answers[] = {
      {"silence", "", true, true, ""},
      {"both agreed", cmd(kDo, 0) + cmd(kWill, 0), true, true, ""},
      {"DO only", cmd(kDo, 0), true, true, ""},
      {"WILL only", cmd(kWill, 0), true, true, ""},
      {"both refused", cmd(kDont, 0) + cmd(kWont, 0), false, false, ""},
      {"DONT: what we send is NVT", cmd(kDont, 0), false, true, ""},
      {"WONT: what we receive is NVT", cmd(kWont, 0), true, false, ""},
      {"DO then DONT later", cmd(kDo, 0) + "d" + cmd(kDont, 0), false, true, cmd(kWont, 0)},
      {"WILL then WONT later", cmd(kWill, 0) + "d" + cmd(kWont, 0), true, false, cmd(kDont, 0)},
      {"silent, then DONT and WONT", "d" + cmd(kDont, 0) + cmd(kWont, 0), false, false, ""},
      {"refused, then asked for again", cmd(kDont, 0) + cmd(kWont, 0) + cmd(kDo, 0) + cmd(kWill, 0),
       true, true, cmd(kWill, 0) + cmd(kDo, 0)},
      {"another option asked for", cmd(kDo, 1), true, true, cmd(kWont, 1)},
  };
  for (const Answer& a : answers) {
    TelnetCodec c;
    c.start();
    c.replies().clear();
    decode_all(c, a.bytes, 8, a.bytes.size());
    EXPECT_EQ(c.binary_out(), a.binary_out) << a.name;
    EXPECT_EQ(c.binary_in(), a.binary_in) << a.name;
    EXPECT_EQ(c.replies(), a.replies) << a.name;
    // What goes and comes after the answers, as the line carries it.
    EXPECT_EQ(encoded(c, "\r\n\r"),
              a.binary_out ? std::string("\r\n\r") : std::string("\r\0\n\r\0", 5))
        << a.name;
    // In NVT the NUL goes and CR LF stays, so 0D 00 0D 0A becomes 0D 0D 0A. In binary all four
    // bytes come through.
    EXPECT_EQ(decode_all(c, std::string("\r\0\r\n", 4), 8, 4),
              a.binary_in ? std::string("\r\0\r\n", 4) : std::string("\r\r\n"))
        << a.name;
  }
  // Without start() both directions are NVT, the reverse of the "silence" case above.
  TelnetCodec fresh;
  EXPECT_FALSE(fresh.binary_out());
  EXPECT_FALSE(fresh.binary_in());
}

TEST(TelnetOptionTest, TwoCodecsSettleOnBinaryWithoutFurtherTraffic) {
  TelnetCodec a, b;
  a.start();
  b.start();
  int rounds = 0;
  size_t bytes = 0;
  while ((!a.replies().empty() || !b.replies().empty()) && rounds < 10) {
    // Both queues are copied before either side decodes, so the requests cross on the way, as when
    // both ends start at once.
    const std::string to_b = a.replies(), to_a = b.replies();
    a.replies().clear();
    b.replies().clear();
    bytes += to_a.size() + to_b.size();
    EXPECT_EQ(decode_all(b, to_b, 8, to_b.size()), "");
    EXPECT_EQ(decode_all(a, to_a, 8, to_a.size()), "");
    ++rounds;
  }
  // Each side sends WILL 0 and DO 0, 6 bytes. Each takes the other's pair as answers to its own
  // requests, which need no reply, so one round and 12 bytes end it.
  EXPECT_EQ(rounds, 1);
  EXPECT_EQ(bytes, 12u);
  for (const TelnetCodec* c : {&a, &b}) {
    EXPECT_TRUE(c->binary_in());
    EXPECT_TRUE(c->binary_out());
  }
}

}  // namespace
}  // namespace morva
