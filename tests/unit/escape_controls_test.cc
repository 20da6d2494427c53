// The command line's escape of every control character (lrzsz's -e), from
// the command line to the wire: a Zmodem send escapes them though the
// receiver did not ask, and a Zmodem receive asks its sender to (ESCCTL in
// its ZRINIT).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control/command_run.h"
#include "testing/harness.h"
#include "testing/zmodem_scripted_receiver.h"

namespace morva {
namespace {

struct Rig {
  int run(const CommandLine& c) { return run_command(c, h.platform, record, later, &error); }
  Harness h;
  RunRecord record;
  std::vector<RunRecord> later;
  std::string error;
};

CommandLine zmodem(Direction direction, bool escape) {
  CommandLine c;
  c.direction = direction;
  c.protocol = Protocol::kZmodem;
  c.speed = 38400;
  c.escape_controls = escape;
  return c;
}

// Control characters sent bare after the start, but for the CR LF and XON
// that end a hex header.
int bare_controls(const std::vector<uint8_t>& sent) {
  int bare = 0;
  for (size_t i = 4; i + 2 < sent.size(); ++i) {
    const uint8_t b = sent[i] & 0x7F;
    if (b < 0x20 && b != 0x18 && b != '\r' && b != '\n' && b != 0x11) ++bare;
  }
  return bare;
}

TEST(EscapeControlsTest, ASendEscapesEveryControlCharacterWhenAsked) {
  for (const bool escape : {false, true}) {
    SCOPED_TRACE(escape);
    Rig r;
    std::string data(4000, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i & 0xFF);
    const std::string file = r.h.dir.file("data.bin");
    write_file(file, data);
    // A receiver that does not ask for the escape itself.
    ScriptedZmodemReceiver peer(ZmodemReceiverInit{kCanFdx | kCanOvio | kCanFc32, 0});
    r.h.line.attach(&peer);
    CommandLine c = zmodem(Direction::kSend, escape);
    c.files = {file};
    EXPECT_EQ(r.run(c), kAllCompleted);
    EXPECT_TRUE(std::string(peer.data().begin(), peer.data().end()) == data);
    const int bare = bare_controls(r.h.line.sent_bytes());
    if (escape) {
      EXPECT_EQ(bare, 0);
    } else {
      EXPECT_GT(bare, 0);
    }
  }
}

TEST(EscapeControlsTest, AReceiveAsksItsSenderToEscapeThem) {
  const struct {
    bool escape;
    const char* zrinit;  // the receiver's first header, in hex
  } cases[] = {{false,
                "**\x18"
                "B0100000023"},
               {true,
                "**\x18"
                "B0100000063"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.escape);
    Rig r;
    r.h.settings.transfer.direction = Direction::kReceive;
    EXPECT_EQ(r.run(zmodem(Direction::kReceive, c.escape)), kNotAllCompleted);
    const std::vector<uint8_t> sent = r.h.line.sent_bytes();
    const std::string first(sent.begin(),
                            sent.begin() + static_cast<long>(std::min<size_t>(sent.size(), 14)));
    EXPECT_EQ(first, c.zrinit);
  }
}

}  // namespace
}  // namespace morva
