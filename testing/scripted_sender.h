// The far side of a receive, for tests: frames built as a sender puts them
// on the line, and a peer that answers the program's bytes from a script.
//
// A script is a list of replies, each waiting for one byte from the program
// (or any byte): when the program sends it, the reply's bytes arrive after
// the reply's delay. Bytes the program sends while the next reply waits for
// another byte are not answered. Replies arrive at least a millisecond
// later, as from a real sender, so a purge right after an answer does not
// take them. A reply may leave the sender deaf for a while, as a terminal
// that closes a file throws away what arrives meanwhile: the bytes the
// program sends then answer nothing, not even the next reply's trigger.
#ifndef MORVA_TESTING_SCRIPTED_SENDER_H_
#define MORVA_TESTING_SCRIPTED_SENDER_H_

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "testing/sim_line.h"

namespace morva {

// A data frame: `data` filled up to `data_length` (128 or 1024) with 26,
// numbered `number`, with a CRC (crc) or a checksum.
std::vector<uint8_t> data_frame(bool crc, int data_length, uint8_t number, const std::string& data);
// Block 0 of 128 bytes holding `contents`, filled with NUL.
std::vector<uint8_t> header_frame(bool crc, const std::string& contents);
// `count` bytes of data for block `number`, different for every block.
std::string block_data(int number, int count);

constexpr int kAnyByte = -1;

class ScriptedSender : public SimPeer {
 public:
  // Adds a reply: once the program sends `trigger` (a byte or kAnyByte),
  // `bytes` arrive `delay_ms` later, all at once or, with `byte_ms`, one
  // every `byte_ms` milliseconds as on a slow line.
  ScriptedSender& on(int trigger, std::vector<uint8_t> bytes, int64_t delay_ms = 10,
                     int64_t byte_ms = 0);
  // Adds a reply that sends nothing: once the program sends `trigger`, the
  // bytes it sends within `deaf_ms` after it (the rest of the same write
  // included) are thrown away.
  ScriptedSender& deaf_on(int trigger, int64_t deaf_ms);
  void on_byte(SimLine& line, uint8_t byte) override;
  // Replies not yet triggered.
  size_t waiting() const { return replies_.size(); }

 private:
  struct Reply {
    int trigger;
    std::vector<uint8_t> bytes;
    int64_t delay_ms;
    int64_t byte_ms;
    int64_t deaf_ms;
  };
  std::deque<Reply> replies_;
  // Bytes sent before this time of the clock (in microseconds) are thrown
  // away.
  int64_t deaf_until_us_ = 0;
};

}  // namespace morva

#endif  // MORVA_TESTING_SCRIPTED_SENDER_H_
