// Line faults injected into one direction of the cable.
//
// Every byte that crosses the cable is judged on its own, in this order:
//   1. inside a noise burst, the byte is replaced by a random byte;
//   2. otherwise, with probability `burst_rate`, a burst starts at this byte:
//      it and the next `burst_length - 1` bytes are replaced by random bytes
//      (a burst replaces bytes, it never inserts any, so a burst costs no
//      length; it runs on across reads);
//   3. otherwise, with probability `drop_rate`, the byte is dropped;
//   4. otherwise, with probability `bit_error_rate`, one random bit of it flips.
// The decisions come from a generator seeded by the caller and depend only on
// the sequence of bytes, never on how that sequence is cut into reads: the same
// seed and the same bytes give the same faults.
//
// On a telnet line the cable may also put telnet commands into the stream
// (TelnetNoise below), after the faults above: commands that carry no data
// and change no option in force, so that a correct telnet layer delivers the
// same data with them as without them.
#ifndef MORVA_TOOLS_LINE_FAULTS_H_
#define MORVA_TOOLS_LINE_FAULTS_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace morva {
namespace line {

struct FaultSettings {
  double bit_error_rate = 0.0;  // per byte, 0..1
  double drop_rate = 0.0;       // per byte, 0..1
  double burst_rate = 0.0;      // per byte, 0..1
  uint32_t burst_length = 0;    // bytes per burst, at least 1 when burst_rate > 0
  double telnet_rate = 0.0;     // per byte, 0..1: a telnet command put in before it

  // Whether any fault that spoils, drops or replaces bytes can happen at all.
  bool any() const { return bit_error_rate > 0.0 || drop_rate > 0.0 || burst_rate > 0.0; }
};

struct FaultCounts {
  uint64_t bit_errors = 0;
  uint64_t drops = 0;
  uint64_t bursts = 0;
  uint64_t burst_bytes = 0;  // bytes replaced by noise
  uint64_t telnet_commands = 0;
};

// A small, fast generator (splitmix64) whose output is the same everywhere.
class FaultRandom {
 public:
  explicit FaultRandom(uint64_t seed) : state_(seed) {}
  uint64_t next();
  // True with probability `p` (0 never, 1 always).
  bool chance(double p);
  // A value in [0, n), n > 0.
  uint32_t below(uint32_t n);

 private:
  uint64_t state_;
};

class FaultInjector {
 public:
  FaultInjector(const FaultSettings& settings, uint64_t seed);

  // Applies the faults to `data[0..n)` in place and returns the new length
  // (n less the drops). The bytes kept stay in order.
  size_t apply(uint8_t* data, size_t n);

  const FaultCounts& counts() const { return counts_; }

 private:
  FaultSettings settings_;
  FaultRandom random_;
  uint32_t burst_left_ = 0;  // bytes of the current burst still to replace
  FaultCounts counts_;
};

// Puts telnet commands into a telnet stream at random. Before each byte, with
// probability `rate`, one of these goes in first, chosen at random:
//   IAC NOP; IAC GA; IAC WILL, WONT, DO or DONT of an option that neither side
//   asks for (TERMINAL-TYPE, NAWS, TERMINAL-SPEED, NEW-ENVIRON or 200);
//   IAC SB of such an option, up to 8 random bytes (0xFF doubled), IAC SE.
// A command goes in only where a command may begin: not inside another
// command or subnegotiation, not between an IAC and its next byte, and not
// right after a data CR (whose NUL or LF follows it as one unit). The stream
// is followed through its own commands to know where that is.
class TelnetNoise {
 public:
  TelnetNoise(double rate, uint64_t seed);

  // Appends `data[0..n)` to `*out` with the commands put in.
  void apply(const uint8_t* data, size_t n, std::vector<uint8_t>* out);

  uint64_t commands() const { return commands_; }

 private:
  enum class State { kData, kIac, kOption, kSub, kSubIac };
  void put_command(std::vector<uint8_t>* out);

  double rate_;
  FaultRandom random_;
  State state_ = State::kData;
  bool after_cr_ = false;
  uint64_t commands_ = 0;
};

}  // namespace line
}  // namespace morva

#endif  // MORVA_TOOLS_LINE_FAULTS_H_
