// The ZFILE data: what sz sends, fields left out, and the malformed ones
// that are refused whole.
#include "transfer/zmodem_file_info.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace morva {
namespace {

using Bytes = std::vector<uint8_t>;

// Copying by iterators keeps a NUL inside the string. A pointer to the characters would stop at
// the first one, and these subpackets have a NUL after the name.
Bytes bytes_of(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

// A literal with its NULs, without the one that ends it.
template <size_t N>
std::string text(const char (&literal)[N]) {
  // N counts the NUL the compiler adds, so text("x\0"), an array of three, gives two bytes.
  // Building the string from the pointer alone would give just "x".
  return std::string(literal, N - 1);
}

TEST(ZmodemFileInfoTest, GoodSubpackets) {
  // The literals are split after \0 because an octal escape takes up to three digits: "\0"
  // followed directly by 23 would be read as the single byte \023.
  const struct {
    std::string data;
    // The values stand in the order name, size, fields, mtime, mode, serial, files_left,
    // bytes_left. On the wire, mtime, mode and serial are octal and the rest decimal, so a serial
    // of 17 is expected as 15.
    ZmodemFileInfo info;
  } cases[] = {
      // As sz sends it, for 23 bytes, mtime 1700000000, mode 0100644.
      {text("f.txt\0"
            "23 14524770400 100644 0 1 23\0"),
       {"f.txt", 23, 6, 1700000000, 0100644, 0, 1, 23}},
      {text("a b\0"
            "0\0"),
       {"a b", 0, 1, 0, 0, 0, 0, 0}},
      {text("x\0"
            "4294967295 0\0"),
       {"x", 4294967295u, 2, 0, 0, 0, 0, 0}},
      {text("x\0"
            "7 1 644"),
       {"x", 7, 3, 1, 0644, 0, 0, 0}},
      {text("x\0"
            "7 1 644 \0garbage"),
       {"x", 7, 3, 1, 0644, 0, 0, 0}},
      {text("x\0"
            "7 1 644 17 3 99 0 extra\0"),
       {"x", 7, 6, 1, 0644, 15, 3, 99}},
      {text("x\0"
            "7 1 177777 37777777777 4294967295 1000000000000\0"),
       {"x", 7, 6, 1, 0177777, 0xFFFFFFFF, 0xFFFFFFFF, 1000000000000}},
  };
  for (const auto& c : cases) {
    const Bytes data = bytes_of(c.data);
    // A fresh info for each case keeps a value from an earlier one from passing for a field that
    // was left out.
    ZmodemFileInfo info;
    ASSERT_EQ(parse_zmodem_file_info(data.data(), data.size(), info), ZmodemFileInfoFault::kNone)
        << c.data;
    EXPECT_EQ(info.name, c.info.name);
    EXPECT_EQ(info.size, c.info.size) << c.data;
    // The count of numbers read, the size included, tells a field left out from one sent as zero:
    // "0" gives 1 and "4294967295 0" gives 2, with mtime 0 in both. It stops at 6, whatever
    // follows.
    EXPECT_EQ(info.fields, c.info.fields) << c.data;
    EXPECT_EQ(info.mtime, c.info.mtime) << c.data;
    EXPECT_EQ(info.mode, c.info.mode) << c.data;
    EXPECT_EQ(info.serial, c.info.serial) << c.data;
    EXPECT_EQ(info.files_left, c.info.files_left) << c.data;
    EXPECT_EQ(info.bytes_left, c.info.bytes_left) << c.data;
  }
}

TEST(ZmodemFileInfoTest, MalformedSubpacketsAreRefused) {
  // The numeric limits are tried one step past the largest value taken: size 4294967296, mode
  // 200000 (65536 in octal) and serial 40000000000 (2^32 in octal). The very long digit strings
  // check that a number too big for the arithmetic is refused and does not wrap round to a small
  // one.
  const struct {
    std::string data;
    ZmodemFileInfoFault fault;
  } cases[] = {
      {"", ZmodemFileInfoFault::kNoNul},
      {"name without an end 12", ZmodemFileInfoFault::kNoNul},
      {text("\0"
            "12\0"),
       ZmodemFileInfoFault::kEmptyName},
      {text("x\0"), ZmodemFileInfoFault::kBadSize},
      {text("x\0\0"), ZmodemFileInfoFault::kBadSize},
      {text("x\0"
            " 12\0"),
       ZmodemFileInfoFault::kBadSize},
      {text("x\0"
            "12a\0"),
       ZmodemFileInfoFault::kBadSize},
      {text("x\0"
            "-1\0"),
       ZmodemFileInfoFault::kBadSize},
      {text("x\0"
            "+1\0"),
       ZmodemFileInfoFault::kBadSize},
      {text("x\0"
            "0x10\0"),
       ZmodemFileInfoFault::kBadSize},
      {text("x\0"
            "4294967296\0"),
       ZmodemFileInfoFault::kTooLarge},
      {text("x\0"
            "99999999999999999999999999\0"),
       ZmodemFileInfoFault::kTooLarge},
      {text("x\0"
            "12 18\0"),
       ZmodemFileInfoFault::kBadField},  // 8 in octal
      {text("x\0"
            "12 1  644\0"),
       ZmodemFileInfoFault::kBadField},  // two spaces
      {text("x\0"
            "12 1 200000\0"),
       ZmodemFileInfoFault::kBadField},
      {text("x\0"
            "12 1 644 40000000000\0"),
       ZmodemFileInfoFault::kBadField},
      {text("x\0"
            "12 1 644 0 4294967296\0"),
       ZmodemFileInfoFault::kBadField},
      {text("x\0"
            "12 1 644 0 1 1x\0"),
       ZmodemFileInfoFault::kBadField},
      {text("x\0"
            "12 777777777777777777777777\0"),
       ZmodemFileInfoFault::kBadField},
      {text("x\0"
            "12 1 -644\0"),
       ZmodemFileInfoFault::kBadField},
  };
  for (const auto& c : cases) {
    const Bytes data = bytes_of(c.data);
    ZmodemFileInfo info;
    // For the empty case data() may be null, with a size of 0. What info holds after a fault is
    // not checked.
    EXPECT_EQ(parse_zmodem_file_info(data.data(), data.size(), info), c.fault) << c.data;
  }
}

// The first build is compared byte for byte with sz's own data, which fixes the number bases:
// 1700000000 goes out as octal 14524770400. Serial and fields are left unset, yet all six numbers
// are written.
TEST(ZmodemFileInfoTest, BuiltAsSzBuildsItAndReadBack) {
  ZmodemFileInfo info;
  info.name = "f.txt";
  info.size = 23;
  info.mtime = 1700000000;
  info.mode = 0100644;
  info.files_left = 1;
  info.bytes_left = 23;
  Bytes out;
  ASSERT_TRUE(build_zmodem_file_info(info, out));
  EXPECT_EQ(out, bytes_of(text("f.txt\0"
                               "23 14524770400 100644 0 1 23\0")));
  // The second round goes to the edges: the largest 32-bit size, an octal serial, and a bytes_left
  // that needs more than 32 bits.
  info.size = 0xFFFFFFFF;
  info.serial = 0777;
  info.bytes_left = 1ull << 40;
  out.clear();
  ASSERT_TRUE(build_zmodem_file_info(info, out));
  ZmodemFileInfo back;
  ASSERT_EQ(parse_zmodem_file_info(out.data(), out.size(), back), ZmodemFileInfoFault::kNone);
  EXPECT_EQ(back.name, info.name);
  EXPECT_EQ(back.size, info.size);
  EXPECT_EQ(back.fields, 6);
  EXPECT_EQ(back.mtime, info.mtime);
  EXPECT_EQ(back.mode, info.mode);
  EXPECT_EQ(back.serial, info.serial);
  EXPECT_EQ(back.files_left, info.files_left);
  EXPECT_EQ(back.bytes_left, info.bytes_left);
}

TEST(ZmodemFileInfoTest, TheBuilderRefusesWhatCannotBeSent) {
  // An empty name is one the parser refuses too, a NUL inside a name would end it early for the
  // reader, and 0200000 is the first mode past 16 bits.
  const struct {
    std::string name;
    uint32_t mode;
  } cases[] = {{"", 0644}, {text("a\0b"), 0644}, {"ok", 0200000}};
  for (const auto& c : cases) {
    ZmodemFileInfo info;
    info.name = c.name;
    info.mode = c.mode;
    // Bytes already in the output show that a refusal leaves it untouched; a builder that wrote
    // before it checked would fail here.
    Bytes out = {1, 2};
    EXPECT_FALSE(build_zmodem_file_info(info, out)) << c.name;
    EXPECT_EQ(out, (Bytes{1, 2}));
  }
}

}  // namespace
}  // namespace morva
