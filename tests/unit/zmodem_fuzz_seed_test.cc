// The seeds of the Zmodem decoder's fuzz target, replayed through its
// driver: each must pass the driver's checks and give the frames it was
// made for.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testing/zmodem_decoder_check.h"

namespace morva {
namespace {

std::vector<uint8_t> load_seed(const std::string& name) {
  std::string here = __FILE__;
  here.resize(here.rfind('/'));
  std::ifstream in(here + "/../../fuzz/corpus/zmodem_decoder/" + name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  const std::string text = s.str();
  return std::vector<uint8_t>(text.begin(), text.end());
}

TEST(ZmodemFuzzSeedTest, EachSeedPassesAndGivesItsFrames) {
  const struct {
    const char* name;
    ZmodemDecodeCounts counts;
  } cases[] = {
      {"sz_crc32", {4, 2, 0, 0, 1}},      {"sz_crc16", {4, 2, 0, 0, 1}},
      {"sz_escape_all", {5, 3, 0, 0, 1}}, {"rz_answers", {3, 0, 0, 0, 0}},
      {"cancelled", {3, 1, 0, 1, 1}},     {"damaged", {4, 1, 1, 0, 1}},
  };
  for (const auto& c : cases) {
    const std::vector<uint8_t> seed = load_seed(c.name);
    ASSERT_FALSE(seed.empty()) << c.name;
    ZmodemDecodeCounts counts;
    EXPECT_EQ(check_zmodem_decoder_input(seed.data(), seed.size(), &counts), "") << c.name;
    EXPECT_EQ(counts.headers, c.counts.headers) << c.name;
    EXPECT_EQ(counts.subpackets, c.counts.subpackets) << c.name;
    EXPECT_EQ(counts.errors, c.counts.errors) << c.name;
    EXPECT_EQ(counts.cancels, c.counts.cancels) << c.name;
    EXPECT_EQ(counts.files, c.counts.files) << c.name;
  }
}

}  // namespace
}  // namespace morva
