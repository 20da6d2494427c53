// How far a Zmodem send runs ahead of what a streaming receiver has
// acknowledged.
//
// A receiver with full duplex and overlapped writes that gives no buffer
// size takes a stream: ZCRCG subpackets, which it does not answer. Between
// our queue and that receiver, though, lie buffers the send does not see
// (the device's, a cable's, a pseudo-terminal's, the receiver's own input),
// and after the receiver's ZRPOS it must pass over all they hold before it
// finds our new ZDATA: on a fast line with a slower receiver, everything the
// send got ahead of it, which a receiver may count as garbage and give up
// on. So the stream runs ahead of the receiver's acknowledgements by a
// window of our own, as if the receiver had given that buffer size: ZCRCQ
// at each quarter asks for a ZACK, and once a whole window is
// unacknowledged the send waits for one. While the line is clean the
// window is wide (kCleanWindow: the stream seldom waits on a fast line).
// From a ZRPOS that the send follows on it is narrow (kErrorWindow, a
// size the receivers that give up on garbage take well), so that what the
// next ZRPOS finds on its way is about one window; after kCleanAcks ZACKs
// without an error the wide window comes back. The window lasts the
// session: a line that was noisy for one file is taken as noisy for the
// next.
#ifndef MORVA_TRANSFER_ZMODEM_SEND_WINDOW_H_
#define MORVA_TRANSFER_ZMODEM_SEND_WINDOW_H_

#include <cstdint>

#include "transfer/zmodem_frame.h"

namespace morva {

class ZmodemSendWindow {
 public:
  // The window for a receiver whose ZRINIT said `init`: for one that takes
  // a stream, ours (wide while the line is clean, narrow after an error);
  // for any other, its own buffer size (0: none given).
  uint32_t size(const ZmodemReceiverInit& init) const;
  // The send followed a ZRPOS: the narrow window from now on.
  void error();
  // The receiver acknowledged a window's quarter.
  void acknowledged();
  bool narrow() const { return narrow_; }

 private:
  bool narrow_ = false;
  int clean_acks_ = 0;
};

}  // namespace morva

#endif  // MORVA_TRANSFER_ZMODEM_SEND_WINDOW_H_
