// Whether a sender's last data frame is still open on the line, and the
// subpacket that ends it.
//
// A frame of subpackets ended by ZCRCG or ZCRCQ goes on: the receiver
// takes every byte that follows as data until a subpacket ends with ZCRCE
// or ZCRCW. A sender that stops such a frame for a receiver's ZRPOS or
// ZSKIP sends the subpackets it queued whole (nothing is cut out of the
// queue, so the receiver's checks hold) and then an empty subpacket ended
// by ZCRCE, with its check value, before its next header: a receiver that
// still reads the frame finds its end, and one that looks for a header
// passes over it.
#ifndef MORVA_TRANSFER_ZMODEM_OPEN_FRAME_H_
#define MORVA_TRANSFER_ZMODEM_OPEN_FRAME_H_

#include <cstddef>
#include <cstdint>

#include "transfer/zmodem_frame.h"

namespace morva {

class ZmodemOpenFrame {
 public:
  // A data header went: its subpackets follow.
  void opened() { open_ = true; }
  // A subpacket ended by `end` went.
  void subpacket_sent(uint8_t end) { open_ = end == kZcrcg || end == kZcrcq; }
  // Nothing of the frame is on its way any more (the queue was dropped for
  // a cancel).
  void forget() { open_ = false; }
  bool open() const { return open_; }
  // When the frame is open, writes at `out` (room for
  // zmodem_subpacket_room(0)) the empty subpacket ended by ZCRCE in the
  // frame's check, and takes the frame as ended: the bytes written (0 when
  // it was not open).
  size_t end(ZmodemEncoder& encoder, uint8_t* out, bool crc32);

 private:
  bool open_ = false;
};

}  // namespace morva

#endif  // MORVA_TRANSFER_ZMODEM_OPEN_FRAME_H_
