#include "transfer/sender.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "control/parameter_file.h"
#include "testing/cancel_sequence.h"
#include "testing/harness.h"
#include "testing/scripted_receiver.h"
#include "transfer/frame.h"
#include "transfer/progress_percent.h"

namespace morva {
namespace {

enum class Variant { kX, kX1k, kY, kG };

// Ymodem and Gmodem open each file with a header block.
bool headed(Variant v) {
  return v == Variant::kY || v == Variant::kG;
}

Protocol protocol_of(Variant v) {
  return v == Variant::kX1k ? Protocol::kXmodem1k
                            : protocol_for(v == Variant::kY, v == Variant::kG);
}

// Written before each send, in the documented field order; a send that does
// not complete leaves it as it was.
const char kParameterLine[] = "s file COM1 2400 none 1 31 0\r\n";

std::string file_content(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
  return s;
}

// A send of a scratch file to a scripted receiver. The default script
// answers like a well-behaved receiver of the variant.
struct SendRig {
  SendRig(Variant v, uint8_t start, size_t size, int64_t start_delay_ms = 10)
      : variant(v), peer(start != kNak), content(file_content(size)) {
    h.settings.transfer.direction = Direction::kSend;
    h.settings.transfer.protocol = protocol_of(v);
    path = h.dir.file("data.bin");
    h.params.file_name = path;
    write_file(path, content);
    h.write_parameter_file(kParameterLine);
    h.line.attach(&peer);
    peer.set_script([this](const SeenUnit& u) { return standard(u); });
    if (start != 0) h.line.deliver(start, start_delay_ms);
  }

  PeerReply standard(const SeenUnit& u) const {
    if (u.kind == SeenUnit::kEndOfFile) return {{kAck}};
    if (u.kind != SeenUnit::kFrame) return {};
    const bool header = headed(variant) && u.ordinal == 0;
    if (header) return variant == Variant::kY ? PeerReply{{kAck, kLetterC}} : PeerReply{{kLetterG}};
    if (variant == Variant::kG) return {};
    return {{kAck}};
  }

  // The data frames: every frame but a leading header block.
  std::vector<SeenUnit> data_frames() const {
    std::vector<SeenUnit> frames = peer.of_kind(SeenUnit::kFrame);
    if (headed(variant) && !frames.empty()) frames.erase(frames.begin());
    return frames;
  }

  int16_t run() { return send_file(h.context, path); }
  // The reason of the cancel that ended the send, "" when none did.
  std::string reason() const { return h.recording.cancel_reason(); }
  bool result_line_written() const {
    return h.parameter_file() == format_result_line(path, static_cast<int64_t>(content.size()));
  }

  Variant variant;
  Harness h;
  ScriptedReceiver peer;
  std::string content;
  std::string path;
};

TEST(SenderStartTest, StartCharacterSettlesTheCheckValue) {
  struct Case {
    Variant variant;
    uint8_t start;
    size_t size;
    size_t frame_length;  // of every data frame
    const char* mode;     // the check value reported
  };
  const Case cases[] = {
      {Variant::kX, kNak, 100, 132, "check_mode checksum"},
      {Variant::kX, kLetterC, 100, 133, "check_mode crc"},
      {Variant::kY, kNak, 1000, 1028, "check_mode checksum"},
      {Variant::kY, kLetterC, 1000, 1029, "check_mode crc"},
      {Variant::kG, kLetterG, 1000, 1029, "check_mode crc"},
      {Variant::kG, kNak, 1000, 1028, "check_mode checksum"},
      {Variant::kX1k, kLetterC, 1024, 1029, "check_mode crc"},
      {Variant::kX1k, kNak, 1024, 1028, "check_mode checksum"},
  };
  for (const Case& c : cases) {
    SendRig rig(c.variant, c.start, c.size);
    EXPECT_EQ(rig.run(), 1) << c.frame_length;
    const auto frames = rig.data_frames();
    ASSERT_EQ(frames.size(), 1u) << c.frame_length;
    EXPECT_EQ(frames[0].wire_length, c.frame_length);
    EXPECT_TRUE(frames[0].check_ok);
    EXPECT_EQ(rig.h.recording.events_starting("check_mode"), std::vector<std::string>{c.mode})
        << c.frame_length;
    EXPECT_EQ(rig.peer.of_kind(SeenUnit::kEndOfFile).size(), 1u);
    EXPECT_TRUE(rig.result_line_written());
  }
}

TEST(SenderStartTest, UnwantedBytesEndTheHandshakeAtTheTenth) {
  // "G" is unwanted outside Gmodem. Bytes 1-3 at once, 4-6 after a time-out
  // of the first spell, 7-10 after another: the message is blanked after
  // the third, sixth and ninth, and each spell that runs out reports it.
  for (Variant v : {Variant::kX, Variant::kY}) {
    SendRig rig(v, 0, 300);
    Harness& h = rig.h;
    const int64_t at[] = {100, 200, 300, 40000, 40100, 40200, 80000, 80100, 80200, 80300};
    for (int64_t t : at) h.line.schedule(t, [](SimLine& l) { l.deliver(kLetterG); });
    std::vector<std::pair<int64_t, std::string>> seen;  // the last event at each time
    for (int64_t t : {250, 350, 39000, 40150, 40250, 79000, 80150, 80250}) {
      h.line.schedule(t, [&seen, &h, t](SimLine&) {
        seen.push_back({t, h.recording.last_event()});
      });
    }
    EXPECT_EQ(rig.run(), -1);
    const std::vector<std::pair<int64_t, std::string>> expected = {
        {250, "waiting_for_start"}, {350, "clear_message"},   {39000, "wait_timed_out"},
        {40150, "wait_timed_out"},  {40250, "clear_message"}, {79000, "wait_timed_out"},
        {80150, "wait_timed_out"},  {80250, "clear_message"},
    };
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(h.line.sent_bytes(), kCancelSequence);
    EXPECT_EQ(rig.reason(), "due to too many XMODEM errors.");
    EXPECT_EQ(h.parameter_file(), kParameterLine);
  }
}

TEST(SenderStartTest, CancelFollowedByAnotherByteIsPassedOver) {
  // CAN, then "C" within 2 seconds: both passed over; NAK later starts a
  // checksum transfer.
  SendRig rig(Variant::kX, 0, 100);
  rig.peer = ScriptedReceiver(false);
  rig.peer.set_script([&rig](const SeenUnit& u) { return rig.standard(u); });
  rig.h.line.deliver(kCan, 100);
  rig.h.line.deliver(kLetterC, 1100);
  rig.h.line.deliver(kNak, 5000);
  const int64_t start = rig.h.clock.now_ms();
  EXPECT_EQ(rig.run(), 1);
  const auto frames = rig.data_frames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].wire_length, 132u);
  EXPECT_GE(frames[0].time_ms - start, 5000);
  EXPECT_EQ(rig.h.recording.events_starting("check_mode"),
            std::vector<std::string>{"check_mode checksum"});
}

