/*
 * Pins down the frame layer, from the check arithmetic up to the bytes that reach the line. A
 * TransferState carries crc_mode and both accumulators, and crc_mode must be set first because
 * check size, frame length and comparison follow from it. A check runs as reset_check,
 * update_check for each byte, then finish_check, and the results are held against known values, a
 * slow register and crc16. Frames are laid out in a BlockBuffer as three leading bytes, the data,
 * then one or two check bytes. The transmit tests send such frames through a Harness and compare
 * what its line recorded.
 */
#include "transfer/frame.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "testing/harness.h"

namespace morva {
namespace {

const uint8_t kDigits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};

// The register of the line format, one bit at a time: the message bits
// enter at the low end and the polynomial is applied when bit 15 falls out.
uint16_t bitwise_register(const std::vector<uint8_t>& bytes) {
  uint16_t crc = 0;
  std::vector<uint8_t> all = bytes;
  // The register is 16 bits wide, so two zero bytes must follow the message to push its last bits
  // through the polynomial. A lone 0x01 leaves 1 in the register after its own byte. Fifteen
  // further shifts make that 0x8000, and the sixteenth drops the bit and leaves 0x1021. An empty
  // message gives 0.
  all.push_back(0);
  all.push_back(0);
  for (uint8_t byte : all) {
    for (int mask = 0x80; mask != 0; mask >>= 1) {
      // Bit 15 has to be read before the shift, because the cast back to 16 bits discards it.
      const bool top = (crc & 0x8000) != 0;
      crc = static_cast<uint16_t>(crc << 1);
      if (byte & mask) crc |= 1;
      if (top) crc ^= 0x1021;
    }
  }
  return crc;
}

TEST(CheckValueTest, DigitsOneToNineGive31C3) {
  TransferState state;
  state.crc_mode = 1;
  reset_check(state);
  for (uint8_t b : kDigits) update_check(state, b);
  finish_check(state);
  EXPECT_EQ(state.crc, 0x31C3);
  EXPECT_EQ(crc16(kDigits, sizeof kDigits), 0x31C3);
}

TEST(CheckValueTest, CrcMatchesTheBitwiseRegister) {
  // The fixed seed repeats the same bytes on every run, so a failing length can be reproduced.
  // Length 0 is included, where both routes must give 0.
  std::mt19937 random(7);
  for (size_t length : {0, 1, 2, 3, 7, 8, 9, 15, 17, 128, 133, 1024}) {
    std::vector<uint8_t> data(length);
    for (uint8_t& b : data) b = static_cast<uint8_t>(random());
    TransferState state;
    state.crc_mode = 1;
    reset_check(state);
    for (uint8_t b : data) update_check(state, b);
    finish_check(state);
    EXPECT_EQ(state.crc, bitwise_register(data)) << length;
    EXPECT_EQ(crc16(data.data(), data.size()), bitwise_register(data)) << length;
  }
}

TEST(CheckValueTest, ChecksumModeAddsBytesAndLeavesTheCrcAlone) {
  TransferState state;
  state.crc_mode = 0;
  reset_check(state);
  // Three times 200 is 600, which shows that the running sum is not cut to one byte while it
  // accumulates.
  for (int i = 0; i < 3; ++i) update_check(state, 200);
  finish_check(state);  // no zero bytes, nothing changes
  EXPECT_EQ(state.checksum, 600);
  EXPECT_EQ(state.crc, 0);
  // A nonzero CRC is planted while the mode is still checksum, so the reset has to clear both
  // accumulators whatever the mode.
  state.crc = 5;
  reset_check(state);
  EXPECT_EQ(state.crc, 0);
  EXPECT_EQ(state.checksum, 0);
}

TEST(FrameTest, ShortBlockIsFilledAndItsCheckCoversTheFill) {
  const uint8_t abc[] = {'a', 'b', 'c'};
  struct Case {
    int16_t crc_mode;
    std::vector<uint8_t> check;
  };
  // With a fill byte of 26, the checksum case is 97 + 98 + 99 + 125 * 26 = 3544, whose low byte is
  // 0xD8. The CRC case lists its high byte first.
  const Case cases[] = {{0, {0xD8}}, {1, {0x17, 0x16}}};
  for (const Case& c : cases) {
    TransferState state;
    state.crc_mode = c.crc_mode;
    BlockBuffer block;
    build_frame(state, block.bytes, 128, 1, abc, 3);
    EXPECT_EQ(block.bytes[0], kSoh);
    EXPECT_EQ(block.bytes[3], 'a');
    EXPECT_EQ(block.bytes[5], 'c');
    for (int i = 6; i < 131; ++i) EXPECT_EQ(block.bytes[i], kFill) << i;
    const std::vector<uint8_t> check(block.bytes + 131, block.bytes + 131 + c.check.size());
    EXPECT_EQ(check, c.check) << c.crc_mode;
  }
}

TEST(FrameTest, FullBlockGetsNoFillAndCheckBytesFollowTheData) {
  struct Case {
    int16_t crc_mode;
    int data_length;
    uint8_t header;
    int length;
  };
  const Case cases[] = {
      {1, 128, kSoh, 133}, {0, 128, kSoh, 132}, {1, 1024, kStx, 1029}, {0, 1024, kStx, 1028}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    std::vector<uint8_t> data(static_cast<size_t>(c.data_length));
    // The factor 31 is odd, so the pattern runs through all 256 byte values before repeating, and
    // data copied to a shifted offset would not compare equal.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 31 + 1);
    TransferState state;
    state.crc_mode = c.crc_mode;
    BlockBuffer block;
    // The 0xEE marker makes a write beyond the frame visible in the check at the end of the loop.
    memset(block.bytes, 0xEE, sizeof block.bytes);
    build_frame(state, block.bytes, c.data_length, 9, data.data(), c.data_length);
    EXPECT_EQ(frame_length(state, c.data_length), c.length);
    EXPECT_EQ(block.bytes[0], c.header);
    EXPECT_EQ(std::vector<uint8_t>(block.bytes + 3, block.bytes + 3 + c.data_length), data);
    const int end = 3 + c.data_length;
    if (c.crc_mode) {
      const uint16_t crc = crc16(data.data(), data.size());
      EXPECT_EQ(block.bytes[end], crc >> 8);
      EXPECT_EQ(block.bytes[end + 1], crc & 0xFF);
    } else {
      unsigned sum = 0;
      for (uint8_t b : data) sum += b;
      EXPECT_EQ(block.bytes[end], sum & 0xFF);
    }
    // Nothing is written past the frame.
    if (c.length < kMaxFrame) {
      EXPECT_EQ(block.bytes[c.length], 0xEE);
    }
  }
}

TEST(FrameTest, NumberAndComplement) {
  // Block 256 carries the same pair as the header block.
  const std::pair<int, std::pair<uint8_t, uint8_t>> cases[] = {
      {0, {0, 255}}, {1, {1, 254}}, {255, {255, 0}}, {256, {0, 255}}, {513, {1, 254}}};
  // The number wraps at 256 and the second byte is 255 minus the first: 513 % 256 is 1, so the
  // pair is 1 and 254. A null source is passed with size 0, so these blocks carry no data of their
  // own.
  for (const auto& [block_number, expected] : cases) {
    TransferState state;
    state.crc_mode = 1;
    BlockBuffer block;
    build_frame(state, block.bytes, 128, static_cast<uint8_t>(block_number % 256), nullptr, 0);
    EXPECT_EQ(block.bytes[1], expected.first) << block_number;
    EXPECT_EQ(block.bytes[2], expected.second) << block_number;
  }
}

TEST(FrameTest, SizeOutsideTheBlockIsClamped) {
  const std::vector<uint8_t> data(200, 'x');
  TransferState state;
  state.crc_mode = 0;
  BlockBuffer block;
  memset(block.bytes, 0xEE, sizeof block.bytes);
  // A negative size counts as no data, so all 128 positions hold fill. The second call offers 200
  // bytes and only the first 128 are taken.
  build_frame(state, block.bytes, 128, 1, data.data() + 100, -5);
  for (int i = 3; i < 131; ++i) ASSERT_EQ(block.bytes[i], kFill) << i;
  build_frame(state, block.bytes, 128, 1, data.data(), 200);
  for (int i = 3; i < 131; ++i) ASSERT_EQ(block.bytes[i], 'x') << i;
  // 128 * 120 is 15360, or 0x3C00, so the check byte is 0, which also differs from the marker. The
  // checksum frame ends here at 132 bytes, leaving offset 132 untouched.
  EXPECT_EQ(block.bytes[131], (128 * 'x') & 0xFF);
  EXPECT_EQ(block.bytes[132], 0xEE);
}

TEST(FrameTest, CheckValueMatchesOnlyTheIntactFrame) {
  for (int16_t crc_mode : {int16_t{0}, int16_t{1}}) {
    for (int data_length : {128, 1024}) {
      SCOPED_TRACE(std::to_string(crc_mode) + " " + std::to_string(data_length));
      std::vector<uint8_t> data(static_cast<size_t>(data_length), 0xFF);  // sum above 255
      TransferState state;
      state.crc_mode = crc_mode;
      BlockBuffer block;
      build_frame(state, block.bytes, data_length, 3, data.data(), data_length);
      EXPECT_TRUE(check_value_matches(state, block.bytes, data_length));
      EXPECT_EQ(state.checksum >> 8, 0);  // upper bits cleared before comparing
      const int length = frame_length(state, data_length);
      // The offsets are the first, a middle and the last data byte, then the last check byte.
      // Flipping one bit moves the sum by 16 either way, which cannot vanish modulo 256, so
      // checksum mode must notice it too.
      for (int at : {3, 3 + data_length / 2, 2 + data_length, length - 1}) {
        BlockBuffer bad = block;
        bad.bytes[at] ^= 0x10;
        EXPECT_FALSE(check_value_matches(state, bad.bytes, data_length)) << at;
      }
      // Header, number and complement are not part of the check.
      BlockBuffer other = block;
      other.bytes[0] = 0;
      other.bytes[1] = 77;
      other.bytes[2] = 0;
      EXPECT_TRUE(check_value_matches(state, other.bytes, data_length));
    }
  }
}

// One pass over the data leaves the accumulators as feeding it byte by
// byte does, in both modes and for every length the frames use.
TEST(CheckValueTest, OnePassEqualsByteByByte) {
  std::mt19937 random(77);
  for (int16_t crc_mode : {int16_t{1}, int16_t{0}}) {
    for (int size : {0, 1, 9, 128, 1024}) {
      std::vector<uint8_t> data(static_cast<size_t>(size));
      for (uint8_t& b : data) b = static_cast<uint8_t>(random());
      TransferState by_byte;
      by_byte.crc_mode = crc_mode;
      reset_check(by_byte);
      for (uint8_t b : data) update_check(by_byte, b);
      finish_check(by_byte);
      TransferState one_pass;
      one_pass.crc_mode = crc_mode;
      // No reset_check comes before set_check, so the old values must be replaced by set_check
      // itself. In checksum mode that includes the CRC it does not compute, which has to end at 0.
      one_pass.crc = 0x1234;  // whatever was there before
      one_pass.checksum = 0x5678;
      set_check(one_pass, data.data(), size);
      EXPECT_EQ(one_pass.crc, by_byte.crc) << crc_mode << " " << size;
      EXPECT_EQ(one_pass.checksum, by_byte.checksum) << crc_mode << " " << size;
    }
  }
}

TEST(TransmitBlockTest, SendsTheWholeFrameInOrder) {
  const std::pair<int16_t, int> cases[] = {{1, 128}, {0, 128}, {1, 1024}, {0, 1024}};
  for (const auto& [crc_mode, data_length] : cases) {
    // A new Harness for each case starts with an empty record, so sent_bytes holds this frame
    // alone.
    Harness h;
    h.state.crc_mode = crc_mode;
    BlockBuffer block;
    build_frame(h.state, block.bytes, data_length, 1, nullptr, 0);
    EXPECT_EQ(transmit_block(h.context, block.bytes, data_length), 1);
    const int length = frame_length(h.state, data_length);
    EXPECT_EQ(h.line.sent_bytes(), std::vector<uint8_t>(block.bytes, block.bytes + length));
  }
}

TEST(TransmitBlockTest, StopsAtTheFirstRefusedByte) {
  Harness h;
  h.state.crc_mode = 1;
  BlockBuffer block;
  build_frame(h.state, block.bytes, 128, 1, nullptr, 0);
  // The line takes nine bytes and refuses the tenth. The result must be 0, and the record must
  // stop at offset 8 with nothing skipped or repeated.
  h.line.set_transmit_room(9);
  EXPECT_EQ(transmit_block(h.context, block.bytes, 128), 0);
  EXPECT_EQ(h.line.sent_bytes(), std::vector<uint8_t>(block.bytes, block.bytes + 9));
}

TEST(TransmitBlockTest, NothingGoesOutWithoutCarrier) {
  Harness h;
  h.state.crc_mode = 0;
  BlockBuffer block;
  build_frame(h.state, block.bytes, 128, 1, nullptr, 0);
  h.line.set_carrier(false);
  EXPECT_EQ(transmit_block(h.context, block.bytes, 128), 0);
  EXPECT_TRUE(h.line.sent_bytes().empty());
}

}  // namespace
}  // namespace morva
