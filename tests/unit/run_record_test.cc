/*
 * Checks what a transfer run writes down about itself, byte for byte. The tests fill a RunRecord,
 * mostly by altering the one from completed_send, and compare the formatted text with a literal
 * line; one test sends three records through write_run_records and compares the log file with what
 * a fake system log received. The last tests use real files, a pipe and forked children to check
 * appending and the comparison of open files.
 */
#include "control/run_record.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

#include "platform/records.h"
#include "testing/harness.h"

namespace morva {
namespace {

struct EscapeCase {
  std::string text;
  std::string escaped;
};

TEST(RunRecordTest, EscapesBackslashQuoteAndEveryByteOutsidePrintableAscii) {
  // Space (0x20) and ~ (0x7E) are the two ends of the range that stays as it is. An escape is \x
  // and two upper-case hex digits. The strings with an explicit length are built from a count:
  // without it the one holding a NUL would stop after its first letter.
  const EscapeCase cases[] = {
      {"", ""},
      {"/srv/files/demo.txt", "/srv/files/demo.txt"},
      {"a b", "a b"},
      {"say \"hi\"", "say \\\"hi\\\""},
      {"C:\\DOS", "C:\\\\DOS"},
      {std::string("\x1b[2J", 4), "\\x1B[2J"},
      {std::string("a\0b", 3), "a\\x00b"},
      {"\r\n\t", "\\x0D\\x0A\\x09"},
      {"\x7f", "\\x7F"},
      {"caf\xc3\xa9", "caf\\xC3\\xA9"},
      {"~ }", "~ }"},
  };
  for (const EscapeCase& c : cases) EXPECT_EQ(escape_text(c.text), c.escaped) << c.escaped;
}

TEST(RunRecordTest, IsoTimeCarriesTheOffsetFromUtc) {
  struct Case {
    // The last number is the offset east of UTC in seconds; the other six are already local time
    // and are printed unchanged. One sign covers hours and minutes together, so -5 * 3600 - 1800 =
    // -19800 seconds gives -05:30.
    LocalTime time;
    const char* text;
  };
  const Case cases[] = {
      {{2026, 12, 24, 15, 2, 11, 0}, "2026-12-24T15:02:11+00:00"},
      {{2026, 1, 2, 3, 4, 5, 3600}, "2026-01-02T03:04:05+01:00"},
      {{1999, 7, 9, 23, 59, 59, -5 * 3600 - 1800}, "1999-07-09T23:59:59-05:30"},
      {{2030, 3, 1, 0, 0, 0, 5 * 3600 + 45 * 60}, "2030-03-01T00:00:00+05:45"},
      {{2030, 3, 1, 0, 0, 0, -10 * 3600}, "2030-03-01T00:00:00-10:00"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_iso_time(c.time), c.text);
}

// Bytes moved give at least 1 cps: a transfer shorter than the clock's
// millisecond counts as one millisecond, and a slow one is never shown as
// having moved nothing.
TEST(RunRecordTest, BytesPerSecondOverTheElapsedTime) {
  struct Case {
    // The rate is bytes * 1000 / ms, rounded down: 12345 bytes in 2400 ms are 5143.75, so 5143.
    // Zero and negative byte counts give 0 and not the minimum of 1. The 2^40 entry needs 64-bit
    // arithmetic.
    int64_t bytes, ms, cps;
  };
  const Case cases[] = {
      {0, 0, 0},
      {0, 5000, 0},
      {-5, 1000, 0},
      {100, 0, 100000},
      {127893, 0, 127893000},
      {127893, 1, 127893000},
      {1000, 1000, 1000},
      {1000, 2000, 500},
      {12345, 2400, 5143},
      {999, 1000, 999},
      {1, 3000, 1},
      {2, 4000, 1},
      {5000, 1, 5000000},
      {INT64_C(1) << 40, 1000, INT64_C(1) << 40},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bytes_per_second(c.bytes, c.ms), c.cps) << c.bytes << " " << c.ms;
  }
}

// The starting point for most records below. Its 12345 bytes in 2400 ms give the 5143 cps of the
// expected lines, and resumed keeps its default, which adds no field to the log line.
RunRecord completed_send() {
  RunRecord r;
  r.time = {2026, 12, 24, 15, 2, 11, 3600};
  r.pid = 4242;
  r.direction = 's';
  r.protocol = "Ymodem";
  r.line = "COM1 /dev/ttyS0";
  r.file = "/srv/files/demo.txt";
  r.outcome = RunOutcome::kCompleted;
  r.reason = "Transmission completed properly";
  r.bytes = 12345;
  r.elapsed_ms = 2400;
  r.errors = 0;
  r.baud = 9600;
  r.block_size = 1024;
  r.check = "crc16";
  return r;
}

TEST(RunRecordTest, LogLines) {
  struct Case {
    RunRecord record;
    const char* line;
  };
  // Each case stores a copy of the record, so r can be changed after it is pushed without touching
  // earlier cases. Fields not set again carry over to the next case until r is filled afresh from
  // completed_send.
  std::vector<Case> cases;
  cases.push_back({completed_send(),
                   "2026-12-24T15:02:11+01:00 pid=4242 direction=send protocol=Ymodem "
                   "line=\"COM1 /dev/ttyS0\" file=\"/srv/files/demo.txt\" outcome=completed "
                   "reason=\"Transmission completed properly\" bytes=12345 seconds=2.4 cps=5143 "
                   "errors=0 check=crc16\n"});
  RunRecord r = completed_send();
  r.direction = 'r';
  r.protocol = "Xmodem";
  r.check = "checksum";
  r.line = "COM2 telnet:fd:3";
  r.file = "up/\x1b]0;x\x07.bin";
  r.outcome = RunOutcome::kCancelled;
  r.reason = "Transfer aborted by caller.";
  r.bytes = 1024;
  // Seconds are cut to tenths, not rounded: 61999 ms prints as 61.9. The rate uses the full
  // milliseconds, 1024 * 1000 / 61999 = 16.5, cut to 16.
  r.elapsed_ms = 61999;
  r.errors = 7;
  cases.push_back({r,
                   "2026-12-24T15:02:11+01:00 pid=4242 direction=receive protocol=Xmodem "
                   "line=\"COM2 telnet:fd:3\" file=\"up/\\x1B]0;x\\x07.bin\" outcome=cancelled "
                   "reason=\"Transfer aborted by caller.\" bytes=1024 seconds=61.9 cps=16 "
                   "errors=7 check=checksum\n"});
  r = completed_send();
  r.outcome = RunOutcome::kCarrierLost;
  r.reason = "carrier lost";
  r.bytes = 0;
  r.elapsed_ms = 50;
  cases.push_back({r,
                   "2026-12-24T15:02:11+01:00 pid=4242 direction=send protocol=Ymodem "
                   "line=\"COM1 /dev/ttyS0\" file=\"/srv/files/demo.txt\" outcome=carrier-lost "
                   "reason=\"carrier lost\" bytes=0 seconds=0.0 cps=0 errors=0 check=crc16\n"});
  // A run without a transfer: no time, whatever passed.
  RunRecord none;
  none.time = {2026, 12, 24, 15, 2, 11, 0};
  none.pid = 7;
  none.protocol = "Gmodem";
  none.reason = "parameter file /tmp/p \"x\": No such file or directory";
  // This would print as 0.9 after a transfer; the default outcome, no-transfer, turns it into 0.0.
  // Direction and check, also left unset, show as none and -.
  none.elapsed_ms = 900;
  cases.push_back(
      {none,
       "2026-12-24T15:02:11+00:00 pid=7 direction=none protocol=Gmodem line=\"\" "
       "file=\"\" outcome=no-transfer reason=\"parameter file /tmp/p \\\"x\\\": No such "
       "file or directory\" bytes=0 seconds=0.0 cps=0 errors=0 check=-\n"});
  r = completed_send();
  r.outcome = RunOutcome::kFailed;
  r.reason = "the transfer stopped";
  cases.push_back({r,
                   "2026-12-24T15:02:11+01:00 pid=4242 direction=send protocol=Ymodem "
                   "line=\"COM1 /dev/ttyS0\" file=\"/srv/files/demo.txt\" outcome=failed "
                   "reason=\"the transfer stopped\" bytes=12345 seconds=2.4 cps=5143 errors=0 "
                   "check=crc16\n"});
  // A Zmodem receive that went on from a kept part: the whole file in
  // bytes, the 8249 bytes moved this time in cps.
  r = completed_send();
  r.direction = 'r';
  r.protocol = "Zmodem";
  r.check = "crc32";
  // Subtracted from bytes before the rate is taken: (12345 - 4096) * 1000 / 2400 = 3437. A
  // non-zero value also adds the resumed field after check.
  r.resumed = 4096;
  cases.push_back({r,
                   "2026-12-24T15:02:11+01:00 pid=4242 direction=receive protocol=Zmodem "
                   "line=\"COM1 /dev/ttyS0\" file=\"/srv/files/demo.txt\" outcome=completed "
                   "reason=\"Transmission completed properly\" bytes=12345 seconds=2.4 cps=3437 "
                   "errors=0 check=crc32 resumed=4096\n"});
  // ... and one that failed again at once: nothing moved this time.
  r.outcome = RunOutcome::kCancelled;
  r.reason = "Transfer aborted by caller.";
  // Equal to resumed, so the difference is 0 and cps is 0, not the minimum of 1. Direction,
  // protocol and check are still those of the case before.
  r.bytes = 4096;
  cases.push_back({r,
                   "2026-12-24T15:02:11+01:00 pid=4242 direction=receive protocol=Zmodem "
                   "line=\"COM1 /dev/ttyS0\" file=\"/srv/files/demo.txt\" outcome=cancelled "
                   "reason=\"Transfer aborted by caller.\" bytes=4096 seconds=2.4 cps=0 "
                   "errors=0 check=crc32 resumed=4096\n"});
  // A file of a fast batch whose transfer took less than a millisecond.
  r = completed_send();
  r.bytes = 127893;
  r.elapsed_ms = 0;
  cases.push_back({r,
                   "2026-12-24T15:02:11+01:00 pid=4242 direction=send protocol=Ymodem "
                   "line=\"COM1 /dev/ttyS0\" file=\"/srv/files/demo.txt\" outcome=completed "
                   "reason=\"Transmission completed properly\" bytes=127893 seconds=0.0 "
                   "cps=127893000 errors=0 check=crc16\n"});
  for (const Case& c : cases) EXPECT_EQ(format_log_line(c.record), c.line);
}

TEST(RunRecordTest, DszlogLines) {
  struct Case {
    RunRecord record;
    const char* line;
  };
  // After the letter come right-aligned numbers with minimum widths: bytes 6, baud 5, cps 4,
  // errors 3, a 0 in 5, block size 4. The name, without quotes, and -1 follow, and the line ends
  // in CR LF, unlike the log's bare LF.
  std::vector<Case> cases;
  cases.push_back({completed_send(),
                   "S  12345  9600 bps 5143 cps   0 errors     0 1024 /srv/files/demo.txt -1\r\n"});
  RunRecord r = completed_send();
  r.direction = 'r';
  r.block_size = 128;
  r.baud = 2400;
  r.errors = 3;
  r.bytes = 128;
  r.elapsed_ms = 1000;
  cases.push_back(
      {r, "R    128  2400 bps  128 cps   3 errors     0  128 /srv/files/demo.txt -1\r\n"});
  // S and R stand for a completed transfer alone. A lost carrier gives L, and cancelled and failed
  // share E, while the numbers after the letter stay the same.
  r.outcome = RunOutcome::kCarrierLost;
  cases.push_back(
      {r, "L    128  2400 bps  128 cps   3 errors     0  128 /srv/files/demo.txt -1\r\n"});
  r.outcome = RunOutcome::kCancelled;
  cases.push_back(
      {r, "E    128  2400 bps  128 cps   3 errors     0  128 /srv/files/demo.txt -1\r\n"});
  r.outcome = RunOutcome::kFailed;
  cases.push_back(
      {r, "E    128  2400 bps  128 cps   3 errors     0  128 /srv/files/demo.txt -1\r\n"});
  // Numbers wider than their fields take more room.
  r = completed_send();
  r.bytes = 123456789;
  r.elapsed_ms = 10000;
  r.errors = 12345;
  r.baud = 115200;
  cases.push_back(
      {r,
       "S 123456789 115200 bps 12345678 cps 12345 errors     0 1024 /srv/files/demo.txt -1\r\n"});
  // Never started: E, nothing moved, "-" for a name not known.
  RunRecord none;
  none.elapsed_ms = 500;
  cases.push_back({none, "E      0     0 bps    0 cps   0 errors     0  128 - -1\r\n"});
  // Two literals, because a hex escape takes in every hex digit after it: written as one, the b
  // would become part of the escape.
  none.file =
      "a\x1b"
      "b";
  none.baud = 19200;
  none.direction = 's';
  cases.push_back({none, "E      0 19200 bps    0 cps   0 errors     0  128 a\\x1Bb -1\r\n"});
  // Zmodem's own letters for a completed send and receive; the others as
  // for every protocol.
  r = completed_send();
  r.protocol = "Zmodem";
  cases.push_back(
      {r, "z  12345  9600 bps 5143 cps   0 errors     0 1024 /srv/files/demo.txt -1\r\n"});
  r.direction = 'r';
  cases.push_back(
      {r, "Z  12345  9600 bps 5143 cps   0 errors     0 1024 /srv/files/demo.txt -1\r\n"});
  r.outcome = RunOutcome::kCarrierLost;
  cases.push_back(
      {r, "L  12345  9600 bps 5143 cps   0 errors     0 1024 /srv/files/demo.txt -1\r\n"});
  r.outcome = RunOutcome::kCancelled;
  cases.push_back(
      {r, "E  12345  9600 bps 5143 cps   0 errors     0 1024 /srv/files/demo.txt -1\r\n"});
  // A resumed receive: the whole file counted, the bytes moved this time
  // in the cps; and a file moved in less than a millisecond.
  r = completed_send();
  r.direction = 'r';
  r.protocol = "Zmodem";
  r.resumed = 4096;
  cases.push_back(
      {r, "Z  12345  9600 bps 3437 cps   0 errors     0 1024 /srv/files/demo.txt -1\r\n"});
  r = completed_send();
  r.bytes = 127893;
  r.elapsed_ms = 0;
  cases.push_back(
      {r, "S 127893  9600 bps 127893000 cps   0 errors     0 1024 /srv/files/demo.txt -1\r\n"});
  for (const Case& c : cases) EXPECT_EQ(format_dszlog_line(c.record), c.line);
}

// DSZLOG names the file as it is stored, so that a board can open it: a
// UTF-8 name goes as it is, while a control character cannot put a line end
// into the file and a backslash stays unambiguous. The log keeps its own
// escaping.
TEST(RunRecordTest, DszlogNamesTheStoredPathAsItIs) {
  // One stored name with its form in each of the two files. They differ for bytes from 0x80 up and
  // for the double quote, which DSZLOG keeps and the log escapes; control characters, 0x7F and the
  // backslash are escaped alike.
  struct Case {
    std::string file;
    std::string in_dszlog;
    std::string in_log;
  };
  // In the fourth name a raw CR LF would start a second line that reads like an E entry. In the
  // sixth the doubled backslash tells a literal \x41 in a name from an escape.
  const Case cases[] = {
      {"/srv/upload/caf\xc3\xa9 men\xc3\xbc.zip", "/srv/upload/caf\xc3\xa9 men\xc3\xbc.zip",
       "/srv/upload/caf\\xC3\\xA9 men\\xC3\\xBC.zip"},
      {"\x80\xff", "\x80\xff", "\\x80\\xFF"},
      {"say \"hi\".txt", "say \"hi\".txt", "say \\\"hi\\\".txt"},
      {"a\r\nE 0\x1b[2J", "a\\x0D\\x0AE 0\\x1B[2J", "a\\x0D\\x0AE 0\\x1B[2J"},
      {std::string("a\0b\x7f", 4), "a\\x00b\\x7F", "a\\x00b\\x7F"},
      {"C:\\DOS\\x41", "C:\\\\DOS\\\\x41", "C:\\\\DOS\\\\x41"},
      {"~ }", "~ }", "~ }"},
  };
  for (const Case& c : cases) {
    RunRecord r = completed_send();
    r.file = c.file;
    EXPECT_EQ(format_dszlog_line(r),
              "S  12345  9600 bps 5143 cps   0 errors     0 1024 " + c.in_dszlog + " -1\r\n")
        << c.in_dszlog;
    EXPECT_NE(format_log_line(r).find(" file=\"" + c.in_log + "\" "), std::string::npos)
        << format_log_line(r);
  }
}

// Takes the system log's lines.
class FakeSystemLog : public SystemLog {
 public:
  struct Line {
    std::string text;
    bool failure;
  };
  // Stores the lines in the order of the calls, which the test below relies on when it matches
  // indexes 0, 1 and 2 with its three records.
  void log_line(const std::string& text, bool failure) override {
    lines.push_back({text, failure});
  }
  std::vector<Line> lines;
};

// With a system log every file of the run gets its line there, with the
// log line's fields after the time and the pid (the system log's header
// has both), whatever DSZLOG keeps; a file that did not go is a warning.
TEST(RunRecordTest, EveryFileHasItsSystemLogLineWithTheFieldsOfTheLog) {
  ScratchDir dir;
  // write_run_records takes no path: it finds the log file through this variable, which must
  // therefore be set before the call.
  ASSERT_EQ(setenv("MORVA_LOG", dir.file("log").c_str(), 1), 0);
  RunRecord first = completed_send();
  RunRecord second = completed_send();
  second.file = "caf\xc3\xa9\n.txt";
  second.outcome = RunOutcome::kSkipped;
  second.reason = "it exists";
  RunRecord third = completed_send();
  third.outcome = RunOutcome::kCarrierLost;
  third.reason = "Carrier lost.";
  third.resumed = 100;
  FakeSystemLog system_log;
  write_run_records(first, {second, third}, false, &system_log);
  const std::string log = read_file(dir.file("log"));
  // Removed before the checks below, because a failing ASSERT returns at once and would leave the
  // variable set for later tests in this process.
  unsetenv("MORVA_LOG");
  ASSERT_EQ(system_log.lines.size(), 3u);
  EXPECT_EQ(system_log.lines[0].text,
            "direction=send protocol=Ymodem line=\"COM1 /dev/ttyS0\" file=\"/srv/files/demo.txt\" "
            "outcome=completed reason=\"Transmission completed properly\" bytes=12345 "
            "seconds=2.4 cps=5143 errors=0 check=crc16");
  EXPECT_FALSE(system_log.lines[0].failure);
  EXPECT_NE(system_log.lines[1].text.find(" file=\"caf\\xC3\\xA9\\x0A.txt\" outcome=skipped "),
            std::string::npos)
      << system_log.lines[1].text;
  // A skipped file is not marked as a failure, in contrast to the lost carrier in the next check.
  EXPECT_FALSE(system_log.lines[1].failure);
  EXPECT_TRUE(system_log.lines[2].failure);
  // The three records share time and pid, so one prefix serves. Prefix, system log text and LF
  // must rebuild the log file exactly, in the same order.
  const char* const prefix = "2026-12-24T15:02:11+01:00 pid=4242 ";
  EXPECT_EQ(log, prefix + system_log.lines[0].text + "\n" + prefix + system_log.lines[1].text +
                     "\n" + prefix + system_log.lines[2].text + "\n");
  EXPECT_NE(system_log.lines[2].text.find("outcome=carrier-lost"), std::string::npos);
  EXPECT_NE(system_log.lines[2].text.find(" resumed=100"), std::string::npos);
}

TEST(RunRecordTest, ErrorLineIsOneEscapedLine) {
  RunRecord r;
  // The line feed in the reason becomes \x0A, which leaves the final one as the only line end.
  r.reason = "parameter file /tmp/a\nb: No such file or directory";
  EXPECT_EQ(format_error_line(r),
            "morva-xfer: parameter file /tmp/a\\x0Ab: No such file or directory\n");
}

TEST(RunRecordTest, OutcomeWords) {
  EXPECT_STREQ(outcome_word(RunOutcome::kNoTransfer), "no-transfer");
  EXPECT_STREQ(outcome_word(RunOutcome::kCompleted), "completed");
  EXPECT_STREQ(outcome_word(RunOutcome::kCancelled), "cancelled");
  EXPECT_STREQ(outcome_word(RunOutcome::kCarrierLost), "carrier-lost");
  EXPECT_STREQ(outcome_word(RunOutcome::kFailed), "failed");
}

TEST(RecordsTest, AppendCreatesThenAppends) {
  ScratchDir dir;
  const std::string log = dir.file("log");
  ASSERT_TRUE(append_to_file(log, "one\n"));
  ASSERT_TRUE(append_to_file(log, "two\n"));
  EXPECT_EQ(read_file(log), "one\ntwo\n");
}

TEST(RecordsTest, AppendFailsWithoutBlockingOrCreatingWhereItCannotWrite) {
  ScratchDir dir;
  EXPECT_FALSE(append_to_file(dir.file("no/such/folder/log"), "x\n"));
  EXPECT_FALSE(append_to_file(dir.path(), "x\n"));  // a folder
  const std::string fifo = dir.file("fifo");
  // Opening a FIFO for writing normally waits until a reader comes, so a blocking open would hang
  // the test at the next call.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(append_to_file(fifo, "x\n"));  // no reader: refused at once
  // This device opens normally and fails each write with no space left, so the result must come
  // from the write and not from the open alone.
  EXPECT_FALSE(append_to_file("/dev/full", "x\n"));
}

TEST(RecordsTest, LinesOfManyWritersAtOnceNeverMix) {
  ScratchDir dir;
  const std::string log = dir.file("log");
  constexpr int kWriters = 8;
  constexpr int kLines = 200;
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const std::string line = std::string(300, static_cast<char>('a' + w)) + "\n";
      for (int i = 0; i < kLines; ++i) append_to_file(log, line);
      // Leaves at once, without the destructors, exit handlers and buffered output inherited from
      // the parent, which belong to the parent alone.
      _exit(0);
    }
    children.push_back(pid);
  }
  for (const pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
  }
  std::istringstream in(read_file(log));
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    // A length other than 300 means a split or joined line. Stopping here also guarantees that
    // line[0] below exists.
    ASSERT_EQ(line.size(), 300u);
    EXPECT_EQ(line, std::string(300, line[0]));
    ++count;
  }
  EXPECT_EQ(count, kWriters * kLines);
}

