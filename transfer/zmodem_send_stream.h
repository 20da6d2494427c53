// The data of one file in a Zmodem send, from the position the receiver
// asked for until its ZRINIT says it has the file.
//
// The data go as ZDATA with its subpackets, the header and the first
// subpacket in one write, each later subpacket in one write, and what
// waits on the line is taken after each write without waiting, so that a
// ZRPOS or a cancel is heard while the stream runs. The end letter of each
// subpacket (end_letter) follows the receiver's ZRINIT: ZCRCG in a stream;
// ZCRCQ at each quarter of a receiver's window, waited for (ZACK) when the
// window is full; ZCRCW at the end of each window of a receiver without
// full duplex or overlapped writes (its buffer size, else one subpacket),
// and a new ZDATA once it answered. The last subpacket ends with ZCRCE, and
// ZEOF with the file's size follows in the same write; with nothing left
// (an empty file, a ZEOF sent again) ZDATA, an empty ZCRCE subpacket and
// ZEOF go together. ZEOF goes three times at most, ten seconds apart.
//
// A ZRPOS has one handler, which asks the file what it means
// (ZmodemSendFile::judge_zrpos): an impossible position is an error and is
// not followed; a repeat about the old stream is passed over; any other is
// an error and the send goes back there once what is queued is on the line
// (it goes whole: the frame is ended by an empty ZCRCE subpacket before the
// new ZDATA). The first subpacket from there (256 bytes at most) asks for
// a ZACK: ZCRCQ to a streaming receiver, and the stream goes on within the
// window (and the wait at a full window, or the next subpacket, looks at
// the time); ZCRCW to any other (and as the file's last), and a new ZDATA
// follows its ZACK. With no ZACK, ZDATA and that subpacket go again once
// the receiver has been quiet a few of the
// line's round trips (seen at the ZACKs of those subpackets before), or,
// before any was seen, half a second after the receiver last spoke and
// the subpacket had time to cross the line; twice as long at each try.
#ifndef MORVA_TRANSFER_ZMODEM_SEND_STREAM_H_
#define MORVA_TRANSFER_ZMODEM_SEND_STREAM_H_

#include <cstdint>

#include "transfer/zmodem_send_session.h"

namespace morva {

// Sends the session's file from `from`: true once the receiver has it
// whole (`completed` has been reported); false when it skipped it (the
// file tells) or the send ended (the session tells).
bool zmodem_send_stream(ZmodemSendSession& session, uint32_t from);

// The end letter of the subpacket from `position` to `after` (of a file
// `size` long) in a ZDATA frame that began at `frame_start`, with
// subpackets `subpacket` long, for a receiver whose ZRINIT said `init`,
// with a window of `window` bytes (0: none); `confirming`: it is the first
// after going back, whose ZACK is awaited.
uint8_t end_letter(const ZmodemReceiverInit& init, uint32_t window, uint32_t frame_start,
                   uint32_t position, uint32_t after, uint32_t size, size_t subpacket,
                   bool confirming);

}  // namespace morva

#endif  // MORVA_TRANSFER_ZMODEM_SEND_STREAM_H_
