// The summary the cable prints when it ends: one line per direction with the
// bytes in and out, the faults of each kind and the bytes still held, then one
// line with the hang-ups, the seed and why the cable ended. Words and numbers
// alternate, so the lines are easy to read by eye and by a script:
//   morva-line: A->B in 1000 out 998 bit-errors 1 drops 2 bursts 0 burst-bytes 0 held 0
//   morva-line: B->A in 50 out 50 bit-errors 0 drops 0 bursts 0 burst-bytes 0 held 0
//   morva-line: hang-ups 1 seed 42 ended hang-up-after-bytes
#ifndef MORVA_TOOLS_LINE_SUMMARY_H_
#define MORVA_TOOLS_LINE_SUMMARY_H_

#include <string>

#include "tools/line/cable.h"

namespace morva {
namespace line {

// The word for why the cable ended: stopped, side-A-closed, side-B-closed,
// hang-up-after-bytes, hang-up-after-seconds or error.
std::string end_reason_word(const CableReport& report);

// The summary lines, each ending in a newline.
std::string format_summary(const CableReport& report);

}  // namespace line
}  // namespace morva

#endif  // MORVA_TOOLS_LINE_SUMMARY_H_
