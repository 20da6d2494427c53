// The Zmodem receiving side of a transfer: one file, stored where the
// parameter file says (the sender's name for it is never used as a path).
#ifndef MORVA_TRANSFER_ZMODEM_RECEIVER_H_
#define MORVA_TRANSFER_ZMODEM_RECEIVER_H_

#include <cstdint>
#include <string>

#include "transfer/context.h"

namespace morva {

// Receives one file into `file_name`. 1 when the whole file came and was
// stored (`completed` reported); -1 in every other case.
int16_t zmodem_receive_file(TransferContext& ctx, const std::string& file_name);

}  // namespace morva

#endif  // MORVA_TRANSFER_ZMODEM_RECEIVER_H_
