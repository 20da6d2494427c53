// The offer of one file in a Zmodem send.
//
// ZFILE carries the file's name (its last path component; "file" when
// that name cannot go) and "size mtime mode 0 1 size" with the files and
// bytes of the batch still to come, in one write with its ZCRCW
// subpacket. The receiver answers with ZRPOS, the position to send from
// (0, or the length of a part it kept), or asks for the CRC-32 of the
// file's first bytes (ZCRC, answered by the session, then ZRPOS follows),
// or skips the file (ZSKIP). A second ZRINIT in place of the answer is
// taken once as a repeat that crossed our ZFILE; another one, ZNAK, a
// position beyond the file and ten seconds without an answer are errors,
// and ZFILE goes again.
#ifndef MORVA_TRANSFER_ZMODEM_SEND_OFFER_H_
#define MORVA_TRANSFER_ZMODEM_SEND_OFFER_H_

#include <cstdint>

#include "transfer/zmodem_send_session.h"

namespace morva {

// Offers the session's file: true with the position the receiver asked
// for in `*from`; false when the receiver skipped it (the file tells) or
// the send ended (the session tells).
bool zmodem_send_offer(ZmodemSendSession& session, uint32_t* from);

}  // namespace morva

#endif  // MORVA_TRANSFER_ZMODEM_SEND_OFFER_H_
