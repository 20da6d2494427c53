// Whole runs in this process: run_program on the simulated line, the
// virtual clock, the scripted keyboard and stop signals and the in-memory
// screen, with a real parameter file, wired as the program wires them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control/run_record.h"
#include "control/startup.h"
#include "testing/harness.h"
#include "testing/scripted_receiver.h"
#include "testing/scripted_sender.h"
#include "transfer/wire_bytes.h"

namespace morva {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytes_of(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

// One run of the program with a parameter file in the harness's scratch
// folder; "%s" in its line names the transfer file there.
struct ProgramRig {
  ProgramRig() : file(h.dir.file("transfer.bin")) {}

  int run(const std::string& parameter_line, const char* letter) {
    line = parameter_line;
    const size_t at = line.find("%s");
    if (at != std::string::npos) line.replace(at, 2, file);
    h.write_parameter_file(line);
    const std::string name = h.params.parameter_file_name;
    std::vector<const char*> argv = {"morva-xfer", name.c_str()};
    if (letter != nullptr) argv.push_back(letter);
    calls_before = h.line.calls().size();
    const int64_t start = h.clock.now_ms();
    const int status =
        run_program(static_cast<int>(argv.size()), argv.data(), h.platform, params, record);
    took_ms = h.clock.now_ms() - start;
    return status;
  }
  // The com_ calls of the run, after those of the harness's set-up.
  std::vector<std::string> calls() const {
    const std::vector<std::string>& all = h.line.calls();
    return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(calls_before),
                                    all.end());
  }

  Harness h;
  std::string file;
  std::string line;
  TransferParameters params;
  RunRecord record;
  size_t calls_before = 0;
  int64_t took_ms = 0;
};

const char kRefusalText[] = "Sorry, this protocol requires that you dial in using 8 data bits.";

// Runs that end before a transfer begins: each leaves the parameter file as
// it was, creates no file, ends with status 0 on a closed port and a hidden
// cursor, and the record tells why.
struct NoTransferCase {
  const char* name;
  const char* line;
  const char* letter;
  const char* stop_signal;  // "" for none
  std::string wire;         // what went on the line
  const char* reason;
  bool port_opened;
  int64_t took_ms;  // on the virtual clock: the refusal's pause; the shut-down adds nothing
};

void PrintTo(const NoTransferCase& c, std::ostream* os) {
  *os << c.name;
}

class NoTransferRunTest : public ::testing::TestWithParam<NoTransferCase> {};

TEST_P(NoTransferRunTest, EndsWithStatusZeroAndTheRecordSaysWhy) {
  const NoTransferCase& c = GetParam();
  ProgramRig r;
  r.h.stops.signal = c.stop_signal;
  EXPECT_EQ(r.run(c.line, c.letter), 0);
  EXPECT_EQ(r.record.outcome, RunOutcome::kNoTransfer);
  EXPECT_EQ(r.record.reason, c.reason);
  EXPECT_EQ(r.h.line.sent_bytes(), bytes_of(c.wire));
  EXPECT_EQ(r.h.parameter_file(), r.line);
  EXPECT_FALSE(file_exists(r.file));
  EXPECT_TRUE(r.h.recording.events().empty()) << "the engine ran";
  const std::vector<std::string> calls = r.calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.front() == "open", c.port_opened) << calls.front();
  EXPECT_EQ(calls.back(), "close");
  EXPECT_FALSE(r.h.line.is_open(0));
  EXPECT_TRUE(r.h.screen.cursor_hidden());
  EXPECT_EQ(r.took_ms, c.took_ms);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, NoTransferRunTest,
    ::testing::Values(
        NoTransferCase{"seven_bits", "r %s COM1 2400 N 1 31 0\r\n", "Y", "",
                       "\r\n" + std::string(kRefusalText) + std::string(1, '\0') + "\r\n",
                       "caller turned away: parity N means 7 data bits", true, 900},
        NoTransferCase{"refused_speed", "r %s COM1 1234 n 1 31 0\r\n", nullptr, "", "",
                       "speed 1234 is not accepted (50, 75, 110, 134, 150, 200, 300, 600, 1200, "
                       "1800, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800, "
                       "500000, 576000, 921600, 1000000, 1152000, 1500000, 2000000, 2500000, "
                       "3000000, 3500000, 4000000)",
                       true, 0},
        NoTransferCase{"no_direction", "x %s COM1 2400 n 1 31 0\r\n", "Y", "", "",
                       "direction x is neither s nor r", true, 0},
        NoTransferCase{"stop_before_transfer", "r %s COM1 2400 n 1 31 0\r\n", "Y", "SIGTERM", "",
                       "ended by SIGTERM", false, 0}),
    [](const ::testing::TestParamInfo<NoTransferCase>& c) { return c.param.name; });

TEST(RefusalRunTest, TheRefusalIsShownOnTheScreen) {
  ProgramRig r;
  r.run("r %s COM1 2400 e 1 31 0\r\n", nullptr);
  EXPECT_EQ(r.h.screen_text(23, 0, 65), kRefusalText);
  EXPECT_EQ(r.record.reason, "caller turned away: parity e means 7 data bits");
}

