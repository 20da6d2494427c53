/*
 * Turns finished run records into text lines and appends them to the files the environment names
 * and to the system log. The transfer log line and the system log line share one field builder, so
 * their fields agree; the DSZLOG line is put together apart, with the same rate calculation. The
 * time, process id and line must be in the record beforehand, since nothing here looks them up.
 */
#include "control/run_record.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

namespace morva {

namespace {

std::string quoted(const std::string& text) {
  return "\"" + escape_text(text) + "\"";
}

const char* direction_word(char direction) {
  if (direction == 's') return "send";
  if (direction == 'r') return "receive";
  return "none";
}

// A skipped file counts as begun here, so its elapsed time is used as recorded.
bool transfer_began(const RunRecord& record) {
  return record.outcome != RunOutcome::kNoTransfer;
}

// The bytes per second of the bytes moved this time: a resumed receive's
// bytes taken up from the part do not count.
int64_t record_rate(const RunRecord& record, int64_t elapsed_ms) {
  // The min keeps the difference from falling below zero: 10000 bytes with 4000 resumed count as
  // 6000, and a resumed count above bytes gives a rate of 0.
  return bytes_per_second(record.bytes - std::min(record.resumed, record.bytes), elapsed_ms);
}

const char* environment_value(const char* name) {
  const char* value = getenv(name);  // NOLINT(concurrency-mt-unsafe): one thread
  return value != nullptr && value[0] != '\0' ? value : nullptr;
}

// `text` with a backslash before each byte that `quoted` takes, and every
// byte that `as_hex` takes written \xHH.
template <typename Quoted, typename AsHex>
std::string escaped(const std::string& text, Quoted quoted, AsHex as_hex) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // Where char is signed, 0xE9 would widen to a negative int and print as FFFFFFE9; as an
    // unsigned byte it gives \xE9, which with its NUL just fills the buffer below.
    const auto byte = static_cast<unsigned char>(c);
    if (quoted(byte)) {
      out += '\\';
      out += c;
    } else if (as_hex(byte)) {
      char hex[5];
      snprintf(hex, sizeof hex, "\\x%02X", byte);
      out += hex;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string escape_text(const std::string& text) {
  return escaped(
      text, [](unsigned char b) { return b == '\\' || b == '"'; },
      [](unsigned char b) { return b < 0x20 || b > 0x7E; });
}

std::string dszlog_name(const std::string& name) {
  return escaped(
      name, [](unsigned char b) { return b == '\\'; },
      [](unsigned char b) { return b < 0x20 || b == 0x7F; });
}

std::string format_iso_time(const LocalTime& t) {
  const int offset = t.utc_offset_seconds;
  // Whole minutes without the sign, which is printed apart: -12600 seconds give 210, written as
  // -03:30.
  const int magnitude = (offset < 0 ? -offset : offset) / 60;
  char text[64];
  snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", t.year, t.month, t.day,
           t.hour, t.minute, t.second, offset < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
  return text;
}

int64_t bytes_per_second(int64_t bytes, int64_t elapsed_ms) {
  if (bytes <= 0) return 0;
  // bytes * 1000 / elapsed_ms without overflow for any file size.
  const int64_t rate = static_cast<int64_t>(static_cast<double>(bytes) * 1000.0 /
                                            static_cast<double>(std::max<int64_t>(elapsed_ms, 1)));
  // Lifts a rate that truncated to 0: 1 byte in 5000 ms is 0.2 and becomes 1, so a slow transfer
  // differs from one that moved nothing.
  return std::max<int64_t>(rate, 1);
}

const char* outcome_word(RunOutcome outcome) {
  switch (outcome) {
    case RunOutcome::kCompleted:
      return "completed";
    case RunOutcome::kCancelled:
      return "cancelled";
    case RunOutcome::kCarrierLost:
      return "carrier-lost";
    case RunOutcome::kFailed:
      return "failed";
    case RunOutcome::kSkipped:
      return "skipped";
    case RunOutcome::kNoTransfer:
      break;
  }
  return "no-transfer";
}

namespace {

// The log line's fields from direction on, without the LF.
std::string log_fields(const RunRecord& r) {
  // Held at 0 or above, because the division and remainder for the seconds field would each print
  // a minus sign.
  const int64_t elapsed = transfer_began(r) && r.elapsed_ms > 0 ? r.elapsed_ms : 0;
  std::string line = std::string("direction=") + direction_word(r.direction);
  line += " protocol=" + (r.protocol.empty() ? std::string("-") : escape_text(r.protocol));
  line += " line=" + quoted(r.line);
  line += " file=" + quoted(r.file);
  line += std::string(" outcome=") + outcome_word(r.outcome);
  line += " reason=" + quoted(r.reason);
  line += " bytes=" + std::to_string(r.bytes);
  char seconds[32];
  // The tenth is cut off, not rounded: 2480 ms print as 2.4.
  snprintf(seconds, sizeof seconds, "%" PRId64 ".%" PRId64, elapsed / 1000, elapsed % 1000 / 100);
  line += std::string(" seconds=") + seconds;
  line += " cps=" + std::to_string(record_rate(r, elapsed));
  line += " errors=" + std::to_string(r.errors);
  line += " check=" + (r.check.empty() ? std::string("-") : escape_text(r.check));
  if (r.resumed > 0) line += " resumed=" + std::to_string(r.resumed);
  return line;
}

}  // namespace

std::string format_log_line(const RunRecord& r) {
  return format_iso_time(r.time) + " pid=" + std::to_string(r.pid) + " " + log_fields(r) + "\n";
}

std::string format_syslog_line(const RunRecord& r) {
  return log_fields(r);
}

std::string format_dszlog_line(const RunRecord& r) {
  // E stands unless the outcome is completed or carrier-lost. Protocol and direction matter for a
  // completed transfer alone: a completed Zmodem receive gives Z, a cancelled one E.
  char letter = 'E';
  if (r.outcome == RunOutcome::kCompleted) {
    const bool zmodem = r.protocol == "Zmodem";
    letter = r.direction == 's' ? (zmodem ? 'z' : 'S') : (zmodem ? 'Z' : 'R');
  }
  if (r.outcome == RunOutcome::kCarrierLost) letter = 'L';
  const int64_t elapsed = transfer_began(r) ? r.elapsed_ms : 0;
  const std::string name = r.file.empty() ? std::string("-") : dszlog_name(r.file);
  // Holds the numbers even at their full width. The name has no such bound, so it is joined on
  // afterwards as a string, where a long path is not cut.
  char text[128];
  snprintf(text, sizeof text,
           "%c %6" PRId64 " %5" PRId64 " bps %4" PRId64 " cps %3" PRId64 " errors %5d %4d ", letter,
           r.bytes, r.baud, record_rate(r, elapsed), r.errors, 0, r.block_size);
  return text + name + " -1\r\n";
}

std::string format_error_line(const RunRecord& r) {
  return "morva-xfer: " + escape_text(r.reason) + "\n";
}

std::string format_file_line(const RunRecord& r) {
  return "morva-xfer: " + escape_text(r.file.empty() ? std::string("-") : r.file) + ": " +
         outcome_word(r.outcome) + ", " + std::to_string(r.bytes) + " bytes (" +
         escape_text(r.reason) + ")\n";
}

bool reason_for_standard_error(const RunRecord& r) {
  // A write error counts whatever the outcome, so a receive that began and then could not store
  // its data is told too.
  return r.outcome == RunOutcome::kNoTransfer || !r.write_error.empty();
}

void write_run_records(const RunRecord& record, bool dszlog_line, SystemLog* system_log) {
  if (const char* log = environment_value("MORVA_LOG")) {
    append_to_file(log, format_log_line(record));
  }
  if (system_log != nullptr) {
    const bool failure =
        record.outcome != RunOutcome::kCompleted && record.outcome != RunOutcome::kSkipped;
    system_log->log_line(format_syslog_line(record), failure);
  }
  // Checked after the other two logs, so a record left out of DSZLOG still reaches them.
  if (!dszlog_line) return;
  if (const char* dszlog = environment_value("DSZLOG")) {
    append_to_file(dszlog, format_dszlog_line(record));
  }
}

void write_run_records(const RunRecord& first, const std::vector<RunRecord>& later,
                       bool later_in_dszlog, SystemLog* system_log) {
  write_run_records(first, true, system_log);
  for (const RunRecord& record : later) write_run_records(record, later_in_dszlog, system_log);
}

}  // namespace morva
