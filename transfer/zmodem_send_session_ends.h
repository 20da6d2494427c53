// The start and the end of a Zmodem send's session.
//
// The start sends "rz\r" (which starts the download of a caller's
// terminal) and ZRQINIT in hex, and waits for the receiver's ZRINIT,
// sending ZRQINIT again after each 10 seconds without an answer (at once
// after ZNAK), a bounded number of times; ZRINIT's abilities settle how
// the frames go (ZmodemSendSession::take_init).
//
// The end, after the last file: ZFIN goes, the receiver's ZFIN is awaited
// (briefly, twice at most), and "OO" ends the session; the send then waits
// for its bytes to leave the port (a second at most), and the port's close
// hands over what is left.
#ifndef MORVA_TRANSFER_ZMODEM_SEND_SESSION_ENDS_H_
#define MORVA_TRANSFER_ZMODEM_SEND_SESSION_ENDS_H_

#include "transfer/zmodem_send_session.h"

namespace morva {

// The session's start, about the session's file: false when it ended the
// send (the session's result tells).
bool zmodem_send_start(ZmodemSendSession& session);

// The session's end after the last file: true once "OO" went.
bool zmodem_send_finish(ZmodemSendSession& session);

}  // namespace morva

#endif  // MORVA_TRANSFER_ZMODEM_SEND_SESSION_ENDS_H_
