// The sending side of a Zmodem transfer: a batch of files, or one file,
// then the end of the session.
//
// The send opens the file and refuses at once, with nothing on the line, a
// file of 4 GiB or more (Zmodem's positions are 32-bit): it is reported as
// cancelled for kFileTooLarge, though no cancel goes (nobody listens yet). It then sends
// "rz\r" (which starts the download of a caller's terminal) and ZRQINIT,
// and waits for the receiver's ZRINIT, sending ZRQINIT again after each 10
// seconds without an answer, a bounded number of times. ZRINIT says how the
// frames go: binary headers with the CRC-32 when the receiver takes it
// (CANFC32), else with the CRC-16; every control character escaped when it
// asks (ESCCTL); a stream when it receives while it writes (CANFDX and
// CANOVIO) and gives no buffer size, else windows that it answers.
//
// ZFILE carries the file's name (its last path component) and "size mtime
// mode 0 1 size". The receiver answers with ZRPOS, the position to send
// from (0, or the length of a part it kept), or asks for the CRC-32 of the
// file's first bytes (ZCRC, answered, then ZRPOS follows), or skips the
// file (ZSKIP: file_skipped; in a batch the next file follows). A second ZRINIT in place of the
// answer is taken once as a repeat that crossed our ZFILE; another one
// gets ZFILE again.
//
// The data go as ZDATA with its subpackets, the header and the first
// subpacket in one write, each later subpacket in one write. In a stream
// the subpackets end with ZCRCG, and after each one is queued the bytes
// that wait are taken and decoded without waiting, so a ZRPOS or a cancel
// is heard while the stream runs. The stream runs ahead of the receiver's
// ZACKs by a window of our own (transfer/zmodem_send_window.h), so that a
// ZRPOS finds only that much on its way through buffers the send does not
// see: 512 KiB while the line is clean, with ZCRCQ at each 128 KiB; from a
// followed ZRPOS on, 24 KiB with ZCRCQ at each 6 KiB, until 64 ZACKs came
// without an error. A receiver with a buffer size (a window)
// and full duplex gets ZCRCQ at each quarter of the window and is waited
// for (ZACK) when the window is full; one without full duplex or without
// overlapped writes gets ZCRCW at the end of each window (its buffer size,
// else one subpacket) and a new ZDATA once it answered. The last subpacket
// ends with ZCRCE, and ZEOF with the file's size follows in the same write.
// An empty file (and a ZEOF sent again) goes as ZDATA with an empty ZCRCE
// subpacket and ZEOF: receivers take ZEOF only after ZDATA. ZEOF goes three
// times at most, ten seconds apart, before the send gives up (a protocol
// timeout).
//
// A ZRPOS or ZSKIP in mid-stream never cuts a subpacket: what is queued
// goes whole, and the frame is ended by an empty ZCRCE subpacket before the
// next header (transfer/zmodem_open_frame.h), which receivers that read the
// frame to its end need.
//
// On ZRPOS the send goes back to that position once what was queued is on
// the line, and the first subpacket from there (256 bytes at most) asks
// for a ZACK: to a receiver that takes a stream it ends with ZCRCQ and the
// stream goes on within the window, to any other (and as the file's last)
// with ZCRCW, and a new ZDATA follows its ZACK. Meanwhile repeats of that
// ZRPOS are taken for the old stream the receiver still finds; with no
// ZACK, ZDATA and that subpacket go again (an error) once the receiver has
// been quiet a few of the line's round trips (measured at those ZACKs
// before; 25 ms at least), or, before one was measured, half a second
// after the receiver last spoke and the subpacket had time to cross the
// line; twice as long at each try, so that a spoilt ZDATA costs a short
// wait and not the receiver's own timeout.
// Subpackets are 1024 bytes:
// ZRINIT tells nothing of the largest subpacket a receiver takes, and 1024
// is the size every receiver takes. A slower line than 9600 bit/s gets
// smaller ones, of about a second on the line (256 bytes at 2400), and a
// receiver's buffer size caps them too. A second error within a short
// clean run halves them (down to 32 bytes); a long clean run doubles them
// again, up to where they began.
// A position beyond the file, or before one the receiver acknowledged, is
// an error and is not followed. More than 10 errors without progress (past
// the furthest position that failed) cancel the send.
//
// After ZEOF the receiver's ZRINIT says it has the file: the completion is
// reported, then ZFIN goes, the receiver's ZFIN is awaited (briefly, twice
// at most), and "OO" ends the session; the send waits for its bytes to
// leave the port (a second at most), and the port's close hands over what
// is left. ESC, a lost carrier or a cancel in this closing exchange end it
// quietly: the transfer has completed.
//
// Every wait is bounded in time and watches the keyboard (ESC and stop
// signals come as ESC: the send is cancelled by the operator) and the
// carrier (a lost carrier ends the send without a cancel). The other
// side's cancel (five CAN), ZCAN, ZABORT and ZFERR end it as cancelled by
// the caller, at once even while a write of ours waits for a line that
// takes nothing: what the receiver sends meanwhile is decoded (its other
// headers wait for the stage that follows; ZDLE escapes are one CAN before
// another byte, never a cancel). Our own cancel first drops what is still queued
// for the line, so that it does not wait behind the stream. A file that turns out shorter than its
// size is cancelled as changed; one that grows is sent as it was measured.
//
// How it is built: a ZmodemSendSession (transfer/zmodem_send_session.h)
// reads the line in one loop and hands each header the decoder finds to the
// stage that runs: the start and the end (zmodem_send_session_ends.h), each
// file's offer (zmodem_send_offer.h) and its data (zmodem_send_stream.h,
// where a ZRPOS has its one handler). Each file's state is a ZmodemSendFile
// built for it (zmodem_send_file.h), and ZmodemSubpacketSize
// (zmodem_subpacket_size.h) keeps the subpackets' size.
#ifndef MORVA_TRANSFER_ZMODEM_SENDER_H_
#define MORVA_TRANSFER_ZMODEM_SENDER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "platform/files.h"
#include "transfer/context.h"

