// When a Zmodem receive may ask the sender to check a kept part (ZCRC).
//
// A part that an earlier receive of the same offer kept is gone on from
// only once the sender's CRC-32 of as many first bytes of its file matched
// the part's (transfer/zmodem_receiver.h). Not every sender implements
// ZCRC, and some (a web terminal's library) end the session on a header
// they do not implement. So ZCRC is asked only of a sender whose ZFILE
// gives evidence that it answers it:
//  - it asked to resume (ZCRESUM in ZF0), which is asked so that the
//    receiver checks what it kept; or
//  - it took up the CRC-32 that our ZRINIT offers (its ZFILE came as a
//    binary header with the CRC-32): the check ZCRC asks for is a CRC-32,
//    and a sender that frames with it has it. The senders seen to leave
//    ZCRC unanswered frame with the CRC-16 although CRC-32 is offered.
// Any other sender's file comes from 0, and the part is left as it is.
#ifndef MORVA_TRANSFER_ZMODEM_RESUME_RULE_H_
#define MORVA_TRANSFER_ZMODEM_RESUME_RULE_H_

#include "transfer/zmodem_frame.h"

namespace morva {

// True when the sender of `zfile`, a header that came as `kind`, is asked
// ZCRC for a part.
bool zmodem_sender_checks_parts(const ZmodemHeader& zfile, ZmodemHeaderKind kind);

}  // namespace morva

#endif  // MORVA_TRANSFER_ZMODEM_RESUME_RULE_H_
