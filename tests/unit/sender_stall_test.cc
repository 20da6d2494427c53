// A send into a line that stops taking bytes, on the simulated line and the
// virtual clock: whatever stage the send is in when the line stops (the
// stream, the wait for an answer, the cancel, the drain before the close),
// the whole run ends within ten seconds of the last byte the line took (and
// the look that finds it so): nothing waits after the close;
// and a receiver's cancel that comes while the send waits for room ends the
// send at once, a Zmodem receiver's too (and its other headers do not).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "control/run_record.h"
#include "control/startup.h"
#include "testing/harness.h"
#include "testing/scripted_receiver.h"
#include "testing/zmodem_scripted_receiver.h"
#include "transfer/sender.h"
#include "transfer/wire_bytes.h"
#include "transfer/zmodem_sender.h"

namespace morva {
namespace {

using Bytes = std::vector<uint8_t>;

// The simulated line's transmit ring once the line stops taking: the bytes
// the program queues after that wait there, never sent.
constexpr int kRingRoom = 1024;

// Where the line stops taking bytes.
enum class Stall {
  kMidStream,  // at the fourth data frame
  kCancel,     // at the first CAN of the sender's cancel (after eleven NAKs)
  kDrain,      // at the fourth data frame; the receiver cancels 8 s later
};

struct StallCase {
  const char* name;
  const char* letter;  // the protocol letter of the run
  Stall stall;
  RunOutcome outcome;
  const char* reason;
};

void PrintTo(const StallCase& c, std::ostream* os) {
  *os << c.name;
}

// A whole run of the program that sends a 64 KiB file to a scripted
// receiver, wired as the program wires it.
struct StallRig {
  explicit StallRig(const StallCase& c) : receiver(true) {
    write_file(file, std::string(64 * 1024, 'd'));
    h.write_parameter_file("s " + file + " COM1 2400 none 1 31 0\r\n");
    const bool gmodem = std::string(c.letter) == "G";
    const bool batch = gmodem || std::string(c.letter) == "Y";
    SimLine& line = h.line;
    const Stall stall = c.stall;
    receiver.set_script([&line, stall, gmodem, batch](const SeenUnit& u) -> PeerReply {
      if (u.kind == SeenUnit::kByte) {
        if (stall == Stall::kCancel && u.byte == kCan && line.taking()) {
          line.stop_taking(kRingRoom);
        }
        return {};
      }
      if (u.kind == SeenUnit::kFrame && batch && u.ordinal == 0) {
        return {gmodem ? Bytes{kLetterG} : Bytes{kAck, kLetterC}};
      }
      const int data_frame = batch ? u.ordinal - 1 : u.ordinal;
      if (u.kind == SeenUnit::kFrame && stall != Stall::kCancel && data_frame == 3) {
        // The next frame waits in the ring, and the answer to this one is
        // the last thing that moves.
        line.stop_taking(kRingRoom);
        if (stall == Stall::kDrain) line.deliver({kCan, kCan}, 8000);
      }
      if (stall == Stall::kCancel) return {{kNak}};
      return gmodem ? PeerReply{} : PeerReply{{kAck}};
    });
    h.line.attach(&receiver);
    h.line.deliver(kLetterC, 10);
  }

  int run(const char* letter) {
    const std::string name = h.params.parameter_file_name;
    std::vector<const char*> argv = {"morva-xfer", name.c_str(), letter};
    return run_program(static_cast<int>(argv.size()), argv.data(), h.platform, params, record);
  }

