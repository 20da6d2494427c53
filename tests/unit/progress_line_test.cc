// The command line's progress line on the virtual clock: what it shows of
// a file, at most four writings a second however fast the blocks come, a
// line left standing per file of a batch, and its width.
#include "display/progress_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/sim_line.h"

namespace morva {
namespace {

class CapturedOutput : public TextOutput {
 public:
  void write_text(const std::string& text) override { writes.push_back(text); }
  int columns() override { return columns_now; }
  std::string all() const {
    std::string text;
    for (const std::string& w : writes) text += w;
    return text;
  }
  std::vector<std::string> writes;
  int columns_now = 0;
};

BlockProgress at(int64_t bytes) {
  BlockProgress p;
  p.bytes = bytes;
  return p;
}

OfferedFile offered(const std::string& name, int64_t size) {
  OfferedFile f;
  f.name = name;
  f.size = size;
  return f;
}

struct ProgressFixture : ::testing::Test {
  VirtualClock clock;
  CapturedOutput out;
  ProgressLine line{clock, out, 80, false};
};

TEST_F(ProgressFixture, ShowsBytesPercentRateAndTimeLeft) {
  line.file_offered(offered("up.zip", 102400));
  line.receive_started("/srv/up/up.zip");
  clock.advance_us(12000000);
  line.block_acknowledged(at(40960));
  EXPECT_EQ(line.compose(""), "up.zip  40960/102400 bytes  40%  3413 cps  0:19 left");
  EXPECT_EQ(out.writes.back(), "\rup.zip  40960/102400 bytes  40%  3413 cps  0:19 left\033[K");
  clock.advance_us(18000000);
  line.completed("/srv/up/up.zip", 102400);
  EXPECT_EQ(out.writes[out.writes.size() - 2],
            "\rup.zip  102400/102400 bytes  100%  3413 cps  done\033[K");
  EXPECT_EQ(out.writes.back(), "\n");
}

TEST_F(ProgressFixture, AFileOfUnknownSizeShowsBytesAndRateOnly) {
  line.receive_started("/srv/up/x.bin");
  clock.advance_us(2000000);
  line.block_acknowledged(at(2048));
  EXPECT_EQ(line.compose(""), "x.bin  2048 bytes  1024 cps");
}

TEST_F(ProgressFixture, IsWrittenAtMostFourTimesASecond) {
  std::string data;
  line.file_offered(offered("fast.bin", 1000000));
  const size_t before = out.writes.size();
  for (int i = 1; i <= 200; ++i) {  // a block every 10 ms for two seconds
    clock.advance_us(10000);
    line.block_acknowledged(at(i * 1024));
    line.line_idle();
  }
  const size_t writes = out.writes.size() - before;
  EXPECT_GE(writes, 7u);
  EXPECT_LE(writes, 8u);
  // What came last is shown once its time has come.
  clock.advance_us(300000);
  line.line_idle();
  EXPECT_NE(out.writes.back().find("204800/1000000"), std::string::npos) << out.writes.back();
}

TEST_F(ProgressFixture, EachFileOfABatchLeavesItsLine) {
  line.file_offered(offered("a", 10));
  line.completed("a", 10);
  line.file_offered(offered("b", 20));
  line.file_skipped("b", "it exists");
  line.file_offered(offered("c", 30));
  line.cancelled(kByCaller);
  const std::string all = out.all();
  EXPECT_NE(all.find("\ra  10/10 bytes  100%  done\033[K\n"), std::string::npos) << all;
  EXPECT_NE(all.find("\rb  0/20 bytes  0%  skipped: it exists\033[K\n"), std::string::npos) << all;
  EXPECT_NE(all.find("\rc  0/30 bytes  0%  failed\033[K\n"), std::string::npos) << all;
}

TEST(ProgressLineWidthTest, IsCutToTheTerminalAndPaddedOnAPlainOne) {
  VirtualClock clock;
  CapturedOutput out;
  ProgressLine line(clock, out, 80, true);
  // The sender's escape sequence is shown as '?'s, never sent.
  line.file_offered(offered(std::string(70, 'n') + "\x1b[2J", 5));
  EXPECT_EQ(line.compose(""), std::string(70, 'n') + "?[2J  0/5");
  EXPECT_EQ(out.writes.back(), "\r" + std::string(70, 'n') + "?[2J  0/5");
  // A narrower terminal: the line is cut, and covers what the longer one
  // left with blanks.
  out.columns_now = 20;
  clock.advance_us(1000000);
  line.block_acknowledged(at(1));
  EXPECT_EQ(out.writes.back(), "\r" + std::string(19, 'n') + std::string(79 - 19, ' '));
}

}  // namespace
}  // namespace morva
