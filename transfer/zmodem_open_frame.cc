/*
 * Ends an open data frame with an empty subpacket.
 */
#include "transfer/zmodem_open_frame.h"

namespace morva {

size_t ZmodemOpenFrame::end(ZmodemEncoder& encoder, uint8_t* out, bool crc32) {
  if (!open_) return 0;
  // A repeated call then writes nothing.
  open_ = false;
  const uint8_t none = 0;
  return encoder.subpacket(out, &none, 0, kZcrce, crc32);
}

}  // namespace morva
