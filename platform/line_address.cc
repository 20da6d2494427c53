/*
 * Sorts the text of a line address into a kind by its prefix and fills in the fields of that kind.
 * A leading telnet: is taken off first and sets only the framing, so the rest is matched as if it
 * stood alone. Text that matches no other kind becomes a device path, so a misspelt prefix is not
 * refused here.
 */
#include "platform/line_address.h"

#include <cctype>
#include <climits>

namespace morva {

namespace {

bool starts_with(const std::string& text, const char* prefix, std::string* rest) {
  const std::string p(prefix);
  if (text.compare(0, p.size(), p) != 0) return false;
  *rest = text.substr(p.size());
  return true;
}

bool parse_descriptor(const std::string& digits, int* fd) {
  // Nine digits at most keep the sum within even a 32-bit long; a sign fails the digit test, so
  // the number is never negative.
  if (digits.empty() || digits.size() > 9) return false;
  long value = 0;
  for (char c : digits) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    value = value * 10 + (c - '0');
  }
  if (value > INT_MAX) return false;
  *fd = static_cast<int>(value);
  return true;
}

// A port given as digits is 1 to 65535 (the system's look-up would take
// 99999 as port 34463); a service name ("telnet") is left to the look-up.
bool port_in_range(const std::string& service) {
  long value = 0;
  for (char c : service) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return true;
    value = value * 10 + (c - '0');
    // Tested after each digit, so a long run of digits cannot overflow the value: 99999 is refused
    // at its fifth.
    if (value > 65535) return false;
  }
  return value >= 1;
}

// HOST:PORT with the port after the last colon; [v6]:PORT for IPv6.
bool parse_host_port(const std::string& text, std::string* host, std::string* port) {
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return false;
  std::string name = text.substr(0, colon);
  if (name.front() == '[') {
    // Fewer than three characters leave no address between the brackets. [::1]:23 splits into
    // [::1] and 23 and gives the host ::1.
    if (name.size() < 3 || name.back() != ']') return false;
    name = name.substr(1, name.size() - 2);
  } else if (name.find(':') != std::string::npos) {
    return false;  // an IPv6 address needs its brackets
  }
  const std::string service = text.substr(colon + 1);
  if (!port_in_range(service)) return false;
  *host = name;
  *port = service;
  return true;
}

}  // namespace

bool parse_line_address(const std::string& text, LineAddress* address) {
  *address = LineAddress{};
  std::string rest = text;
  std::string after;
  // Taken off once only: a second telnet: would end up in a device path.
  if (starts_with(rest, "telnet:", &after)) {
    address->framing = FramingKind::kTelnet;
    rest = after;
  }
  if (rest == "stdio") {
    address->kind = LineKind::kStdio;
    return true;
  }
  if (starts_with(rest, "fd:", &after)) {
    address->kind = LineKind::kDescriptor;
    return parse_descriptor(after, &address->fd);
  }
  if (starts_with(rest, "tcp:", &after)) {
    address->kind = LineKind::kTcp;
    return parse_host_port(after, &address->host, &address->port);
  }
  address->kind = LineKind::kDevice;
  address->path = rest;
  return !rest.empty();
}

bool line_is_stdio(const std::string& text) {
  LineAddress address;
  return parse_line_address(text, &address) && address.kind == LineKind::kStdio;
}

}  // namespace morva
