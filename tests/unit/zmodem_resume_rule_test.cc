#include "transfer/zmodem_resume_rule.h"

#include <gtest/gtest.h>

namespace morva {
namespace {

// The ZFILE headers of the senders seen, as they came: sz (ZF0 0, CRC-32
// since our ZRINIT offers it), sz -r (ZF0 ZCRESUM), sz -rr (and ZF1
// ZMCRC), sexyz (ZF0 ZCBIN, ZF1 ZMCRC), qodem (all 0, CRC-32) and ours
// (ZCBIN, CRC-32) answer ZCRC; the web terminals' library (all 0, CRC-16)
// does not.
TEST(ZmodemResumeRuleTest, ZcrcIsAskedOfASenderThatResumesOrFramesWithTheCrc32) {
  const struct {
    const char* name;
    uint8_t f0, f1;
    ZmodemHeaderKind kind;
    bool asked;
  } cases[] = {
      {"sz", 0, 0, ZmodemHeaderKind::kBinary32, true},
      {"sz -r", 3, 0, ZmodemHeaderKind::kBinary32, true},
      {"sz -rr", 3, 2, ZmodemHeaderKind::kBinary32, true},
      {"CRC-16, asking to resume", 3, 0, ZmodemHeaderKind::kBinary16, true},
      {"sexyz", 1, 2, ZmodemHeaderKind::kBinary32, true},
      {"qodem", 0, 0, ZmodemHeaderKind::kBinary32, true},
      {"zmodem.js", 0, 0, ZmodemHeaderKind::kBinary16, false},
      {"CRC-16, not asking to resume", 0, 0, ZmodemHeaderKind::kBinary16, false},
      {"hex headers", 1, 0, ZmodemHeaderKind::kHex, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ZmodemHeader zfile;
    zfile.type = 4;
    zfile.bytes[3] = c.f0;  // F0 is the last of the four bytes
    zfile.bytes[2] = c.f1;
    EXPECT_EQ(zmodem_sender_checks_parts(zfile, c.kind), c.asked);
  }
}

}  // namespace
}  // namespace morva
