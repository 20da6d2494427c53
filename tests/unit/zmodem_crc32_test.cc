#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "transfer/zmodem_crc.h"

namespace morva {
namespace {

// The definition: a register preset to all ones, fed each byte lowest bit
// first; when the bit leaving the bottom differs from the one coming in,
// the reflected polynomial is xored in. The result is complemented.
uint32_t by_definition(const std::vector<uint8_t>& data) {
  uint32_t reg = 0xFFFFFFFFu;
  for (const uint8_t byte : data) {
    for (int i = 0; i < 8; ++i) {
      const bool out = ((reg ^ (byte >> i)) & 1) != 0;
      reg >>= 1;
      if (out) reg ^= 0xEDB88320u;
    }
  }
  return ~reg;
}

std::vector<uint8_t> pattern(size_t size, int kind) {
  std::vector<uint8_t> v(size);
  for (size_t i = 0; i < size; ++i) {
    const uint8_t kinds[] = {0x00, 0xFF, static_cast<uint8_t>(i), 0x18};
    v[i] = kinds[kind];
  }
  return v;
}

std::vector<Crc32Way> ways() {
  std::vector<Crc32Way> w{Crc32Way::kTable};
  if (crc32_has_way(Crc32Way::kFolded)) w.push_back(Crc32Way::kFolded);
  return w;
}

struct Vector {
  const char* name;
  std::vector<uint8_t> data;
  uint32_t crc;
};

TEST(Crc32Test, DefinitionGivesThePublishedValues) {
  // The rows below that the definition computes rest on it.
  EXPECT_EQ(by_definition({'1', '2', '3', '4', '5', '6', '7', '8', '9'}), 0xCBF43926u);
  EXPECT_EQ(by_definition({}), 0x00000000u);
  EXPECT_EQ(by_definition({'a'}), 0xE8B7BE43u);
}

TEST(Crc32Test, KnownVectorsEveryWay) {
  const std::string digits = "123456789";
  const std::vector<Vector> vectors = {
      {"digits", std::vector<uint8_t>(digits.begin(), digits.end()), 0xCBF43926u},
      {"empty", {}, 0x00000000u},
      {"one byte a", {'a'}, 0xE8B7BE43u},
      {"one byte 0x00", {0x00}, 0xD202EF8Du},
      {"32 zeros", pattern(32, 0), 0x190A55ADu},
      {"1024 zeros", pattern(1024, 0), by_definition(pattern(1024, 0))},
      {"1024 of 0xFF", pattern(1024, 1), by_definition(pattern(1024, 1))},
      {"1024 counting", pattern(1024, 2), by_definition(pattern(1024, 2))},
      {"1024 of ZDLE", pattern(1024, 3), by_definition(pattern(1024, 3))},
      {"127 counting", pattern(127, 2), by_definition(pattern(127, 2))},
      {"128 counting", pattern(128, 2), by_definition(pattern(128, 2))},
  };
  for (const Crc32Way way : ways()) {
    for (const Vector& v : vectors) {
      EXPECT_EQ(crc32_by(way, 0, v.data.data(), v.data.size()), v.crc)
          << v.name << " way " << static_cast<int>(way);
    }
  }
  for (const Vector& v : vectors) {
    EXPECT_EQ(crc32(0, v.data.data(), v.data.size()), v.crc) << v.name;
  }
}

TEST(Crc32Test, EveryWayMatchesTheDefinitionOverRandomLengthsAndStarts) {
  std::mt19937 random(20270103);
  std::uniform_int_distribution<int> byte(0, 255);
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 200; ++n) lengths.push_back(n);
  std::uniform_int_distribution<size_t> longer(201, 3000);
  for (int i = 0; i < 80; ++i) lengths.push_back(longer(random));
  std::vector<uint8_t> buffer(3000 + 16);
  for (const size_t length : lengths) {
    // The folded way loads 16 bytes from anywhere: each length starts at
    // an offset of 0 to 15 into the buffer.
    const size_t start = length % 16;
    for (uint8_t& b : buffer) b = static_cast<uint8_t>(byte(random));
    const std::vector<uint8_t> data(buffer.begin() + static_cast<long>(start),
                                    buffer.begin() + static_cast<long>(start + length));
    const uint32_t expected = by_definition(data);
    for (const Crc32Way way : ways()) {
      EXPECT_EQ(crc32_by(way, 0, buffer.data() + start, length), expected)
          << "length " << length << " start " << start << " way " << static_cast<int>(way);
    }
    EXPECT_EQ(crc32(0, buffer.data() + start, length), expected) << length;
  }
}

TEST(Crc32Test, ContinuationEveryWay) {
  // crc32(crc32(0, a), b) is crc32(0, a followed by b) for every cut, by
  // either way on either side of it.
  std::mt19937 random(7);
  std::uniform_int_distribution<int> byte(0, 255);
  std::vector<uint8_t> data(1500);
  for (uint8_t& b : data) b = static_cast<uint8_t>(byte(random));
  const uint32_t whole = by_definition(data);
  const size_t cuts[] = {0, 1, 7, 15, 16, 31, 32, 63, 64, 65, 127, 128, 500, 1023, 1499, 1500};
  for (const size_t cut : cuts) {
    for (const Crc32Way first : ways()) {
      for (const Crc32Way second : ways()) {
        const uint32_t a = crc32_by(first, 0, data.data(), cut);
        EXPECT_EQ(crc32_by(second, a, data.data() + cut, data.size() - cut), whole)
            << "cut " << cut << " ways " << static_cast<int>(first) << static_cast<int>(second);
      }
    }
  }
}

TEST(Crc32Test, FrameCheckCoversTheEndLetter) {
  // A subpacket's check is over its data and then its end letter.
  std::vector<uint8_t> data = pattern(300, 2);
  std::vector<uint8_t> with_end = data;
  with_end.push_back('k');
  EXPECT_EQ(zmodem_crc32(data.data(), data.size(), 'k'), by_definition(with_end));
}

}  // namespace
}  // namespace morva
