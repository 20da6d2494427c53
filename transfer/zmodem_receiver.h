// The Zmodem receiving side of a transfer: a batch of files, each stored
// where the run's placer says (the parameter file's run names its one
// file through the placer too). The sender's name for a file is read and checked but never used as
// a path here.
//
// Each file is offered, opened, written and committed through the intake
// (transfer/file_intake.h); the receiver's session and its file phase are
// told in transfer/zmodem_receive_session.h. How a receive goes:
//  - the file is opened as for every receive (a file that exists is
//    written beside and takes its place only once it is whole);
//  - ZRINIT goes at once, in hex, offering full duplex, reception during
//    disk writes and the CRC-32, with no buffer limit (the sender may
//    stream); it goes again after every ten seconds without a header, and
//    it answers ZRQINIT. Of two ZRQINIT in a row before the file, the
//    second is not answered: the sender has one ZRINIT on its way already,
//    and a second one makes some senders send their ZFILE again;
//  - ZSINIT is taken and answered with ZACK (what the receiver sends is
//    hex headers alone, which an escape of every control character leaves
//    as they are);
//  - ZFILE is read with parse_zmodem_file_info: a malformed one, or one
//    of 4 GiB or more, cancels with its reason. A good one is answered
//    with ZRPOS 0. The same ZFILE once more is absorbed the first time
//    (our ZRPOS is on its way), answered with ZRPOS after that; a ZFILE
//    once our file is whole (or skipped) offers the next file of the
//    batch, which the placer may skip or refuse (ZSKIP);
//  - the data come in ZDATA frames whose subpackets may end in any of the
//    four ways; ZCRCQ and ZCRCW are answered with ZACK and the position
//    after them. Each good subpacket is written at once; one that would
//    take the file past the placer's byte limit cancels instead;
//  - a damaged subpacket or header, or a ZDATA at another position, is
//    answered with ZRPOS and the position of the last good byte, and what
//    follows is dropped until a ZDATA at that position. While so waiting,
//    what the sender had on its way (frames at other positions, their
//    damage) is dropped without a word. A ZEOF at another position then
//    asks again at once after damage, or when it is the second: the
//    sender's new stream began with a ZDATA that was spoilt or lost;
//  - errors in a row without progress are bounded: the kMaxZmodemErrors-th
//    cancels. A wait with no byte for ten seconds is an error too and
//    repeats our last request;
//  - however the sender keeps the line busy (headers repeated, a subpacket
//    that never ends, a drip of bytes), a receive that moves no file on for
//    kZmodemProgressMs (more while a file's data come on a slow line) is
//    cancelled (transfer/zmodem_progress_watch.h): "no progress" when the
//    sender kept talking, a protocol timeout when it went quiet; once the
//    file is whole the session just ends;
//  - ZEOF at our position makes the file whole (commit) and reports the
//    completion with the file's bytes; ZRINIT follows. ZFIN is answered
//    with ZFIN and the sender's "OO" awaited a short while.
// The sender's cancel (five CAN) or ZCAN/ZABORT ends the receive as the
// caller's cancel; ESC (and so a stop signal), a lost carrier, a failed
// write and every other ending send the Zmodem cancel through the common
// watch. A receive that fails leaves nothing under the file's name: an old
// file stays as it was.
//
// Crash recovery: when the sender gave the file's time, a receive that
// fails after some data (but for a failed write or data past the byte
// limit) keeps what arrived beside
// the target as its part, under a hidden name that tells the target, the
// size and the time offered (part_path_for in platform/part_files.h); at
// most one part is kept per target, at most eight in a folder, none older
// than fourteen days, and a receive of the target that completes removes
// its parts. A part that is not ours (a link, a file with another link,
// another user's) is never taken up, written or removed. The next offer
// of the same target with the same size
// and time takes the part up: ZCRC asks the sender for the CRC-32 of as
// many first bytes of its file as the part holds (only of a sender that
// shows it answers ZCRC, transfer/zmodem_resume_rule.h: for any other the
// part is left as it is and the file comes from 0), and only when the part's
// own bytes give the same does the receive go on from the part's exact
// length (ZRPOS there; `resumed` reports those bytes, which count in the
// progress and the completion); otherwise (another CRC, no answer, data
// sent without one, a part longer than the file) the part's bytes are
// dropped and the file comes from 0. A part of another size or time is
// not looked at. So a file is never spliced onto bytes that are not its
// own, and the completed file takes its name whole, as every receive.
#ifndef MORVA_TRANSFER_ZMODEM_RECEIVER_H_
#define MORVA_TRANSFER_ZMODEM_RECEIVER_H_

#include <cstdint>

#include "transfer/context.h"
#include "transfer/file_placer.h"

namespace morva {

// Errors in a row without progress that end a Zmodem transfer.
constexpr int kMaxZmodemErrors = 10;
// Longest wait for a byte, and for the sender's "OO" after our ZFIN.
constexpr int64_t kZmodemQuietMs = 10000;
constexpr int64_t kZmodemOverAndOutMs = 2000;
// Longest time without progress (transfer/zmodem_progress_watch.h) on a
// line without a speed, or one fast enough: with the cancel's watch that
// follows (at most ten seconds), the receive is over within a minute.
constexpr int64_t kZmodemProgressMs = 50000;

// Receives the sender's batch, each file where `placer` says, as
// transfer/batch.h tells: per ZFILE file_offered (its name, size, time,
// mode, files and bytes left, -1 for those not given), then place(); a
// file stored hears receive_started and is received as above, taking the
// time and, when new, the permission bits it was offered with; one
// skipped or refused hears file_skipped and is answered with ZSKIP, as is
// one whose place cannot be opened (file_open_failed, stopped
// kFileNotOpened). Files follow until ZFIN. With placer.first_target(),
// that file is opened before ZRINIT goes (receive_started first), and a
// file that cannot be opened ends the receive with nothing sent. Returns
// the number of files that completed (a run that names its one file
// completed it when this is 1, even when the session's end that follows
// went wrong).
int zmodem_receive_batch(TransferContext& ctx, FilePlacer& placer);

}  // namespace morva

#endif  // MORVA_TRANSFER_ZMODEM_RECEIVER_H_