namespace morva {

// Sends the file at `file_name`. 1 when the receiver took the whole file
// (`completed` has been reported, with the file's size); 0 when the file
// cannot be opened or is too large (nothing sent: file_open_failed and
// stopped kFileNotOpened are reported), or when the receiver cancelled; -1
// on every other ending (ESC, too many errors, a timeout, a lost carrier,
// a failed read, a file cut while it was sent); 0 also for a file the
// receiver skipped (file_skipped reported, the session ended with ZFIN).
int16_t zmodem_send_file(TransferContext& ctx, const std::string& file_name);

// Sends `files` (paths) in one session, as transfer/batch.h tells: each
// file hears send_opening, then as for zmodem_send_file (a file that
// cannot be opened, or of 4 GiB or more, is reported and passed over
// before its ZFILE); one the receiver skips (ZSKIP) hears file_skipped
// with "the receiver skipped it" and the batch goes on. Each ZFILE
// carries the files left and their bytes, this one included (the files
// that could not be looked at before the session, or are too large, not
// counted). The session starts with the first file that can be sent and
// ends with ZFIN and "OO" once, after the last file; a cancel, ESC, a
// lost carrier or too many errors end the whole batch at once, the later
// files hearing nothing. Returns the number of files that completed.
int zmodem_send_batch(TransferContext& ctx, const std::vector<std::string>& files);

// What zmodem_send_file does once the file is open: the send of `file`,
// open for reading, as if it held `size` bytes (a test gives sizes that no
// test file has).
int16_t zmodem_send_open_file(TransferContext& ctx, const std::string& file_name, File& file,
                              int64_t size);

}  // namespace morva

#endif  // MORVA_TRANSFER_ZMODEM_SENDER_H_
