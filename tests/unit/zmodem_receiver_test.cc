#include "transfer/zmodem_receiver.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "control/parameter_file.h"
#include "platform/part_files.h"
#include "testing/bytes.h"
#include "testing/cancel_sequence.h"
#include "testing/harness.h"
#include "testing/named_receive.h"
#include "testing/zmodem_scripted_sender.h"
#include "transfer/batch.h"
#include "transfer/cancel.h"
#include "transfer/zmodem_decoder.h"

namespace morva {
namespace {

const char kParameterLine[] = "r upload.bin COM1 2400 none 1 31 0\r\n";

// Data that need every escape: all byte values, in an order of its own.
std::string file_data(size_t size) {
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
  return data;
}

// What the program sent, decoded: its headers in order, and whether a
// cancel came.
class SentFrames : public ZmodemListener {
 public:
  explicit SentFrames(const Bytes& bytes) {
    ZmodemDecoder decoder(*this);
    decoder.feed(bytes.data(), bytes.size());
  }
  void on_header(const ZmodemHeader& header, ZmodemHeaderKind kind) override {
    headers.push_back(header);
    kinds.push_back(kind);
  }
  void on_subpacket(const uint8_t* /*data*/, size_t /*size*/, uint8_t /*end*/) override {}
  void on_error(ZmodemError /*error*/, int /*type*/) override { ++errors; }
  void on_cancel() override { cancelled = true; }

  int count(uint8_t type) const {
    return static_cast<int>(std::count_if(
        headers.begin(), headers.end(), [type](const ZmodemHeader& h) { return h.type == type; }));
  }
  // The positions of the headers of `type`.
  std::vector<uint32_t> positions(uint8_t type) const {
    std::vector<uint32_t> out;
    for (const ZmodemHeader& h : headers) {
      if (h.type == type) out.push_back(zmodem_position(h));
    }
    return out;
  }

  std::vector<ZmodemHeader> headers;
  std::vector<ZmodemHeaderKind> kinds;
  int errors = 0;
  bool cancelled = false;
};

// A Zmodem receive on the simulated line into a scratch folder, with the
// parameter file in place and the scripted sender on the far side.
struct Rig {
  explicit Rig(std::string data = file_data(5000)) : sender(std::move(data)) {
    h.write_parameter_file(kParameterLine);
    path = h.dir.file("upload.bin");
    h.params.file_name = path;
    h.settings.transfer.protocol = Protocol::kZmodem;
    h.settings.transfer.direction = Direction::kReceive;
    h.line.attach(&sender);
  }
  int16_t receive() { return receive_named(h.context, path); }
  SentFrames sent() const { return SentFrames(h.line.sent_bytes()); }
  std::string ending() const { return h.recording.ending(); }

