// The far side of a send, for tests: a peer that reads the program's bytes
// as a receiver does - whole frames (header byte, number, complement, data,
// check value of the agreed kind), EOT and single bytes - and answers each
// through a script function. Answers arrive after their delay; a delay of 0
// makes the bytes wait in the receive ring at once.
#ifndef MORVA_TESTING_SCRIPTED_RECEIVER_H_
#define MORVA_TESTING_SCRIPTED_RECEIVER_H_

#include <cstdint>
#include <functional>
#include <vector>

#include "testing/sim_line.h"

namespace morva {

// One unit the program put on the line.
struct SeenUnit {
  enum Kind { kFrame, kEndOfFile, kByte };
  Kind kind = kByte;
  int ordinal = 0;  // index among the units of its kind, from 0
  int64_t time_ms = 0;
  uint8_t byte = 0;  // the header byte of a frame, or the byte itself
  uint8_t number = 0;
  uint8_t complement = 0;
  std::vector<uint8_t> data;
  size_t wire_length = 0;
  bool check_ok = false;
};

struct PeerReply {
  std::vector<uint8_t> bytes;
  int64_t delay_ms = 5;
};

class ScriptedReceiver : public SimPeer {
 public:
  using Script = std::function<PeerReply(const SeenUnit&)>;

  // `crc`: frames carry a CRC-16 (else the 8-bit checksum).
  explicit ScriptedReceiver(bool crc) : crc_(crc) {}
  void set_script(Script script) { script_ = std::move(script); }

  void on_byte(SimLine& line, uint8_t byte) override;

  const std::vector<SeenUnit>& units() const { return units_; }
  std::vector<SeenUnit> of_kind(SeenUnit::Kind kind) const;
  // The single bytes sent after the last frame or EOT.
  std::vector<uint8_t> trailing_bytes() const;

 private:
  void finish(SimLine& line, SeenUnit unit);

  bool crc_;
  Script script_;
  std::vector<SeenUnit> units_;
  std::vector<uint8_t> collecting_;
  size_t expected_ = 0;
  int counts_[3] = {0, 0, 0};
};

}  // namespace morva

#endif  // MORVA_TESTING_SCRIPTED_RECEIVER_H_
