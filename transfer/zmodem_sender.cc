#include "transfer/zmodem_sender.h"

#include "platform/files.h"
#include "transfer/cancel.h"

namespace morva {

// Not written yet: the send is cancelled at once.
int16_t zmodem_send_file(TransferContext& ctx, const std::string& /*file_name*/) {
  File file;
  abort_zmodem_transfer(ctx, file, kByOperator);
  return -1;
}

}  // namespace morva
