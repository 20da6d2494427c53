// How long the line of a Zmodem send takes from a subpacket that asks for
// an answer to the receiver's ZACK of it, as the send has seen it.
//
// Each ZACK of the short subpacket that confirms a going back is a sample:
// the subpacket's time on the line, the receiver's reading of what came
// before it and of the subpacket itself, and the way back. The estimate
// follows a longer sample at once and a shorter one by a quarter of the
// difference, so that one quick answer does not make the next wait short.
// Until a sample came the round trip is unknown, and a send waits by the
// line's speed instead.
#ifndef MORVA_TRANSFER_ZMODEM_SEND_ROUND_TRIP_H_
#define MORVA_TRANSFER_ZMODEM_SEND_ROUND_TRIP_H_

#include <cstdint>

namespace morva {

class ZmodemSendRoundTrip {
 public:
  // A ZACK came `ms` after its subpacket went (a negative one counts as 0).
  void sample(int64_t ms);
  bool known() const { return samples_ > 0; }
  // The estimate in milliseconds (0 while unknown).
  int64_t ms() const { return estimate_ms_; }
  // How long the send waits for an answer it asked for before it takes
  // it as lost: a few round trips, and never less than a floor that
  // covers a receiver's pause of a few scheduling rounds; -1 while the
  // round trip is unknown.
  int64_t answer_wait_ms() const;

 private:
  int64_t estimate_ms_ = 0;
  int samples_ = 0;
};

}  // namespace morva

#endif  // MORVA_TRANSFER_ZMODEM_SEND_ROUND_TRIP_H_
