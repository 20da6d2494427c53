/*
 * Checks how a parsed parameter line and a separate protocol letter become the settings of a run.
 * Each row's line goes through parse_parameter_text into TransferParameters, then settings_from
 * combines these with the letter, and the transfer, line and screen parts are compared field by
 * field. The file name is set before parsing and must come through both steps.
 */
#include "control/run_settings.h"

#include <gtest/gtest.h>

#include "control/parameter_file.h"

namespace morva {
namespace {

TEST(RunSettingsTest, FollowTheParameterLineAndTheProtocolLetter) {
  struct Case {
    const char* line;
    const char* letter;
    Direction direction;
    Protocol protocol;
    bool force_checksum;
    int16_t port;
    Parity parity;
    int16_t data_bits;
    bool screen;
    uint8_t attribute;
    bool share;
  };
  // Only the letter's first character counts, and g and z work in lower case: zed selects Zmodem,
  // aZ falls back to Xmodem. No letter also gives Xmodem, but with the checksum forced. Even or
  // odd parity brings 7 data bits, none 8. For screen and share, -3, 1 and 2 count as true; the
  // attribute keeps its low byte, 287 - 256 = 31.
  const Case cases[] = {
      {"s a COM2 2400 none 1 31 0", "Y", Direction::kSend, Protocol::kYmodem, false, 1,
       Parity::kNone, 8, true, 31, false},
      {"r a COM1 9600 even 0 287 1", "g", Direction::kReceive, Protocol::kGmodem, false, 0,
       Parity::kEven, 7, false, 31, true},
      {"R a COM1 300 odd -3 7 2", nullptr, Direction::kNone, Protocol::kXmodem, true, 0,
       Parity::kOdd, 7, true, 7, true},
      {"s a COM1 300 none 1 256 0", "C", Direction::kSend, Protocol::kXmodem, false, 0,
       Parity::kNone, 8, true, 0, false},
      {"s a COM1 9600 none 1 7 0", "Z", Direction::kSend, Protocol::kZmodem, false, 0,
       Parity::kNone, 8, true, 7, false},
      {"r a COM1 9600 none 1 7 0", "zed", Direction::kReceive, Protocol::kZmodem, false, 0,
       Parity::kNone, 8, true, 7, false},
      {"r a COM1 9600 none 1 7 0", "X", Direction::kReceive, Protocol::kXmodem, false, 0,
       Parity::kNone, 8, true, 7, false},
      {"r a COM1 9600 none 1 7 0", "aZ", Direction::kReceive, Protocol::kXmodem, false, 0,
       Parity::kNone, 8, true, 7, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    TransferParameters params;
    params.parameter_file_name = "param.txt";
    ASSERT_EQ(parse_parameter_text(c.line, params), 1);
    const RunSettings s = settings_from(params, c.letter);
    EXPECT_EQ(s.transfer.direction, c.direction);
    EXPECT_EQ(s.transfer.protocol, c.protocol);
    EXPECT_EQ(s.transfer.force_checksum, c.force_checksum);
    EXPECT_EQ(s.transfer.share_open, c.share);
    EXPECT_EQ(s.line.port_index, c.port);
    EXPECT_EQ(s.line.baud, params.baud);
    EXPECT_EQ(s.line.parity, c.parity);
    EXPECT_EQ(s.line.data_bits, c.data_bits);
    EXPECT_EQ(s.line.stop_bits, 1);
    EXPECT_EQ(s.screen.enabled, c.screen);
    EXPECT_EQ(s.screen.attribute, c.attribute);
    // The port's own line, as its environment variable names it; the
    // record's words for the reasons, and its file for the result line.
    EXPECT_EQ(s.line.address, "");
    EXPECT_EQ(s.parity_word, params.parity_letter);
    // The letter is kept as written even where it selects no direction, as the upper-case R does.
    EXPECT_EQ(s.direction_letter, c.line[0]);
    EXPECT_EQ(s.parameter_file, "param.txt");
  }
}

}  // namespace
}  // namespace morva
