/*
 * Judges by the ZFILE header alone; ZF0 is compared whole, not by bits.
 */
#include "transfer/zmodem_resume_rule.h"

namespace morva {

bool zmodem_sender_checks_parts(const ZmodemHeader& zfile, ZmodemHeaderKind kind) {
  return zfile.bytes[kZf0] == kZcresum || kind == ZmodemHeaderKind::kBinary32;
}

}  // namespace morva