  Harness h;
  ScriptedReceiver receiver;
  std::string file = h.dir.file("source.bin");
  TransferParameters params;
  RunRecord record;
};

class SenderStallTest : public ::testing::TestWithParam<StallCase> {};

TEST_P(SenderStallTest, TheRunEndsWithinTenSecondsOfTheLastByteTheLineTook) {
  const StallCase& c = GetParam();
  StallRig rig(c);
  rig.run(c.letter);
  ASSERT_FALSE(rig.h.line.sent().empty());
  ASSERT_FALSE(rig.h.line.taking()) << "the line never stopped taking bytes";
  const int64_t last_taken = rig.h.line.sent().back().time_ms;
  const int64_t ended = rig.h.clock.now_ms();
  EXPECT_LE(ended - last_taken, 10050) << "the run ended " << ended - last_taken << " ms after";
  EXPECT_EQ(rig.record.outcome, c.outcome);
  EXPECT_EQ(rig.record.reason, c.reason);
  EXPECT_FALSE(rig.h.line.is_open(0));
}

const char kStalled[] = "the line took nothing for ten seconds";

INSTANTIATE_TEST_SUITE_P(
    Stages, SenderStallTest,
    ::testing::Values(
        StallCase{"xmodem_mid_stream", "C", Stall::kMidStream, RunOutcome::kCarrierLost, kStalled},
        StallCase{"ymodem_mid_stream", "Y", Stall::kMidStream, RunOutcome::kCarrierLost, kStalled},
        StallCase{"gmodem_mid_stream", "G", Stall::kMidStream, RunOutcome::kCarrierLost, kStalled},
        StallCase{"ymodem_cancel", "Y", Stall::kCancel, RunOutcome::kCancelled,
                  "Transfer aborted due to too many XMODEM errors."},
        StallCase{"xmodem_cancel", "C", Stall::kCancel, RunOutcome::kCancelled,
                  "Transfer aborted due to too many XMODEM errors."},
        StallCase{"gmodem_drain", "G", Stall::kDrain, RunOutcome::kCancelled,
                  "Transfer aborted by caller."}),
    [](const ::testing::TestParamInfo<StallCase>& param_info) {
      return std::string(param_info.param.name);
    });

// A Gmodem receiver's cancel that comes while the send waits for a line
// that takes nothing: the send ends at once, as cancelled by the caller,
// whether the ring refused the next block in its middle (a wait for room)
// or took it whole (a wait for the ring to empty before the one after).
TEST(SenderStallTest, ACancelThatComesWhileTheSendWaitsForRoomEndsItAtOnce) {
  for (const int room : {1024, 4096}) {
    SCOPED_TRACE(room);
    Harness h;
    h.settings.transfer.direction = Direction::kSend;
    h.settings.transfer.protocol = Protocol::kGmodem;
    const std::string path = h.dir.file("data.bin");
    write_file(path, std::string(64 * 1024, 'x'));
    ScriptedReceiver peer(true);
    SimLine& line = h.line;
    int64_t stopped_ms = -1;
    peer.set_script([&line, &stopped_ms, room](const SeenUnit& u) -> PeerReply {
      if (u.kind != SeenUnit::kFrame) return {};
      if (u.ordinal == 0) return {{kLetterG}};
      if (u.ordinal == 4) {
        line.stop_taking(room);
        stopped_ms = line.clock().now_ms();
        line.deliver({kCan, kCan}, 3000);
      }
      return {};
    });
    h.line.attach(&peer);
    h.line.deliver(kLetterG, 10);
    EXPECT_EQ(send_file(h.context, path), 0);
    ASSERT_GE(stopped_ms, 0);
    EXPECT_GE(h.clock.now_ms() - stopped_ms, 3000);
    EXPECT_LE(h.clock.now_ms() - stopped_ms, 3000 + 50);
    EXPECT_EQ(h.recording.cancel_reason(), "by caller.");
    EXPECT_TRUE(h.recording.events_starting("stopped").empty());
  }
}

// A Zmodem receiver's abort: CAN x8, BS x10.
const Bytes kReceiversAbort = {0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x08,
                               0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08};

// A Zmodem send of a 64 KiB file to a streaming receiver, whose script
// acts once the fourth subpacket of data (and the sixth) has come.
struct ZmodemStallRig {
  ZmodemStallRig() : content(64 * 1024, 'z') {
    h.settings.transfer.direction = Direction::kSend;
    h.settings.transfer.protocol = Protocol::kZmodem;
    h.settings.line.baud = 38400;
    write_file(path, content);
    h.line.attach(&peer);
  }
  // `act` runs once, when the `nth` subpacket of data arrives (1 the first).
  void at_data_subpacket(int nth, std::function<void()> act) {
    peer.set_script([this, nth, act](ScriptedZmodemReceiver&, const ZmodemSeen& e) {
      if (e.kind != ZmodemSeen::kSubpacket || e.frame_type != kZdata) return false;
      if (++data_subpackets == nth) {
        acted_ms = h.clock.now_ms();
        act();
      }
      return false;
    });
  }
  int16_t run() { return zmodem_send_file(h.context, path); }
  // The whole program, as a board runs it, with the record of the run.
  int run_program_z() {
    h.write_parameter_file("s " + path + " COM1 38400 none 1 31 0\r\n");
    const std::string name = h.params.parameter_file_name;
    std::vector<const char*> argv = {"morva-xfer", name.c_str(), "Z"};
    started_ms = h.clock.now_ms();
    return run_program(static_cast<int>(argv.size()), argv.data(), h.platform, params, record);
  }

