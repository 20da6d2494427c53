#include "transfer/zmodem_open_frame.h"

#include <gtest/gtest.h>

#include <vector>

namespace morva {
namespace {

// After a subpacket ended by ZCRCG or ZCRCQ the frame is open, and its end
// is an empty subpacket ended by ZCRCE with the check of the frame's CRC;
// after ZCRCE or ZCRCW, or once forgotten, nothing is written.
TEST(ZmodemOpenFrameTest, AnOpenFrameIsEndedByAnEmptyZcrceSubpacket) {
  const struct {
    const char* name;
    uint8_t last_end;
    bool forget;
    bool crc32;
    std::vector<uint8_t> written;
  } cases[] = {
      // ZDLE 'h', then the CRC-32 of 'h' alone, 0x916b06e7, low byte first
      // (0x91 escaped as ZDLE 0xd1).
      {"after ZCRCG, CRC-32", 'i', false, true, {0x18, 'h', 0xe7, 0x06, 0x6b, 0x18, 0xd1}},
      {"after ZCRCQ, CRC-32", 'j', false, true, {0x18, 'h', 0xe7, 0x06, 0x6b, 0x18, 0xd1}},
      // ZDLE 'h', then the CRC-16 of 'h', 0xedae, high byte first.
      {"after ZCRCG, CRC-16", 'i', false, false, {0x18, 'h', 0xed, 0xae}},
      {"after ZCRCE", 'h', false, true, {}},
      {"after ZCRCW", 'k', false, true, {}},
      {"forgotten", 'i', true, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ZmodemOpenFrame frame;
    ZmodemEncoder encoder;
    frame.opened();
    EXPECT_TRUE(frame.open());
    frame.subpacket_sent(c.last_end);
    if (c.forget) frame.forget();
    uint8_t out[zmodem_subpacket_room(0)] = {};
    const size_t n = frame.end(encoder, out, c.crc32);
    EXPECT_EQ(std::vector<uint8_t>(out, out + n), c.written);
    EXPECT_FALSE(frame.open());
    EXPECT_EQ(frame.end(encoder, out, c.crc32), 0u) << "ended twice";
  }
}

}  // namespace
}  // namespace morva
