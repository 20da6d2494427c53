// The relay between the two ends of the cable.
//
// One thread, one poll(2) loop. Each direction (A to B, B to A) has a queue:
// bytes read from the sending master pass through the direction's faults (if
// any) into the queue, and leave the queue by writes to the receiving master.
// A sender is read only while its queue has room and its pacer allows, so a
// receiver that does not keep up, or is not there, holds the sender back
// instead of losing bytes. With a delay, a byte leaves the queue only once
// its time on the way has passed. Reads and writes are up to 64 KB at a time.
//
// Programs come and go on the slaves. A master whose slave no program has open
// reports a hang-up (POLLHUP) all the time, so such a side is left out of the
// poll set, after its last bytes have been read, until a program opens the
// slave again: an inotify watch on the slave device wakes the loop on every
// open (without inotify the closed sides are looked at every 20 ms). While a
// side is closed, bytes toward it stay in the queue. Nothing wakes the loop
// while the line is idle except those events, so the cable uses no CPU then.
//
// The cable ends on the stop descriptor becoming readable, on a hang-up asked
// for by the options, or (with exit_on_hangup) when a side that had been
// opened is closed. Before closing the masters it gives the programs a
// moment (at most 0.3 s) to read what was already handed to them.
#ifndef MORVA_TOOLS_LINE_CABLE_H_
#define MORVA_TOOLS_LINE_CABLE_H_

#include <cstdint>
#include <memory>
#include <string>

#include "tools/line/faults.h"
#include "tools/line/options.h"

namespace morva {
namespace line {

struct DirectionStats {
  uint64_t bytes_in = 0;   // read from the sending side
  uint64_t bytes_out = 0;  // handed to the receiving side
  uint64_t held = 0;       // still in the cable when it ended
  FaultCounts faults;
};

enum class EndReason {
  kStopped,        // the stop descriptor became readable (a signal)
  kSideClosed,     // exit_on_hangup and a side went away
  kHangupBytes,    // hang-up after the byte count
  kHangupSeconds,  // hang-up after the time
  kError,          // a system call failed; see `error`
};

struct CableReport {
  DirectionStats a_to_b;
  DirectionStats b_to_a;
  EndReason reason = EndReason::kStopped;
  char closed_side = 0;  // 'A' or 'B' for kSideClosed
  uint64_t hangups = 0;  // hang-ups injected (0 or 1)
  uint64_t seed = 0;     // the seed the faults used
  std::string error;
};

class Cable {
 public:
  // Creates both ends and their links. Null with `*error` set on failure.
  static std::unique_ptr<Cable> create(const LineOptions& options, std::string* error);
  ~Cable();
  Cable(const Cable&) = delete;
  Cable& operator=(const Cable&) = delete;

  // The slave devices behind PATH_A and PATH_B.
  const std::string& slave_path_a() const;
  const std::string& slave_path_b() const;

  // The seed the faults use (from the options, or chosen at creation).
  uint64_t seed() const;

  // Relays until one of the ends described above; `stop_fd` is polled for
  // readability (-1: none). Closes both masters before returning. Call once.
  CableReport run(int stop_fd);

  struct State;  // defined in cable.cc

 private:
  explicit Cable(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace line
}  // namespace morva

#endif  // MORVA_TOOLS_LINE_CABLE_H_
