#include "transfer/zmodem_receiver.h"

#include "platform/files.h"
#include "transfer/cancel.h"

namespace morva {

// Not written yet: the receive is cancelled at once.
int16_t zmodem_receive_file(TransferContext& ctx, const std::string& /*file_name*/) {
  File file;
  abort_zmodem_transfer(ctx, file, kByOperator);
  return -1;
}

}  // namespace morva
