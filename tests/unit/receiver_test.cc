#include "transfer/receiver.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "control/parameter_file.h"
#include "platform/files.h"
#include "testing/bytes.h"
#include "testing/cancel_sequence.h"
#include "testing/harness.h"
#include "testing/named_receive.h"
#include "testing/scripted_sender.h"

namespace morva {
namespace {

const char kParameterLine[] = "r upload.bin COM1 2400 none 1 31 0\r\n";

Bytes repeat(uint8_t byte, int count) {
  return Bytes(static_cast<size_t>(count), byte);
}

Bytes first_bytes(const Bytes& frame, int count) {
  return Bytes(frame.begin(), frame.begin() + count);
}

// The frame with its last check byte spoilt.
Bytes spoilt(Bytes frame) {
  frame.back() = static_cast<uint8_t>(frame.back() ^ 0x5A);
  return frame;
}

// A receive on the simulated line into a file of a scratch folder, with the
// parameter file in place and a scripted sender on the far side.
struct Rig {
  Rig() {
    h.write_parameter_file(kParameterLine);
    path = h.dir.file("upload.bin");
    h.params.file_name = path;
    h.line.attach(&sender);
  }
  int16_t receive() { return receive_named(h.context, path); }
  Bytes sent() const { return h.line.sent_bytes(); }
  std::string file() const { return read_file(path); }
  bool parameter_file_unchanged() const { return h.parameter_file() == kParameterLine; }
  std::string result_line(int64_t count) const { return format_result_line(path, count); }
  // What the receiver reported.
  const RecordingReport& events() const { return h.recording; }

  Harness h;
  ScriptedSender sender;
  std::string path;
};

// Names in the scratch folder beside the parameter file.
std::set<std::string> folder_names(const Rig& r) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(r.h.dir.path())) {
    const std::string name = entry.path().filename().string();
    if (entry.path() != r.h.params.parameter_file_name) names.insert(name);
  }
  return names;
}

std::string padded(const std::string& data, size_t length) {
  std::string out = data;
  out.resize(length, static_cast<char>(wire::kFill));
  return out;
}

// --- start handshake ---

TEST(ReceiverStartTest, SilentSenderGetsTwentyOneStartCharactersThenTheCancel) {
  struct Case {
    const char* name;
    int16_t force_checksum, ymodem, gmodem;
    uint8_t first_four, later;
    int16_t crc_mode_after;
  };
  const Case cases[] = {
      {"xmodem", 0, 0, 0, wire::kLetterC, wire::kNak, 0},
      {"ymodem", 0, 1, 0, wire::kLetterC, wire::kNak, 0},
      {"checksum", 1, 0, 0, wire::kNak, wire::kNak, 0},
      {"gmodem", 0, 0, 1, wire::kLetterG, wire::kLetterG, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    r.h.settings.transfer.force_checksum = c.force_checksum;
    r.h.settings.transfer.protocol = protocol_for(c.ymodem, c.gmodem);
    r.h.clock.set_ms(2000000 + 400);  // not on a whole second
    const int64_t start = r.h.clock.now_ms();
    EXPECT_EQ(r.receive(), -1);

    const Bytes expected = repeat(c.first_four, 4) + repeat(c.later, 17) + kCancelSequence;
    EXPECT_EQ(r.sent(), expected);
    const std::vector<SentByte>& sent = r.h.line.sent();
    ASSERT_EQ(sent.size(), expected.size());
    const int64_t first = sent[0].time_ms - start;
    EXPECT_GT(first, 1000);
    EXPECT_LE(first, 2000);
    for (size_t i = 1; i < 21; ++i) {
      const int64_t gap = sent[i].time_ms - sent[i - 1].time_ms;
      EXPECT_GT(gap, 5000) << i;
      EXPECT_LE(gap, 6000) << i;
    }
    // The 21st start character is not waited for.
    EXPECT_EQ(sent.back().time_ms, sent[20].time_ms);
    EXPECT_EQ(r.events().events_starting("waiting_for_start").size(), 1u);
    const std::vector<std::string>& events = r.events().events();
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(events.end() - 3, events.end()),
              (std::vector<std::string>{"start_abandoned", "clear_message",
                                        "cancelled due to too many XMODEM errors."}));
    EXPECT_EQ(r.events().ending(), "cancelled due to too many XMODEM errors.");
    EXPECT_EQ(r.h.state.crc_mode, c.crc_mode_after);
    EXPECT_TRUE(r.parameter_file_unchanged());
  }
}

