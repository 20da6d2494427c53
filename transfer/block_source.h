// Where a send takes the data of its blocks: the file, read block by block,
// or for a stream in runs of kSourceRunBytes ahead of the blocks, so that a
// stream of 1K blocks costs one read of the file for every sixteen blocks
// instead of one a block. (A send that waits for each block's answer reads
// no further ahead than the next block: a file cut while it is sent is
// found as soon as it was.)
//
// What a run holds is handed out in order; a take that finds too little
// reads again, so a take comes short only where the file ends (or where
// the limit the caller sets ends it). A file that grows while it is sent
// gives what it holds at each read, as reading it block by block would.
#ifndef MORVA_TRANSFER_BLOCK_SOURCE_H_
#define MORVA_TRANSFER_BLOCK_SOURCE_H_

#include <cstddef>
#include <cstdint>

#include "platform/files.h"

namespace morva {

// Bytes a read of the file asks for at most.
constexpr size_t kSourceRunBytes = 16 * 1024;

class BlockSource {
 public:
  // `run_bytes`: how much a read of the file asks for at most, from the
  // size of a take (0 or less: each take reads what it asks for) to
  // kSourceRunBytes.
  BlockSource(File& file, size_t run_bytes)
      : file_(file), run_bytes_(run_bytes < kSourceRunBytes ? run_bytes : kSourceRunBytes) {}
  BlockSource(const BlockSource&) = delete;
  BlockSource& operator=(const BlockSource&) = delete;

  // Up to `size` bytes of the file into `out`, in order: how many, fewer
  // only at the end of the file; -1 when a read failed. No read goes past
  // `limit` bytes of the file beyond those taken so far (-1: no limit), so
  // that a send which must stop at a size reads nothing past it.
  long take(uint8_t* out, size_t size, int64_t limit);

  File& file() { return file_; }

 private:
  File& file_;
  size_t run_bytes_;
  uint8_t run_[kSourceRunBytes] = {};
  size_t start_ = 0;  // the next byte to hand out
  size_t end_ = 0;    // the end of what the last read gave
};

}  // namespace morva

#endif  // MORVA_TRANSFER_BLOCK_SOURCE_H_
