/*
 * Checks the 128 bytes of header data, as written and as parsed back, and then the exchange that
 * sends them as block 0. The layout tests compare the whole 128 bytes, so stray bytes behind the
 * fields fail as surely as wrong fields. The exchange tests build a HeaderRig, give its peer a
 * script of answers, call run() and then look at the frames sent, the recorded events and whether
 * the file is still open. The script has to be set before run(), since the answers are given while
 * the exchange is under way.
 */
#include "transfer/header_block.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/cancel_sequence.h"
#include "testing/harness.h"
#include "testing/scripted_receiver.h"
#include "transfer/frame.h"

namespace morva {
namespace {

// The buffer is left uninitialised on purpose of the comparison: the trailing bytes match only if
// fill_header_data writes the zero padding itself.
std::string data_of(const std::string& path, int64_t size) {
  uint8_t data[128];
  fill_header_data(path, size, data);
  // The explicit length keeps the zero bytes; built from the pointer alone, the string would end
  // at the zero after the name.
  return std::string(reinterpret_cast<const char*>(data), 128);
}

// The other fields keep their defaults. The exchange tests send these fields and expect the data
// of the overload that takes a size alone, so the defaults must add nothing behind the size.
OfferedFile sized(int64_t size) {
  OfferedFile fields;
  fields.size = size;
  return fields;
}

// Appending a "\0" literal to a string adds nothing, because the literal is read as an empty C
// string; a counted string keeps its zeros.
std::string zeros(size_t n) {
  return std::string(n, '\0');
}

// The name is what follows the last slash, backslash or colon, with its case unchanged, so
// "D:\FILES/mixed\last:name.txt" gives "name.txt". A path that ends in a separator gives an empty
// name, and the data then starts with the zero. The size 3221225472 does not fit a signed 32-bit
// number.
TEST(HeaderBlockDataTest, NameAndSizeLayout) {
  struct Case {
    const char* path;
    int64_t size;
    std::string expected;  // the data up to its trailing zero bytes
  };
  const Case cases[] = {
      {"C:\\UP\\REPORT.TXT", 1234, std::string("REPORT.TXT") + zeros(1) + "1234"},
      {"/srv/board/files/report.txt", 77, std::string("report.txt") + zeros(1) + "77"},
      {"NOTES.DOC", 5, std::string("NOTES.DOC") + zeros(1) + "5"},
      {"A:NOTES.DOC", 5, std::string("NOTES.DOC") + zeros(1) + "5"},
      {"D:\\FILES/mixed\\last:name.txt", 9, std::string("name.txt") + zeros(1) + "9"},
      {"C:\\UP\\ABCDEFGHIJKLMNOPQRST", 1, std::string("ABCDEFGHIJKLMNOPQRST") + zeros(1) + "1"},
      {"C:\\UP\\", 42, zeros(1) + "42"},
      {"empty.dat", 0, std::string("empty.dat") + zeros(1) + "0"},
      {"big.iso", 3221225472LL, std::string("big.iso") + zeros(1) + "3221225472"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(data_of(c.path, c.size), c.expected + zeros(128 - c.expected.size())) << c.path;
  }
}

// The fields the usual Unix senders write: size, octal time and mode, the
// serial 0, files and bytes left; a field not known ends them; a name too
// long for the room left is cut so that the fields and a zero still fit.
TEST(HeaderBlockDataTest, FieldsFollowTheSizeAndTheNameMakesRoom) {
  struct Case {
    const char* name;
    std::string path;
    OfferedFile fields;
    std::string expected;
  };
  // The fields "5 1 644 0 1 5" take 13 bytes and the zeros before and after them 2, which leaves
  // 128 - 15 = 113 of these 200 characters.
  const std::string long_name(200, 'n');
  // The name member stays empty because the name is taken from the path. A value of -1 means
  // unknown, while 0 is a known time: "no bytes left" writes its time as 0 and stops before the
  // -1.
  const Case cases[] = {
      {"all fields",
       "/up/a",
       {"", 3000, 1577934245, 0100644, 2, 3500},
       std::string("a") + zeros(1) + "3000 13603256645 100644 0 2 3500"},
      {"no time: size alone",
       "b",
       {"", 10, -1, 0100644, 1, 10},
       std::string("b") + zeros(1) + "10"},
      {"no mode: size and time",
       "c",
       {"", 10, 8, -1, 1, 10},
       std::string("c") + zeros(1) + "10 10"},
      {"no bytes left", "d", {"", 1, 0, 0600, 1, -1}, std::string("d") + zeros(1) + "1 0 600 0 1"},
      {"long name cut",
       long_name,
       {"", 5, 1, 0644, 1, 5},
       long_name.substr(0, 128 - 2 - 13) + zeros(1) + "5 1 644 0 1 5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t data[128];
    fill_header_data(c.path, c.fields, data);
    const std::string got(reinterpret_cast<const char*>(data), 128);
    // Keeps the subtraction below from wrapping round, and leaves at least one zero to end the
    // fields.
    ASSERT_LE(c.expected.size(), 127u);
    EXPECT_EQ(got, c.expected + zeros(128 - c.expected.size()));
    // What is written reads back.
    const OfferedFile back = parse_header_data(data, 128);
    // The size is compared because each case writes it; the name may have been cut, and some of
    // the later fields are not written.
    EXPECT_EQ(back.size, c.fields.size);
  }
}

// Some errors cost one field, others all of them. In "7 18 644" the 8 is no octal digit, so the
// time alone is unknown and the mode is still read; a size past 2^53 is likewise lost alone. A
// letter among the fields, or a blank where the first digit belongs, leaves every number unknown.
TEST(HeaderBlockDataTest, ParseTakesEachFieldItFinds) {
  struct Case {
    const char* name;
    std::string data;
    OfferedFile expected;
  };
  // The literals are split after the zero because an octal escape takes up to three digits:
  // "b\077" would be a "b" and a question mark. The lengths are given since the data contains a
  // zero.
  const Case cases[] = {
      {"every field",
       std::string("a.txt\0"
                   "3000 13603256645 100644 0 2 3500",
                   38),
       {"a.txt", 3000, 1577934245, 0100644, 2, 3500}},
      {"size alone",
       std::string("b\0"
                   "77",
                   4),
       {"b", 77, -1, -1, -1, -1}},
      {"size and time",
       std::string("b\0"
                   "77 17",
                   7),
       {"b", 77, 15, -1, -1, -1}},
      {"blanks repeated",
       std::string("b\0"
                   "7  10 ",
                   8),
       {"b", 7, 8, -1, -1, -1}},
      {"octal time with an 8",
       std::string("b\0"
                   "7 18 644",
                   10),
       {"b", 7, -1, 0644, -1, -1}},
      {"a letter among the fields",
       std::string("b\0"
                   "7 1x",
                   6),
       {"b", -1, -1, -1, -1, -1}},
      {"no digit first",
       std::string("b\0"
                   " 7",
                   4),
       {"b", -1, -1, -1, -1, -1}},
      {"no name end", std::string(128, 'q'), {std::string(128, 'q'), -1, -1, -1, -1, -1}},
      {"size beyond 2^53",
       std::string("b\0"
                   "9007199254740993 1",
                   20),
       {"b", -1, 1, -1, -1, -1}},
      {"no size", std::string("name\0", 5), {"name", -1, -1, -1, -1, -1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Zeroed first, so what a case leaves out reads as padding. The 128 letters of "no name end"
    // fill the array, and no zero is left to end the name.
    uint8_t data[128] = {};
    std::copy(c.data.begin(), c.data.end(), data);
    const OfferedFile got = parse_header_data(data, 128);
    EXPECT_EQ(got.name, c.expected.name);
    EXPECT_EQ(got.size, c.expected.size);
    EXPECT_EQ(got.mtime, c.expected.mtime);
    EXPECT_EQ(got.mode, c.expected.mode);
    EXPECT_EQ(got.files_left, c.expected.files_left);
    EXPECT_EQ(got.bytes_left, c.expected.bytes_left);
  }
}

// The bound counts the ending zero: 14 lets 13 characters through, and 1 leaves just the empty
// string.
TEST(HeaderBlockDataTest, CopyBoundedStopsAtTheBoundOrTheEnd) {
  struct Case {
    const char* source;
    size_t n;
    const char* expected;
  };
  const Case cases[] = {
      {"ABCDEFGHIJKLMNOPQRST", 14, "ABCDEFGHIJKLM"},
      {"SHORT", 14, "SHORT"},
      {"", 14, ""},
      {"XY", 1, ""},
      {"ABCDEFGHIJKLM", 14, "ABCDEFGHIJKLM"},
  };
  for (const Case& c : cases) {
    char out[32];
    // The marks show how far the copy wrote. Padding with zeros up to the bound, as strncpy does,
    // would fail for "SHORT", where the byte after the zero must still be a mark.
    memset(out, '#', sizeof out);
    copy_bounded(out, c.source, c.n);
    EXPECT_STREQ(out, c.expected) << c.source << " " << c.n;
    EXPECT_EQ(out[strlen(c.expected) + 1], '#') << "wrote past the ending zero";
  }
}

// The exchange on its own, after the start handshake has settled CRC mode.
struct HeaderRig {
  // The exchange takes a file that is already open, so it is written and opened here. It holds one
  // byte while run() announces 1234, which shows that the announced size comes from the fields and
  // not from the disk.
  explicit HeaderRig(bool gmodem) : peer(true) {
    h.settings.transfer.protocol = gmodem ? Protocol::kGmodem : Protocol::kYmodem;
    h.state.crc_mode = 1;
    path = h.dir.file("report.txt");
    write_file(path, "x");
    EXPECT_TRUE(file.open_for_reading(path));
    h.line.attach(&peer);
  }
  int16_t run() { return send_header_block(h.context, path, file, sized(1234)); }
  // The reason of the cancel that ended the exchange, "" when none did.
  std::string reason() const { return h.recording.cancel_reason(); }
  const std::vector<std::string>& events() const { return h.recording.events(); }

  Harness h;
  ScriptedReceiver peer;
  std::string path;
  File file;
};

// YMODEM goes on after an ACK followed by C, GMODEM after a G with or without an ACK before it.
// The wrong answers in this table each cost one more sending: in the fourth case ACK, NAK and C
// are refused in turn, and the G after the fourth sending ends the exchange.
TEST(HeaderBlockExchangeTest, AnswersThatAskForTheData) {
  struct Case {
    bool gmodem;
    std::vector<PeerReply> replies;  // one per sending
    size_t sendings;
  };
  const Case cases[] = {
      {false, {{{kAck, kLetterC}}}, 1},
      {true, {{{kLetterG}}}, 1},
      {false, {{{kNak}}, {{kLetterC}}, {{kLetterG}}, {{kAck, kLetterC}}}, 4},
      {true, {{{kAck}}, {{kNak}}, {{kLetterC}}, {{kLetterG}}}, 4},
      {true, {{{kAck, kLetterG}}}, 1},
      {true, {{{kAck, kNak}}, {{kAck, kLetterG}}}, 2},
  };
  for (const Case& c : cases) {
    HeaderRig rig(c.gmodem);
    // The ordinal picks the answer. Past the end of the list the peer stays silent, so a surplus
    // sending fails the test without reading beyond the vector.
    rig.peer.set_script([&c](const SeenUnit& u) {
      return u.ordinal < static_cast<int>(c.replies.size()) ? c.replies[u.ordinal] : PeerReply{};
    });
    EXPECT_EQ(rig.run(), 1) << c.sendings;
    const auto frames = rig.peer.of_kind(SeenUnit::kFrame);
    ASSERT_EQ(frames.size(), c.sendings);
    for (const SeenUnit& f : frames) {
      EXPECT_EQ(f.byte, kSoh);
      EXPECT_EQ(f.number, 0);
      // A repeat is still block 0, so the number and its complement stay 0 and 255 in each frame.
      EXPECT_EQ(f.complement, 255);
      EXPECT_TRUE(f.check_ok);
      EXPECT_EQ(std::string(f.data.begin(), f.data.end()), data_of("report.txt", 1234));
    }
    EXPECT_TRUE(rig.file.is_open());
    EXPECT_EQ(rig.h.state.block_size, 128);
  }
}

TEST(HeaderBlockExchangeTest, RetriesArePacedByATenthOfASecond) {
  HeaderRig rig(true);
  rig.peer.set_script([](const SeenUnit& u) {
    return u.ordinal < 2 ? PeerReply{{kNak}, 5} : PeerReply{{kLetterG}, 5};
  });
  EXPECT_EQ(rig.run(), 1);
  const auto frames = rig.peer.of_kind(SeenUnit::kFrame);
  ASSERT_EQ(frames.size(), 3u);
  // The pause of 100 ms comes on top of the 5 given with the answer.
  EXPECT_GE(frames[1].time_ms - frames[0].time_ms, 105);
  // Each failure blanks the message line; nothing else is reported.
  EXPECT_EQ(rig.events(), std::vector<std::string>(2, "clear_message"));
}

// A cancel sends the cancel sequence, records its reason and closes the file. A quiet stop sends
// nothing more and leaves the file open; both of them here are YMODEM after an ACK, one by a NAK
// in place of the C and one by ESC.
TEST(HeaderBlockExchangeTest, EndingsOfTheExchange) {
  struct Case {
    bool gmodem;
    PeerReply reply;       // to every sending
    int64_t escape_at_ms;  // -1 none
    size_t sendings;
    std::vector<uint8_t> after;  // bytes the program sent after the frames
    const char* reason;          // of the cancel, or "" for a quiet stop
    bool file_open;
  };
  // Eleven sendings are the first one and ten repeats. A lone ACK in GMODEM is also repeated to
  // that limit, yet ESC at 3000 finds one sending, so the sender must still be waiting for the G
  // by then.
  const Case cases[] = {
      {true, {{kAck}}, -1, 11, kCancelSequence, "due to too many XMODEM errors.", false},
      {false, {{kNak}}, -1, 11, kCancelSequence, "due to too many XMODEM errors.", false},
      {false, {{kAck, kNak}}, -1, 1, {}, "", true},
      {false, {{kCan}}, -1, 1, kCancelSequence, "by caller.", false},
      {true, {{kCan}}, -1, 1, kCancelSequence, "by caller.", false},
      {true, {}, -1, 1, kCancelSequence, "due to protocol timeout.", false},
      {false, {{kAck}}, -1, 1, kCancelSequence, "due to protocol timeout.", false},
      {true, {}, 3000, 1, kCancelSequence, "by Operator.", false},
      {false, {{kAck}}, 3000, 1, {}, "", true},  // ESC while "C" is awaited
      {true, {{kAck}}, 3000, 1, kCancelSequence, "by Operator.", false},  // the same for "G"
      {true, {{kAck, kCan}}, -1, 1, kCancelSequence, "by caller.", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.reason) + " " + std::to_string(c.sendings));
    HeaderRig rig(c.gmodem);
    if (c.escape_at_ms >= 0) rig.h.keyboard.press(27, c.escape_at_ms);
    // The peer also sees the bytes of a cancel, and those must get no answer; hence the test for a
    // frame.
    rig.peer.set_script(
        [&c](const SeenUnit& u) { return u.kind == SeenUnit::kFrame ? c.reply : PeerReply{}; });
    EXPECT_EQ(rig.run(), -1);
    EXPECT_EQ(rig.peer.of_kind(SeenUnit::kFrame).size(), c.sendings);
    EXPECT_EQ(rig.peer.trailing_bytes(), c.after);
    if (std::string(c.reason).empty()) {
      // A quiet stop, the only event: the message line is left as it was.
      ASSERT_EQ(rig.events().size(), 1u);
      EXPECT_EQ(rig.events()[0].rfind("stopped ", 0), 0u) << rig.events()[0];
    } else {
      EXPECT_EQ(rig.reason(), c.reason);
    }
    EXPECT_EQ(rig.file.is_open(), c.file_open);
  }
}

// The carrier goes between the wrong answer and the repeat, so one frame is all that is sent. No
// cancel follows, as nobody is left to hear it, but unlike a quiet stop this ending closes the
// file.
TEST(HeaderBlockExchangeTest, CarrierLostAfterAWrongAnswerClosesSilently) {
  HeaderRig rig(true);
  rig.peer.set_script([&rig](const SeenUnit&) {
    rig.h.line.schedule(5, [](SimLine& l) { l.set_carrier(false); });  // as the NAK arrives
    return PeerReply{{kNak}};
  });
  EXPECT_EQ(rig.run(), -1);
  EXPECT_EQ(rig.peer.of_kind(SeenUnit::kFrame).size(), 1u);
  EXPECT_TRUE(rig.peer.trailing_bytes().empty());
  EXPECT_FALSE(rig.file.is_open());
  EXPECT_EQ(rig.events(), std::vector<std::string>{"stopped carrier-lost"});
}

}  // namespace
}  // namespace morva