TEST(RecordsTest, SameOpenFile) {
  ScratchDir dir;
  write_file(dir.file("a"), "a");
  write_file(dir.file("b"), "b");
  const int a = open(dir.file("a").c_str(), O_RDONLY);
  // A second open of the same path gives a separate descriptor, so equality must rest on the file
  // and not on the descriptor number.
  const int a2 = open(dir.file("a").c_str(), O_RDONLY);
  const int b = open(dir.file("b").c_str(), O_RDONLY);
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  const int pipe_copy = dup(pipe_fds[1]);
  EXPECT_TRUE(same_open_file(a, a2));
  EXPECT_FALSE(same_open_file(a, b));
  EXPECT_TRUE(same_open_file(pipe_fds[1], pipe_copy));
  EXPECT_FALSE(same_open_file(pipe_fds[0], a));
  // The test opens no descriptor with this number: a failed look-up counts as different, just like
  // the missing path below.
  EXPECT_FALSE(same_open_file(a, 1000));
  EXPECT_TRUE(same_file_as_path(a, dir.file("a")));
  EXPECT_FALSE(same_file_as_path(a, dir.file("b")));
  EXPECT_FALSE(same_file_as_path(a, dir.file("missing")));
  for (const int fd : {a, a2, b, pipe_fds[0], pipe_fds[1], pipe_copy}) close(fd);
}

TEST(RecordsTest, SystemErrorText) {
  EXPECT_EQ(system_error_text(ENOENT), "No such file or directory");
  EXPECT_EQ(system_error_text(EACCES), "Permission denied");
}

}  // namespace
}  // namespace morva