  Harness h;
  ScriptedZmodemReceiver peer;
  TransferParameters params;
  RunRecord record;
  std::string content;
  std::string path = h.dir.file("data.bin");
  int data_subpackets = 0;
  int64_t acted_ms = -1;
  int64_t started_ms = -1;  // when run_program_z began
};

// What a Zmodem receiver's cancel finds the send waiting for.
enum class ZmodemWait {
  kRoom,   // room in a ring the line stopped taking from
  kQueue,  // the queue to leave after a ZRPOS, on a line that stays busy
};

struct ZmodemCancelCase {
  const char* name;
  ZmodemWait wait;
  bool zferr;  // the receiver's ZFERR, else its CAN x8 BS x10
};

void PrintTo(const ZmodemCancelCase& c, std::ostream* os) {
  *os << c.name;
}

class ZmodemSenderStallTest : public ::testing::TestWithParam<ZmodemCancelCase> {};

// The receiver cancels 3 s after the send began to wait for the line: the
// send ends then, as cancelled by the caller, not when the line's ten
// seconds (or the wait's) are over.
TEST_P(ZmodemSenderStallTest, TheReceiversCancelWhileTheSendWaitsForTheLineEndsItAtOnce) {
  const ZmodemCancelCase& c = GetParam();
  ZmodemStallRig rig;
  SimLine& line = rig.h.line;
  ScriptedZmodemReceiver& peer = rig.peer;
  rig.at_data_subpacket(4, [&line, &peer, c] {
    if (c.wait == ZmodemWait::kRoom) {
      line.stop_taking(kRingRoom);
    } else {
      // The data that follow stay in the device; the ZRPOS sends the
      // program back once they have left.
      line.set_transmit_busy(true);
      peer.reject_data();
    }
    if (c.zferr) {
      line.schedule(3000, [&peer](SimLine&) { peer.send_hex(kZferr, 0); });
    } else {
      line.deliver(kReceiversAbort, 3000);
    }
  });
  EXPECT_EQ(rig.run(), 0);
  ASSERT_GE(rig.acted_ms, 0);
  const int64_t took = rig.h.clock.now_ms() - rig.acted_ms;
  EXPECT_GE(took, 3000);
  EXPECT_LE(took, 3000 + 1000) << "the send ended " << took << " ms after the line stopped";
  EXPECT_EQ(rig.h.recording.ending(), "cancelled by caller.");
  EXPECT_FALSE(rig.peer.file_complete());
}

INSTANTIATE_TEST_SUITE_P(
    Waits, ZmodemSenderStallTest,
    ::testing::Values(ZmodemCancelCase{"room_can_run", ZmodemWait::kRoom, false},
                      ZmodemCancelCase{"room_zferr", ZmodemWait::kRoom, true},
                      ZmodemCancelCase{"queue_can_run", ZmodemWait::kQueue, false}),
    [](const ::testing::TestParamInfo<ZmodemCancelCase>& param_info) {
      return std::string(param_info.param.name);
    });

// The whole program: the run's record says the caller cancelled, and the
// transfer ended when the cancel came.
TEST(ZmodemSenderStallTest, TheRunsRecordSaysTheCallerCancelled) {
  ZmodemStallRig rig;
  SimLine& line = rig.h.line;
  rig.at_data_subpacket(4, [&line] {
    line.stop_taking(kRingRoom);
    line.deliver(kReceiversAbort, 3000);
  });
  rig.run_program_z();
  ASSERT_GE(rig.acted_ms, 0);
  EXPECT_EQ(rig.record.outcome, RunOutcome::kCancelled);
  EXPECT_EQ(rig.record.reason, "Transfer aborted by caller.");
  // The run's time counts from its start, before the handshake.
  const int64_t cancelled_at = rig.acted_ms - rig.started_ms + 3000;
  EXPECT_GE(rig.record.elapsed_ms, cancelled_at);
  EXPECT_LE(rig.record.elapsed_ms, cancelled_at + 1000) << "the run took " << rig.record.elapsed_ms;
  EXPECT_FALSE(rig.h.line.is_open(0));
}

// A receiver's ZRPOS that comes while the send waits for room, once as a
// hex header and twice as a binary one with a ZDLE escape (CAN 'X', its
// position 6144 holding 0x18): five CANs in all, none of them a run. The
// send waits on, goes back to 6144 once the line takes bytes again, and
// the file arrives whole.
TEST(ZmodemSenderStallTest, AZrposThatComesWhileTheSendWaitsForRoomDoesNotEndIt) {
  ZmodemStallRig rig;
  SimLine& line = rig.h.line;
  ScriptedZmodemReceiver& peer = rig.peer;
  const Bytes binary_zrpos = {0x2a, 0x18, 0x41, 0x09, 0x00, 0x18, 0x58, 0x00, 0x00, 0x42, 0xbe};
  rig.at_data_subpacket(6, [&line, &peer, binary_zrpos] {
    line.set_transmit_room(0);
    line.schedule(1000, [&peer, binary_zrpos](SimLine&) {
      ASSERT_EQ(peer.have(), 6144U);
      peer.reject_data();
      peer.send_raw(binary_zrpos);
      peer.send_raw(binary_zrpos);
    });
    line.schedule(3000, [](SimLine& l) { l.set_transmit_room(-1); });
  });
  EXPECT_EQ(rig.run(), 1);
  EXPECT_GE(rig.h.clock.now_ms() - rig.acted_ms, 3000);
  EXPECT_TRUE(rig.peer.file_complete());
  EXPECT_EQ(std::string(rig.peer.data().begin(), rig.peer.data().end()), rig.content);
  std::vector<uint32_t> positions;
  for (const ZmodemSeen& e : rig.peer.headers_of(kZdata)) {
    positions.push_back(zmodem_position(e.header));
  }
  EXPECT_NE(std::find(positions.begin(), positions.end(), 6144U), positions.end());
  EXPECT_EQ(rig.h.recording.cancel_reason(), "");
}

}  // namespace
}  // namespace morva
