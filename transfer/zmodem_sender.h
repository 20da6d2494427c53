// The Zmodem sending side of a transfer: one file, named by the parameter
// file, sent to a Zmodem receiver over the link.
#ifndef MORVA_TRANSFER_ZMODEM_SENDER_H_
#define MORVA_TRANSFER_ZMODEM_SENDER_H_

#include <cstdint>
#include <string>

#include "transfer/context.h"

namespace morva {

// Sends the file at `file_name`. 1 when the receiver took the whole file
// and the session ended (`completed` reported); -1 in every other case.
int16_t zmodem_send_file(TransferContext& ctx, const std::string& file_name);

}  // namespace morva

#endif  // MORVA_TRANSFER_ZMODEM_SENDER_H_
