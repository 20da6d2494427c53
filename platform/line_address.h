// What MORVA_COM1 and MORVA_COM2 may name: the kinds of line a board hands
// to the program, read from the text of the variable.
//
//   /dev/ttyS0          a terminal device (anything that is not one of these)
//   stdio               the program's standard input (read) and output (write)
//   fd:N                the inherited descriptor N, read and written
//   tcp:HOST:PORT       a TCP connection made to HOST (name, IPv4, or IPv6 in
//                       brackets) at PORT
//   telnet:KIND         any of the above with telnet framing
//
// Parsing only; nothing is opened here.
#ifndef MORVA_PLATFORM_LINE_ADDRESS_H_
#define MORVA_PLATFORM_LINE_ADDRESS_H_

#include <string>

namespace morva {

enum class LineKind { kDevice, kStdio, kDescriptor, kTcp };

// How the data is framed on the line (line_framing.h makes each): the ring
// bytes as they are, or telnet.
enum class FramingKind { kRaw, kTelnet };

struct LineAddress {
  LineKind kind = LineKind::kDevice;
  FramingKind framing = FramingKind::kRaw;
  std::string path;  // kDevice: the device path
  int fd = -1;       // kDescriptor: the descriptor number
  std::string host;  // kTcp: host, without brackets
  std::string port;  // kTcp: port number or service name
};

// Reads `text` into `*address`. False when it names a kind but is not
// well formed (fd: without a number, tcp: without host or port, an empty
// device path); `*address` is then unspecified.
bool parse_line_address(const std::string& text, LineAddress* address);

// True when `text` names stdio (with or without telnet:), so that standard
// input and output are the line and not the terminal.
bool line_is_stdio(const std::string& text);

}  // namespace morva

#endif  // MORVA_PLATFORM_LINE_ADDRESS_H_
