// The command line's runs in this process, on the simulated line and the
// virtual clock: the exit statuses, the record of every file of a send
// (those the batch never came to included), and the usage errors found
// before the line is opened.
#include "control/command_run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/part_files.h"
#include "testing/harness.h"
#include "testing/scripted_receiver.h"
#include "testing/scripted_sender.h"
#include "testing/zmodem_scripted_sender.h"
#include "transfer/wire_bytes.h"

namespace morva {
namespace {

CommandLine command_of(Direction direction, Protocol protocol, std::vector<std::string> files) {
  CommandLine c;
  c.direction = direction;
  c.protocol = protocol;
  c.files = std::move(files);
  c.speed = 2400;
  return c;
}

struct CommandRig {
  int run(const CommandLine& command) {
    calls_before = h.line.calls().size();
    return run_command(command, h.platform, record, later, &usage_error);
  }
  std::vector<std::string> calls() const {
    const std::vector<std::string>& all = h.line.calls();
    return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(calls_before),
                                    all.end());
  }
  Harness h;
  RunRecord record;
  std::vector<RunRecord> later;
  std::string usage_error;
  size_t calls_before = 0;
};

// The options become the run's settings as they are: the line is COM1 on
// the line --line named, 8 data bits, no parity, one stop bit; no
// parameter file, so no result line.
TEST(CommandSettingsTest, TheOptionsAreTheRunsSettings) {
  struct Case {
    std::vector<const char*> argv;
    Direction direction;
    Protocol protocol;
    bool force_checksum;
    const char* line;
    int64_t speed;
    bool screen;
  };
  const Case cases[] = {
      {{"--send", "a"}, Direction::kSend, Protocol::kZmodem, false, "stdio", 9600, false},
      {{"--receive", "-p", "xmodem", "-l", "fd:3", "b"},
       Direction::kReceive,
       Protocol::kXmodem,
       true,
       "fd:3",
       9600,
       false},
      {{"--receive", "-pxmodem-crc", "--line=telnet:tcp:bbs:23", "-s", "2400", "b"},
       Direction::kReceive,
       Protocol::kXmodem,
       false,
       "telnet:tcp:bbs:23",
       2400,
       false},
      {{"--send", "-p", "xmodem-1k", "--screen", "a"},
       Direction::kSend,
       Protocol::kXmodem1k,
       false,
       "stdio",
       9600,
       true},
      {{"--send", "-p", "ymodem", "-l", "/dev/ttyUSB0", "-s", "115200", "a", "b"},
       Direction::kSend,
       Protocol::kYmodem,
       false,
       "/dev/ttyUSB0",
       115200,
       false},
      {{"--receive", "-p", "gmodem"},
       Direction::kReceive,
       Protocol::kGmodem,
       false,
       "stdio",
       9600,
       false},
  };
  for (const Case& c : cases) {
    std::vector<const char*> argv = {"morva-xfer"};
    argv.insert(argv.end(), c.argv.begin(), c.argv.end());
    SCOPED_TRACE(std::string(argv[1]) + " " + argv[2]);
    CommandLine command;
    std::string error;
    ASSERT_TRUE(parse_command_line(static_cast<int>(argv.size()), argv.data(), &command, &error))
        << error;
    const RunSettings s = command_settings(command);
    EXPECT_EQ(s.line.port_index, 0);
    EXPECT_EQ(s.line.address, c.line);
    EXPECT_EQ(s.line.baud, c.speed);
    EXPECT_EQ(s.line.data_bits, 8);
    EXPECT_EQ(s.line.parity, Parity::kNone);
    EXPECT_EQ(s.line.stop_bits, 1);
    EXPECT_EQ(s.transfer.direction, c.direction);
    EXPECT_EQ(s.transfer.protocol, c.protocol);
    EXPECT_EQ(s.transfer.force_checksum, c.force_checksum);
    EXPECT_FALSE(s.transfer.share_open);
    EXPECT_EQ(s.screen.enabled, c.screen);
    EXPECT_EQ(s.screen.attribute, 7);
    EXPECT_EQ(s.parameter_file, "");
  }
  CommandLine escaping = command_of(Direction::kSend, Protocol::kZmodem, {"a"});
  escaping.escape_controls = true;
  EXPECT_TRUE(command_settings(escaping).transfer.escape_controls);
  EXPECT_FALSE(command_settings(command_of(Direction::kSend, Protocol::kZmodem, {"a"}))
                   .transfer.escape_controls);
}

TEST(CommandRunTest, ASendOfOneFileThatCompletesEndsWithStatusZero) {
  CommandRig r;
  const std::string file = r.h.dir.file("one.bin");
  write_file(file, std::string(300, 'd'));
  ScriptedReceiver receiver(true);
  receiver.set_script([](const SeenUnit& u) -> PeerReply {
    if (u.kind == SeenUnit::kFrame && u.ordinal == 0) return {{kAck, kLetterC}};
    if (u.kind == SeenUnit::kByte) return {};
    return {{kAck}};
  });
  r.h.line.attach(&receiver);
  r.h.line.deliver(kLetterC, 10);
  EXPECT_EQ(r.run(command_of(Direction::kSend, Protocol::kYmodem, {file})), kAllCompleted);
  EXPECT_EQ(r.record.outcome, RunOutcome::kCompleted);
  EXPECT_EQ(r.record.file, file);
  EXPECT_EQ(r.record.protocol, "Ymodem");
  EXPECT_EQ(r.record.direction, 's');
  EXPECT_EQ(r.record.baud, 2400);
  EXPECT_EQ(r.record.bytes, 300);
  EXPECT_TRUE(r.later.empty());
  EXPECT_FALSE(r.h.line.is_open(0));
}

// The caller cancels the first file: the batch ends there, and the files
// of the list after it each have a record that says they were not sent.
TEST(CommandRunTest, FilesTheBatchNeverCameToAreRecordedAsNotSent) {
  CommandRig r;
  const std::string first = r.h.dir.file("first.bin");
  write_file(first, std::string(3000, 'f'));
  write_file(r.h.dir.file("second.bin"), "s");
  write_file(r.h.dir.file("batch.lst"),
             r.h.dir.file("second.bin") + "\r\n" + r.h.dir.file("never there.bin") + "\r\n");
  ScriptedReceiver receiver(true);
  receiver.set_script([](const SeenUnit& u) -> PeerReply {
    if (u.kind == SeenUnit::kFrame && u.ordinal == 0) return {{kAck, kLetterC}};
    if (u.kind == SeenUnit::kFrame) return {{kCan, kCan, kCan, kCan, kCan}};
    return {};
  });
  r.h.line.attach(&receiver);
  r.h.line.deliver(kLetterC, 10);
  const int status = r.run(
      command_of(Direction::kSend, Protocol::kYmodem, {first, "@" + r.h.dir.file("batch.lst")}));
  EXPECT_EQ(status, kNotAllCompleted);
  EXPECT_EQ(r.record.file, first);
  EXPECT_EQ(r.record.outcome, RunOutcome::kCancelled);
  ASSERT_EQ(r.later.size(), 2u);
  EXPECT_EQ(r.later[0].file, r.h.dir.file("second.bin"));
  EXPECT_EQ(r.later[1].file, r.h.dir.file("never there.bin"));
  for (const RunRecord& not_sent : r.later) {
    EXPECT_EQ(not_sent.outcome, RunOutcome::kNoTransfer);
    EXPECT_EQ(not_sent.reason, "not sent: the batch ended");
    EXPECT_EQ(not_sent.bytes, 0);
    EXPECT_EQ(not_sent.protocol, "Ymodem");
    EXPECT_EQ(format_dszlog_line(not_sent).substr(0, 2), "E ");
  }
}

// In a batch each file is timed by its own transfer: the first file's
// record does not take in the second's 40 seconds.
TEST(CommandRunTest, EachFileOfABatchKeepsItsOwnTime) {
  CommandRig r;
  const std::string first = r.h.dir.file("first.bin");
  const std::string second = r.h.dir.file("second.bin");
  write_file(first, std::string(300, 'f'));
  write_file(second, std::string(3000, 's'));
  ScriptedReceiver receiver(true);
  int headers = 0;
  receiver.set_script([&headers](const SeenUnit& u) -> PeerReply {
    if (u.kind == SeenUnit::kEndOfFile) return {{kAck, kAck, kAck, kLetterC}};
    if (u.kind != SeenUnit::kFrame) return {};
    if (u.number == 0 && u.data[0] == 0) return {{kAck}};
    if (u.number == 0) return {{kAck, kLetterC}, headers++ == 0 ? 5 : 1000};
    return {{kAck}, headers == 2 ? 5000 : 5};  // the second file's blocks are slow
  });
  r.h.line.attach(&receiver);
  r.h.line.deliver(kLetterC, 10);
  EXPECT_EQ(r.run(command_of(Direction::kSend, Protocol::kYmodem, {first, second})), kAllCompleted);
  ASSERT_EQ(r.later.size(), 1u);
  EXPECT_EQ(r.record.outcome, RunOutcome::kCompleted);
  EXPECT_EQ(r.later[0].outcome, RunOutcome::kCompleted);
  EXPECT_LT(r.record.elapsed_ms, 5000);
  EXPECT_GE(r.later[0].elapsed_ms, 10000);
}

// A line that cannot be opened: every file of the send has the run's
// reason, and the status is 1.
TEST(CommandRunTest, ASendThatNeverBeganGivesEachFileTheRunsReason) {
  CommandRig r;
  r.h.line.fail_open(true);
  const int status = r.run(command_of(Direction::kSend, Protocol::kZmodem, {"a", "b"}));
  EXPECT_EQ(status, kNotAllCompleted);
  ASSERT_EQ(r.later.size(), 1u);
  EXPECT_EQ(r.record.outcome, RunOutcome::kNoTransfer);
  EXPECT_FALSE(r.record.reason.empty());
  EXPECT_EQ(r.later[0].file, "b");
  EXPECT_EQ(r.later[0].reason, r.record.reason);
}

TEST(CommandRunTest, AnXmodemReceiveIntoItsFileEndsWithStatusZero) {
  CommandRig r;
  const std::string data = "the caller's file";
  ScriptedSender sender;
  sender.on(kNak, data_frame(false, 128, 1, data)).on(kAck, {kEot});
  r.h.line.attach(&sender);
  CommandLine c = command_of(Direction::kReceive, Protocol::kXmodem, {"up.bin"});
  c.force_checksum = true;
  c.dir = r.h.dir.path();
  EXPECT_EQ(r.run(c), kAllCompleted);
  EXPECT_EQ(read_file(r.h.dir.file("up.bin")), expected_received(data, nullptr));
  EXPECT_EQ(r.record.file, r.h.dir.file("up.bin"));
  EXPECT_EQ(r.record.outcome, RunOutcome::kCompleted);
}

TEST(CommandRunTest, AReceiveOfNoFileEndsWithStatusOne) {
  CommandRig r;
  CommandLine c = command_of(Direction::kReceive, Protocol::kXmodem, {r.h.dir.file("up.bin")});
  EXPECT_EQ(r.run(c), kNotAllCompleted);  // the caller never sends
  EXPECT_NE(r.record.outcome, RunOutcome::kCompleted);
}

// A Ymodem batch upload whose sender closes each file deaf to what comes
// meanwhile lands whole (status 0); one whose sender stops after its first
// file did not end: status 1, and a record that says the next file never
// came.
TEST(CommandRunTest, AYmodemBatchThatNeverEndedEndsWithStatusOne) {
  for (const bool ends : {true, false}) {
    SCOPED_TRACE(ends ? "ends" : "stops");
    CommandRig r;
    ScriptedSender sender;
    const std::string names[] = {"a.txt", "b.txt"};
    for (const std::string& name : names) {
      sender
          .on(kLetterC, header_frame(true, name + std::string("\0"
                                                              "5",
                                                              2)))
          .on(kLetterC, data_frame(true, 128, 1, name))
          .on(kAck, {kEot})
          .deaf_on(kAck, 200);
      if (!ends) break;
    }
    if (ends) sender.on(kLetterC, header_frame(true, ""));
    r.h.line.attach(&sender);
    CommandLine c = command_of(Direction::kReceive, Protocol::kYmodem, {});
    c.dir = r.h.dir.path();
    EXPECT_EQ(r.run(c), ends ? kAllCompleted : kNotAllCompleted);
    EXPECT_EQ(r.record.file, r.h.dir.file("a.txt"));
    EXPECT_EQ(r.record.outcome, RunOutcome::kCompleted);
    ASSERT_EQ(r.later.size(), 1u);
    if (ends) {
      EXPECT_EQ(read_file(r.h.dir.file("b.txt")), "b.txt");
      EXPECT_EQ(r.later[0].outcome, RunOutcome::kCompleted);
    } else {
      EXPECT_EQ(r.later[0].file, "");
      EXPECT_EQ(r.later[0].outcome, RunOutcome::kFailed);
      EXPECT_EQ(r.later[0].reason, "the batch's next file never came");
    }
  }
}

// --screen shows the report screen as a parameter file's screen flag does;
// without it nothing is drawn.
TEST(CommandRunTest, TheScreenIsDrawnOnlyWithTheScreenOption) {
  for (const bool screen : {false, true}) {
    CommandRig r;
    CommandLine c = command_of(Direction::kReceive, Protocol::kXmodem, {r.h.dir.file("up.bin")});
    c.screen = screen;
    r.run(c);
    EXPECT_EQ(r.h.screen.any_touched(), screen);
    if (screen) {
      EXPECT_NE(r.h.screen_text(0, 0, 80).find_first_not_of(' '), std::string::npos);
    }
  }
}

// A ZFILE subpacket: the name, the size, then `rest` (time, mode, ...).
std::string zfile_info(const std::string& name, size_t size, const std::string& rest) {
  return name + std::string(1, '\0') + std::to_string(size) + " " + rest + std::string(1, '\0');
}

// The scripted sender, whose answer to the program's first ZRPOS is
// `burst`, arriving all at once, and then nothing more.
class BurstOnZrpos : public SimPeer {
 public:
  BurstOnZrpos(ZmodemScriptedSender& sender, std::vector<uint8_t> burst)
      : sender_(sender), burst_(std::move(burst)) {}
  void on_byte(SimLine& line, uint8_t byte) override {
    const size_t before = sender_.headers().size();
    sender_.on_byte(line, byte);
    if (sent_ || sender_.headers().size() == before) return;
    if (sender_.headers().back().type != kZrpos) return;
    sent_ = true;
    line.deliver(burst_, 5);
  }

