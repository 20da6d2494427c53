// The two percentages every sending engine tells with its progress: how
// much of the file has gone, and how many of its blocks (or subpackets)
// failed.
#ifndef MORVA_TRANSFER_PROGRESS_PERCENT_H_
#define MORVA_TRANSFER_PROGRESS_PERCENT_H_

#include <cstdint>

namespace morva {

// byte_mark / file_size x 100 truncated, not capped; 100 for a file size of
// 0 or below (nothing is left to send).
int64_t percent_transferred(int64_t byte_mark, int64_t file_size);

// total_errors / blocks x 100 truncated and capped at 100; 0 for no block.
int64_t percent_packet_errors(int64_t total_errors, int64_t blocks);

}  // namespace morva

#endif  // MORVA_TRANSFER_PROGRESS_PERCENT_H_
