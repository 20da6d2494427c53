// The records a run leaves for the board and its operator: one line in the
// transfer log named by MORVA_LOG, the status line that boards parse in the
// file named by DSZLOG, and, for a run that ended without a transfer, the
// reason on standard error.
//
// Transfer log line (one per run, ended by LF):
//
//   2026-12-24T15:02:11+01:00 pid=4242 direction=send protocol=Ymodem
//   line="COM1 /dev/ttyS0" file="/srv/files/demo.txt" outcome=completed
//   reason="Transmission completed properly" bytes=12345 seconds=2.4
//   cps=5143 errors=0 check=crc16
//
// (all on one line). The time is local time with its UTC offset. direction
// is send, receive or none; outcome is completed, cancelled, carrier-lost,
// failed (the transfer began and stopped without a cancel), skipped (a
// file of a batch passed over: its name was taken, the run takes no more
// files; the reason says) or no-transfer.
// Texts in double quotes are escaped: a backslash, a double quote and every
// byte outside printable ASCII are written as \\, \" and \xHH. bytes counts
// what the file has: a send's bytes moved, a completed receive's file,
// and a receive that ended otherwise the bytes it kept (a part kept for a
// resume; 0 when nothing is kept). seconds (one decimal) and cps count
// from the start of the transfer to its end, cps in milliseconds (a
// transfer shorter than one counts one) over the bytes moved this time
// (a resumed receive's bytes from the part left out), at least 1 when
// any moved; a run without a transfer has 0 for both. check, the last
// field, tells the kind of check value the blocks carried: crc16 or
// checksum (crc32 or crc16 for Zmodem's frames), the session's for every
// file of a batch, "-" when the transfer did not get that far. A receive
// that went on from the part an earlier one kept adds resumed=N after it,
// N of the bytes. A reader of the fields up to errors reads them as
// before.
//
// System log line (with --syslog, one per file): the fields of the
// transfer log line after its time and pid, which the system log's own
// header carries, as ident morva-xfer with the facility user; severity info
// for a completed or skipped file, warning for every other ending.
//
// DSZLOG line: "%c %6ld %5ld bps %4ld cps %3ld errors %5ld %4d %s %d" and
// CR LF, with S for a completed send, R for a completed receive (z and Z
// for a Zmodem send and receive), L for a
// lost carrier, E for every other ending (a skipped file and a run without
// a transfer included); bytes, the line speed, bytes per second, errors, 0 flow stops,
// the block size, the file name and -1. The name is the path as stored, so
// that a board can open the file it names: bytes from 0x80 up (a UTF-8
// name) as they are, a control character (below 0x20, and 0x7F) and a
// backslash written \xHH and \\ as in the log, so that no name puts a line
// end into the file; "-" when none is known.
#ifndef MORVA_CONTROL_RUN_RECORD_H_
#define MORVA_CONTROL_RUN_RECORD_H_

#include <cstdint>
#include <string>
#include <vector>

#include "platform/records.h"

namespace morva {

enum class RunOutcome {
  kNoTransfer,   // the run ended before a transfer began
  kCompleted,    // the end of the file was acknowledged
  kCancelled,    // the transfer was cancelled (by either side, or its limits)
  kCarrierLost,  // the line went away during the transfer
  kFailed,       // the transfer stopped for another reason
  kSkipped,      // a file of a batch passed over without a transfer
};

struct RunRecord {
  LocalTime time;
  int64_t pid = 0;
  char direction = 0;    // 's', 'r', or anything else: no direction
  std::string protocol;  // "Xmodem", "Ymodem", "Gmodem", "Zmodem"
  std::string line;      // "COM1 /dev/ttyS0": the port and what names it
  std::string file;      // as the parameter file gave it
  RunOutcome outcome = RunOutcome::kNoTransfer;
  std::string reason;  // why it ended, in words
  // The bytes moved; for a receive that did not complete, those it kept.
  int64_t bytes = 0;
  int64_t elapsed_ms = 0;
  int64_t errors = 0;
  int64_t baud = 0;
  int block_size = 128;
  // The check value of the blocks, once the start handshake chose it:
  // "crc16" or "checksum", "crc32" or "crc16" for Zmodem; empty before.
  std::string check;
  // Why storing the received data failed, as the system tells it; empty
  // when nothing failed.
  std::string write_error;
  // Bytes a Zmodem receive took up from the part an earlier one kept,
  // counted in `bytes` too; 0 when it began at the start.
  int64_t resumed = 0;
};

// `text` with \\, \" and \xHH for a backslash, a double quote and every
// byte outside 0x20-0x7E.
std::string escape_text(const std::string& text);

// The name as DSZLOG gives it: `name` with \\ and \xHH for a backslash and
// every control character (below 0x20, and 0x7F), all other bytes as they
// are.
std::string dszlog_name(const std::string& name);

// "2026-12-24T15:02:11+01:00".
std::string format_iso_time(const LocalTime& time);

// Bytes per second over `elapsed_ms` (less than 1 counts as 1), truncated,
// but at least 1 when `bytes` is above 0; 0 when it is not.
int64_t bytes_per_second(int64_t bytes, int64_t elapsed_ms);

// "completed", "cancelled", "carrier-lost", "failed", "skipped",
// "no-transfer".
const char* outcome_word(RunOutcome outcome);

// The transfer log line, LF included.
std::string format_log_line(const RunRecord& record);

// The DSZLOG status line, CR LF included.
std::string format_dszlog_line(const RunRecord& record);

// The system log line: the log line from its direction field on, without
// the LF.
std::string format_syslog_line(const RunRecord& record);

// The line for standard error: "morva-xfer: " and the reason, LF included.
std::string format_error_line(const RunRecord& record);

// The line for standard error of a run that tells every file: "morva-xfer:
// ", the file, the outcome, the bytes and the reason, LF included:
//   morva-xfer: up.zip: completed, 12345 bytes (File received properly...)
std::string format_file_line(const RunRecord& record);

// True when the run's reason belongs on standard error too: a run without
// a transfer, and a receive whose data could not be stored.
bool reason_for_standard_error(const RunRecord& record);

// Appends the log line to the file named by MORVA_LOG and, with `dszlog`,
// the DSZLOG line to the file named by DSZLOG, where they are set and not
// empty, and the system log line to `system_log` when there is one. A file
// that cannot be written is passed over; nothing else changes.
void write_run_records(const RunRecord& record, bool dszlog = true,
                       SystemLog* system_log = nullptr);

// The records of a run that heard of several files, in order: the log line
// (and with `system_log` the system log line) of each; the DSZLOG line of
// `first`, and of each of `later` when `later_in_dszlog` (a parameter
// file's board reads one DSZLOG line, the one of the file it named).
void write_run_records(const RunRecord& first, const std::vector<RunRecord>& later,
                       bool later_in_dszlog, SystemLog* system_log = nullptr);

}  // namespace morva

#endif  // MORVA_CONTROL_RUN_RECORD_H_