TEST(CompletedRunTest, AReceiveStoresTheFileAndWritesTheResultLine) {
  ProgramRig r;
  const std::string data = "a file of the caller's";
  ScriptedSender sender;
  // No protocol letter: Xmodem with the checksum, started by NAK.
  sender.on(kNak, data_frame(false, 128, 1, data)).on(kAck, {kEot});
  r.h.line.attach(&sender);
  EXPECT_EQ(r.run("r %s COM1 2400 n 1 31 0\r\n", nullptr), 0);
  EXPECT_EQ(read_file(r.file), expected_received(data, nullptr));
  EXPECT_EQ(r.h.parameter_file(), expected_result_line(r.file, 128));
  EXPECT_EQ(r.record.outcome, RunOutcome::kCompleted);
  EXPECT_EQ(r.record.reason, "File received properly...");
  EXPECT_EQ(r.record.protocol, "Xmodem");
  EXPECT_EQ(r.record.bytes, 128);
  EXPECT_EQ(r.record.check, "checksum");
  EXPECT_EQ(r.h.recording.ending(), "completed " + r.file + " 128");
  EXPECT_FALSE(r.h.line.is_open(0));
}

TEST(CompletedRunTest, ASendWritesTheResultLine) {
  ProgramRig r;
  const std::string data(300, 'd');
  write_file(r.file, data);
  ScriptedReceiver receiver(true);
  // Ymodem: the header block is answered with ACK and C, every other
  // block and the end of the file with ACK.
  receiver.set_script([](const SeenUnit& u) -> PeerReply {
    if (u.kind == SeenUnit::kFrame && u.ordinal == 0) return {{kAck, kLetterC}};
    if (u.kind == SeenUnit::kByte) return {};
    return {{kAck}};
  });
  r.h.line.attach(&receiver);
  r.h.line.deliver(kLetterC, 10);
  EXPECT_EQ(r.run("s %s COM1 2400 n 1 31 0\r\n", "Y"), 0);
  EXPECT_EQ(r.h.parameter_file(), expected_result_line(r.file, 300));
  EXPECT_EQ(r.record.outcome, RunOutcome::kCompleted);
  EXPECT_EQ(r.record.reason, "Transmission completed properly");
  EXPECT_EQ(r.record.protocol, "Ymodem");
  EXPECT_EQ(r.record.bytes, 300);
  EXPECT_EQ(r.h.recording.ending(), "completed " + r.file + " 300");
  EXPECT_EQ(read_file(r.file), data);
  EXPECT_FALSE(r.h.line.is_open(0));
}

// A stop signal that comes while the transfer runs reaches the engine as the
// operator's ESC (here pressed by hand, as the program's keyboard does it);
// the record's reason is the signal's own text, the same whatever stage
// the run was in: waiting for the sender, in mid-file, waiting for the
// answer to the end of a sent file; the outcome says how the transfer
// ended.
TEST(StoppedRunTest, EachSignalHasOneReasonWhateverTheStage) {
  enum class Stage { kWaiting, kMidFile, kAtEndOfFile };
  const struct {
    const char* name;
    Stage stage;
    RunOutcome outcome;
  } stages[] = {
      {"waiting for the sender", Stage::kWaiting, RunOutcome::kCancelled},
      {"in mid-file", Stage::kMidFile, RunOutcome::kCancelled},
      {"at the end of a sent file", Stage::kAtEndOfFile, RunOutcome::kFailed},
  };
  for (const char* signal : {"SIGTERM", "SIGHUP", "SIGINT"}) {
    for (const auto& stage : stages) {
      SCOPED_TRACE(std::string(signal) + ", " + stage.name);
      ProgramRig r;
      ScriptedSender sender;
      ScriptedReceiver receiver(true);
      const char* parameters = "r %s COM1 2400 n 1 31 0\r\n";
      int64_t at_ms = 2000;
      switch (stage.stage) {
        case Stage::kWaiting:
          break;
        case Stage::kMidFile:
          // Ymodem: the header block, two data blocks, then silence.
          sender
              .on(kLetterC, header_frame(true, std::string("up.bin\0"
                                                           "9000",
                                                           11)))
              .on(kLetterC, data_frame(true, 1024, 1, block_data(1, 1024)))
              .on(kAck, data_frame(true, 1024, 2, block_data(2, 1024)));
          r.h.line.attach(&sender);
          break;
        case Stage::kAtEndOfFile:
          // Xmodem send of one block whose EOT is never answered.
          write_file(r.file, "x");
          parameters = "s %s COM1 2400 n 1 31 0\r\n";
          receiver.set_script([](const SeenUnit& u) -> PeerReply {
            if (u.kind == SeenUnit::kFrame) return {{kAck}};
            return {};
          });
          r.h.line.attach(&receiver);
          r.h.line.deliver(kLetterC, 10);
          at_ms = 3000;
          break;
      }
      r.h.line.schedule(at_ms, [&r, signal](SimLine&) {
        r.h.stops.signal = signal;
        r.h.keyboard.press(kEscKey);
      });
      EXPECT_EQ(r.run(parameters, stage.stage == Stage::kAtEndOfFile ? "C" : "Y"), 0);
      EXPECT_EQ(r.record.outcome, stage.outcome);
      EXPECT_EQ(r.record.reason, std::string("ended by ") + signal);
      EXPECT_EQ(r.h.parameter_file(), r.line);
      EXPECT_GE(r.record.elapsed_ms, at_ms);
      EXPECT_LT(r.record.elapsed_ms, at_ms + 1500);
    }
  }
}

}  // namespace
}  // namespace morva
