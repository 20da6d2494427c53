// The command line's runs in this process, on the simulated line and the
// virtual clock: the exit statuses, the record of every file of a send
// (those the batch never came to included), and the usage errors found
// before the line is opened.
#include "control/command_run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/harness.h"
#include "testing/scripted_receiver.h"
#include "testing/scripted_sender.h"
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
