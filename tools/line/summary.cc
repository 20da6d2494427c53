/*
 * Turns a CableReport into the closing text: format_summary() writes both directions through
 * direction_line(), so their fields stay in the same order, and takes the last word from
 * end_reason_word().
 */
#include "tools/line/summary.h"

#include <sstream>

namespace morva {
namespace line {
namespace {

void direction_line(std::ostringstream& out, const char* name, const DirectionStats& d) {
  out << "morva-line: " << name << " in " << d.bytes_in << " out " << d.bytes_out << " bit-errors "
      << d.faults.bit_errors << " drops " << d.faults.drops << " bursts " << d.faults.bursts
      << " burst-bytes " << d.faults.burst_bytes << " telnet-commands " << d.faults.telnet_commands
      << " held " << d.held << "\n";
}

}  // namespace

std::string end_reason_word(const CableReport& report) {
  switch (report.reason) {
    case EndReason::kStopped:
      return "stopped";
    case EndReason::kSideClosed:
      // The std::string comes first so that + joins text; a closed_side of 'A' gives
      // "side-A-closed".
      return std::string("side-") + report.closed_side + "-closed";
    case EndReason::kHangupBytes:
      return "hang-up-after-bytes";
    case EndReason::kHangupSeconds:
      return "hang-up-after-seconds";
    // Leaves the switch to share the final return with values outside the enumerators.
    case EndReason::kError:
      break;
  }
  return "error";
}

std::string format_summary(const CableReport& report) {
  std::ostringstream out;
  direction_line(out, "A->B", report.a_to_b);
  direction_line(out, "B->A", report.b_to_a);
  out << "morva-line: hang-ups " << report.hangups << " seed " << report.seed << " ended "
      << end_reason_word(report) << "\n";
  return out.str();
}

}  // namespace line
}  // namespace morva
