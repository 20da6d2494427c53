// The fuzz targets' inputs replayed through the same drivers: the committed
// seeds, which must still reach the ending they were made for, and every
// input a fuzzer found a fault with.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testing/fuzz_drivers.h"
#include "testing/harness.h"

namespace morva {
namespace {

using Bytes = std::vector<uint8_t>;

// Finds a seed relative to this source file, so the corpus must keep its place in the tree:
// /src/tests/unit/x.cc leads to /src/tests/unit/../../fuzz/corpus/, then target and name. The path
// in __FILE__ must contain a slash for the cut to work.
std::string corpus_file(const std::string& target, const std::string& name) {
  std::string here = __FILE__;
  here.resize(here.rfind('/'));
  return here + "/../../fuzz/corpus/" + target + "/" + name;
}

// Reads the file in binary mode and keeps NUL bytes, because the copy goes by iterators and not by
// a terminator. A file that cannot be opened yields an empty vector, which the seed test treats as
// a failure.
Bytes load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  const std::string text = s.str();
  return Bytes(text.begin(), text.end());
}

enum class Target { kParameterText, kReceiver, kSender, kZmodemReceiver };

// What one run left behind: problem is empty when the driver has nothing to report, and result is
// the value the driver stored through its pointer.
struct Outcome {
  std::string problem;
  int16_t result = 0;
};

Outcome replay(Target target, const Bytes& input) {
  // The folder belongs to this one call, so files written by one replay are not there for the
  // next. It outlives the driver, which works inside it.
  ScratchDir folder;
  Outcome run;
  switch (target) {
    case Target::kParameterText:
      run.problem = run_parameter_input(input.data(), input.size(), &run.result);
      break;
    case Target::kReceiver:
      run.problem = run_receive_input(input.data(), input.size(), folder.path(), &run.result);
      break;
    case Target::kSender:
      run.problem = run_send_input(input.data(), input.size(), folder.path(), &run.result);
      break;
    case Target::kZmodemReceiver:
      run.problem =
          run_zmodem_receive_input(input.data(), input.size(), folder.path(), &run.result);
      break;
  }
  return run;
}

TEST(FuzzSeedTest, EachSeedReachesTheEndingItWasMadeFor) {
  // The target picks the driver and folder picks the corpus directory, so the two must agree in
  // each row.
  struct Case {
    Target target;
    const char* folder;
    const char* name;
    int16_t result;
  };
  const Case cases[] = {
      {Target::kParameterText, "parameter_text", "receive_line", 1},
      {Target::kParameterText, "parameter_text", "send_line", 1},
      {Target::kParameterText, "parameter_text", "spread_over_lines", 1},
      {Target::kParameterText, "parameter_text", "number_then_word", 0},
      {Target::kParameterText, "parameter_text", "seven_fields", 0},
      {Target::kParameterText, "parameter_text", "signs", 1},
      {Target::kParameterText, "parameter_text", "nul_in_file_name", 1},
      {Target::kReceiver, "receiver", "xmodem_crc", 1},
      {Target::kReceiver, "receiver", "xmodem_checksum_retry", 1},
      {Target::kReceiver, "receiver", "ymodem_batch", 1},
      {Target::kReceiver, "receiver", "gmodem_stream", 1},
      {Target::kReceiver, "receiver", "timed_over_old_file", 1},
      {Target::kReceiver, "receiver", "cancelled", -1},
      {Target::kReceiver, "receiver", "cancelled_over_old_file", -1},
      {Target::kReceiver, "receiver", "empty_batch", -1},
      {Target::kZmodemReceiver, "zmodem_receiver", "crc32_stream", 1},
      {Target::kZmodemReceiver, "zmodem_receiver", "crc16_hex_over_old_file", 1},
      {Target::kZmodemReceiver, "zmodem_receiver", "spoilt_then_again", 1},
      {Target::kZmodemReceiver, "zmodem_receiver", "cancelled", -1},
      {Target::kSender, "sender", "xmodem_crc", 1},
      {Target::kSender, "sender", "xmodem_checksum_nak", 1},
      {Target::kSender, "sender", "ymodem_batch", 1},
      {Target::kSender, "sender", "gmodem_stream", 1},
      {Target::kSender, "sender", "cancel_at_start", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.folder) + "/" + c.name);
    const Bytes input = load(corpus_file(c.folder, c.name));
    // An unreadable seed ends the whole test here, whereas a wrong problem or result below is
    // recorded and the loop goes on to the next seed.
    ASSERT_FALSE(input.empty());
    const Outcome run = replay(c.target, input);
    EXPECT_EQ(run.problem, "");
    EXPECT_EQ(run.result, c.result);
  }
}

// The silent line: every run gives up on its own within the bound.
TEST(FuzzSeedTest, ControlBytesAloneEndEveryRun) {
  // Counting to 15 covers every combination of the four low bits. The receiver and sender get them
  // as they are, while the ZMODEM input has them moved up by two, so 1 becomes 4 and 15 becomes
  // 60. Only the problem text is checked, since the ending may differ between flags.
  for (uint8_t flags = 0; flags < 16; ++flags) {
    SCOPED_TRACE(static_cast<int>(flags));
    EXPECT_EQ(replay(Target::kReceiver, Bytes{flags, 0, 0}).problem, "");
    EXPECT_EQ(replay(Target::kSender, Bytes{flags, 0, 0, 100, 0}).problem, "");
    EXPECT_EQ(
        replay(Target::kZmodemReceiver, Bytes{static_cast<uint8_t>(flags << 2), 0, 0}).problem, "");
  }
}

}  // namespace
}  // namespace morva
