/*
 * Checks the CRC-16 routines against a slow bit-by-bit reference, on fixed inputs and then on
 * random ones. The reference is pinned to published values in a test of its own, because several
 * expected values are computed with it. Inputs go through each way that ways() lists, and through
 * crc16, which takes no way from the caller.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "transfer/crc16.h"

namespace morva {
namespace {

// The definition: a shift register fed the data top bit first, then 16
// zero bits; the polynomial is xored in whenever a set bit leaves the top.
uint16_t by_definition(const std::vector<uint8_t>& data) {
  uint16_t reg = 0;
  auto shift = [&reg](int bit) {
    // Read before the shift, which pushes bit 15 out of the 16-bit register.
    const bool top = (reg & 0x8000) != 0;
    reg = static_cast<uint16_t>((reg << 1) | bit);
    if (top) reg ^= 0x1021;
  };
  for (const uint8_t byte : data) {
    for (int i = 7; i >= 0; --i) shift((byte >> i) & 1);
  }
  // Pushes the last data bits through the register. For the single byte 0x01 it holds 1 here; 15
  // shifts bring it to 0x8000, and the 16th drops that bit and leaves 0x1021, as in the table of
  // vectors.
  for (int i = 0; i < 16; ++i) shift(0);
  return reg;
}

std::vector<uint8_t> pattern(size_t size, int kind) {
  std::vector<uint8_t> v(size);
  for (size_t i = 0; i < size; ++i) {
    switch (kind) {
      case 0:
        v[i] = 0;
        break;
      case 1:
        v[i] = 0xFF;
        break;
      case 2:
        // Wraps after 255, so 1024 bytes hold the run 0 to 255 four times.
        v[i] = static_cast<uint8_t>(i);
        break;
      default:
        v[i] = 0x1A;
        break;
    }
  }
  return v;
}

// The folded way is listed only where crc16_has_way reports it, so the tests never call it
// elsewhere.
std::vector<Crc16Way> ways() {
  std::vector<Crc16Way> w{Crc16Way::kTable};
  if (crc16_has_way(Crc16Way::kFolded)) w.push_back(Crc16Way::kFolded);
  return w;
}

struct Vector {
  const char* name;
  std::vector<uint8_t> data;
  uint16_t crc;
};

TEST(Crc16Test, KnownVectorsEveryWay) {
  const std::string digits = "123456789";
  const std::vector<Vector> vectors = {
      {"digits", std::vector<uint8_t>(digits.begin(), digits.end()), 0x31C3},
      {"empty", {}, 0x0000},
      {"one byte A", {0x41}, 0x58E5},
      {"one byte 0x01", {0x01}, 0x1021},
      {"128 zeros", pattern(128, 0), 0x0000},
      {"128 of 0xFF", pattern(128, 1), by_definition(pattern(128, 1))},
      {"128 counting", pattern(128, 2), by_definition(pattern(128, 2))},
      {"1024 counting", pattern(1024, 2), by_definition(pattern(1024, 2))},
      {"1024 of 0x1A", pattern(1024, 3), by_definition(pattern(1024, 3))},
  };
  for (const Crc16Way way : ways()) {
    for (const Vector& v : vectors) {
      EXPECT_EQ(crc16_by(way, v.data.data(), v.data.size()), v.crc)
          << v.name << " way " << static_cast<int>(way);
    }
  }
  for (const Vector& v : vectors) EXPECT_EQ(crc16(v.data.data(), v.data.size()), v.crc) << v.name;
}

TEST(Crc16Test, DefinitionVectorsAreTheKnownOnes) {
  // The definition itself against published values, so that the rows above
  // that it computes rest on it.
  EXPECT_EQ(by_definition({'1', '2', '3', '4', '5', '6', '7', '8', '9'}), 0x31C3);
  EXPECT_EQ(by_definition({0x41}), 0x58E5);
}

TEST(Crc16Test, EveryWayMatchesTheDefinitionOverRandomLengths) {
  // The fixed seed repeats the same lengths and bytes, so a failing length can be run again.
  std::mt19937 random(20270103);
  std::uniform_int_distribution<int> byte(0, 255);
  std::vector<size_t> lengths;
  // These 81 lengths meet each remainder modulo 16, the folded way's load size, at least five
  // times.
  for (size_t n = 0; n <= 80; ++n) lengths.push_back(n);
  std::uniform_int_distribution<size_t> longer(81, 3000);
  for (int i = 0; i < 60; ++i) lengths.push_back(longer(random));
  for (const size_t length : lengths) {
    std::vector<uint8_t> data(length);
    for (uint8_t& b : data) b = static_cast<uint8_t>(byte(random));
    const uint16_t expected = by_definition(data);
    for (const Crc16Way way : ways()) {
      EXPECT_EQ(crc16_by(way, data.data(), data.size()), expected)
          << "length " << length << " way " << static_cast<int>(way);
    }
    // Unaligned starts: the folded way loads 16 bytes from anywhere.
    if (length > 3) {
      std::vector<uint8_t> tail(data.begin() + 3, data.end());
      EXPECT_EQ(crc16(data.data() + 3, length - 3), by_definition(tail)) << length;
    }
  }
}

}  // namespace
}  // namespace morva
