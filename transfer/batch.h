// Batches: several files in one session, both ways.
//
// A send is given the list of files to send in order; the engine opens
// each in turn, sends it and goes on to the next whatever became of the
// one before, as long as the session stands (a file that cannot be opened
// is reported and passed over; a cancel, a lost carrier or the operator's
// ESC ends the whole batch). The batch's end goes once, after the last
// file: the empty header block of Ymodem and Gmodem, ZFIN and "OO" in
// Zmodem. Xmodem has no batch: it sends the first file alone.
//
// A receive does not know its files before the sender tells them: each
// file the sender offers (a Ymodem header block, a Zmodem ZFILE) is handed
// to a FilePlacer (transfer/file_placer.h), which the run's control
// implements, and which says where it goes, or that it is not wanted, and
// puts the whole file in place. Xmodem offers no header: the
// placer is asked once, with an empty name, before the first block.
//
// Every file of a batch hears its own sequence of events on the report, as
// a one-file transfer does (receive_started or send_opening first, then
// one of completed, cancelled, stopped or file_skipped), so the records
// hold one line per file.
#ifndef MORVA_TRANSFER_BATCH_H_
#define MORVA_TRANSFER_BATCH_H_

#include <cstdint>
#include <string>
#include <vector>

#include "transfer/context.h"
#include "transfer/file_placer.h"

namespace morva {

// The sizes of `files`, measured before a batch's first file goes so that
// each file's header can tell what is left of the batch: -1 for a file
// that cannot be opened.
std::vector<int64_t> batch_file_sizes(const std::vector<std::string>& files);

// What is left of a batch from file `from` on: the files among `sizes`
// that could be opened and hold at most `largest` bytes, and their bytes.
struct BatchRest {
  int64_t files = 0;
  int64_t bytes = 0;
};
BatchRest batch_rest(const std::vector<int64_t>& sizes, size_t from, int64_t largest);

// Sends `files` (paths) in one session. Returns the number of files that
// completed.
int send_batch(TransferContext& ctx, const std::vector<std::string>& files);

// Receives the sender's files until its batch ends, each where `placer`
// says. Returns the number of files that completed.
int receive_batch(TransferContext& ctx, FilePlacer& placer);

// The send entry points of the block family (transfer/protocol_table.h),
// each given a list that is not empty. send_first_file: the first file
// alone, for a protocol without a batch; 1 when it completed.
// send_blocks_batch: one file after another while the session stands, the
// batch end after the last one when any file went.
int send_first_file(TransferContext& ctx, const std::vector<std::string>& files);
int send_blocks_batch(TransferContext& ctx, const std::vector<std::string>& files);

}  // namespace morva

#endif  // MORVA_TRANSFER_BATCH_H_