 private:
  ZmodemScriptedSender& sender_;
  std::vector<uint8_t> burst_;
  bool sent_ = false;
};

// A Zmodem receive of the command line into the folder: the scripted
// sender offers a 200000-byte file with its time, then 30 subpackets of
// its data come in one burst, all there at once, and nothing after them.
// Whatever ends the receive, the record and its lines count the bytes of
// the part kept for a resume (30720), not the progress last told (one
// subpacket).
TEST(CommandRunTest, AZmodemReceiveThatEndsCountsThePartItKept) {
  enum class End { kCallersCancel, kEscape, kCarrierLost, kSignal };
  const struct {
    const char* name;
    End end;
    RunOutcome outcome;
    const char* reason;
  } cases[] = {
      {"the caller's cancel", End::kCallersCancel, RunOutcome::kCancelled,
       "Transfer aborted by caller."},
      {"ESC", End::kEscape, RunOutcome::kCancelled, "Transfer aborted by Operator."},
      {"a lost carrier", End::kCarrierLost, RunOutcome::kCarrierLost, "carrier lost"},
      {"SIGTERM", End::kSignal, RunOutcome::kCancelled, "ended by SIGTERM"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CommandRig r;
    std::string data(200000, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 251);
    ZmodemScriptedSender sender(data);
    sender.file_info = zfile_info("up.bin", data.size(), "14000000000 100644 0 1 200000");
    sender.answer_limit = 1;  // ZRINIT is answered with ZFILE, and that is all
    std::vector<uint8_t> burst = zmodem_binary(zmodem_position_header(kZdata, 0), true);
    for (size_t at = 0; at < 30 * 1024; at += 1024) {
      const std::vector<uint8_t> sub = zmodem_subpacket(data.substr(at, 1024), kZcrcg, true);
      burst.insert(burst.end(), sub.begin(), sub.end());
    }
    BurstOnZrpos peer(sender, burst);
    r.h.line.attach(&peer);
    switch (c.end) {
      case End::kCallersCancel:
        r.h.line.schedule(3000, [](SimLine& line) { line.deliver(std::vector<uint8_t>(8, 0x18)); });
        break;
      case End::kEscape:
        r.h.keyboard.press(27, 3000);
        break;
      case End::kCarrierLost:
        r.h.line.schedule(3000, [](SimLine& line) { line.set_carrier(false); });
        break;
      case End::kSignal:
        r.h.line.schedule(3000, [&r](SimLine&) {
          r.h.stops.signal = "SIGTERM";
          r.h.keyboard.press(27);
        });
        break;
    }
    CommandLine command = command_of(Direction::kReceive, Protocol::kZmodem, {});
    command.dir = r.h.dir.path();
    EXPECT_EQ(r.run(command), kNotAllCompleted);
    const std::vector<std::string> parts = files_named(r.h.dir.path(), ".morva-part-");
    ASSERT_EQ(parts.size(), 1u);
    const std::string kept = read_file(parts[0]);
    EXPECT_EQ(kept.size(), 30u * 1024);
    EXPECT_TRUE(kept == data.substr(0, kept.size()));
    EXPECT_EQ(r.record.outcome, c.outcome);
    EXPECT_EQ(r.record.reason, c.reason);
    EXPECT_EQ(r.record.bytes, static_cast<int64_t>(kept.size()));
    const std::string count = std::to_string(kept.size());
    EXPECT_NE(format_log_line(r.record).find(" bytes=" + count + " "), std::string::npos)
        << format_log_line(r.record);
    EXPECT_EQ(format_dszlog_line(r.record).substr(1, 7), std::string(7 - count.size(), ' ') + count)
        << format_dszlog_line(r.record);
  }
}

// A Zmodem receive whose writes fail (into /dev/full, which takes
// nothing) keeps nothing, and counts nothing, though 64 KiB had come.
TEST(CommandRunTest, AReceiveWhoseWritesFailCountsWhatReachedTheFile) {
  CommandRig r;
  ZmodemScriptedSender sender(std::string(200000, 'w'));
  r.h.line.attach(&sender);
  EXPECT_EQ(r.run(command_of(Direction::kReceive, Protocol::kZmodem, {"/dev/full"})),
            kNotAllCompleted);
  EXPECT_EQ(r.record.outcome, RunOutcome::kCancelled);
  EXPECT_EQ(r.record.reason, "Transfer aborted due to a file write error: No space left on device");
  EXPECT_EQ(r.record.bytes, 0);
}

// A Zmodem receive that goes on from the 30720 bytes of the part an
// earlier one kept counts the whole file in its bytes and only the bytes
// moved this time in its rate.
TEST(CommandRunTest, AResumedReceiveRatesOnlyTheBytesMovedThisTime) {
  CommandRig r;
  std::string data(200000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 251);
  write_file(part_path_for(r.h.dir.file("up.bin"), 200000, 014000000000), data.substr(0, 30720));
  ZmodemScriptedSender sender(data);
  sender.file_info = zfile_info("up.bin", data.size(), "14000000000 100644 0 1 200000");
  sender.delay_ms = 100;
  r.h.line.attach(&sender);
  CommandLine command = command_of(Direction::kReceive, Protocol::kZmodem, {});
  command.dir = r.h.dir.path();
  EXPECT_EQ(r.run(command), kAllCompleted);
  EXPECT_TRUE(read_file(r.h.dir.file("up.bin")) == data);
  EXPECT_EQ(r.record.bytes, 200000);
  EXPECT_EQ(r.record.resumed, 30720);
  ASSERT_GT(r.record.elapsed_ms, 0);
  const std::string rate = std::to_string((200000 - 30720) * 1000 / r.record.elapsed_ms);
  const std::string line = format_log_line(r.record);
  EXPECT_NE(line.find(" cps=" + rate + " "), std::string::npos) << line;
  EXPECT_NE(line.find(" check=crc32 resumed=30720\n"), std::string::npos) << line;
  EXPECT_NE(format_dszlog_line(r.record).find(" bps " + rate + " cps "), std::string::npos)
      << format_dszlog_line(r.record);
}

// A receive that keeps nothing of its file (Ymodem throws away what came
// of a file that did not end) counts 0 bytes, however many were moved.
TEST(CommandRunTest, AReceiveThatKeepsNothingCountsNoBytes) {
  CommandRig r;
  ScriptedSender sender;
  sender
      .on(kLetterC, header_frame(true, std::string("up.bin\0"
                                                   "5000",
                                                   11)))
      .on(kLetterC, data_frame(true, 1024, 1, block_data(1, 1024)))
      .on(kAck, data_frame(true, 1024, 2, block_data(2, 1024)))
      .on(kAck, data_frame(true, 1024, 3, block_data(3, 1024)))
      .on(kAck, {0x18, 0x18, 0x18, 0x18, 0x18});
  r.h.line.attach(&sender);
  CommandLine command = command_of(Direction::kReceive, Protocol::kYmodem, {});
  command.dir = r.h.dir.path();
  EXPECT_EQ(r.run(command), kNotAllCompleted);
  EXPECT_EQ(r.record.outcome, RunOutcome::kCancelled);
  EXPECT_EQ(r.record.reason, "Transfer aborted by caller.");
  EXPECT_FALSE(file_exists(r.h.dir.file("up.bin")));
  EXPECT_EQ(r.record.bytes, 0);
}

// A Zmodem batch of three received: each file's record has the check of
// the session's frames and a cps above 0, though the files after the
// first take no time on the virtual clock.
TEST(CommandRunTest, EveryFileOfAZmodemBatchHasTheCheckAndARate) {
  const struct {
    ZmodemHeaderKind kind;
    const char* check;
  } cases[] = {{ZmodemHeaderKind::kBinary32, "crc32"}, {ZmodemHeaderKind::kBinary16, "crc16"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.check);
    CommandRig r;
    ZmodemScriptedSender sender(std::string(127893, 'a'), "one.bin");
    sender.kind = c.kind;
    sender.delay_ms = 0;
    sender.later_files = {{"two.bin", std::string(50000, 'b'), ""},
                          {"three.bin", std::string(3000, 'c'), ""}};
    r.h.line.attach(&sender);
    CommandLine command = command_of(Direction::kReceive, Protocol::kZmodem, {});
    command.dir = r.h.dir.path();
    EXPECT_EQ(r.run(command), kAllCompleted);
    ASSERT_EQ(r.later.size(), 2u);
    std::vector<RunRecord> all = {r.record};
    all.insert(all.end(), r.later.begin(), r.later.end());
    const int64_t sizes[] = {127893, 50000, 3000};
    for (size_t i = 0; i < all.size(); ++i) {
      const std::string line = format_log_line(all[i]);
      EXPECT_EQ(all[i].outcome, RunOutcome::kCompleted) << line;
      EXPECT_EQ(all[i].bytes, sizes[i]) << line;
      EXPECT_EQ(all[i].check, c.check) << line;
      EXPECT_EQ(line.find(" cps=0 "), std::string::npos) << line;
      EXPECT_EQ(format_dszlog_line(all[i]).find(" bps    0 cps"), std::string::npos)
          << format_dszlog_line(all[i]);
    }
  }
}

// The options form names its line as --line gave it, in the reason too;
// the parameter file's COM1 is no name of it.
TEST(CommandRunTest, ALineThatCannotBeOpenedIsNamedAsGiven) {
  for (const char* line : {"tcp:127.0.0.1:2323", "/dev/ttyUSB0", "telnet:fd:3", "stdio"}) {
    SCOPED_TRACE(line);
    CommandRig r;
    r.h.line.fail_open(true);
    CommandLine command = command_of(Direction::kSend, Protocol::kZmodem, {"a"});
    command.line = line;
    EXPECT_EQ(r.run(command), kNotAllCompleted);
    EXPECT_EQ(r.record.outcome, RunOutcome::kNoTransfer);
    EXPECT_EQ(r.record.reason, std::string(line) + " could not be set up");
  }
}

// Usage errors found before the line: status 2, the reason, nothing
// opened and no record.
TEST(CommandRunTest, UsageErrorsOpenNothing) {
  ScratchDir dir;
  write_file(dir.file("two.lst"), "a\nb\n");
  struct Case {
    CommandLine command;
    std::string error;
  };
  CommandLine missing_dir = command_of(Direction::kReceive, Protocol::kZmodem, {});
  missing_dir.dir = dir.file("nowhere");
  CommandLine file_as_dir = command_of(Direction::kReceive, Protocol::kZmodem, {});
  file_as_dir.dir = dir.file("two.lst");
  const std::vector<Case> cases = {
      {command_of(Direction::kSend, Protocol::kZmodem, {"a", "@" + dir.file("none.lst")}),
       "list " + dir.file("none.lst") + ": No such file or directory"},
      {command_of(Direction::kSend, Protocol::kXmodem, {"@" + dir.file("two.lst")}),
       "Xmodem sends one file a run, and the list names 2"},
      {missing_dir, "--dir " + dir.file("nowhere") + ": no folder"},
      {file_as_dir, "--dir " + dir.file("two.lst") + ": no folder"},
  };
  for (const Case& c : cases) {
    CommandRig r;
    EXPECT_EQ(r.run(c.command), kUsageError);
    EXPECT_EQ(r.usage_error, c.error);
    EXPECT_TRUE(r.calls().empty()) << r.calls().front();
    EXPECT_TRUE(r.later.empty());
  }
}

}  // namespace
}  // namespace morva