TEST(ReceiverStartTest, ModeFollowsTheStartCharacterTheSenderAnswers) {
  struct Case {
    const char* name;
    uint8_t answered;  // the start character the sender answers
    bool crc;
    Bytes start_characters;
  };
  const Case cases[] = {
      {"crc", wire::kLetterC, true, {wire::kLetterC}},
      {"first nak",
       wire::kNak,
       false,
       {wire::kLetterC, wire::kLetterC, wire::kLetterC, wire::kLetterC, wire::kNak}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    const std::string data = block_data(1, 100);
    r.sender.on(c.answered, data_frame(c.crc, 128, 1, data)).on(wire::kAck, {wire::kEot});
    EXPECT_EQ(r.receive(), 1);
    EXPECT_EQ(r.sent(), c.start_characters + repeat(wire::kAck, 4));
    EXPECT_EQ(r.file(), padded(data, 128));
    EXPECT_EQ(r.h.state.crc_mode, c.crc ? 1 : 0);
    EXPECT_EQ(r.events().events_starting("check_mode"),
              std::vector<std::string>{c.crc ? "check_mode crc" : "check_mode checksum"});
    EXPECT_EQ(r.events().events_starting("transfer_initiated").size(), 1u);
  }
}

TEST(ReceiverStartTest, ByteAlreadyWaitingEndsTheHandshakeWithoutAStartCharacter) {
  Rig r;
  // Arrives after the purge at the start, before the first start character.
  r.h.line.deliver(data_frame(true, 128, 1, "x"), 500);
  r.sender.on(wire::kAck, {wire::kEot});
  EXPECT_EQ(r.receive(), 1);
  EXPECT_EQ(r.sent(), (Bytes{wire::kAck, wire::kAck, wire::kAck, wire::kAck}));
}

TEST(ReceiverStartTest, EotAsTheFirstByteGivesAnEmptyFile) {
  Rig r;
  r.sender.on(wire::kLetterC, {wire::kEot});
  EXPECT_EQ(r.receive(), 1);
  EXPECT_EQ(r.sent(), (Bytes{wire::kLetterC, wire::kAck, wire::kAck, wire::kAck}));
  EXPECT_TRUE(file_exists(r.path));
  EXPECT_EQ(r.file(), "");
  EXPECT_TRUE(r.events().in_a_row("block_started 1", "eot_received"));
  EXPECT_EQ(r.events().ending(), "completed " + r.path + " 0");
  EXPECT_EQ(r.h.parameter_file(), r.result_line(0));
}

// --- reading and judging frames ---

TEST(ReceiverFrameTest, StxOpensALongFrameOnlyInYmodemAndXmodem1k) {
  const Bytes long_frame = data_frame(true, 1024, 1, block_data(1, 1024));
  {
    SCOPED_TRACE("xmodem reads 133 bytes and rejects the header");
    Rig r;
    r.sender.on(wire::kLetterC, first_bytes(long_frame, 133)).on(wire::kNak, {wire::kEot});
    EXPECT_EQ(r.receive(), 1);
    EXPECT_EQ(r.sent(), (Bytes{wire::kLetterC, wire::kNak, wire::kAck, wire::kAck, wire::kAck}));
    const std::vector<SentByte>& sent = r.h.line.sent();
    EXPECT_LT(sent[1].time_ms - sent[0].time_ms, 1000);  // judged without waiting for more
    EXPECT_TRUE(r.events().in_a_row("block_started 1", "frame_rejected header"));
    EXPECT_EQ(r.events().events_starting("frame_rejected"),
              std::vector<std::string>{"frame_rejected header"});
    EXPECT_EQ(r.file(), "");
  }
  {
    SCOPED_TRACE("ymodem reads 1029 bytes");
    Rig r;
    r.h.settings.transfer.protocol = Protocol::kYmodem;
    r.sender.on(wire::kLetterC, long_frame).on(wire::kAck, {wire::kEot});
    EXPECT_EQ(r.receive(), 1);
    EXPECT_EQ(r.sent(), (Bytes{wire::kLetterC, wire::kAck, wire::kAck, wire::kAck, wire::kAck}));
    EXPECT_EQ(r.file(), block_data(1, 1024));
    EXPECT_EQ(r.h.parameter_file(), r.result_line(1024));
  }
  {
    SCOPED_TRACE("xmodem-1k reads 1029 bytes, and 133 for an SOH block");
    Rig r;
    r.h.settings.transfer.protocol = Protocol::kXmodem1k;
    const Bytes short_frame = data_frame(true, 128, 2, block_data(2, 128));
    r.sender.on(wire::kLetterC, long_frame)
        .on(wire::kAck, short_frame)
        .on(wire::kAck, {wire::kEot});
    EXPECT_EQ(r.receive(), 1);
    EXPECT_EQ(r.sent(),
              (Bytes{wire::kLetterC, wire::kAck, wire::kAck, wire::kAck, wire::kAck, wire::kAck}));
    EXPECT_EQ(r.file(), block_data(1, 1024) + block_data(2, 128));
    EXPECT_EQ(r.h.parameter_file(), r.result_line(1024 + 128));
  }
}

TEST(ReceiverFrameTest, CanFollowedByAnotherByteIsReadAsAFrame) {
  Rig r;
  const std::string data = block_data(1, 128);
  const Bytes frame = data_frame(true, 128, 1, data);
  // CAN, a dropped 'x', then 132 bytes complete a frame that starts with CAN.
  r.sender.on(wire::kLetterC, Bytes{wire::kCan, 'x'} + frame)
      .on(wire::kNak, frame)
      .on(wire::kAck, {wire::kEot});
  EXPECT_EQ(r.receive(), 1);
  EXPECT_EQ(r.sent(),
            (Bytes{wire::kLetterC, wire::kNak, wire::kAck, wire::kAck, wire::kAck, wire::kAck}));
  EXPECT_EQ(r.events().events_starting("frame_rejected"),
            std::vector<std::string>{"frame_rejected header"});
  EXPECT_EQ(r.file(), data);
}

TEST(ReceiverFrameTest, AnEotThatMoreBytesFollowAtOnceIsNoEndOfFile) {
  // What is left of a frame that a purge cut can begin with a data byte of
  // value 4: it is read as a frame, never as the end of the file.
  const std::string data = block_data(1, 128);
  const Bytes frame = data_frame(true, 128, 1, data);
  const Bytes cut = Bytes{wire::kEot} + Bytes(frame.begin() + 1, frame.end());
  {
    SCOPED_TRACE("xmodem refuses it and takes the frame sent again");
    Rig r;
    r.sender.on(wire::kLetterC, cut).on(wire::kNak, frame).on(wire::kAck, {wire::kEot});
    EXPECT_EQ(r.receive(), 1);
    EXPECT_EQ(r.sent(),
              (Bytes{wire::kLetterC, wire::kNak, wire::kAck, wire::kAck, wire::kAck, wire::kAck}));
    EXPECT_EQ(r.events().events_starting("frame_rejected"),
              std::vector<std::string>{"frame_rejected header"});
    EXPECT_EQ(r.file(), data);
    EXPECT_EQ(r.h.parameter_file(), r.result_line(128));
  }
  {
    SCOPED_TRACE("gmodem abandons the file instead of calling it complete");
    Rig r;
    r.h.settings.transfer.protocol = Protocol::kGmodem;
    r.sender.on(wire::kLetterG, cut);
    EXPECT_EQ(r.receive(), -1);
    EXPECT_TRUE(r.parameter_file_unchanged());
    EXPECT_EQ(r.events().events_starting("eot_received"), std::vector<std::string>{});
  }
}

TEST(ReceiverFrameTest, CanThenCanSilenceOrEscCancelsByCaller) {
  struct Case {
    const char* name;
    Bytes after_can;
    int64_t esc_ms;          // ESC this long after the CAN, or -1
    int64_t min_ms, max_ms;  // when the cancel sequence starts, after the CAN
  };
  const Case cases[] = {
      {"second can", {wire::kCan}, -1, 0, 100},
      {"silence", {}, -1, 2000, 3000},
      {"esc", {}, 700, 700, 800},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    r.sender.on(wire::kLetterC, Bytes{wire::kCan} + c.after_can, 10);
    // The first "C" goes out two seconds after the start.
    if (c.esc_ms >= 0) r.h.keyboard.press(kEscKey, 2010 + c.esc_ms);
    EXPECT_EQ(r.receive(), -1);
    const Bytes sent = r.sent();
    ASSERT_EQ(sent.size(), 1 + kCancelSequence.size());
    EXPECT_EQ(Bytes(sent.begin() + 1, sent.end()), kCancelSequence);
    const int64_t can_at = r.h.line.sent()[0].time_ms + 10;
    const int64_t cancel_after = r.h.line.sent()[1].time_ms - can_at;
    EXPECT_GE(cancel_after, c.min_ms);
    EXPECT_LE(cancel_after, c.max_ms);
    EXPECT_EQ(r.events().ending(), "cancelled by caller.");
    EXPECT_TRUE(r.parameter_file_unchanged());
  }
}

// The operator's ESC while the next block is awaited. A sender that had
// queued that block purged the cancel with it and waits for its answer: the
// block arriving after the cancel shows it, and the sequence goes again once
// the line has been quiet for half a second. A sender that sends nothing
// more gets the sequence once, and the receive ends half a second later.
TEST(ReceiverFrameTest, EscCancelReachesASenderThatWentOn) {
  struct Case {
    const char* name;
    bool sender_goes_on;
    int sequences;
    int64_t ends_by_ms;  // after the ESC
  };
  const Case cases[] = {
      {"sender went on", true, 2, 1200},
      {"sender quiet", false, 1, 600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    r.sender.on(wire::kLetterC, data_frame(true, 128, 1, "a"))
        .on(wire::kAck, data_frame(true, 128, 2, "b"));
    // Block 3 was on its way when the ESC came (the first "C" goes out two
    // seconds after the start).
    if (c.sender_goes_on) r.sender.on(wire::kAck, data_frame(true, 128, 3, "c"), 300);
    const int64_t esc_at = r.h.clock.now_ms() + 2150;
    r.h.keyboard.press(kEscKey, 2150);
    EXPECT_EQ(r.receive(), -1);
    Bytes expected = Bytes{wire::kLetterC, wire::kAck, wire::kAck} + kCancelSequence;
    if (c.sequences == 2) expected = expected + kCancelSequence;
    EXPECT_EQ(r.sent(), expected);
    const std::vector<SentByte>& sent = r.h.line.sent();
    EXPECT_GE(sent[3].time_ms, esc_at);
    if (c.sequences == 2) {
      EXPECT_GE(sent.back().time_ms - sent[3].time_ms, 500);  // after a quiet half second
    }
    EXPECT_LE(r.h.clock.now_ms() - esc_at, c.ends_by_ms);
    EXPECT_EQ(r.events().ending(), "cancelled by Operator.");
    EXPECT_TRUE(r.parameter_file_unchanged());
  }
}

TEST(ReceiverFrameTest, RepeatedPreviousBlockIsAcknowledgedOnItsThirdArrival) {
  // Block `last` is accepted and then arrives four times more; with last
  // 255 the block expected next carries number 0.
  for (int last : {1, 255}) {
    SCOPED_TRACE(last);
    Rig r;
    std::string expected_file;
    for (int n = 1; n <= last + 1; ++n) expected_file += block_data(n, 128);
    auto frame = [](int n) {
      return data_frame(true, 128, static_cast<uint8_t>(n % 256), block_data(n, 128));
    };
    r.sender.on(wire::kLetterC, frame(1));
    for (int n = 2; n <= last; ++n) r.sender.on(wire::kAck, frame(n));
    r.sender.on(wire::kAck, frame(last))
        .on(wire::kNak, frame(last))
        .on(wire::kNak, frame(last))
        .on(wire::kAck, frame(last))
        .on(wire::kNak, frame(last + 1))
        .on(wire::kAck, {wire::kEot});
    EXPECT_EQ(r.receive(), 1);
    const Bytes sent = r.sent();
    ASSERT_GE(sent.size(), 9u);
    EXPECT_EQ(Bytes(sent.end() - 9, sent.end()),
              (Bytes{wire::kAck, wire::kNak, wire::kNak, wire::kAck, wire::kNak, wire::kAck,
                     wire::kAck, wire::kAck, wire::kAck}));
    EXPECT_EQ(r.file(), expected_file);
    EXPECT_EQ(r.events().last_acknowledged().block, last + 1);
    // The four arrivals that are not acknowledged at once count as failures.
    EXPECT_EQ(r.events().last_progress().total_errors, 4);
    EXPECT_EQ(r.events().events_starting("frame_rejected"),
              std::vector<std::string>(4, "frame_rejected wrong-number"));
    EXPECT_EQ(r.h.parameter_file(), r.result_line(128 * (last + 1)));
  }
}

TEST(ReceiverFrameTest, ExpectedNumberRestartsTheCountOfRepeats) {
  Rig r;
  const Bytes one = data_frame(true, 128, 1, "1");
  const Bytes two = data_frame(true, 128, 2, "2");
  // Two repeats, the expected block with a bad CRC, then a repeat that is
  // the first in a row again.
  r.sender.on(wire::kLetterC, one)
      .on(wire::kAck, one)
      .on(wire::kNak, one)
      .on(wire::kNak, spoilt(two))
      .on(wire::kNak, one)
      .on(wire::kNak, two)
      .on(wire::kAck, {wire::kEot});
  EXPECT_EQ(r.receive(), 1);
  EXPECT_EQ(r.sent(), (Bytes{wire::kLetterC, wire::kAck, wire::kNak, wire::kNak, wire::kNak,
                             wire::kNak, wire::kAck, wire::kAck, wire::kAck, wire::kAck}));
  EXPECT_EQ(r.file(), padded("1", 128) + padded("2", 128));
}

TEST(ReceiverFrameTest, BlockOneAheadIsRefusedUntilTheEleventhCancels) {
  Rig r;
  const Bytes ahead = data_frame(true, 128, 2, block_data(2, 128));
  r.sender.on(wire::kLetterC, ahead);
  for (int i = 0; i < 10; ++i) r.sender.on(wire::kNak, ahead);
  EXPECT_EQ(r.receive(), -1);
  EXPECT_EQ(r.sent(), (Bytes{wire::kLetterC} + repeat(wire::kNak, 10) + kCancelSequence));
  EXPECT_TRUE(r.events().in_a_row("block_started 1", "frame_rejected wrong-number"));
  EXPECT_EQ(r.events().last_failed().errors_this_block, 10);
  EXPECT_EQ(r.events().ending(), "cancelled due to too many XMODEM errors.");
  EXPECT_EQ(r.file(), "");
  EXPECT_TRUE(r.parameter_file_unchanged());
}

TEST(ReceiverFrameTest, FailedTestsReportTheirError) {
  struct Case {
    const char* name;
    bool crc;
    Bytes bad_frame;
    const char* rejected;  // the event of the failed test
  };
  Bytes wrong_complement = data_frame(true, 128, 1, "a");
  wrong_complement[2] = 0xFF;
  const Case cases[] = {
      {"complement", true, wrong_complement, "frame_rejected complement"},
      {"crc", true, spoilt(data_frame(true, 128, 1, "a")), "frame_rejected crc"},
      {"checksum", false, spoilt(data_frame(false, 128, 1, "a")), "frame_rejected checksum"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    r.h.settings.transfer.force_checksum = c.crc ? 0 : 1;
    const uint8_t start = c.crc ? wire::kLetterC : wire::kNak;
    r.sender.on(start, c.bad_frame)
        .on(wire::kNak, data_frame(c.crc, 128, 1, "a"))
        .on(wire::kAck, {wire::kEot});
    EXPECT_EQ(r.receive(), 1);
    EXPECT_EQ(r.sent(), (Bytes{start, wire::kNak, wire::kAck, wire::kAck, wire::kAck, wire::kAck}));
    EXPECT_TRUE(r.events().in_a_row("block_started 1", c.rejected));
    EXPECT_EQ(r.events().events_starting("frame_rejected"), std::vector<std::string>{c.rejected});
    EXPECT_EQ(r.file(), padded("a", 128));
  }
}

TEST(ReceiverFrameTest, TwoFailuresBeforeBlockOneCountTwoHundredPercent) {
  Rig r;
  const Bytes good = data_frame(true, 128, 1, "a");
  r.sender.on(wire::kLetterC, spoilt(good))
      .on(wire::kNak, spoilt(good))
      .on(wire::kNak, good)
      .on(wire::kAck, {wire::kEot});
  EXPECT_EQ(r.receive(), 1);
  EXPECT_EQ(RecordingReport::describe(r.events().last_failed()),
            "block=1 bytes=0 percent=-1 errors=2/2 error_percent=200");
  EXPECT_EQ(RecordingReport::describe(r.events().last_acknowledged()),
            "block=1 bytes=128 percent=-1 errors=2/2 error_percent=200");
}

TEST(ReceiverFrameTest, MissingByteIsAFailureOfTheBlock) {
  Rig r;
  const Bytes frame = data_frame(true, 128, 1, "a");
  r.sender.on(wire::kLetterC, first_bytes(frame, 100))
      .on(wire::kNak, frame)
      .on(wire::kAck, {wire::kEot});
  EXPECT_EQ(r.receive(), 1);
  EXPECT_EQ(r.sent(),
            (Bytes{wire::kLetterC, wire::kNak, wire::kAck, wire::kAck, wire::kAck, wire::kAck}));
  const std::vector<SentByte>& sent = r.h.line.sent();
  EXPECT_GT(sent[1].time_ms - sent[0].time_ms, 10000);
  EXPECT_LE(sent[1].time_ms - sent[0].time_ms, 11100);
  EXPECT_EQ(r.events().events_starting("byte_missing"),
            std::vector<std::string>{"byte_missing 101"});
  EXPECT_TRUE(r.events().events_starting("frame_rejected").empty());  // no test failed
  EXPECT_EQ(r.events().last_failed().total_errors, 1);
  EXPECT_EQ(r.events().events_starting("block_failed").size(), 1u);
  EXPECT_EQ(r.file(), padded("a", 128));
}

TEST(ReceiverFrameTest, AcceptedFrameIsReportedWithTheBytesSoFar) {
  Rig r;
  r.h.settings.transfer.protocol = Protocol::kYmodem;
  r.sender.on(wire::kLetterC, data_frame(true, 1024, 1, "a"))
      .on(wire::kAck, data_frame(true, 128, 2, "b"))
      .on(wire::kAck, {wire::kEot});
  EXPECT_EQ(r.receive(), 1);
  EXPECT_TRUE(r.events().in_a_row("block_started 1", "block_acknowledged block=1 bytes=1024 "));
  EXPECT_TRUE(r.events().in_a_row("block_started 2", "block_acknowledged block=2 bytes=1152 "));
  EXPECT_TRUE(r.events().in_a_row("block_started 3", "eot_received"));
  EXPECT_EQ(RecordingReport::describe(r.events().last_acknowledged()),
            "block=2 bytes=1152 percent=-1 errors=0/0 error_percent=0");
  EXPECT_EQ(r.file(), padded("a", 1024) + padded("b", 128));
  EXPECT_EQ(r.h.parameter_file(), r.result_line(1152));
}

// --- header block and the end of a batch ---

TEST(ReceiverHeaderTest, HeaderBlockIsAnsweredByVariantAndNeverStored) {
  struct Case {
    const char* name;
    int16_t ymodem, gmodem;
    Bytes expected;
  };
  const Case cases[] = {
      {"xmodem", 0, 0, {wire::kLetterC, wire::kAck, wire::kAck, wire::kAck, wire::kAck}},
      {"ymodem",
       1,
       0,
       {wire::kLetterC, wire::kAck, wire::kLetterC, wire::kAck, wire::kAck, wire::kAck, wire::kAck,
        wire::kLetterC, wire::kAck}},
      {"gmodem",
       0,
       1,
       {wire::kLetterG, wire::kLetterG, wire::kAck, wire::kAck, wire::kAck, wire::kLetterG,
        wire::kAck}},
  };
  const Bytes header = header_frame(true, std::string("other.name\0", 11));
  const Bytes block = data_frame(true, 128, 1, "data");
  const Bytes empty_block0 = header_frame(true, "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    r.h.settings.transfer.protocol = protocol_for(c.ymodem, c.gmodem);
    if (c.gmodem) {
      r.sender.on(wire::kLetterG, header)
          .on(wire::kLetterG, block + Bytes{wire::kEot})
          .on(wire::kLetterG, empty_block0);
    } else if (c.ymodem) {
      r.sender.on(wire::kLetterC, header)
          .on(wire::kLetterC, block)
          .on(wire::kAck, {wire::kEot})
          .on(wire::kLetterC, empty_block0);
    } else {
      r.sender.on(wire::kLetterC, header + block).on(wire::kAck, {wire::kEot});
    }
    EXPECT_EQ(r.receive(), 1);
    EXPECT_EQ(r.sent(), c.expected);
    EXPECT_EQ(r.file(), padded("data", 128));
    EXPECT_EQ(r.events().last_acknowledged().block, 1);
    EXPECT_TRUE(r.events().events_starting("block_failed").empty());  // no failure counted
    EXPECT_FALSE(file_exists(r.h.dir.file("other.name")));
    EXPECT_EQ(r.h.parameter_file(), r.result_line(128));
  }
}

// After the EOT's three ACKs the next header block is asked for with a "C"
// of its own, again after every five seconds of silence and after a frame
// that is not a good block 0, twenty times at most: the empty block 0 ends
// the batch with an ACK; a sender that answers none of them did not end
// its batch, and hears the cancel.
TEST(ReceiverHeaderTest, EndOfBatchAsksForTheNextHeaderBlock) {
  enum class End { kQuiet, kMissing, kRefused };
  struct Case {
    const char* name;
    std::vector<Bytes> answers;  // the sender's answers to the "C"s after the EOT
    Bytes after_eot;             // what we send after the EOT's ACKs
    End end;
  };
  const Bytes empty = header_frame(true, "");
  const Bytes second_file = header_frame(true, std::string("next.bin\0"
                                                           "10",
                                                           11));
  const Case cases[] = {
      {"empty block 0", {empty}, {wire::kLetterC, wire::kAck}, End::kQuiet},
      {"silence", {}, repeat(wire::kLetterC, 20) + kCancelSequence, End::kMissing},
      // A one-file receive takes no second file: it is refused at once.
      {"second file", {second_file}, Bytes{wire::kLetterC} + kCancelSequence, End::kRefused},
      {"empty block 0 with a bad crc",
       {spoilt(empty), empty},
       {wire::kLetterC, wire::kLetterC, wire::kAck},
       End::kQuiet},
      {"eot again",
       {{wire::kEot}, empty},
       {wire::kLetterC, wire::kAck, wire::kLetterC, wire::kAck},
       End::kQuiet},
      {"noise", {{'x', 'y'}, empty}, {wire::kLetterC, wire::kLetterC, wire::kAck}, End::kQuiet},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    r.h.settings.transfer.protocol = Protocol::kYmodem;
    r.sender.on(wire::kLetterC, header_frame(true, std::string("a\0", 2)))
        .on(wire::kLetterC, data_frame(true, 128, 1, "x"))
        .on(wire::kAck, {wire::kEot});
    for (const Bytes& answer : c.answers) r.sender.on(wire::kLetterC, answer, 200);
    EXPECT_EQ(r.receive(), 1);
    const Bytes bytes = r.sent();
    // The header's ACK and "C", block 1's ACK, the EOT's three ACKs.
    const Bytes opening = {wire::kLetterC, wire::kAck, wire::kLetterC, wire::kAck,
                           wire::kAck,     wire::kAck, wire::kAck};
    EXPECT_EQ(bytes, opening + c.after_eot);
    if (c.end == End::kRefused) {
      EXPECT_EQ(r.events().events_starting("file_skipped"),
                std::vector<std::string>{"file_skipped next.bin this run takes one file"});
      EXPECT_FALSE(file_exists(r.h.dir.file("next.bin")));
    }
    const std::vector<SentByte>& sent = r.h.line.sent();
    if (c.end == End::kMissing) {
      // The "C"s five seconds apart, the cancel with the last one's time.
      for (size_t i = opening.size() + 1; i < opening.size() + 20; ++i) {
        EXPECT_EQ(sent[i].time_ms - sent[i - 1].time_ms, 5000) << i;
      }
      EXPECT_LE(sent[opening.size() + 20].time_ms - sent[opening.size() + 19].time_ms, 5010);
      EXPECT_EQ(r.events().events_starting("next_file_missing").size(), 1u);
      EXPECT_EQ(r.events().cancel_reason(), "due to protocol timeout.");
    } else {
      EXPECT_TRUE(r.events().events_starting("next_file_missing").empty());
    }
    if (c.end == End::kQuiet) {
      EXPECT_EQ(r.events().ending(), "completed " + r.path + " 128");
    }
    EXPECT_EQ(r.events().events_starting("completed"),
              std::vector<std::string>{"completed " + r.path + " 128"});
    EXPECT_EQ(r.h.parameter_file(), r.result_line(128));
    EXPECT_EQ(r.sender.waiting(), 0u);
  }
}

// A single Ymodem-g upload from a terminal that closes its file deaf to
// what comes meanwhile: the "G" goes again, the empty block 0 is
// acknowledged, and no CAN follows the last ACK.
TEST(ReceiverHeaderTest, ASingleGmodemUploadEndsWithoutACancel) {
  Rig r;
  r.h.settings.transfer.protocol = Protocol::kGmodem;
  r.sender
      .on(wire::kLetterG, header_frame(true, std::string("a\0"
                                                         "4",
                                                         3)))
      .on(wire::kLetterG, data_frame(true, 128, 1, "data") + Bytes{wire::kEot})
      .deaf_on(wire::kAck, 200)
      .on(wire::kLetterG, header_frame(true, ""));
  EXPECT_EQ(r.receive(), 1);
  EXPECT_EQ(r.file(), "data");
  EXPECT_EQ(r.sent(), (Bytes{wire::kLetterG, wire::kLetterG, wire::kAck, wire::kAck, wire::kAck,
                             wire::kLetterG, wire::kLetterG, wire::kAck}));
  EXPECT_EQ(r.events().ending(), "completed " + r.path + " 4");
  EXPECT_EQ(r.h.parameter_file(), r.result_line(4));
}

// A sender with nothing to send opens with the empty block 0 that ends a
// batch: it is acknowledged and the receive ends at once, leaving no new
// file and an old one as it was. In Xmodem block 0 is never answered.
TEST(ReceiverHeaderTest, AnEmptyBatchEndsAtOnceAndLeavesNothing) {
  struct Case {
    const char* name;
    int16_t ymodem, gmodem;
    bool existing;
    Bytes first_frame;
    Bytes sent;
  };
  const Bytes empty = header_frame(true, "");
  const Case cases[] = {
      {"ymodem, new file", 1, 0, false, empty, {wire::kLetterC, wire::kAck}},
      {"ymodem, old file", 1, 0, true, empty, {wire::kLetterC, wire::kAck}},
      {"gmodem, new file", 0, 1, false, empty, {wire::kLetterG, wire::kAck}},
      {"gmodem, old file", 0, 1, true, empty, {wire::kLetterG, wire::kAck}},
      {"bad check value: refused", 1, 0, false, spoilt(empty), {wire::kLetterC, wire::kNak}},
      {"xmodem: not answered", 0, 0, false, empty, {wire::kLetterC}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    r.h.settings.transfer.protocol = protocol_for(c.ymodem, c.gmodem);
    if (c.existing) write_file(r.path, "old content");
    r.sender.on(c.sent[0], c.first_frame);
    const bool ends = c.sent.back() == wire::kAck;
    if (!ends) r.h.keyboard.press(kEscKey, 8000);
    const int64_t start = r.h.clock.now_ms();
    EXPECT_EQ(r.receive(), -1);
    if (ends) {
      EXPECT_EQ(r.sent(), c.sent);
      EXPECT_LT(r.h.clock.now_ms() - start, 3000);
      EXPECT_EQ(file_exists(r.path), c.existing);
      if (c.existing) {
        EXPECT_EQ(r.file(), "old content");
      }
      EXPECT_EQ(folder_names(r).size(), c.existing ? 1u : 0u);
    } else {
      EXPECT_EQ(r.sent(), c.sent + kCancelSequence);  // went on waiting
    }
    EXPECT_TRUE(r.parameter_file_unchanged());
  }
}

TEST(ReceiverHeaderTest, WithoutAHeaderBlockOnlyTheThreeAcksFollowTheEot) {
  Rig r;
  r.h.settings.transfer.protocol = Protocol::kYmodem;
  r.sender.on(wire::kLetterC, data_frame(true, 128, 1, "x")).on(wire::kAck, {wire::kEot});
  EXPECT_EQ(r.receive(), 1);
  EXPECT_EQ(r.sent(), (Bytes{wire::kLetterC, wire::kAck, wire::kAck, wire::kAck, wire::kAck}));
}

TEST(ReceiverHeaderTest, AnnouncedSizeCutsThePaddingOfTheLastBlock) {
  struct Case {
    const char* name;
    int16_t ymodem, gmodem;
    std::string header;  // data of block 0
    int64_t expected_size;
  };
  const std::string name = std::string("up.bin\0", 7);
  const Case cases[] = {
      {"size mtime mode", 1, 0, name + "300 14706251141 100644", 300},
      {"size ended by nul", 1, 0, name + "300", 300},
      {"gmodem", 0, 1, name + "300 0", 300},
      {"exact multiple", 1, 0, name + "384 0", 384},
      {"not a number", 1, 0, name + "30x 0", 384},
      {"negative", 1, 0, name + "-300 0", 384},
      {"no size", 1, 0, name, 384},
      {"no nul after the name", 1, 0, std::string(128, 'n'), 384},
      {"bigger than received", 1, 0, name + "1000 0", 384},
      {"a field after the size not a number", 1, 0, name + "300 1x", 384},
      {"xmodem", 0, 0, name + "300 0", 384},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    r.h.settings.transfer.protocol = protocol_for(c.ymodem, c.gmodem);
    const Bytes header = header_frame(true, c.header);
    const std::string data = block_data(1, 300);
    const Bytes blocks = data_frame(true, 128, 1, data.substr(0, 128)) +
                         data_frame(true, 128, 2, data.substr(128, 128)) +
                         data_frame(true, 128, 3, data.substr(256));
    if (c.gmodem) {
      r.sender.on(wire::kLetterG, header).on(wire::kLetterG, blocks + Bytes{wire::kEot});
    } else if (c.ymodem) {
      r.sender.on(wire::kLetterC, header)
          .on(wire::kLetterC, first_bytes(blocks, 133))
          .on(wire::kAck, Bytes(blocks.begin() + 133, blocks.begin() + 266))
          .on(wire::kAck, Bytes(blocks.begin() + 266, blocks.end()))
          .on(wire::kAck, {wire::kEot});
    } else {
      r.sender.on(wire::kLetterC, header + first_bytes(blocks, 133))
          .on(wire::kAck, Bytes(blocks.begin() + 133, blocks.begin() + 266))
          .on(wire::kAck, Bytes(blocks.begin() + 266, blocks.end()))
          .on(wire::kAck, {wire::kEot});
    }
    EXPECT_EQ(r.receive(), 1);
    EXPECT_EQ(r.file(), padded(data, 384).substr(0, static_cast<size_t>(c.expected_size)));
    EXPECT_EQ(r.h.parameter_file(), r.result_line(c.expected_size));
  }
}

// A header block with a bad check value, a size field changed by noise
// included, is refused with a NAK as a bad data frame is and awaited again;
// the header that then comes whole gives the size.
TEST(ReceiverHeaderTest, ADamagedHeaderBlockIsRefusedUntilItComesWhole) {
  enum Damage { kCheckByte, kSizeDigit };
  struct Case {
    const char* name;
    bool crc;
    std::vector<Damage> damaged;  // the headers before the good one
  };
  const Case cases[] = {
      {"crc, check byte", true, {kCheckByte}},        {"crc, size digit", true, {kSizeDigit}},
      {"crc, twice", true, {kSizeDigit, kCheckByte}}, {"checksum, check byte", false, {kCheckByte}},
      {"checksum, size digit", false, {kSizeDigit}},
  };
  const std::string contents = std::string("up.bin\0", 7) + "300 0";
  const std::string data = block_data(1, 300);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    r.h.settings.transfer.protocol = Protocol::kYmodem;
    r.h.settings.transfer.force_checksum = c.crc ? 0 : 1;
    const uint8_t start = c.crc ? wire::kLetterC : wire::kNak;
    const Bytes good = header_frame(c.crc, contents);
    for (size_t i = 0; i < c.damaged.size(); ++i) {
      Bytes bad = good;
      if (c.damaged[i] == kCheckByte) bad = spoilt(good);
      if (c.damaged[i] == kSizeDigit) bad[3 + 7] = '1';  // "100", the check value left
      r.sender.on(i == 0 ? start : wire::kNak, bad);
    }
    r.sender.on(wire::kNak, good)
        .on(wire::kLetterC, data_frame(c.crc, 128, 1, data.substr(0, 128)))
        .on(wire::kAck, data_frame(c.crc, 128, 2, data.substr(128, 128)))
        .on(wire::kAck, data_frame(c.crc, 128, 3, data.substr(256)))
        .on(wire::kAck, {wire::kEot})
        .on(wire::kLetterC, header_frame(c.crc, ""));
    EXPECT_EQ(r.receive(), 1);
    const Bytes sent = r.sent();
    const Bytes opening = Bytes{start} + repeat(wire::kNak, static_cast<int>(c.damaged.size())) +
                          Bytes{wire::kAck, wire::kLetterC};
    ASSERT_GE(sent.size(), opening.size());
    EXPECT_EQ(first_bytes(sent, static_cast<int>(opening.size())), opening);
    EXPECT_EQ(r.h.recording.events_starting("frame_rejected"),
              std::vector<std::string>(c.damaged.size(),
                                       c.crc ? "frame_rejected crc" : "frame_rejected checksum"));
    EXPECT_EQ(r.file(), data);
    EXPECT_EQ(r.h.parameter_file(), r.result_line(300));
  }
}

TEST(ReceiverHeaderTest, HeaderFileSizeReadsThePlainDecimalAfterTheName) {
  struct Case {
    std::string data;
    int64_t size;
  };
  const std::string nul(1, '\0');
  const std::string name = "f" + nul;
  const Case cases[] = {
      {name + "0 " + nul, 0},
      {name + "12345 677" + nul, 12345},
      {name + "007" + nul, 7},
      {name + "300 14706251141 100644 0 1 300" + nul + "x", 300},
      {name + "9007199254740992 " + nul, int64_t{1} << 53},
      {name + "9007199254740993 " + nul, -1},
      {name + "99999999999999999999999 " + nul, -1},
      {name + " 12 " + nul, -1},
      {name + "+12 " + nul, -1},
      {name + "12 x" + nul, -1},
      {name + "12 7\n" + nul, -1},
      {name + "12", -1},     // runs to the end of the data without an end mark
      {name + "12 34", -1},  // the fields run to the end of the data
      {std::string("\0\0", 2), -1},
      {"no nul", -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(header_file_size(reinterpret_cast<const uint8_t*>(c.data.data()),
                               static_cast<int>(c.data.size())),
              c.size)
        << c.data;
  }
}

// --- the file ---

TEST(ReceiverFileTest, AnOldFileIsReplacedOnlyByACompletedReceive) {
  const std::string data = block_data(1, 256);
  const std::string old(1000, 'z');
  const std::set<std::string> just_the_file = {"upload.bin"};
  struct Case {
    const char* name;
    bool existing;
    std::function<void(Rig&)> script;
    int16_t result;
    std::string expected;  // what the file holds afterwards
  };
  const Case cases[] = {
      {"completed over an old file", true,
       [&](Rig& r) {
         r.sender.on(wire::kLetterC, data_frame(true, 128, 1, data.substr(0, 128)))
             .on(wire::kAck, data_frame(true, 128, 2, data.substr(128)))
             .on(wire::kAck, {wire::kEot});
       },
       1, data},
      {"old file, cancelled after one block", true,
       [&](Rig& r) {
         r.sender.on(wire::kLetterC, data_frame(true, 128, 1, data.substr(0, 128)))
             .on(wire::kAck, {wire::kCan, wire::kCan});
       },
       -1, old},
      {"old file, carrier lost in the handshake", true,
       [](Rig& r) { r.h.line.schedule(3000, [](SimLine& line) { line.set_carrier(false); }); }, -1,
       old},
      {"old file, operator's escape after one block", true,
       [&](Rig& r) {
         r.sender.on(wire::kLetterC, data_frame(true, 128, 1, data.substr(0, 128)));
         r.h.keyboard.press(kEscKey, 5000);
       },
       -1, old},
      {"new file, cancelled after one block: nothing left", false,
       [&](Rig& r) {
         r.sender.on(wire::kLetterC, data_frame(true, 128, 1, data.substr(0, 128)))
             .on(wire::kAck, {wire::kCan, wire::kCan});
       },
       -1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    if (c.existing) {
      write_file(r.path, old);
      ASSERT_EQ(chmod(r.path.c_str(), 0604), 0);
    }
    c.script(r);
    EXPECT_EQ(r.receive(), c.result);
    EXPECT_EQ(r.file(), c.expected);
    const bool kept = c.existing || c.result == 1;
    EXPECT_EQ(folder_names(r), kept ? just_the_file : std::set<std::string>{});
    if (!kept) continue;
    struct stat st {};
    ASSERT_EQ(stat(r.path.c_str(), &st), 0);
    if (c.existing) {
      EXPECT_EQ(st.st_mode & 07777, 0604u);
    }
    EXPECT_EQ(r.h.parameter_file() == r.result_line(256), c.result == 1);
  }
}

// The file written beside the old one cannot take its place (here something
// else has taken the name meanwhile): the end of the file is answered with
// the cancel sequence instead of its ACKs.
TEST(ReceiverFileTest, AReplacementThatFailsCancelsInsteadOfAcknowledging) {
  Rig r;
  write_file(r.path, "old");
  const Bytes frame = data_frame(true, 128, 1, "new");
  r.sender.on(wire::kLetterC, frame).on(wire::kAck, {wire::kEot}, 100);
  r.h.line.schedule(1500, [&](SimLine&) {
    unlink(r.path.c_str());
    mkdir(r.path.c_str(), 0700);
  });
  EXPECT_EQ(r.receive(), -1);
  EXPECT_EQ(r.sent(), (Bytes{wire::kLetterC, wire::kAck} + kCancelSequence));
  EXPECT_EQ(r.events().events_starting("file_write_failed").size(), 1u);
  EXPECT_EQ(r.events().ending(), "cancelled due to a file write error.");
  EXPECT_EQ(folder_names(r), std::set<std::string>{"upload.bin"});
  EXPECT_TRUE(r.parameter_file_unchanged());
  rmdir(r.path.c_str());
}

TEST(ReceiverFileTest, FileThatCannotBeOpenedEndsAtOnce) {
  Rig r;
  r.path = r.h.dir.file("no-such-folder/upload.bin");
  EXPECT_EQ(r.receive(), -1);
  EXPECT_TRUE(r.sent().empty());
  // The start of the named file, the failure and the stop alone: nothing
  // that draws the receive screen.
  const std::vector<std::string> expected = {"receive_started " + r.path,
                                             "file_open_failed No such file or directory",
                                             "stopped file-not-opened"};
  EXPECT_EQ(r.events().events(), expected);
  EXPECT_TRUE(r.parameter_file_unchanged());
}

TEST(ReceiverFileTest, ShareOpenLocksTheFile) {
  {
    SCOPED_TRACE("locked by someone else");
    Rig r;
    r.h.settings.transfer.share_open = true;
    File other;
    ASSERT_TRUE(other.open_for_receiving(r.path, true));
    EXPECT_EQ(r.receive(), -1);
    EXPECT_TRUE(r.sent().empty());
  }
  {
    SCOPED_TRACE("held while receiving");
    Rig r;
    r.h.settings.transfer.share_open = true;
    bool other_got_it = true;
    r.h.line.schedule(500, [&](SimLine&) {
      File other;
      other_got_it = other.open_for_receiving(r.path, true);
    });
    r.sender.on(wire::kLetterC, {wire::kEot});
    EXPECT_EQ(r.receive(), 1);
    EXPECT_FALSE(other_got_it);
    File after;
    EXPECT_TRUE(after.open_for_receiving(r.path, true));
  }
}

// A write that fails (here every write: the file is /dev/full) cancels, so
// that the sender stops at once rather than sending into the void. The ACK
// of the block has already gone, except in Gmodem. A sender that goes on
// all the same (it purged the sequence with the ACK, or it streams) gets
// the sequence again once the line is quiet, as the answer to its block.
TEST(ReceiverFileTest, AWriteThatFailsCancels) {
  struct Case {
    const char* name;
    int16_t ymodem, gmodem;
    bool goes_on;
    Bytes before_cancel;
  };
  const Case cases[] = {
      {"xmodem", 0, 0, false, {wire::kLetterC, wire::kAck}},
      {"xmodem, sender goes on", 0, 0, true, {wire::kLetterC, wire::kAck}},
      {"ymodem, sender goes on", 1, 0, true, {wire::kLetterC, wire::kAck}},
      {"gmodem, one block", 0, 1, false, {wire::kLetterG}},
      {"gmodem, streaming", 0, 1, true, {wire::kLetterG}},
  };
  const Bytes first = data_frame(true, 128, 1, "a");
  const Bytes second = data_frame(true, 128, 2, "b");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    r.h.settings.transfer.protocol = protocol_for(c.ymodem, c.gmodem);
    r.path = "/dev/full";  // opens, but every write fails
    if (!c.goes_on) {
      r.sender.on(c.before_cancel[0], first);
    } else if (c.gmodem) {
      // Blocks streamed on after the first, which comes with the "G".
      r.sender.on(wire::kLetterG, first);
      for (int64_t at : {2500, 2600, 2700}) {
        r.h.line.schedule(at, [&](SimLine& line) { line.deliver(second); });
      }
    } else {
      r.sender.on(c.before_cancel[0], first).on(wire::kAck, second);
    }
    EXPECT_EQ(r.receive(), -1);
    Bytes expected = c.before_cancel + kCancelSequence;
    if (c.goes_on) expected = expected + kCancelSequence;
    EXPECT_EQ(r.sent(), expected);
    const std::vector<SentByte>& sent = r.h.line.sent();
    const int64_t first_cancel = sent[c.before_cancel.size()].time_ms;
    // Ended within moments of the failure (here the stream runs on for up
    // to 1.2 seconds), the second sequence after a quiet half second.
    EXPECT_LT(r.h.clock.now_ms() - first_cancel, 2000);
    if (c.goes_on) {
      EXPECT_GE(sent.back().time_ms - first_cancel, 500);
    }
    EXPECT_TRUE(r.events().events_starting("block_acknowledged").empty());
    EXPECT_EQ(r.events().events_starting("file_write_failed").size(), 1u);
    EXPECT_EQ(r.events().ending(), "cancelled due to a file write error.");
    EXPECT_TRUE(r.parameter_file_unchanged());
  }
}

// --- Gmodem ---

TEST(ReceiverGmodemTest, FramesAreStreamedWithoutAnswers) {
  Rig r;
  r.h.settings.transfer.protocol = Protocol::kGmodem;
  const Bytes stream = data_frame(true, 1024, 1, block_data(1, 1024)) +
                       data_frame(true, 1024, 2, block_data(2, 1024)) +
                       data_frame(true, 128, 3, "end") + Bytes{wire::kEot};
  r.sender.on(wire::kLetterG, stream);
  EXPECT_EQ(r.receive(), 1);
  EXPECT_EQ(r.sent(), (Bytes{wire::kLetterG, wire::kAck, wire::kAck, wire::kAck}));
  EXPECT_EQ(r.file(), block_data(1, 1024) + block_data(2, 1024) + padded("end", 128));
}

// A sender that took the "G" answering its header block for the answer to
// something else waits for another: the "G" goes again every five to six
// seconds while block 1 does not begin, four times at most, and then the
// byte's own ten seconds run out into the cancel. ESC ends the wait at once.
TEST(ReceiverGmodemTest, TheRequestForTheStreamGoesAgainWhileBlockOneDoesNotCome) {
  struct Case {
    const char* name;
    int ignored;  // "G"s after the header that the sender does not answer
    bool streams;
    int64_t esc_ms;  // ESC this long after the first two seconds, or -1
  };
  const Case cases[] = {
      {"first heard", 0, true, -1},          {"first ignored", 1, true, -1},
      {"four ignored", 4, true, -1},         {"never streams", 0, false, -1},
      {"esc while asking", 0, false, 12000},
  };
  const std::string data = block_data(1, 300);
  const Bytes header = header_frame(true, std::string("up.bin\0", 7) + "300 0");
  const Bytes stream = data_frame(true, 1024, 1, data) + Bytes{wire::kEot};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    r.h.settings.transfer.protocol = Protocol::kGmodem;
    r.sender.on(wire::kLetterG, header, 10);
    for (int i = 0; i < c.ignored; ++i) r.sender.on(wire::kLetterG, {});
    if (c.streams) r.sender.on(wire::kLetterG, stream).on(wire::kLetterG, header_frame(true, ""));
    // The first "G" goes out 1 to 2 s after the start, the header's answer
    // 10 ms later; ESC at 14 s comes after two repeats.
    int64_t esc_at = -1;
    if (c.esc_ms >= 0) {
      r.h.line.schedule(2000, [&](SimLine& line) {
        esc_at = line.clock().now_ms() + c.esc_ms;
        r.h.keyboard.press(kEscKey, c.esc_ms);
      });
    }
    const int16_t result = r.receive();
    const std::vector<SentByte>& sent = r.h.line.sent();
    const Bytes bytes = r.sent();
    if (c.streams) {
      EXPECT_EQ(result, 1);
      EXPECT_EQ(bytes, repeat(wire::kLetterG, 2 + c.ignored) +
                           Bytes({wire::kAck, wire::kAck, wire::kAck, wire::kLetterG, wire::kAck}));
      EXPECT_EQ(r.file(), data);
      EXPECT_EQ(r.h.parameter_file(), r.result_line(300));
    } else if (c.esc_ms < 0) {
      EXPECT_EQ(result, -1);
      EXPECT_EQ(bytes, repeat(wire::kLetterG, 6) + kCancelSequence);
      ASSERT_GE(sent.size(), 7u);
      // The byte's own wait after the last request.
      EXPECT_GT(sent[6].time_ms - sent[5].time_ms, 10000);
      EXPECT_LE(sent[6].time_ms - sent[5].time_ms, 11000);
      EXPECT_EQ(r.h.recording.ending(), "cancelled due to too many XMODEM errors.");
    } else {
      EXPECT_EQ(result, -1);
      EXPECT_EQ(bytes, repeat(wire::kLetterG, 4) + kCancelSequence);
      ASSERT_GE(sent.size(), 5u);
      EXPECT_GE(sent[4].time_ms, esc_at);
      EXPECT_LE(sent[4].time_ms - esc_at, 1000);
      EXPECT_EQ(r.h.recording.ending(), "cancelled by Operator.");
    }
    // Each request five to six seconds after the one before.
    const size_t requests = c.streams ? 2 + static_cast<size_t>(c.ignored) : c.esc_ms < 0 ? 6 : 4;
    for (size_t i = 2; i < requests && i < sent.size(); ++i) {
      EXPECT_GT(sent[i].time_ms - sent[i - 1].time_ms, 5000) << i;
      EXPECT_LE(sent[i].time_ms - sent[i - 1].time_ms, 6000) << i;
    }
  }
}

TEST(ReceiverGmodemTest, FirstFailureCancelsWithoutANak) {
  const Bytes good = data_frame(true, 1024, 1, "a");
  Bytes wrong_number = data_frame(true, 1024, 2, "a");
  const Bytes bad_header = spoilt(header_frame(true, std::string("a\0", 2) + "300"));
  const struct {
    const char* name;
    Bytes frame;
  } cases[] = {
      {"bad check value", spoilt(good)},
      {"wrong number", wrong_number},
      {"missing byte", first_bytes(good, 500)},
      {"header block with a bad check value", bad_header},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    r.h.settings.transfer.protocol = Protocol::kGmodem;
    r.sender.on(wire::kLetterG, c.frame);
    EXPECT_EQ(r.receive(), -1);
    EXPECT_EQ(r.sent(), Bytes{wire::kLetterG} + kCancelSequence);
    EXPECT_EQ(r.events().ending(), "cancelled due to too many XMODEM errors.");
    EXPECT_TRUE(r.parameter_file_unchanged());
  }
}

// --- a frame as a whole ---

// A terminal written in place, whose other end a thread drains while the
// receive runs: what reached the device, in order.
class PtyTarget {
 public:
  PtyTarget() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    termios t{};
    tcgetattr(master_, &t);
    cfmakeraw(&t);
    tcsetattr(master_, TCSANOW, &t);
    path_ = ptsname(master_);
    // Held open so that the master never reads the end of the line while
    // the receive has the device closed.
    slave_ = open(path_.c_str(), O_RDWR | O_NOCTTY);
    reader_ = std::thread([this] { drain(); });
  }
  ~PtyTarget() {
    finish();
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
  }
  PtyTarget(const PtyTarget&) = delete;
  PtyTarget& operator=(const PtyTarget&) = delete;

  const std::string& path() const { return path_; }
  // Everything the device took, once the receive is over.
  const std::string& finish() {
    if (reader_.joinable()) {
      done_ = true;
      reader_.join();
    }
    return got_;
  }

 private:
  void drain() {
    char buffer[4096];
    for (;;) {
      pollfd p{master_, POLLIN, 0};
      // A quiet tenth of a second after the end: all that was written is in.
      if (poll(&p, 1, 100) <= 0) {
        if (done_) return;
        continue;
      }
      const ssize_t n = read(master_, buffer, sizeof buffer);
      if (n <= 0) return;
      got_.append(buffer, static_cast<size_t>(n));
    }
  }

  int master_ = -1;
  int slave_ = -1;
  std::string path_;
  std::string got_;
  std::atomic<bool> done_{false};
  std::thread reader_;
};

// The data are written in chunks, and every ending writes what was gathered
// first: a device written in place holds every block that was taken when
// the stream stops there, whatever the ending; a file beside its target
// leaves nothing. The stream is long enough that a chunk was written and
// another one had begun.
TEST(ReceiverGmodemTest, AnEndingMidStreamKeepsWhatADeviceTookAndNothingOfAFile) {
  struct Case {
    const char* name;
    bool device;
    bool carrier_lost;  // else the caller cancels
  };
  const Case cases[] = {
      {"device, carrier lost", true, true},
      {"device, caller cancels", true, false},
      {"file, carrier lost", false, true},
      {"file, caller cancels", false, false},
  };
  constexpr int kBlocks = 70;
  Bytes stream;
  std::string data;
  for (int b = 1; b <= kBlocks; ++b) {
    stream = stream + data_frame(true, 1024, static_cast<uint8_t>(b), block_data(b, 1024));
    data += block_data(b, 1024);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    r.h.settings.transfer.protocol = Protocol::kGmodem;
    std::unique_ptr<PtyTarget> pty;
    if (c.device) {
      pty = std::make_unique<PtyTarget>();
      ASSERT_FALSE(pty->path().empty());
      r.path = pty->path();
      r.h.params.file_name = r.path;
    }
    r.sender.on(wire::kLetterG, c.carrier_lost ? stream : stream + Bytes{wire::kCan, wire::kCan});
    if (c.carrier_lost) r.h.line.schedule(4000, [](SimLine& line) { line.set_carrier(false); });
    EXPECT_EQ(r.receive(), -1);
    EXPECT_EQ(r.events().events_starting("block_acknowledged").size(),
              static_cast<size_t>(kBlocks));
    EXPECT_EQ(r.events().endings(), 1);
    if (c.device) {
      EXPECT_EQ(pty->finish(), data);
    } else {
      EXPECT_TRUE(folder_names(r).empty());
    }
  }
}

// A file longer than a chunk of gathered writes, streamed or answered block
// by block, is on disk whole, and its records say so, at the end.
TEST(ReceiverGmodemTest, AFileOfSeveralChunksIsOnDiskWholeAtTheEnd) {
  for (const Protocol protocol : {Protocol::kGmodem, Protocol::kYmodem}) {
    SCOPED_TRACE(static_cast<int>(protocol));
    Rig r;
    r.h.settings.transfer.protocol = protocol;
    const int blocks = 200;  // three chunks and a piece
    std::string data;
    ScriptedSender& s = r.sender;
    Bytes stream;
    for (int b = 1; b <= blocks; ++b) {
      const Bytes frame = data_frame(true, 1024, static_cast<uint8_t>(b), block_data(b, 1024));
      data += block_data(b, 1024);
      if (protocol == Protocol::kGmodem) {
        stream = stream + frame;
      } else {
        s.on(b == 1 ? wire::kLetterC : wire::kAck, frame);
      }
    }
    if (protocol == Protocol::kGmodem) {
      s.on(wire::kLetterG, stream + Bytes{wire::kEot});
    } else {
      s.on(wire::kAck, Bytes{wire::kEot});
    }
    EXPECT_EQ(r.receive(), 1);
    EXPECT_EQ(r.file(), data);
    EXPECT_EQ(r.events().events_starting("completed").size(), 1u);
  }
}

// A caller that drips one byte every 9.5 seconds never lets a byte's wait
// run out. A frame that is not whole three minutes after its first byte
// fails as a missing byte does (NAK, the block awaited again); the failure
// past the limit cancels as a protocol timeout: the eleventh, about half an
// hour in, or in Gmodem the first.
TEST(ReceiverSlowFrameTest, ADrippingCallerIsCutOffAfterTheFramesTime) {
  struct Case {
    const char* name;
    int16_t gmodem;
    int naks;
  };
  const Case cases[] = {
      {"xmodem", 0, 10},
      {"gmodem", 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    r.h.settings.transfer.protocol = protocol_for(false, c.gmodem != 0);
    const int64_t start = r.h.clock.now_ms();
    // The first byte before any start character, then one every 9.5 s for
    // 45 minutes.
    for (int i = 0; i <= 45 * 60 * 2 / 19; ++i) r.h.line.deliver('U', 500 + i * 9500);
    EXPECT_EQ(r.receive(), -1);
    EXPECT_EQ(r.h.recording.ending(), "cancelled due to protocol timeout.");
    const std::vector<SentByte>& sent = r.h.line.sent();
    std::vector<int64_t> answers;  // when each NAK and the cancel went
    for (const SentByte& b : sent) {
      if (b.byte == wire::kNak || b.byte == wire::kCan) answers.push_back(b.time_ms);
    }
    ASSERT_GE(answers.size(), static_cast<size_t>(c.naks + 1));
    for (int i = 0; i < c.naks; ++i) EXPECT_EQ(sent[static_cast<size_t>(i)].byte, wire::kNak);
    // Every frame from its first byte (at most 9.5 s after the answer
    // before) to its failure: three minutes, give or take the second of
    // the clock.
    int64_t before = start + 500;
    for (int i = 0; i <= c.naks; ++i) {
      const int64_t took = answers[static_cast<size_t>(i)] - before;
      EXPECT_GE(took, 179000) << i;
      EXPECT_LE(took, 181000 + 9500) << i;
      before = answers[static_cast<size_t>(i)];
    }
    EXPECT_LE(r.h.clock.now_ms() - start, (c.naks + 1) * (181000 + 9500) + 15000);
    EXPECT_EQ(r.h.recording.events_starting("byte_missing").size(),
              static_cast<size_t>(c.naks + 1));
    EXPECT_TRUE(r.parameter_file_unchanged());
  }
}

// The block 0 asked for after the end of a batch is timed as a whole too: one
// whose bytes come 4.9 s apart (each within its own five seconds, 11
// minutes for the frame) is given up three minutes after its first byte,
// past the time of the twenty requests: the batch did not end, and the
// sender hears the cancel.
TEST(ReceiverSlowFrameTest, ADrippingBlockZeroAfterTheBatchIsGivenUp) {
  Rig r;
  r.h.settings.transfer.protocol = Protocol::kYmodem;
  r.sender.on(wire::kLetterC, header_frame(true, std::string("a\0", 2)))
      .on(wire::kLetterC, data_frame(true, 128, 1, "x"))
      .on(wire::kAck, {wire::kEot})
      .on(wire::kLetterC, header_frame(true, ""), 10, 4900);
  EXPECT_EQ(r.receive(), 1);
  const std::vector<SentByte>& sent = r.h.line.sent();
  ASSERT_GE(sent.size(), kCancelSequence.size() + 1);
  const SentByte& ask = sent[sent.size() - kCancelSequence.size() - 1];
  const SentByte& first_can = sent[sent.size() - kCancelSequence.size()];
  EXPECT_EQ(ask.byte, wire::kLetterC);
  const Bytes bytes = r.sent();
  EXPECT_EQ(Bytes(bytes.end() - static_cast<std::ptrdiff_t>(kCancelSequence.size()), bytes.end()),
            kCancelSequence);
  // The frame's three minutes from its first byte, the quiet line after it.
  EXPECT_GE(first_can.time_ms - ask.time_ms, 180000);
  EXPECT_LE(first_can.time_ms - ask.time_ms, 180000 + 10 + 5000);
  EXPECT_EQ(r.events().events_starting("next_file_missing").size(), 1u);
  EXPECT_EQ(r.h.parameter_file(), r.result_line(128));
}

// An honest sender on a slow line is never cut off: at 110 bit/s a
// 1029-byte frame takes about 94 seconds, at 50 bit/s about 206, which is
// past three minutes but within three times the frame's time.
TEST(ReceiverSlowFrameTest, AnHonestSlowLineIsNeverCutOff) {
  struct Case {
    int64_t baud;
    int64_t byte_ms;
  };
  const Case cases[] = {{110, 91}, {50, 200}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.baud);
    Rig r;
    r.h.settings.transfer.protocol = Protocol::kYmodem;
    r.h.settings.line.baud = c.baud;
    const std::string data = block_data(1, 2048);
    r.sender.on(wire::kLetterC, data_frame(true, 1024, 1, data.substr(0, 1024)), 10, c.byte_ms)
        .on(wire::kAck, data_frame(true, 1024, 2, data.substr(1024)), 10, c.byte_ms)
        .on(wire::kAck, {wire::kEot});
    const int64_t start = r.h.clock.now_ms();
    EXPECT_EQ(r.receive(), 1);
    EXPECT_EQ(r.sent(),
              (Bytes{wire::kLetterC, wire::kAck, wire::kAck, wire::kAck, wire::kAck, wire::kAck}));
    EXPECT_GE(r.h.clock.now_ms() - start, 2 * 1028 * c.byte_ms);
    EXPECT_EQ(r.file(), data);
    EXPECT_TRUE(r.h.recording.events_starting("frame_rejected").empty());
  }
}

// --- carrier and operator ---

TEST(ReceiverStopTest, CarrierLossStopsSilently) {
  const Bytes frame = data_frame(true, 128, 1, "a");
  struct Case {
    const char* name;
    bool mid_frame;
    Bytes sent;
    const char* last_word;  // the event before the stop: no cancel reported
  };
  const Case cases[] = {
      {"handshake", false, {wire::kLetterC}, "waiting_for_start"},
      {"mid-frame", true, {wire::kLetterC}, "byte_missing 51"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    if (c.mid_frame) r.sender.on(wire::kLetterC, first_bytes(frame, 50));
    r.h.line.schedule(3500, [](SimLine& line) { line.set_carrier(false); });
    EXPECT_EQ(r.receive(), -1);
    EXPECT_EQ(r.sent(), c.sent);
    EXPECT_TRUE(r.events().in_a_row(c.last_word, "stopped carrier-lost"));
    EXPECT_EQ(r.events().endings(), 1);
    EXPECT_LT(r.h.clock.now_ms() - 1000000, 5000);
    EXPECT_TRUE(r.parameter_file_unchanged());
  }
}

TEST(ReceiverStopTest, EscCancelsByOperator) {
  const Bytes frame = data_frame(true, 128, 1, "a");
  for (bool mid_frame : {false, true}) {
    SCOPED_TRACE(mid_frame ? "mid-frame" : "handshake");
    Rig r;
    if (mid_frame) r.sender.on(wire::kLetterC, first_bytes(frame, 50));
    r.h.keyboard.press('x', 2500);
    r.h.keyboard.press(kEscKey, 3500);
    EXPECT_EQ(r.receive(), -1);
    EXPECT_EQ(r.sent(), Bytes{wire::kLetterC} + kCancelSequence);
    EXPECT_EQ(r.events().ending(), "cancelled by Operator.");
    EXPECT_TRUE(r.parameter_file_unchanged());
  }
}

// --- what the receiver reports ---

TEST(ReceiverReportTest, EventsOfAReceiveWithOneRejectedFrame) {
  Rig r;
  const Bytes good = data_frame(true, 128, 1, "a");
  r.sender.on(wire::kLetterC, spoilt(good)).on(wire::kNak, good).on(wire::kAck, {wire::kEot});
  EXPECT_EQ(r.receive(), 1);
  const std::vector<std::string> expected = {
      "receive_started " + r.path,
      "clear_message",
      "waiting_for_start",
      "clear_message",
      "check_mode crc",
      "transfer_initiated",
      "clear_message",
      "block_started 1",
      "frame_rejected crc",
      "block_failed block=1 bytes=0 percent=-1 errors=1/1 error_percent=100",
      "clear_message",
      "clear_message",
      "block_started 1",
      "block_acknowledged block=1 bytes=128 percent=-1 errors=1/1 error_percent=100",
      "clear_message",
      "clear_message",
      "block_started 2",
      "eot_received",
      "clear_message",
      "completed " + r.path + " 128",
  };
  EXPECT_EQ(r.h.recording.events(), expected);
}

TEST(ReceiverReportTest, EveryEndingIsReportedOnce) {
  const Bytes frame = data_frame(true, 128, 1, "a");
  struct Case {
    const char* name;
    const char* ending;
  };
  const Case cases[] = {
      {"carrier", "stopped carrier-lost"}, {"write", "cancelled due to a file write error."},
      {"no file", "stopped no-file"},      {"open", "stopped file-not-opened"},
      {"caller", "cancelled by caller."},  {"silence", "cancelled due to too many XMODEM errors."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    const std::string name = c.name;
    if (name == "carrier") {
      r.sender.on(wire::kLetterC, first_bytes(frame, 50));
      r.h.line.schedule(3500, [](SimLine& line) { line.set_carrier(false); });
    } else if (name == "write") {
      r.path = "/dev/full";
      r.sender.on(wire::kLetterC, frame).on(wire::kAck, data_frame(true, 128, 2, "b"));  // goes on
    } else if (name == "open") {
      r.path = r.h.dir.file("no-such-folder/upload.bin");
    } else if (name == "no file") {
      r.h.settings.transfer.protocol = Protocol::kYmodem;
      r.sender.on(wire::kLetterC, header_frame(true, ""));
    } else if (name == "caller") {
      r.sender.on(wire::kLetterC, {wire::kCan, wire::kCan});
    }
    EXPECT_EQ(r.receive(), -1);
    EXPECT_EQ(r.h.recording.endings(), 1);
    EXPECT_EQ(r.h.recording.ending(), c.ending);
  }
}

}  // namespace
}  // namespace morva
