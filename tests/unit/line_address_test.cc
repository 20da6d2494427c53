/*
 * Runs parse_line_address over a table of accepted and refused texts and compares the parts it
 * fills in. A leading telnet: sets the framing, and the rest is read as it would be without it.
 * That rest picks the kind: stdio, fd: with a number, tcp: with host and port, or else a device
 * path.
 */
#include "platform/line_address.h"

#include <gtest/gtest.h>

namespace morva {
namespace {

// One text and what parsing it must give. Where ok is false, the fields from path on are fillers;
// fd is -1 in rows that name no descriptor.
struct AddressCase {
  const char* text;
  bool ok;
  LineKind kind;
  bool telnet;
  const char* path;
  int fd;
  const char* host;
  const char* port;
};

TEST(LineAddressTest, EveryKindWithAndWithoutTelnet) {
  // Ports stay text, so a service name passes, but a number must lie in 1 to 65535. The
  // zero-padded 65559 is 65536 + 23, which cut to 16 bits would pass as port 23. An IPv6 host
  // needs brackets, which the parsed host drops.
  const AddressCase cases[] = {
      {"/dev/ttyS0", true, LineKind::kDevice, false, "/dev/ttyS0", -1, "", ""},
      {"telnet:/dev/pts/4", true, LineKind::kDevice, true, "/dev/pts/4", -1, "", ""},
      {"stdio", true, LineKind::kStdio, false, "", -1, "", ""},
      {"telnet:stdio", true, LineKind::kStdio, true, "", -1, "", ""},
      {"fd:3", true, LineKind::kDescriptor, false, "", 3, "", ""},
      {"telnet:fd:17", true, LineKind::kDescriptor, true, "", 17, "", ""},
      {"fd:0", true, LineKind::kDescriptor, false, "", 0, "", ""},
      {"tcp:127.0.0.1:2323", true, LineKind::kTcp, false, "", -1, "127.0.0.1", "2323"},
      {"telnet:tcp:bbs.example:telnet", true, LineKind::kTcp, true, "", -1, "bbs.example",
       "telnet"},
      {"tcp:[::1]:23", true, LineKind::kTcp, false, "", -1, "::1", "23"},
      {"fd:", false, LineKind::kDescriptor, false, "", -1, "", ""},
      {"fd:3x", false, LineKind::kDescriptor, false, "", -1, "", ""},
      {"fd:-1", false, LineKind::kDescriptor, false, "", -1, "", ""},
      {"fd:99999999999", false, LineKind::kDescriptor, false, "", -1, "", ""},
      {"tcp:host", false, LineKind::kTcp, false, "", -1, "", ""},
      {"tcp::23", false, LineKind::kTcp, false, "", -1, "", ""},
      {"tcp:host:", false, LineKind::kTcp, false, "", -1, "", ""},
      {"tcp:::1:23", false, LineKind::kTcp, false, "", -1, "", ""},
      {"tcp:127.0.0.1:65535", true, LineKind::kTcp, false, "", -1, "127.0.0.1", "65535"},
      {"tcp:127.0.0.1:99999", false, LineKind::kTcp, false, "", -1, "", ""},
      {"tcp:127.0.0.1:65536", false, LineKind::kTcp, false, "", -1, "", ""},
      {"tcp:127.0.0.1:0", false, LineKind::kTcp, false, "", -1, "", ""},
      {"tcp:[::1]:000000000000065559", false, LineKind::kTcp, false, "", -1, "", ""},
      {"", false, LineKind::kDevice, false, "", -1, "", ""},
      {"telnet:", false, LineKind::kDevice, true, "", -1, "", ""},
  };
  for (const AddressCase& c : cases) {
    LineAddress a;
    EXPECT_EQ(parse_line_address(c.text, &a), c.ok) << c.text;
    EXPECT_EQ(a.kind, c.kind) << c.text;
    EXPECT_EQ(a.framing == FramingKind::kTelnet, c.telnet) << c.text;
    // Kind and framing are checked even for a refused text: telnet: alone still reports telnet
    // framing.
    if (!c.ok) continue;
    EXPECT_EQ(a.path, c.path) << c.text;
    EXPECT_EQ(a.fd, c.fd) << c.text;
    EXPECT_EQ(a.host, c.host) << c.text;
    EXPECT_EQ(a.port, c.port) << c.text;
  }
}

}  // namespace
}  // namespace morva