TEST(SenderStartTest, CancelConfirmedOrUnfollowedEndsByCaller) {
  struct Case {
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {{{kCan, kCan}}, {{kCan}}};
  for (const Case& c : cases) {
    SendRig rig(Variant::kY, 0, 100);
    rig.h.line.deliver(c.bytes, 100);
    EXPECT_EQ(rig.run(), 0);
    EXPECT_EQ(rig.h.line.sent_bytes(), kCancelSequence);
    EXPECT_EQ(rig.h.recording.ending(), "cancelled by caller.");
    EXPECT_EQ(rig.h.recording.endings(), 1);
  }
}

TEST(SenderStartTest, HandshakeLimitStrikesAfterTheSpellPast120Seconds) {
  struct Case {
    int64_t byte_at_ms;  // -1: nothing arrives
    uint8_t byte;
    int16_t result;
    int64_t cancel_from_ms, cancel_to_ms;  // window of the cancel sequence
  };
  const Case cases[] = {
      {-1, 0, 0, 120001, 125000},        // the fourth 30-second spell ends at ~124 s
      {121000, 'x', 0, 121000, 121100},  // an unwanted byte past 120 s: at once
      {121000, kLetterC, 1, -1, -1},     // a start character still starts
  };
  for (const Case& c : cases) {
    SendRig rig(Variant::kX, 0, 100);
    if (c.byte_at_ms >= 0) rig.h.line.deliver(c.byte, c.byte_at_ms);
    const int64_t start = rig.h.clock.now_ms();
    EXPECT_EQ(rig.run(), c.result) << c.byte_at_ms;
    if (c.result == 0) {
      EXPECT_EQ(rig.reason(), "due to protocol timeout.");
      const auto& sent = rig.h.line.sent();
      ASSERT_EQ(sent.size(), kCancelSequence.size());
      EXPECT_GE(sent.front().time_ms - start, c.cancel_from_ms);
      EXPECT_LE(sent.front().time_ms - start, c.cancel_to_ms);
    } else {
      EXPECT_TRUE(rig.result_line_written());
    }
  }
}

TEST(SenderStartTest, EscapeDuringTheHandshakeEndsByOperator) {
  SendRig rig(Variant::kG, 0, 100);
  rig.h.keyboard.press(27, 5000);
  EXPECT_EQ(rig.run(), -1);
  EXPECT_EQ(rig.h.line.sent_bytes(), kCancelSequence);
  EXPECT_EQ(rig.reason(), "by Operator.");
}

TEST(SenderOpenTest, MissingFileSendsAndDrawsNothing) {
  SendRig rig(Variant::kX, kNak, 10);
  EXPECT_EQ(send_file(rig.h.context, rig.h.dir.file("missing")), 0);
  EXPECT_TRUE(rig.h.line.sent_bytes().empty());
  // Nothing that draws the send screen: the failure and the stop alone.
  const std::vector<std::string> expected = {"file_open_failed No such file or directory",
                                             "stopped file-not-opened"};
  EXPECT_EQ(rig.h.recording.events(), expected);
  EXPECT_EQ(rig.h.parameter_file(), kParameterLine);
}

struct Shape {
  uint8_t header;
  size_t data_bytes;  // taken from the file
};

TEST(SenderBlocksTest, FilesAreCutIntoBlocksAndFilled) {
  struct Case {
    Variant variant;
    size_t size;
    std::vector<Shape> blocks;
  };
  const Case cases[] = {
      {Variant::kX, 0, {}},
      {Variant::kY, 0, {}},
      {Variant::kG, 0, {}},
      {Variant::kX, 256, {{kSoh, 128}, {kSoh, 128}}},
      {Variant::kX, 130, {{kSoh, 128}, {kSoh, 2}}},
      {Variant::kY, 1100, {{kStx, 1024}, {kSoh, 76}}},
      {Variant::kY, 1000, {{kStx, 1000}}},
      {Variant::kY, 2048, {{kStx, 1024}, {kStx, 1024}}},
      {Variant::kG, 1153, {{kStx, 1024}, {kStx, 129}}},
      // Xmodem-1K: 1024-byte blocks while 1024 bytes are left, then 128-byte
      // ones.
      {Variant::kX1k, 0, {}},
      {Variant::kX1k, 100, {{kSoh, 100}}},
      {Variant::kX1k, 1024, {{kStx, 1024}}},
      {Variant::kX1k, 1100, {{kStx, 1024}, {kSoh, 76}}},
      {Variant::kX1k, 1153, {{kStx, 1024}, {kSoh, 128}, {kSoh, 1}}},
      {Variant::kX1k,
       3071,
       {{kStx, 1024},
        {kStx, 1024},
        {kSoh, 128},
        {kSoh, 128},
        {kSoh, 128},
        {kSoh, 128},
        {kSoh, 128},
        {kSoh, 128},
        {kSoh, 128},
        {kSoh, 127}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    SendRig rig(c.variant, kLetterC, c.size);
    EXPECT_EQ(rig.run(), 1);
    const auto frames = rig.data_frames();
    ASSERT_EQ(frames.size(), c.blocks.size());
    size_t offset = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
      const size_t length = c.blocks[i].header == kStx ? 1024 : 128;
      EXPECT_EQ(frames[i].byte, c.blocks[i].header);
      EXPECT_EQ(frames[i].number, i + 1);
      EXPECT_EQ(frames[i].complement, 255 - (i + 1));
      EXPECT_TRUE(frames[i].check_ok);
      std::string expected = rig.content.substr(offset, c.blocks[i].data_bytes);
      expected.append(length - c.blocks[i].data_bytes, static_cast<char>(kFill));
      EXPECT_EQ(std::string(frames[i].data.begin(), frames[i].data.end()), expected) << i;
      offset += c.blocks[i].data_bytes;
    }
    EXPECT_EQ(rig.peer.of_kind(SeenUnit::kEndOfFile).size(), 1u);
    EXPECT_EQ(rig.h.parameter_file(), format_result_line(rig.path, static_cast<int64_t>(c.size)));
  }
}

// A file that grows after it was opened: Ymodem and Gmodem send what the
// header block announced and count that; Xmodem, which announces nothing,
// sends the file as it is read.
// Which block size goes next: 1024 bytes only with long blocks and no
// fallback; without headers only while 1024 bytes are left.
TEST(SenderBlocksTest, TheBlockSizeRule) {
  struct Case {
    bool long_blocks, headers;
    int16_t fallback;
    int64_t left;
    bool large;
  };
  const Case cases[] = {
      {false, false, 0, 5000, false},  // Xmodem
      {true, false, 0, 5000, true},    // Xmodem-1K
      {true, false, 0, 1024, true},   {true, false, 0, 1023, false}, {true, false, 0, 129, false},
      {true, false, 1, 5000, false},  {true, true, 0, 5000, true},  // Ymodem
      {true, true, 0, 129, true},     {true, true, 1, 5000, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(large_block(c.long_blocks, c.headers, c.fallback, c.left), c.large)
        << c.long_blocks << c.headers << c.fallback << " " << c.left;
  }
}

TEST(SenderBlocksTest, AFileThatGrowsIsSentAsAnnounced) {
  struct Case {
    Variant variant;
    size_t sent;
  };
  const Case cases[] = {{Variant::kY, 2000}, {Variant::kG, 2000}, {Variant::kX, 5000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.variant));
    SendRig rig(c.variant, kLetterC, 2000);
    const std::string grown = file_content(5000);
    // After the file was opened and measured, before the first block is read.
    rig.h.line.schedule(5, [&](SimLine&) { write_file(rig.path, grown); });
    EXPECT_EQ(rig.run(), 1);
    std::string sent;
    for (const SeenUnit& frame : rig.data_frames())
      sent.append(frame.data.begin(), frame.data.end());
    const std::string expected = grown.substr(0, c.sent);
    ASSERT_GE(sent.size(), expected.size());
    EXPECT_EQ(sent.substr(0, expected.size()), expected);
    EXPECT_EQ(sent.find_first_not_of(static_cast<char>(kFill), expected.size()), std::string::npos);
    if (c.variant != Variant::kX) {
      const std::vector<uint8_t> header = rig.peer.of_kind(SeenUnit::kFrame)[0].data;
      EXPECT_EQ(std::string(header.begin() + 9, header.begin() + 14), "2000 ");
    }
    EXPECT_EQ(rig.h.parameter_file(), format_result_line(rig.path, static_cast<int64_t>(c.sent)));
  }
}

TEST(SenderBlocksTest, EmptyFileAnnouncesSizeZero) {
  SendRig rig(Variant::kY, kLetterC, 0);
  EXPECT_EQ(rig.run(), 1);
  const auto frames = rig.peer.of_kind(SeenUnit::kFrame);
  ASSERT_EQ(frames.size(), 1u);
  const std::string name = "data.bin";
  EXPECT_EQ(std::string(frames[0].data.begin(), frames[0].data.begin() + 11),
            name + std::string(1, '\0') + "0 ");
  EXPECT_EQ(rig.h.recording.ending(), "completed " + rig.path + " 0");
}

TEST(SenderBlocksTest, BlockSizeReportedIsThatOfTheBlockReadAhead) {
  // While block 1 (1024 bytes) awaits its answer, block 2 (76 bytes) has
  // already been read: the size reported last is 128.
  SendRig rig(Variant::kY, kLetterC, 1100);
  std::string reported;
  rig.peer.set_script([&rig, &reported](const SeenUnit& u) {
    if (u.kind == SeenUnit::kFrame && u.ordinal == 1) {
      rig.h.line.schedule(2, [&rig, &reported](SimLine&) {
        reported = rig.h.recording.last_starting("block_size");
      });
    }
    return rig.standard(u);
  });
  EXPECT_EQ(rig.run(), 1);
  EXPECT_EQ(reported, "block_size 128");
  EXPECT_EQ(rig.h.recording.events_starting("block_size"),
            (std::vector<std::string>{"block_size 1024", "block_size 128"}));
}

TEST(SenderBlocksTest, ProgressReportedAfterEachAcknowledgement) {
  SendRig rig(Variant::kX, kNak, 300);
  std::vector<std::string> seen;
  rig.peer.set_script([&rig, &seen](const SeenUnit& u) {
    if (u.kind == SeenUnit::kFrame) {
      seen.push_back(RecordingReport::describe(rig.h.recording.last_acknowledged()));
    }
    return rig.standard(u);
  });
  EXPECT_EQ(rig.run(), 1);
  // Seen as each block goes out: the progress of the block before.
  const std::vector<std::string> expected = {
      "block=0 bytes=0 percent=-1 errors=0/0 error_percent=0",
      "block=1 bytes=128 percent=42 errors=0/0 error_percent=0",
      "block=2 bytes=256 percent=85 errors=0/0 error_percent=0"};
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(RecordingReport::describe(rig.h.recording.last_acknowledged()),
            "block=3 bytes=300 percent=100 errors=0/0 error_percent=0");
}

TEST(SenderErrorsTest, ErrorRateSwitchesBlockSizeWithHysteresis) {
  // One failed attempt in all, on block 3: 33 % sets the fallback; block 4
  // (read ahead) is still 1024, 5 onward 128. After block 21 the rate is 4 %
  // and the flag is cleared: block 22 still 128, 1024 again from block 23.
  const size_t size = 4 * 1024 + 18 * 128 + 3 * 1024;
  SendRig rig(Variant::kY, kLetterC, size);
  bool failed_once = false;
  std::vector<int64_t> rates;  // error percent reported last as each block goes out
  rig.peer.set_script([&](const SeenUnit& u) {
    if (u.kind == SeenUnit::kFrame && u.ordinal > 0) {
      rates.push_back(rig.h.recording.last_progress().error_percent);
      if (u.number == 3 && !failed_once) {
        failed_once = true;
        return PeerReply{{kNak}};
      }
    }
    return rig.standard(u);
  });
  EXPECT_EQ(rig.run(), 1);
  const auto frames = rig.data_frames();
  std::vector<int> lengths;
  for (const SeenUnit& f : frames) lengths.push_back(f.byte == kStx ? 1024 : 128);
  std::vector<int> expected = {1024, 1024, 1024, 1024, 1024};  // block 3 twice
  for (int b = 5; b <= 22; ++b) expected.push_back(128);
  for (int b = 23; b <= 25; ++b) expected.push_back(1024);
  EXPECT_EQ(lengths, expected);
  ASSERT_EQ(rates.size(), expected.size());
  EXPECT_EQ(rates[3], 33);  // after the failure of block 3: 1 / 3
  EXPECT_EQ(rates[4], 33);  // block 4 goes out after the ACK of block 3
  EXPECT_EQ(rates[21], 5);  // block 21 out after the ACK of block 20
  EXPECT_EQ(rates[22], 4);  // block 22 out after the ACK of block 21
  EXPECT_EQ(rig.h.recording.last_progress().total_errors, 1);
  EXPECT_EQ(rig.h.recording.events_starting("block_failed").size(), 1u);
}

TEST(SenderErrorsTest, ErrorPercentIsCappedAt100) {
  SendRig rig(Variant::kX, kNak, 100);
  rig.peer.set_script([&rig](const SeenUnit& u) {
    if (u.kind == SeenUnit::kFrame && u.ordinal < 5) return PeerReply{{kNak}};
    return rig.standard(u);
  });
  EXPECT_EQ(rig.run(), 1);
  // Five failures of block 1 are 500 %, reported as 100.
  EXPECT_EQ(RecordingReport::describe(rig.h.recording.last_failed()),
            "block=1 bytes=100 percent=100 errors=5/5 error_percent=100");
  EXPECT_EQ(rig.h.recording.last_progress().error_percent, 100);
  EXPECT_EQ(rig.h.recording.events_starting("block_failed").size(), 5u);
}

TEST(SenderErrorsTest, EleventhFailedAttemptEndsTheSend) {
  struct Case {
    int naks;
    int16_t result;
    size_t sendings;
  };
  const Case cases[] = {{10, 1, 11}, {11, -1, 11}};
  for (const Case& c : cases) {
    SendRig rig(Variant::kX, kLetterC, 100);
    rig.peer.set_script([&rig, &c](const SeenUnit& u) {
      if (u.kind == SeenUnit::kFrame && u.ordinal < c.naks) return PeerReply{{kNak}};
      return rig.standard(u);
    });
    EXPECT_EQ(rig.run(), c.result) << c.naks;
    EXPECT_EQ(rig.peer.of_kind(SeenUnit::kFrame).size(), c.sendings);
    if (c.result == -1) {
      EXPECT_EQ(rig.peer.trailing_bytes(), kCancelSequence);
      EXPECT_EQ(rig.reason(), "due to too many XMODEM errors.");
      EXPECT_EQ(rig.h.parameter_file(), kParameterLine);
    } else {
      EXPECT_TRUE(rig.result_line_written());
    }
  }
}

TEST(SenderErrorsTest, AnswersThatEndTheSend) {
  struct Case {
    Variant variant;
    PeerReply answer;   // to data block 2
    int64_t escape_at;  // ms after block 2 went out, -1 none
    int16_t result;
    const char* reason;
    int64_t min_ms, max_ms;  // from block 2 to the cancel sequence
  };
  const Case cases[] = {
      {Variant::kX, {{kCan}}, -1, 0, "by caller.", 0, 100},
      {Variant::kX, {}, 1000, -1, "by Operator.", 1000, 1100},
      {Variant::kX, {}, -1, -1, "due to protocol timeout.", 15000, 17000},
      {Variant::kY, {}, -1, -1, "due to protocol timeout.", 45000, 47000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    SendRig rig(c.variant, kLetterC, 1024 * 4);
    int64_t sent_at = 0;
    rig.peer.set_script([&](const SeenUnit& u) {
      if (u.kind == SeenUnit::kFrame && u.number == 2) {
        sent_at = u.time_ms;
        if (c.escape_at >= 0) rig.h.keyboard.press(27, c.escape_at);
        return c.answer;
      }
      return rig.standard(u);
    });
    EXPECT_EQ(rig.run(), c.result);
    EXPECT_EQ(rig.reason(), c.reason);
    EXPECT_EQ(rig.peer.trailing_bytes(), kCancelSequence);
    const auto& sent = rig.h.line.sent();
    const int64_t cancel_at = sent[sent.size() - kCancelSequence.size()].time_ms;
    EXPECT_GE(cancel_at - sent_at, c.min_ms);
    EXPECT_LE(cancel_at - sent_at, c.max_ms);
  }
}

TEST(SenderErrorsTest, EscapeWhileBlockFiveAwaitsItsAnswer) {
  SendRig rig(Variant::kX, kLetterC, 128 * 8);
  rig.peer.set_script([&rig](const SeenUnit& u) {
    if (u.kind == SeenUnit::kFrame && u.number == 5) {
      rig.h.keyboard.press(27, 2000);
      return PeerReply{};
    }
    return rig.standard(u);
  });
  EXPECT_EQ(rig.run(), -1);
  EXPECT_EQ(rig.peer.of_kind(SeenUnit::kFrame).size(), 5u);
  EXPECT_EQ(rig.reason(), "by Operator.");
  EXPECT_EQ(rig.peer.trailing_bytes(), kCancelSequence);
}

TEST(SenderErrorsTest, CarrierLostAfterAWrongAnswerStopsSilently) {
  SendRig rig(Variant::kX, kLetterC, 128 * 3);
  rig.peer.set_script([&rig](const SeenUnit& u) {
    if (u.kind == SeenUnit::kFrame && u.number == 2) {
      rig.h.line.schedule(5, [](SimLine& l) { l.set_carrier(false); });  // as the NAK arrives
      return PeerReply{{kNak}};
    }
    return rig.standard(u);
  });
  EXPECT_EQ(rig.run(), -1);
  EXPECT_TRUE(rig.peer.trailing_bytes().empty());
  EXPECT_EQ(rig.peer.units().back().kind, SeenUnit::kFrame);
  EXPECT_EQ(rig.h.parameter_file(), kParameterLine);
  EXPECT_EQ(rig.h.recording.last_starting("block_started"), "block_started 2");
  EXPECT_EQ(rig.h.recording.ending(), "stopped carrier-lost");
  EXPECT_TRUE(rig.h.recording.events_starting("cancelled").empty());
}

TEST(SenderErrorsTest, ReadErrorEndsWithTooManyErrors) {
  // A regular file that opens for reading, but whose first read fails: this
  // process's memory read at address 0.
  SendRig rig(Variant::kX, kLetterC, 0);
  EXPECT_EQ(send_file(rig.h.context, "/proc/self/mem"), -1);
  EXPECT_TRUE(rig.peer.of_kind(SeenUnit::kEndOfFile).empty());
  EXPECT_EQ(rig.h.line.sent_bytes(), kCancelSequence);
  EXPECT_EQ(rig.reason(), "due to too many XMODEM errors.");
  EXPECT_EQ(rig.h.parameter_file(), kParameterLine);
}

TEST(SenderGmodemTest, SilentReceiverGetsTheBlocksStreamed) {
  struct Case {
    int64_t eot_answer_ms;  // -1: never
    int16_t result;
  };
  const Case cases[] = {{14000, 1}, {-1, -1}};
  for (const Case& c : cases) {
    SendRig rig(Variant::kG, kLetterG, 1024 * 5);
    std::vector<std::string> messages;
    rig.peer.set_script([&](const SeenUnit& u) {
      if (u.kind == SeenUnit::kFrame && u.ordinal > 0) {
        messages.push_back(rig.h.recording.last_starting("block_started"));
      }
      if (u.kind == SeenUnit::kEndOfFile) {
        return c.eot_answer_ms < 0 ? PeerReply{} : PeerReply{{kAck}, c.eot_answer_ms};
      }
      return rig.standard(u);
    });
    EXPECT_EQ(rig.run(), c.result);
    ASSERT_EQ(messages.size(), 5u);
    for (size_t i = 0; i < messages.size(); ++i) {
      EXPECT_EQ(messages[i], "block_started " + std::to_string(i + 1));
    }
    // No statistics while streaming.
    EXPECT_TRUE(rig.h.recording.events_starting("block_acknowledged").empty());
    EXPECT_EQ(rig.peer.of_kind(SeenUnit::kEndOfFile).size(), 1u);
    if (c.result == 1) {
      EXPECT_TRUE(rig.result_line_written());
    }
  }
}

// A stream queues each block behind the one before, without waiting for
// the line to have sent what it holds (a serial driver's queue that is
// never seen empty): the port then hands the line runs of several blocks.
// Waiting for an answer, Ymodem still starts each block on a line that
// sent the one before, within its time limit. The blocks are the same
// either way: numbered from 1, the file's data in order, good checks.
TEST(SenderGmodemTest, StreamedBlocksQueueWithoutWaitingForTheLine) {
  struct Case {
    Variant variant;
    int64_t most_ms;  // from the first data frame to the last
  };
  // Ymodem: 45 s (its answer time) for each block after the first, on a
  // line held busy for ever; the answer comes 5 ms after the block.
  const Case cases[] = {{Variant::kG, 0}, {Variant::kY, 4 * (45000 + 5) + 100}};
  for (const Case& c : cases) {
    SendRig rig(c.variant, c.variant == Variant::kG ? kLetterG : kLetterC, 5 * 1024);
    rig.peer.set_script([&](const SeenUnit& u) {
      if (u.kind == SeenUnit::kFrame && u.ordinal == 0) rig.h.line.set_transmit_busy(true);
      return rig.standard(u);
    });
    EXPECT_EQ(rig.run(), 1);
    const std::vector<SeenUnit> frames = rig.data_frames();
    ASSERT_EQ(frames.size(), 5u);
    for (size_t i = 0; i < frames.size(); ++i) {
      EXPECT_EQ(frames[i].byte, 0x02) << i;
      EXPECT_EQ(frames[i].number, static_cast<uint8_t>(i + 1)) << i;
      EXPECT_EQ(frames[i].wire_length, 1029u) << i;
      EXPECT_TRUE(frames[i].check_ok) << i;
      EXPECT_EQ(std::string(frames[i].data.begin(), frames[i].data.end()),
                rig.content.substr(i * 1024, 1024))
          << i;
    }
    const int64_t spread = frames.back().time_ms - frames.front().time_ms;
    if (c.variant == Variant::kG) {
      EXPECT_LE(spread, c.most_ms);
    } else {
      EXPECT_GE(spread, 4 * 45000);
      EXPECT_LE(spread, c.most_ms);
    }
    EXPECT_TRUE(rig.result_line_written());
  }
}

// Buffers past the port (a pty, a buffered modem) may still hold streamed
// blocks when EOT goes out: the first wait for its answer gets the time they
// take at the line's speed, at most the time of 32 KiB.
// The operator's ESC while the answer to block 4 is awaited. A receiver
// that acknowledges it and then purges (ours, rb) threw away the cancel that
// came right behind the block: its ACK after the cancel shows it, and the
// sequence goes again once the line has been quiet for half a second. A
// receiver that has gone quiet gets it once, and the send ends half a
// second after the ESC.
TEST(SenderBlockTest, EscCancelReachesAReceiverThatWentOn) {
  struct Case {
    const char* name;
    bool answers_block_4;
    int sequences;
    int64_t ends_by_ms;  // after the ESC
  };
  const Case cases[] = {
      {"receiver acknowledges after the cancel", true, 2, 1300},
      {"receiver quiet", false, 1, 600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SendRig rig(Variant::kY, kLetterC, 8 * 1024);
    // Each block is answered 300 ms after it came: block 4 goes at about
    // 0.9 s, the ESC at 1 s.
    rig.peer.set_script([&](const SeenUnit& u) {
      if (u.kind != SeenUnit::kFrame || u.ordinal == 0) return rig.standard(u);
      if (u.ordinal == 4 && !c.answers_block_4) return PeerReply{};
      return PeerReply{{kAck}, 300};
    });
    const int64_t esc_at = rig.h.clock.now_ms() + 1000;
    rig.h.keyboard.press(kEscKey, 1000);
    EXPECT_EQ(rig.run(), -1);
    EXPECT_EQ(rig.data_frames().size(), 4u);
    std::vector<uint8_t> expected = kCancelSequence;
    if (c.sequences == 2)
      expected.insert(expected.end(), kCancelSequence.begin(), kCancelSequence.end());
    EXPECT_EQ(rig.peer.trailing_bytes(), expected);
    EXPECT_LE(rig.h.clock.now_ms() - esc_at, c.ends_by_ms);
    EXPECT_EQ(rig.reason(), "by Operator.");
    EXPECT_FALSE(rig.result_line_written());
  }
}

TEST(SenderGmodemTest, EndOfFileWaitCoversWhatTheLineStillHolds) {
  struct Case {
    size_t size;
    int64_t eot_answer_ms;  // -1: never
    int16_t wait_seconds;   // the first wait for the answer to EOT
  };
  // At 9600 bit/s a block of 1029 bytes takes 1.07 s and 32 KiB 34.1 s.
  const Case cases[] = {
      {20 * 1024, 30000, 15 + 22},  // answered after the backlog: completes
      {20 * 1024, -1, 15 + 22},     // silence: the EOF time-out after it
      {64 * 1024, -1, 15 + 35},     // the backlog counts 32 KiB at most
      {1024, -1, 15 + 2},
  };
  for (const Case& c : cases) {
    SendRig rig(Variant::kG, kLetterG, c.size);
    rig.h.settings.line.baud = 9600;
    int64_t eot_at = -1;
    rig.peer.set_script([&](const SeenUnit& u) {
      if (u.kind == SeenUnit::kEndOfFile) {
        eot_at = rig.h.clock.now_ms();
        return c.eot_answer_ms < 0 ? PeerReply{} : PeerReply{{kAck}, c.eot_answer_ms};
      }
      return rig.standard(u);
    });
    const int16_t result = rig.run();
    ASSERT_GE(eot_at, 0);
    const int64_t waited = rig.h.clock.now_ms() - eot_at;
    if (c.eot_answer_ms >= 0) {
      EXPECT_EQ(result, 1) << c.size;
      EXPECT_TRUE(rig.result_line_written()) << c.size;
      // Then up to 10 s for the request that closes the batch.
      EXPECT_GE(waited, c.eot_answer_ms) << c.size;
      EXPECT_LE(waited, c.eot_answer_ms + 10100) << c.size;
    } else {
      EXPECT_EQ(result, -1) << c.size;
      EXPECT_EQ(rig.reason(), "at EOF due to timeout.") << c.size;
      EXPECT_GE(waited, c.wait_seconds * 1000) << c.size;
      EXPECT_LE(waited, (c.wait_seconds + 1) * 1000) << c.size;
    }
  }
}

TEST(SenderGmodemTest, ByteWaitingAfterABlockIsDiscardedAndAnotherAwaited) {
  struct Case {
    std::vector<uint8_t> later;  // arrives 1 s after the discarded CAN
    int16_t result;
    const char* reason;
  };
  const Case cases[] = {{{kCan}, 0, "by caller."}, {{}, -1, "due to protocol timeout."}};
  for (const Case& c : cases) {
    SendRig rig(Variant::kG, kLetterG, 1024 * 3);
    rig.peer.set_script([&](const SeenUnit& u) {
      if (u.kind == SeenUnit::kFrame && u.number == 2) {
        rig.h.line.deliver(kCan, 0);  // already waiting when the block is handed over
        if (!c.later.empty()) rig.h.line.deliver(c.later, 1000);
        return PeerReply{};
      }
      return rig.standard(u);
    });
    EXPECT_EQ(rig.run(), c.result);
    EXPECT_EQ(rig.reason(), c.reason);
    EXPECT_EQ(rig.data_frames().size(), 2u);
    EXPECT_EQ(rig.peer.trailing_bytes(), kCancelSequence);
  }
}

// A Gmodem receiver that finds a bad block sends CANs and BSs and leaves at
// once: the bytes wait when the next block has been handed over, and no
// answer follows them. They end the send as the caller's cancel, also when
// the line is gone right after them.
TEST(SenderGmodemTest, CancelsWaitingAfterAStreamedBlockEndTheSendByCaller) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool hang_up;  // the carrier goes 1 ms after the bytes
  };
  std::vector<uint8_t> eight_and_ten(8, kCan);
  eight_and_ten.insert(eight_and_ten.end(), 10, kBs);
  const Case cases[] = {
      {"8 CAN 10 BS", eight_and_ten, false},
      {"8 CAN 10 BS, then the line goes", eight_and_ten, true},
      {"two CANs among other bytes", {kLetterG, kCan, 'x', kCan, kBs}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SendRig rig(Variant::kG, kLetterG, 1024 * 8);
    int64_t block_3_at = -1;
    rig.peer.set_script([&](const SeenUnit& u) {
      if (u.kind == SeenUnit::kFrame && u.number == 3) {
        block_3_at = u.time_ms;
        rig.h.line.deliver(c.bytes, 0);  // waiting when block 3 has been handed over
        if (c.hang_up) rig.h.line.schedule(1, [](SimLine& l) { l.set_carrier(false); });
        return PeerReply{};
      }
      return rig.standard(u);
    });
    EXPECT_EQ(rig.run(), 0);
    EXPECT_EQ(rig.h.recording.ending(), "cancelled by caller.");
    EXPECT_EQ(rig.h.recording.endings(), 1);
    EXPECT_EQ(rig.data_frames().size(), 3u);
    EXPECT_TRUE(rig.peer.of_kind(SeenUnit::kEndOfFile).empty());
    EXPECT_LE(rig.h.clock.now_ms() - block_3_at, 100);
    EXPECT_FALSE(rig.result_line_written());
  }
}

// A caller's terminal answers the Gmodem header block with ACK and then
// "G", and waits for block 1 from then on: the "G" starts the stream. A
// lone ACK still gets the header block again, once the wait for its "G" is
// over.
TEST(SenderGmodemTest, AckThenGAnswersTheHeaderBlock) {
  struct Case {
    const char* name;
    // To each sending of the header block: the replies, each after its delay.
    std::vector<std::vector<PeerReply>> replies;
    size_t header_sendings;
    int64_t resent_after_ms;  // the second sending after the first, at least
  };
  const Case cases[] = {
      {"ACK G together", {{{{kAck, kLetterG}}}}, 1, 0},
      {"G 3 s after the ACK", {{{{kAck}}, {{kLetterG}, 3000}}}, 1, 0},
      {"a lone ACK", {{{{kAck}}}, {{{kLetterG}}}}, 2, 15000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SendRig rig(Variant::kG, kLetterG, 3000);
    std::vector<int64_t> headers;  // times of the header block's sendings
    size_t data_frames = 0;
    rig.peer.set_script([&](const SeenUnit& u) {
      if (u.kind == SeenUnit::kFrame && u.number != 0) ++data_frames;
      if (u.kind == SeenUnit::kFrame && u.number == 0 && data_frames == 0) {
        headers.push_back(u.time_ms);
        // Past its replies the terminal waits for block 1.
        if (headers.size() > c.replies.size()) return PeerReply{};
        for (const PeerReply& r : c.replies[headers.size() - 1])
          rig.h.line.deliver(r.bytes, r.delay_ms);
        return PeerReply{};
      }
      return rig.standard(u);
    });
    EXPECT_EQ(rig.run(), 1);
    ASSERT_EQ(headers.size(), c.header_sendings);
    if (headers.size() > 1) {
      EXPECT_GE(headers[1] - headers[0], c.resent_after_ms);
    }
    EXPECT_EQ(data_frames, 3u);
    EXPECT_TRUE(rig.result_line_written());
  }
}

// A caller who hangs up is a lost carrier wherever the send stands, also
// where a wait for an answer is cut short by it: the send stops without a
// cancel, and nothing more goes on the line.
TEST(SenderCarrierTest, HangUpInEveryStageIsACarrierLoss) {
  enum Where { kHandshakeCancel, kHeader, kHeaderAck, kBlock, kStreamAnswer, kStream, kEot };
  struct Case {
    const char* name;
    Variant variant;
    Where where;
  };
  const Case cases[] = {
      {"the wait for a second CAN", Variant::kX, kHandshakeCancel},
      {"the answer to the Ymodem header", Variant::kY, kHeader},
      {"the answer to the Gmodem header", Variant::kG, kHeader},
      {"the C after the ACK of the header", Variant::kY, kHeaderAck},
      {"the G after the ACK of the header", Variant::kG, kHeaderAck},
      {"the answer to an Xmodem block", Variant::kX, kBlock},
      {"the answer to a Ymodem block", Variant::kY, kBlock},
      {"a byte waiting in the Gmodem stream", Variant::kG, kStreamAnswer},
      {"the Gmodem stream", Variant::kG, kStream},
      {"the answer to EOT", Variant::kX, kEot},
      {"the answer to the Gmodem EOT", Variant::kG, kEot},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SendRig rig(c.variant, c.where == kHandshakeCancel ? 0 : kLetterC, 1024 * 4);
    bool lost = false;
    size_t sent_at_loss = 0;
    auto hang_up = [&rig, &lost, &sent_at_loss](int64_t delay_ms) {
      rig.h.line.schedule(delay_ms, [&rig, &lost, &sent_at_loss](SimLine& l) {
        l.set_carrier(false);
        lost = true;
        sent_at_loss = rig.h.line.sent().size();
      });
    };
    if (c.where == kHandshakeCancel) {
      rig.h.line.deliver(kCan, 100);
      hang_up(600);  // within the 2 s wait for a second CAN
    }
    rig.peer.set_script([&](const SeenUnit& u) {
      const bool header = c.variant != Variant::kX && u.kind == SeenUnit::kFrame && u.ordinal == 0;
      if (header && c.where == kHeader) {
        hang_up(1000);
        return PeerReply{};
      }
      if (header && c.where == kHeaderAck) {
        hang_up(1000);
        return PeerReply{{kAck}};
      }
      if (u.kind == SeenUnit::kFrame && !header && u.number == 2) {
        if (c.where == kBlock) {
          hang_up(1000);
          return PeerReply{};
        }
        if (c.where == kStreamAnswer) {
          rig.h.line.deliver('x', 0);
          hang_up(1000);
          return PeerReply{};
        }
        if (c.where == kStream) {
          hang_up(0);
          return PeerReply{};
        }
      }
      if (u.kind == SeenUnit::kEndOfFile && c.where == kEot) {
        hang_up(1000);
        return PeerReply{};
      }
      return rig.standard(u);
    });
    EXPECT_EQ(rig.run(), -1);
    EXPECT_EQ(rig.h.recording.ending(), "stopped carrier-lost");
    EXPECT_EQ(rig.h.recording.endings(), 1);
    EXPECT_TRUE(lost);
    EXPECT_EQ(rig.h.line.sent().size(), sent_at_loss);
    EXPECT_EQ(rig.h.parameter_file(), kParameterLine);
  }
}

// A file that is cut while a Ymodem or Gmodem send runs ends before the size
// its header block announced: the receiver would keep a short file as whole,
// so the send is cancelled once the block on the line is through, and EOT
// never goes. Ymodem reads each block after the one before has gone, and
// finds the cut at the first block it no longer holds; Gmodem reads 16 KiB
// ahead of its stream: what it read before the cut still goes, and the read
// after it finds the file short. A cut where that read finds nothing at all
// is no different.
TEST(SenderBlocksTest, AFileThatShrinksIsACancelledSend) {
  struct Case {
    Variant variant;
    int at_frame;  // the data frame on the line when the file is cut
    off_t cut_to;
    size_t data_frames;  // sent before the cancel
  };
  const Case cases[] = {{Variant::kY, 2, 5000, 4},
                        {Variant::kG, 2, 5000, 16},
                        {Variant::kY, 2, 6144, 6},
                        {Variant::kG, 2, 0, 16},
                        {Variant::kY, 17, 20000, 19},
                        // Blocks 17 to 32 were read before the cut.
                        {Variant::kG, 17, 20000, 32}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cut_to);
    SendRig rig(c.variant, kLetterC, 40000);
    rig.peer.set_script([&](const SeenUnit& u) {
      if (u.kind == SeenUnit::kFrame && u.ordinal == c.at_frame) {
        EXPECT_EQ(truncate(rig.path.c_str(), c.cut_to), 0);
      }
      return rig.standard(u);
    });
    EXPECT_EQ(rig.run(), -1);
    EXPECT_EQ(rig.h.recording.ending(), "cancelled because the file changed.");
    EXPECT_EQ(rig.h.recording.endings(), 1);
    EXPECT_EQ(rig.data_frames().size(), c.data_frames);
    EXPECT_TRUE(rig.peer.of_kind(SeenUnit::kEndOfFile).empty());
    // In Ymodem the cancel answers the ACK of the last block: it goes once,
    // to a receiver that waits for it.
    EXPECT_EQ(rig.peer.trailing_bytes(), kCancelSequence);
    EXPECT_EQ(rig.h.parameter_file(), kParameterLine);
  }
}

TEST(SenderEotTest, AnswersToTheEndOfFile) {
  struct Case {
    int naks;
    bool answer_at_all;
    int16_t result;
    size_t eots;
    std::vector<uint8_t> after;  // bytes after the last EOT
    const char* ending;          // reported (a completed one with the file and count)
    uint8_t refusal = kNak;      // the answer to the first `naks` EOTs
  };
  const Case cases[] = {
      {10, true, 1, 11, {}, "completed"},
      {11, true, -1, 11, kCancelSequence, "cancelled due to too many XMODEM errors."},
      {0,
       false,
       -1,
       1,
       {kCancelSequence.begin(), kCancelSequence.end() - 1},  // no last CAN
       "cancelled at EOF due to timeout."},
      // A receiver that cancelled is not asked again.
      {11, true, 0, 1, kCancelSequence, "cancelled by caller.", kCan},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ending);
    SendRig rig(Variant::kX, kLetterC, 100);
    rig.peer.set_script([&](const SeenUnit& u) {
      if (u.kind == SeenUnit::kEndOfFile) {
        if (!c.answer_at_all) return PeerReply{};
        return u.ordinal < c.naks ? PeerReply{{c.refusal}} : PeerReply{{kAck}};
      }
      return rig.standard(u);
    });
    EXPECT_EQ(rig.run(), c.result);
    EXPECT_EQ(rig.peer.of_kind(SeenUnit::kEndOfFile).size(), c.eots);
    EXPECT_EQ(rig.peer.trailing_bytes(), c.after);
    EXPECT_EQ(rig.h.recording.ending(),
              c.result == 1 ? "completed " + rig.path + " 100" : std::string(c.ending));
    if (c.result == 1) {
      EXPECT_TRUE(rig.result_line_written());
    } else {
      EXPECT_EQ(rig.h.parameter_file(), kParameterLine);
    }
  }
}

TEST(SenderEotTest, EscapeWhileEndOfFileAwaitsItsAnswer) {
  SendRig rig(Variant::kX, kLetterC, 100);
  rig.peer.set_script([&rig](const SeenUnit& u) {
    if (u.kind == SeenUnit::kEndOfFile) {
      rig.h.keyboard.press(27, 3000);
      return PeerReply{};
    }
    return rig.standard(u);
  });
  EXPECT_EQ(rig.run(), -1);
  EXPECT_EQ(rig.peer.units().back().kind, SeenUnit::kEndOfFile);
  EXPECT_EQ(rig.h.recording.events_starting("eot_sent").size(), 1u);
  EXPECT_EQ(rig.h.recording.ending(), "stopped operator-escape");
  EXPECT_EQ(rig.h.recording.endings(), 1);
  EXPECT_EQ(rig.h.parameter_file(), kParameterLine);
}

TEST(SenderBatchEndTest, EmptyBlockZeroClosesTheBatch) {
  struct Case {
    Variant variant;
    std::vector<PeerReply> after_eot;  // replies to the EOT, then to each block 0
    size_t empty_blocks;
    int64_t max_ms;  // from the ACK of EOT to the return
  };
  const Case cases[] = {
      {Variant::kY, {{{kAck, kAck, kAck, kLetterC}}, {{kAck}}}, 1, 100},
      {Variant::kG, {{{kAck, kLetterG}}, {{kAck}}}, 1, 100},
      {Variant::kY, {{{kAck, kLetterC}}, {{kNak}}, {{kAck}}}, 2, 100},
      {Variant::kY, {{{kAck, kLetterC}}, {{kNak}}, {{kNak}}}, 2, 100},
      {Variant::kY, {{{kAck}}}, 0, 10100},
      {Variant::kY, {{{kAck, kCan, kLetterC}}}, 0, 100},
      {Variant::kX, {{{kAck, kLetterC}}}, 0, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.empty_blocks);
    SendRig rig(c.variant, kLetterC, 100);
    size_t reply = 0;
    int64_t eot_at = 0;
    rig.peer.set_script([&](const SeenUnit& u) {
      const bool after =
          u.kind == SeenUnit::kEndOfFile || (u.kind == SeenUnit::kFrame && reply > 0);
      if (u.kind == SeenUnit::kEndOfFile) eot_at = u.time_ms;
      if (!after) return rig.standard(u);
      return reply < c.after_eot.size() ? c.after_eot[reply++] : PeerReply{};
    });
    EXPECT_EQ(rig.run(), 1);
    EXPECT_LE(rig.h.clock.now_ms() - eot_at, c.max_ms);
    EXPECT_TRUE(rig.result_line_written());
    EXPECT_EQ(rig.h.recording.ending(), "completed " + rig.path + " 100");
    EXPECT_EQ(rig.h.recording.endings(), 1);
    std::vector<SeenUnit> empties;
    bool past_eot = false;
    for (const SeenUnit& u : rig.peer.units()) {
      if (u.kind == SeenUnit::kEndOfFile) past_eot = true;
      if (past_eot && u.kind == SeenUnit::kFrame) empties.push_back(u);
    }
    ASSERT_EQ(empties.size(), c.empty_blocks);
    for (const SeenUnit& e : empties) {
      EXPECT_EQ(e.byte, kSoh);
      EXPECT_EQ(e.number, 0);
      EXPECT_EQ(e.complement, 255);
      EXPECT_EQ(e.data, std::vector<uint8_t>(128, 0));
      EXPECT_TRUE(e.check_ok);
    }
  }
}

TEST(SenderBatchEndTest, EmptyBlockCarriesTheChecksumAfterNak) {
  SendRig rig(Variant::kY, kNak, 100);
  int eots = 0;
  rig.peer.set_script([&](const SeenUnit& u) {
    if (u.kind == SeenUnit::kEndOfFile && eots++ == 0) return PeerReply{{kAck, kLetterC}};
    return rig.standard(u);
  });
  EXPECT_EQ(rig.run(), 1);
  const auto frames = rig.peer.of_kind(SeenUnit::kFrame);
  ASSERT_EQ(frames.size(), 3u);  // header, data, empty block 0
  EXPECT_EQ(frames[2].wire_length, 132u);
  EXPECT_TRUE(frames[2].check_ok);
}

TEST(SenderPercentTest, PercentagesNeverDivideByZero) {
  struct Case {
    int64_t part, whole, transferred, errors;
  };
  const Case cases[] = {
      {0, 0, 100, 0}, {128, 300, 42, 42}, {300, 300, 100, 100}, {5, 1, 500, 100},
      {1, 3, 33, 33}, {1, 20, 5, 5},      {1, 21, 4, 4},        {0, -1, 100, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(percent_transferred(c.part, c.whole), c.transferred) << c.part << "/" << c.whole;
    EXPECT_EQ(percent_packet_errors(c.part, c.whole), c.errors) << c.part << "/" << c.whole;
  }
}

TEST(SenderPercentTest, FallbackHysteresis) {
  struct Case {
    int16_t flag;
    int64_t percent;
    int16_t next;
  };
  const Case cases[] = {{0, 20, 0}, {0, 21, 1}, {1, 5, 1}, {1, 4, 0}, {1, 21, 1}, {0, 0, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(next_small_block_fallback(c.flag, c.percent), c.next) << c.flag << " " << c.percent;
  }
}

// --- what the sender reports ---

TEST(SenderReportTest, EventsOfAYmodemSendWithOneRefusedBlock) {
  SendRig rig(Variant::kY, kLetterC, 1500);
  rig.peer.set_script([&rig](const SeenUnit& u) {
    if (u.kind == SeenUnit::kFrame && u.ordinal == 1) return PeerReply{{kNak}};
    return rig.standard(u);
  });
  EXPECT_EQ(rig.run(), 1);
  const RecordingReport& rec = rig.h.recording;
  EXPECT_EQ(rec.events().front(), "send_started " + rig.path + " 1500");
  EXPECT_EQ(rec.events_starting("check_mode"), std::vector<std::string>{"check_mode crc"});
  // Block 1 is read after the header block, block 2 while block 1 is on
  // the line; the last 476 bytes fill a 1024-byte block. The bytes of a
  // block count from its reading on.
  EXPECT_EQ(rec.events_starting("block_size"),
            (std::vector<std::string>{"block_size 1024", "block_size 1024"}));
  EXPECT_EQ(rec.events_starting("block_started"),
            (std::vector<std::string>{"block_started 1", "block_started 1", "block_started 2"}));
  EXPECT_EQ(rec.events_starting("block_failed"),
            std::vector<std::string>{
                "block_failed block=1 bytes=1024 percent=68 errors=1/1 error_percent=100"});
  EXPECT_EQ(rec.events_starting("block_acknowledged"),
            (std::vector<std::string>{
                "block_acknowledged block=1 bytes=1024 percent=68 errors=1/1 error_percent=100",
                "block_acknowledged block=2 bytes=1500 percent=100 errors=0/1 error_percent=50"}));
  EXPECT_EQ(rec.endings(), 1);
  EXPECT_EQ(rec.ending(), "completed " + rig.path + " 1500");
}

TEST(SenderReportTest, EveryEndingIsReportedOnce) {
  struct Case {
    const char* name;
    const char* ending;
  };
  const Case cases[] = {
      {"caller", "cancelled by caller."},
      {"eot-silence", "cancelled at EOF due to timeout."},
      {"eot-escape", "stopped operator-escape"},
      {"carrier", "stopped carrier-lost"},
      {"missing", "stopped file-not-opened"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SendRig rig(Variant::kX, kLetterC, 300);
    const std::string name = c.name;
    rig.peer.set_script([&rig, name](const SeenUnit& u) {
      if (u.kind == SeenUnit::kFrame && u.number == 2) {
        if (name == "caller") return PeerReply{{kCan}};
        if (name == "carrier") {
          rig.h.line.schedule(5, [](SimLine& l) { l.set_carrier(false); });
          return PeerReply{{kNak}};
        }
      }
      if (u.kind == SeenUnit::kEndOfFile) {
        if (name == "eot-silence") return PeerReply{};
        if (name == "eot-escape") {
          rig.h.keyboard.press(27, 3000);
          return PeerReply{};
        }
      }
      return rig.standard(u);
    });
    if (name == "missing") rig.path = rig.h.dir.file("missing");
    EXPECT_NE(rig.run(), 1);
    EXPECT_EQ(rig.h.recording.endings(), 1);
    EXPECT_EQ(rig.h.recording.ending(), c.ending);
    if (name == "missing") {
      EXPECT_EQ(rig.h.recording.events().size(), 2u);  // file_open_failed, then the ending
    }
  }
}

}  // namespace
}  // namespace morva