  Harness h;
  ZmodemScriptedSender sender;
  std::string path;
};

// --- whole transfers ---

TEST(ZmodemReceiverTest, TakesEveryHeaderFormEverySubpacketEndAndEscape) {
  using Ends = ZmodemScriptedSender::Ends;
  const struct {
    const char* name;
    ZmodemHeaderKind kind;
    Ends ends;
    size_t subpacket;
    bool escape;
    bool zsinit;
    size_t size;
    const char* check;
  } cases[] = {
      {"crc32 stream", ZmodemHeaderKind::kBinary32, Ends::kStream, 1024, false, false, 5000,
       "zmodem_check crc32"},
      {"crc16 stream", ZmodemHeaderKind::kBinary16, Ends::kStream, 1024, false, false, 5000,
       "zmodem_check crc16"},
      {"hex headers", ZmodemHeaderKind::kHex, Ends::kQueries, 512, false, false, 3000,
       "zmodem_check crc16"},
      {"queries", ZmodemHeaderKind::kBinary32, Ends::kQueries, 1024, false, false, 4096,
       "zmodem_check crc32"},
      {"waits", ZmodemHeaderKind::kBinary32, Ends::kWaits, 1024, false, false, 3500,
       "zmodem_check crc32"},
      {"singles", ZmodemHeaderKind::kBinary16, Ends::kSingles, 256, false, false, 1000,
       "zmodem_check crc16"},
      {"escape-all with ZSINIT", ZmodemHeaderKind::kBinary32, Ends::kStream, 1024, true, true, 5000,
       "zmodem_check crc32"},
      {"8 KiB subpackets", ZmodemHeaderKind::kBinary32, Ends::kStream, 8192, false, false, 70000,
       "zmodem_check crc32"},
      {"empty file", ZmodemHeaderKind::kBinary32, Ends::kStream, 1024, false, false, 0,
       "zmodem_check crc32"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string data = file_data(c.size);
    Rig r(data);
    r.sender.kind = c.kind;
    r.sender.ends = c.ends;
    r.sender.subpacket_size = c.subpacket;
    r.sender.escape_controls = c.escape;
    r.sender.send_zsinit = c.zsinit;
    EXPECT_EQ(r.receive(), 1);
    EXPECT_EQ(read_file(r.path), data);
    EXPECT_EQ(r.ending(), "completed " + r.path + " " + std::to_string(c.size));
    EXPECT_EQ(r.h.parameter_file(), format_result_line(r.path, static_cast<int64_t>(c.size)));
    EXPECT_EQ(r.h.recording.events_starting("zmodem_check"), std::vector<std::string>{c.check});
    const SentFrames sent = r.sent();
    ASSERT_FALSE(sent.headers.empty());
    EXPECT_FALSE(sent.cancelled);
    // ZRINIT first, ZFIN last; ZACK for every ZCRCQ and ZCRCW.
    EXPECT_EQ(sent.headers.front().type, kZrinit);
    EXPECT_EQ(sent.headers.back().type, kZfin);
    const size_t subpackets = (c.size + c.subpacket - 1) / c.subpacket;
    const int acks = c.ends == Ends::kQueries ? static_cast<int>(subpackets) - 1
                     : c.ends == Ends::kWaits ? static_cast<int>(subpackets)
                                              : 0;
    EXPECT_EQ(sent.count(kZack), acks + (c.zsinit ? 1 : 0));
    EXPECT_EQ(sent.count(kZrpos), 1);
    for (ZmodemHeaderKind kind : sent.kinds) EXPECT_EQ(kind, ZmodemHeaderKind::kHex);
  }
}

TEST(ZmodemReceiverTest, TheFirstZrinitOffersFullDuplexOverlappedWritesCrc32AndAStream) {
  Rig r;
  EXPECT_EQ(r.receive(), 1);
  const SentFrames sent = r.sent();
  ASSERT_FALSE(sent.headers.empty());
  const ZmodemReceiverInit init = zmodem_receiver_init(sent.headers.front());
  EXPECT_EQ(init.flags, kCanFdx | kCanOvio | kCanFc32);
  EXPECT_EQ(init.buffer_size, 0);
  // ZACK acknowledges by position: each answer to ZCRCQ carries the bytes
  // taken so far.
  Rig q(file_data(4096));
  q.sender.ends = ZmodemScriptedSender::Ends::kQueries;
  EXPECT_EQ(q.receive(), 1);
  EXPECT_EQ(q.sent().positions(kZack), (std::vector<uint32_t>{1024, 2048, 3072}));
}

// The sender's name is never a path: the data go where the parameter file
// says, whatever the name.
TEST(ZmodemReceiverTest, TheSendersNameIsNeverUsedAsAPath) {
  const std::string data = file_data(300);
  Rig r(data);
  r.sender.file_info = std::string("../../etc/evil") + '\0' + "300" + '\0';
  EXPECT_EQ(r.receive(), 1);
  EXPECT_EQ(read_file(r.path), data);
  EXPECT_FALSE(file_exists(r.h.dir.file("../../etc/evil")));
}

// An old, longer file under the name is replaced whole by a receive that
// completes and stays as it was under one that does not.
TEST(ZmodemReceiverTest, AnOldFileIsReplacedWholeOrKept) {
  const struct {
    const char* name;
    size_t spoil_times;
    int16_t result;
  } cases[] = {{"completed", 0, 1}, {"too many errors", 1000, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string data = file_data(3000);
    const std::string old(10000, 'S');
    Rig r(data);
    write_file(r.path, old);
    if (c.spoil_times > 0) {
      r.sender.spoilt = {1};
      r.sender.spoil_times = static_cast<int>(c.spoil_times);
    }
    EXPECT_EQ(r.receive(), c.result);
    EXPECT_EQ(read_file(r.path), c.result == 1 ? data : old);
  }
}

// --- the start ---

TEST(ZmodemReceiverTest, ASilentSenderGetsZrinitEveryTenSecondsThenTheCancel) {
  Rig r;
  r.sender.answer_limit = 1000;
  r.h.line.attach(nullptr);
  const int64_t start = r.h.clock.now_ms();
  EXPECT_EQ(r.receive(), -1);
  const int64_t took = r.h.clock.now_ms() - start;
  const SentFrames sent = r.sent();
  // At 0, 10, ... 40 s; the bound without progress cancels at 50, and the
  // receive is over within a minute.
  EXPECT_EQ(sent.count(kZrinit), 5);
  EXPECT_TRUE(sent.cancelled);
  EXPECT_GE(took, 50000);
  EXPECT_LT(took, 60000);
  EXPECT_EQ(r.ending(), "cancelled due to protocol timeout.");
  EXPECT_FALSE(file_exists(r.path));
  EXPECT_EQ(r.h.parameter_file(), kParameterLine);
}

TEST(ZmodemReceiverTest, OfTwoZrqinitInARowTheSecondIsNotAnswered) {
  const struct {
    int zrqinits;
    int zrinits;  // ours in all: the first, and the answers
  } cases[] = {{1, 2}, {2, 2}, {3, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.zrqinits);
    Rig r;
    r.h.line.attach(nullptr);
    Bytes start;
    for (int i = 0; i < c.zrqinits; ++i)
      start = start + zmodem_hex(zmodem_position_header(kZrqinit, 0));
    r.h.line.deliver(start, 100);
    r.h.line.deliver(Bytes(kZmodemCancel, kZmodemCancel + kZmodemCancelLength), 3000);
    EXPECT_EQ(r.receive(), -1);
    EXPECT_EQ(r.sent().count(kZrinit), c.zrinits);
    EXPECT_EQ(r.ending(), "cancelled by caller.");
  }
}

TEST(ZmodemReceiverTest, TheSameZfileOnceMoreIsAbsorbedTheNextOneAnswered) {
  const struct {
    int zfiles;
    int zrpos;
  } cases[] = {{1, 1}, {2, 1}, {3, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.zfiles);
    Rig r;
    r.h.line.attach(nullptr);
    const std::string info = std::string("up.bin") + '\0' + "5000" + '\0';
    Bytes frames;
    for (int i = 0; i < c.zfiles; ++i) frames = frames + zmodem_file_frame(info, true);
    r.h.line.deliver(frames, 100);
    r.h.line.deliver(Bytes(kZmodemCancel, kZmodemCancel + kZmodemCancelLength), 3000);
    EXPECT_EQ(r.receive(), -1);
    EXPECT_EQ(r.sent().count(kZrpos), c.zrpos);
    EXPECT_EQ(r.ending(), "cancelled by caller.");
    EXPECT_FALSE(file_exists(r.path));
  }
}

TEST(ZmodemReceiverTest, AMalformedOrTooLargeZfileIsRefusedWithItsReason) {
  const struct {
    const char* name;
    std::string info;
    const char* ending;
  } cases[] = {
      {"no size", std::string("up.bin") + '\0' + '\0',
       "cancelled because the file's description was malformed."},
      {"size not digits", std::string("up.bin") + '\0' + "12x4" + '\0',
       "cancelled because the file's description was malformed."},
      {"empty name", std::string(1, '\0') + "12" + '\0',
       "cancelled because the file's description was malformed."},
      {"4 GiB", std::string("up.bin") + '\0' + "4294967296" + '\0',
       "cancelled because the file is 4 GiB or more."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    r.sender.file_info = c.info;
    EXPECT_EQ(r.receive(), -1);
    EXPECT_EQ(r.ending(), c.ending);
    EXPECT_EQ(r.sent().count(kZrpos), 0);
    EXPECT_TRUE(r.sent().cancelled);
    EXPECT_FALSE(file_exists(r.path));
  }
}

TEST(ZmodemReceiverTest, ZfinBeforeAnyFileIsAnsweredAndEndsQuietly) {
  Rig r;
  r.h.line.attach(nullptr);
  r.h.line.deliver(zmodem_hex(zmodem_position_header(kZfin, 0)), 100);
  EXPECT_EQ(r.receive(), -1);
  EXPECT_EQ(r.ending(), "stopped no-file");
  EXPECT_EQ(r.sent().headers.back().type, kZfin);
  EXPECT_FALSE(file_exists(r.path));
}

// --- errors ---

TEST(ZmodemReceiverTest, ASpoiltSubpacketIsAskedForAgainFromTheLastGoodByte) {
  using Ends = ZmodemScriptedSender::Ends;
  const struct {
    const char* name;
    Ends ends;
    size_t spoilt;
    uint32_t position;
  } cases[] = {
      {"first", Ends::kStream, 0, 0},
      {"fourth", Ends::kStream, 3, 3072},
      {"last", Ends::kStream, 4, 4096},
      {"fourth of queries", Ends::kQueries, 3, 3072},
      {"second of waits", Ends::kWaits, 1, 1024},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string data = file_data(5000);
    Rig r(data);
    r.sender.ends = c.ends;
    r.sender.spoilt = {c.spoilt};
    EXPECT_EQ(r.receive(), 1);
    EXPECT_EQ(r.sender.spoilt_sent(), 1);
    EXPECT_EQ(read_file(r.path), data);
    EXPECT_EQ(r.sent().positions(kZrpos), (std::vector<uint32_t>{0, c.position}));
    EXPECT_EQ(r.h.recording.last_failed().total_errors, 1);
  }
}

// The ZDATA that answers our ZRPOS spoilt too: its stream is dropped, and
// the ZEOF at its end, at another position, brings our ZRPOS again at
// once instead of after a wait.
// The same when that ZDATA went missing: the old stream's ZEOF is let
// pass, the second asks again.
TEST(ZmodemReceiverTest, AZeofAtAnotherPositionAfterOurZrposAsksAgainAtOnce) {
  const struct {
    const char* name;
    bool dropped;
  } cases[] = {{"spoilt", false}, {"missing", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string data = file_data(5000);
    Rig r(data);
    r.sender.spoilt = {2};
    if (c.dropped) {
      r.sender.dropped_headers = {1};
    } else {
      r.sender.spoilt_headers = {1};
    }
    const int64_t start = r.h.clock.now_ms();
    EXPECT_EQ(r.receive(), 1);
    EXPECT_LT(r.h.clock.now_ms() - start, 2000);
    EXPECT_EQ(read_file(r.path), data);
    EXPECT_EQ(r.sent().positions(kZrpos), (std::vector<uint32_t>{0, 2048, 2048}));
  }
}

TEST(ZmodemReceiverTest, TenErrorsInARowWithoutProgressCancel) {
  Rig r;
  r.sender.spoilt = {2};
  r.sender.spoil_times = 1000;
  EXPECT_EQ(r.receive(), -1);
  // ZRPOS 0, then nine requests for the spoilt subpacket; the tenth error
  // cancels.
  EXPECT_EQ(r.sent().count(kZrpos), kMaxZmodemErrors);
  EXPECT_EQ(r.sender.spoilt_sent(), kMaxZmodemErrors);
  EXPECT_EQ(r.ending(), "cancelled due to too many ZMODEM errors.");
  EXPECT_TRUE(r.sender.cancel_heard());
  EXPECT_FALSE(file_exists(r.path));
  // Errors with progress between them do not add up.
  Rig p(file_data(20 * 1024));
  for (size_t i = 0; i < 19; ++i) p.sender.spoilt.insert(i);
  EXPECT_EQ(p.receive(), 1);
  EXPECT_EQ(p.sender.spoilt_sent(), 19);
}

TEST(ZmodemReceiverTest, AFrameAtAnotherPositionIsAnsweredWithOurs) {
  const struct {
    const char* name;
    Bytes frames;
  } cases[] = {
      {"ZDATA ahead", zmodem_binary(zmodem_position_header(kZdata, 2048), true) +
                          zmodem_subpacket("abc", kZcrcw, true)},
      {"ZEOF short", zmodem_binary(zmodem_position_header(kZeof, 10), true)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    r.h.line.attach(nullptr);
    const std::string info = std::string("up.bin") + '\0' + "5000" + '\0';
    r.h.line.deliver(zmodem_file_frame(info, true), 100);
    r.h.line.deliver(c.frames, 200);
    r.h.line.deliver(Bytes(kZmodemCancel, kZmodemCancel + kZmodemCancelLength), 3000);
    EXPECT_EQ(r.receive(), -1);
    EXPECT_EQ(r.sent().positions(kZrpos), (std::vector<uint32_t>{0, 0}));
  }
}

TEST(ZmodemReceiverTest, ASenderThatStopsMidFileIsAskedEveryTenSecondsThenCancelled) {
  Rig r(file_data(5000));
  r.sender.answer_limit = 1;  // the first ZRINIT only: ZFILE, then nothing
  const int64_t start = r.h.clock.now_ms();
  EXPECT_EQ(r.receive(), -1);
  const int64_t took = r.h.clock.now_ms() - start;
  EXPECT_EQ(r.sent().count(kZrpos), kMaxZmodemErrors);
  EXPECT_GE(took, kMaxZmodemErrors * kZmodemQuietMs);
  EXPECT_LT(took, kMaxZmodemErrors * kZmodemQuietMs + kCancelWatchMs + 1000);
  EXPECT_EQ(r.ending(), "cancelled due to protocol timeout.");
}

// Bytes that never make a frame, without a pause long enough to time out:
// the limit without progress still ends the receive, at any stage.
// The noise stops at `until_ms`, so that a receive without the limit ends
// late instead of never.
class NoisePeer : public SimPeer {
 public:
  explicit NoisePeer(int64_t until_ms) : until_ms_(until_ms) {}
  void on_byte(SimLine& /*line*/, uint8_t /*byte*/) override {}
  void on_tick(SimLine& line) override {
    const int64_t now = line.clock().now_ms();
    if (now < next_ms_ || now >= until_ms_) return;
    next_ms_ = now + 500;
    line.deliver(Bytes{'r', 'z', '\r', '*', '*'});
  }

 private:
  int64_t until_ms_;
  int64_t next_ms_ = 0;
};

// Before a file the limit is 50 s; while a file's data come at 2400
// bit/s, three times the time of two of the largest subpackets (escaped).
TEST(ZmodemReceiverTest, EndlessNoiseIsEndedByTheLimitWithoutProgress) {
  const struct {
    const char* name;
    bool file_first;
    int64_t limit;
  } cases[] = {{"before the file", false, 50000},
               {"in the file", true, 3 * (2 * 8192 + 64) * 10 * 1000 / 2400}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int64_t limit = c.limit;
    Rig r;
    NoisePeer noise(r.h.clock.now_ms() + 2 * kMaxZmodemErrors * limit);
    r.h.line.attach(&noise);
    if (c.file_first) {
      const std::string info = std::string("up.bin") + '\0' + "5000" + '\0';
      r.h.line.deliver(zmodem_file_frame(info, true), 100);
    }
    const int64_t start = r.h.clock.now_ms();
    EXPECT_EQ(r.receive(), -1);
    const int64_t took = r.h.clock.now_ms() - start;
    EXPECT_EQ(r.ending(), "cancelled because the transfer made no progress.");
    EXPECT_GE(took, limit);
    EXPECT_LT(took, limit + kCancelWatchMs + 1000);
    EXPECT_FALSE(file_exists(r.path));
  }
}

// --- endings ---

TEST(ZmodemReceiverTest, TheSendersCancelEndsTheReceiveAtEveryStage) {
  const struct {
    const char* name;
    int64_t after_ms;  // after the start
    size_t answer_limit;
  } cases[] = {
      {"before ZFILE", 1, 1000},
      {"after ZFILE", 0, 1},
      {"mid data", 0, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r(file_data(200000));
    r.sender.answer_limit = c.answer_limit;
    if (c.after_ms > 0) r.h.line.attach(nullptr);
    // Mid data: the stream is cut by the cancel.
    r.h.line.deliver(Bytes(kZmodemCancel, kZmodemCancel + kZmodemCancelLength),
                     c.answer_limit == 2 ? 8 : 500);
    EXPECT_EQ(r.receive(), -1);
    EXPECT_EQ(r.ending(), "cancelled by caller.");
    EXPECT_FALSE(file_exists(r.path));
    EXPECT_EQ(r.h.parameter_file(), kParameterLine);
  }
}

TEST(ZmodemReceiverTest, EscEndsTheReceiveWithinASecondAtEveryStage) {
  const struct {
    const char* name;
    size_t answer_limit;
    int64_t press_ms;
  } cases[] = {
      {"waiting for the sender", 1000, 3000},
      {"waiting for data", 1, 3000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    r.sender.answer_limit = c.answer_limit;
    if (c.answer_limit == 1000) r.h.line.attach(nullptr);
    r.h.keyboard.press(27, c.press_ms);
    const int64_t start = r.h.clock.now_ms();
    EXPECT_EQ(r.receive(), -1);
    EXPECT_EQ(r.ending(), "cancelled by Operator.");
    // The cancel went within a second of the key.
    const std::vector<SentByte>& sent = r.h.line.sent();
    auto first_can = std::find_if(sent.begin(), sent.end(), [&](const SentByte& b) {
      return b.byte == 24 && b.time_ms >= start + c.press_ms;
    });
    ASSERT_NE(first_can, sent.end());
    EXPECT_LT(first_can->time_ms - (start + c.press_ms), 1000);
    EXPECT_TRUE(r.sent().cancelled);
    // The whole Zmodem sequence, eight CAN and ten BS, in one piece.
    const Bytes bytes = r.h.line.sent_bytes();
    EXPECT_NE(std::search(bytes.begin(), bytes.end(), kZmodemCancelSequence.begin(),
                          kZmodemCancelSequence.end()),
              bytes.end());
    EXPECT_FALSE(file_exists(r.path));
  }
}

TEST(ZmodemReceiverTest, ALostCarrierStopsTheReceive) {
  Rig r;
  r.sender.answer_limit = 1;
  r.h.line.schedule(2000, [](SimLine& line) { line.set_carrier(false); });
  EXPECT_EQ(r.receive(), -1);
  EXPECT_EQ(r.ending(), "stopped carrier-lost");
  EXPECT_FALSE(file_exists(r.path));
}

TEST(ZmodemReceiverTest, AFailedWriteCancelsWithTheSystemsReason) {
  Rig r(file_data(100000));
  r.path = "/dev/full";
  EXPECT_EQ(r.receive(), -1);
  EXPECT_EQ(r.ending(), "cancelled due to a file write error.");
  EXPECT_TRUE(r.sender.cancel_heard());
  EXPECT_EQ(r.h.parameter_file(), kParameterLine);
}

// The file is whole at ZEOF: a sender that never ends the session gets
// ZRINIT three times, ten seconds apart, and the receive still counts as
// completed.
TEST(ZmodemReceiverTest, ASenderThatNeverSendsZfinIsLeftAfterThirtySeconds) {
  const std::string data = file_data(3000);
  Rig r(data);
  r.sender.answer_limit = 2;  // ZFILE and the data; the ZRINIT after ZEOF unanswered
  const int64_t start = r.h.clock.now_ms();
  EXPECT_EQ(r.receive(), 1);
  const int64_t took = r.h.clock.now_ms() - start;
  EXPECT_EQ(read_file(r.path), data);
  EXPECT_EQ(r.ending(), "completed " + r.path + " 3000");
  EXPECT_EQ(r.h.recording.endings(), 1);
  // The first ZRINIT, the one after ZEOF and its two repeats.
  EXPECT_EQ(r.sent().count(kZrinit), 4);
  EXPECT_GE(took, 3 * kZmodemQuietMs);
  EXPECT_LT(took, 3 * kZmodemQuietMs + 1000);
}

TEST(ZmodemReceiverTest, TheWaitForOverAndOutIsShort) {
  const struct {
    bool over_and_out;
    int64_t at_most_ms;
  } cases[] = {{true, 500}, {false, kZmodemOverAndOutMs + 500}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.over_and_out);
    Rig r;
    r.sender.no_over_and_out = !c.over_and_out;
    EXPECT_EQ(r.receive(), 1);
    const std::vector<SentByte>& sent = r.h.line.sent();
    ASSERT_FALSE(sent.empty());
    const int64_t after_fin = r.h.clock.now_ms() - sent.back().time_ms;
    EXPECT_LE(after_fin, c.at_most_ms);
    if (!c.over_and_out) {
      EXPECT_GE(after_fin, kZmodemOverAndOutMs);
    }
  }
}

}  // namespace
}  // namespace morva

namespace morva {
namespace {

// The run's placer for the tests: each name to the folder, or skipped or
// refused as the test says; the first to a path named before the start
// when the test gives one.
class TestPlacer : public FilePlacer {
 public:
  TestPlacer(std::string folder, std::map<std::string, Placement> others)
      : folder_(std::move(folder)), others_(std::move(others)) {}
  PlacementDecision place(const OfferedFile& offered) override {
    PlacementDecision d;
    const auto it = others_.find(offered.name);
    d.placement = it == others_.end() ? Placement::kStore : it->second;
    d.path = first_.empty() || placed_ > 0 ? folder_ + "/" + offered.name : first_;
    d.reason = d.placement == Placement::kSkip ? "it exists" : "this run takes one file";
    ++placed_;
    return d;
  }
  std::string first_target() override { return first_; }
  std::string first_;

 private:
  std::string folder_;
  std::map<std::string, Placement> others_;
  int placed_ = 0;
};

std::set<std::string> names_in(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

std::string zfile_info(const std::string& name, size_t size, const char* rest) {
  return name + std::string(1, '\0') + std::to_string(size) + " " + rest + std::string(1, '\0');
}

// A batch of three from the sender: each file the placer stores arrives
// whole under its place with the time it was offered with (and, new, its
// mode less the umask); one skipped or refused is answered with ZSKIP and
// the next one follows; every file hears its own events.
TEST(ZmodemBatchReceiveTest, EveryFileOfTheBatchIsPlacedAsThePlacerSays) {
  const struct {
    const char* name;
    std::map<std::string, Placement> second;
    bool first_named;  // the placer names the first file's place before the start
  } cases[] = {
      {"three stored", {}, false},
      {"the second skipped", {{"two.bin", Placement::kSkip}}, false},
      {"the second refused, the first named before", {{"two.bin", Placement::kRefuse}}, true},
  };
  const mode_t mask = umask(022);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string one = file_data(3000);
    const std::string two = file_data(2000).substr(100);
    const std::string three = file_data(700);
    Rig r(one);
    r.sender.file_info = zfile_info("one.bin", one.size(), "14000000000 100751 0 3 5600");
    r.sender.later_files = {{"two.bin", two, zfile_info("two.bin", two.size(), "14000000001")},
                            {"three.bin", three, zfile_info("three.bin", three.size(), "")}};
    TestPlacer placer(r.h.dir.path(), c.second);
    const std::string first = c.first_named ? r.path : r.h.dir.file("one.bin");
    if (c.first_named) placer.first_ = r.path;
    const bool second_stored = c.second.empty();
    EXPECT_EQ(receive_batch(r.h.context, placer), second_stored ? 3 : 2);

    EXPECT_EQ(read_file(first), one);
    EXPECT_EQ(file_exists(r.h.dir.file("two.bin")), second_stored);
    if (second_stored) {
      EXPECT_EQ(read_file(r.h.dir.file("two.bin")), two);
    }
    EXPECT_EQ(read_file(r.h.dir.file("three.bin")), three);
    struct stat st {};
    ASSERT_EQ(stat(first.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 014000000000);
    EXPECT_EQ(st.st_mode & 07777, 0751u & ~0022u);
    if (second_stored) {
      ASSERT_EQ(stat(r.h.dir.file("two.bin").c_str(), &st), 0);
      EXPECT_EQ(st.st_mtime, 014000000001);
      EXPECT_EQ(st.st_mode & 07777, 0644u);
    }

    const RecordingReport& events = r.h.recording;
    // A first file opened before the session is the run's already.
    std::vector<std::string> offers = {"file_offered one.bin 3000 1610612736 100751 3 5600",
                                       "file_offered two.bin 1900 1610612737 -1 -1 -1",
                                       "file_offered three.bin 700 -1 -1 -1 -1"};
    if (c.first_named) offers.erase(offers.begin());
    EXPECT_EQ(events.events_starting("file_offered"), offers);
    std::vector<std::string> expected = {"receive_started " + first,
                                         "completed " + first + " 3000"};
    if (second_stored) {
      expected.push_back("receive_started " + r.h.dir.file("two.bin"));
      expected.push_back("completed " + r.h.dir.file("two.bin") + " 1900");
    } else {
      expected.push_back(std::string("file_skipped two.bin ") +
                         (c.first_named ? "this run takes one file" : "it exists"));
    }
    expected.push_back("receive_started " + r.h.dir.file("three.bin"));
    expected.push_back("completed " + r.h.dir.file("three.bin") + " 700");
    std::vector<std::string> seen;
    for (const std::string& e : events.events()) {
      for (const char* kind :
           {"receive_started ", "completed ", "file_skipped ", "cancelled ", "stopped "}) {
        if (e.rfind(kind, 0) == 0) seen.push_back(e);
      }
    }
    EXPECT_EQ(seen, expected);
    const SentFrames sent = r.sent();
    EXPECT_EQ(sent.count(kZskip), second_stored ? 0 : 1);
    EXPECT_EQ(sent.count(kZfin), 1);
    EXPECT_FALSE(sent.cancelled);
    // Nothing else in the folder: no part, no mark.
    std::set<std::string> names = {"param.txt", "three.bin"};
    names.insert(first.substr(first.rfind('/') + 1));
    if (second_stored) names.insert("two.bin");
    EXPECT_EQ(names_in(r.h.dir.path()), names);
  }
  umask(mask);
}

// A file whose place cannot be opened is answered with ZSKIP, reported as
// not opened, and the batch goes on.
TEST(ZmodemBatchReceiveTest, AFileWhosePlaceCannotBeOpenedIsSkipped) {
  const std::string one = file_data(1000);
  const std::string two = file_data(700);
  Rig r(one);
  r.sender.file_info = zfile_info("nowhere/one.bin", one.size(), "");
  r.sender.later_files = {{"two.bin", two, zfile_info("two.bin", two.size(), "")}};
  TestPlacer placer(r.h.dir.path(), {});
  EXPECT_EQ(receive_batch(r.h.context, placer), 1);
  EXPECT_EQ(read_file(r.h.dir.file("two.bin")), two);
  EXPECT_EQ(r.h.recording.events_starting("stopped"),
            std::vector<std::string>{"stopped file-not-opened"});
  EXPECT_EQ(r.h.recording.events_starting("file_open_failed"),
            std::vector<std::string>{"file_open_failed No such file or directory"});
  EXPECT_EQ(r.sent().count(kZskip), 1);
  EXPECT_EQ(r.h.recording.ending(), "completed " + r.h.dir.file("two.bin") + " 700");
}

// A sender that offers nothing but files the placer passes over, new ones
// or the same one again, is ended within bounds: the session is cancelled
// after a long run of them, and each new one was offered once.
TEST(ZmodemBatchReceiveTest, EndlessFilesPassedOverEndTheSession) {
  for (const bool same : {false, true}) {
    SCOPED_TRACE(same ? "the same file again and again" : "new files");
    Rig r(file_data(10));
    std::map<std::string, Placement> skip = {{"up.bin", Placement::kSkip}};
    for (int i = 0; i < 1200; ++i) {
      const std::string name = same ? "up.bin" : "f" + std::to_string(i);
      r.sender.later_files.push_back({name, "x", ""});
      skip[name] = Placement::kSkip;
    }
    TestPlacer placer(r.h.dir.path(), skip);
    const int64_t started = r.h.clock.now_ms();
    EXPECT_EQ(receive_batch(r.h.context, placer), 0);
    EXPECT_LT(r.h.clock.now_ms() - started, 60000);
    // Between files no file has an ending to hear: the sender is told.
    EXPECT_TRUE(r.sent().cancelled);
    EXPECT_TRUE(r.sender.cancel_heard());
    EXPECT_EQ(r.h.recording.events_starting("file_offered").size(), same ? 1u : 1001u);
    EXPECT_EQ(names_in(r.h.dir.path()), std::set<std::string>{"param.txt"});
  }
}

// --- crash recovery ---

constexpr int64_t kOfferTime = 014000000000;  // the time every offer here gives

// A receive of a 5000-byte file offered with its time, with a part kept
// beside the target as the case says: the part is gone on from only when
// it is of the same offer and its bytes are the sender's; the file comes
// whole in every case and nothing is left beside it.
TEST(ZmodemResumeTest, APartIsGoneOnFromOnlyWhenTheSenderHasTheSameBytes) {
  const std::string data = file_data(5000);
  std::string spliced = data.substr(0, 2000);
  spliced[1500] = static_cast<char>(spliced[1500] ^ 1);
  const struct {
    const char* name;
    std::string part;
    int64_t part_size;  // the size of the offer the part was kept for
    bool answer_crc;
    uint32_t resumed;  // 0: starts from 0
  } cases[] = {
      {"same bytes: goes on from the part's end", data.substr(0, 2000), 5000, true, 2000},
      {"a byte differs: never spliced", spliced, 5000, true, 0},
      {"another size offered: not looked at", data.substr(0, 2000), 6000, true, 0},
      {"longer than the file: from 0", data + "xyz", 5000, true, 0},
      {"the sender does not answer ZCRC: from 0", data.substr(0, 2000), 5000, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r(data);
    r.sender.file_info = zfile_info("up.bin", data.size(), "14000000000 100644 0 1 5000");
    r.sender.answer_crc = c.answer_crc;
    const std::string part = part_path_for(r.path, c.part_size, kOfferTime);
    write_file(part, c.part);
    const bool same_offer = c.part_size == 5000;
    EXPECT_EQ(r.receive(), 1);
    EXPECT_TRUE(read_file(r.path) == data);
    const SentFrames sent = r.sent();
    // The check is asked for a part of the same offer no longer than it.
    const bool checked = same_offer && c.part.size() <= data.size();
    EXPECT_EQ(sent.positions(kZcrc),
              checked ? std::vector<uint32_t>{static_cast<uint32_t>(c.part.size())}
                      : std::vector<uint32_t>{});
    EXPECT_EQ(sent.positions(kZrpos).front(), c.resumed);
    EXPECT_EQ(r.h.recording.events_starting("resumed"),
              c.resumed == 0 ? std::vector<std::string>{}
                             : std::vector<std::string>{"resumed " + std::to_string(c.resumed)});
    EXPECT_EQ(r.h.recording.ending(), "completed " + r.path + " 5000");
    EXPECT_EQ(names_in(r.h.dir.path()), (std::set<std::string>{"param.txt", "upload.bin"}));
  }
}

// A receive that fails keeps what arrived beside the target under the
// part's name, never under the target's, and the old file stays as it
// was; the next receive of the same offer goes on from there.
TEST(ZmodemResumeTest, AFailedReceiveKeepsItsPartForTheNextOne) {
  const std::string data = file_data(5000);
  for (const bool old_file : {false, true}) {
    SCOPED_TRACE(old_file ? "over an old file" : "a new file");
    Rig first(data);
    if (old_file) write_file(first.path, "old content");
    first.sender.file_info = zfile_info("up.bin", data.size(), "14000000000 100644 0 1 5000");
    first.sender.ends = ZmodemScriptedSender::Ends::kWaits;
    // The sender's cancel after its third subpacket.
    first.sender.answer_limit = 5;
    first.h.line.schedule(20000, [](SimLine& line) {
      line.deliver(std::vector<uint8_t>(kZmodemCancel, kZmodemCancel + kZmodemCancelLength), 0);
    });
    // A part of an earlier offer of the same target: one part is kept.
    const std::string older = part_path_for(first.path, 4000, kOfferTime);
    write_file(older, "older");
    EXPECT_EQ(first.receive(), -1);
    EXPECT_FALSE(file_exists(older));
    const std::string part = part_path_for(first.path, 5000, kOfferTime);
    const std::string kept = read_file(part);
    EXPECT_GT(kept.size(), 0u);
    EXPECT_TRUE(kept == data.substr(0, kept.size()));
    EXPECT_EQ(file_exists(first.path), old_file);
    if (old_file) {
      EXPECT_EQ(read_file(first.path), "old content");
    }

    Harness& h = first.h;
    ZmodemScriptedSender again(data);
    again.file_info = first.sender.file_info;
    h.line.attach(&again);
    EXPECT_EQ(receive_named(h.context, first.path), 1);
    EXPECT_TRUE(read_file(first.path) == data);
    EXPECT_EQ(h.recording.last_starting("resumed"), "resumed " + std::to_string(kept.size()));
    EXPECT_FALSE(file_exists(part));
  }
}

}  // namespace
}  // namespace morva

namespace morva {
namespace {

// --- who is asked to check a part ---

// A part of the same offer is checked (ZCRC) only with a sender whose ZFILE
// shows that it answers ZCRC: one that frames with the CRC-32 our ZRINIT
// offers (sz, plain or -r, and ours), or one that asks to resume (ZCRESUM);
// the web terminals' library frames with the CRC-16 and breaks on ZCRC: its
// file comes from 0 and completes, and the part is never spliced.
TEST(ZmodemResumeTest, ZcrcIsAskedOnlyOfASenderThatShowsItAnswersIt) {
  const std::string data = file_data(5000);
  const struct {
    const char* name;
    ZmodemHeaderKind kind;
    uint8_t f0;
    bool asked;
  } cases[] = {
      {"CRC-32 headers, ZF0 0 (sz)", ZmodemHeaderKind::kBinary32, 0, true},
      {"CRC-32 headers, binary (ours)", ZmodemHeaderKind::kBinary32, kZcbin, true},
      {"CRC-16 headers asking to resume", ZmodemHeaderKind::kBinary16, kZcresum, true},
      {"CRC-16 headers, ZF0 0 (web terminal)", ZmodemHeaderKind::kBinary16, 0, false},
      {"hex headers, binary", ZmodemHeaderKind::kHex, kZcbin, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r(data);
    r.sender.kind = c.kind;
    r.sender.zfile_f0 = c.f0;
    r.sender.breaks_on_zcrc = !c.asked;
    r.sender.file_info = zfile_info("up.bin", data.size(), "14000000000 0 0 1 5000");
    write_file(part_path_for(r.path, 5000, kOfferTime), data.substr(0, 2000));
    const int64_t start = r.h.clock.now_ms();
    EXPECT_EQ(r.receive(), 1);
    EXPECT_LT(r.h.clock.now_ms() - start, 2000);
    EXPECT_FALSE(r.sender.broken());
    EXPECT_TRUE(read_file(r.path) == data);
    const SentFrames sent = r.sent();
    EXPECT_EQ(sent.positions(kZcrc),
              c.asked ? std::vector<uint32_t>{2000} : std::vector<uint32_t>{});
    EXPECT_EQ(sent.positions(kZrpos).front(), c.asked ? 2000u : 0u);
    EXPECT_EQ(r.h.recording.events_starting("resumed"),
              c.asked ? std::vector<std::string>{"resumed 2000"} : std::vector<std::string>{});
    EXPECT_EQ(names_in(r.h.dir.path()), (std::set<std::string>{"param.txt", "upload.bin"}));
  }
}

// --- the bound without progress ---

// A sender that keeps the receive busy at its own pace: `bytes` every
// `every_ms` from `from_ms` on, for `for_ms` at most (so that a receive
// without the bound ends late instead of never), after `first` once.
class PacedSender : public SimPeer {
 public:
  PacedSender(Bytes first, Bytes bytes, int64_t every_ms, int64_t for_ms)
      : first_(std::move(first)), bytes_(std::move(bytes)), every_ms_(every_ms), for_ms_(for_ms) {}
  void on_byte(SimLine& /*line*/, uint8_t /*byte*/) override {}
  void on_tick(SimLine& line) override {
    const int64_t now = line.clock().now_ms();
    if (start_ms_ < 0) {
      start_ms_ = now;
      next_ms_ = now + 100;
      line.deliver(first_, 50);
    }
    if (now < next_ms_ || now >= start_ms_ + for_ms_) return;
    next_ms_ = now + every_ms_;
    line.deliver(bytes_);
  }

 private:
  Bytes first_;
  Bytes bytes_;
  int64_t every_ms_;
  int64_t for_ms_;
  int64_t start_ms_ = -1;
  int64_t next_ms_ = 0;
};

Bytes hex_header(uint8_t type, uint32_t position) {
  return zmodem_hex(zmodem_position_header(type, position));
}

// Paced hostile senders, each in its own way: the cancel goes within 50 s,
// whatever keeps the line busy, the receive is over within a minute, and
// the records say why; nothing is kept under the file's name.
TEST(ZmodemProgressTest, AReceiveWithoutProgressIsCancelledWithinAMinute) {
  const Bytes zfile = zmodem_file_frame(std::string("up.bin") + '\0' + "5000" + '\0', true);
  const Bytes zsinit = zmodem_binary(zmodem_flags_header(kZsinit, 0), true) +
                       zmodem_subpacket(std::string(1, '\0'), kZcrcw, true);
  const Bytes zdata = zmodem_binary(zmodem_position_header(kZdata, 0), true);
  const std::string no_progress = "cancelled because the transfer made no progress.";
  const struct {
    const char* name;
    Bytes first;
    Bytes bytes;
    int64_t every_ms;
    const char* ending;
  } cases[] = {
      {"ZRQINIT every 2 s", {}, hex_header(kZrqinit, 0), 2000, no_progress.c_str()},
      {"ZSINIT every 2 s", {}, zsinit, 2000, no_progress.c_str()},
      {"the same ZFILE every 2 s", {}, zfile, 2000, "cancelled due to too many ZMODEM errors."},
      {"ZNAK every 2 s", zfile, hex_header(kZnak, 0), 2000, no_progress.c_str()},
      {"a subpacket that never ends, 1 byte/s", zfile + zdata, {'x'}, 1000, no_progress.c_str()},
      {"ZDATA without data every 2 s", zfile, zdata + zmodem_subpacket("", kZcrce, true), 2000,
       no_progress.c_str()},
      {"garbage every 700 ms", zfile, {'*', '*', 0x18, 'Z'}, 700, no_progress.c_str()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    r.h.settings.line.baud = 38400;
    PacedSender sender(c.first, c.bytes, c.every_ms, 400000);
    r.h.line.attach(&sender);
    const int64_t start = r.h.clock.now_ms();
    EXPECT_EQ(r.receive(), -1);
    const int64_t took = r.h.clock.now_ms() - start;
    EXPECT_LE(took, 60000);
    EXPECT_EQ(r.ending(), c.ending);
    // The cancel (eight CAN) went within 50 s.
    const std::vector<SentByte>& out = r.h.line.sent();
    int64_t cancel_ms = -1;
    for (size_t i = 0; i + 8 <= out.size() && cancel_ms < 0; ++i) {
      if (std::all_of(out.begin() + static_cast<long>(i), out.begin() + static_cast<long>(i) + 8,
                      [](const SentByte& b) { return b.byte == 0x18; })) {
        cancel_ms = out[i].time_ms - start;
      }
    }
    EXPECT_GE(cancel_ms, 0) << "no cancel";
    EXPECT_LE(cancel_ms, 50000);
    RecordProperty(c.name, static_cast<int>(took));
    EXPECT_FALSE(file_exists(r.path));
    EXPECT_EQ(r.h.parameter_file(), kParameterLine);
  }
}

// A sender that moves the file on slowly but steadily, 10 bytes a second
// for 300 s (one subpacket of 10 bytes each second), is never cut.
TEST(ZmodemProgressTest, ASlowButProgressingSenderCompletes) {
  const std::string data = file_data(3000);
  Rig r(data);
  r.h.settings.line.baud = 38400;
  r.sender.ends = ZmodemScriptedSender::Ends::kWaits;
  r.sender.subpacket_size = 10;
  r.sender.delay_ms = 1000;
  const int64_t start = r.h.clock.now_ms();
  EXPECT_EQ(r.receive(), 1);
  EXPECT_GE(r.h.clock.now_ms() - start, 300000);
  EXPECT_TRUE(read_file(r.path) == data);
  EXPECT_EQ(r.ending(), "completed " + r.path + " 3000");
}

}  // namespace
}  // namespace morva
