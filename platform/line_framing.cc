/*
 * Picks the maker of a line's framing from a table, so a new kind needs only a row there and its
 * make function.
 */
#include "platform/line_framing.h"

namespace morva {

namespace {

struct FramingMaker {
  FramingKind kind;
  std::unique_ptr<LineFraming> (*make)(LineIo& io, LineControl& control);
};

constexpr FramingMaker kFramings[] = {
    {FramingKind::kRaw, make_raw_framing},
    {FramingKind::kTelnet, make_telnet_framing},
};

}  // namespace

std::unique_ptr<LineFraming> make_framing(FramingKind kind, LineIo& io, LineControl& control) {
  for (const FramingMaker& f : kFramings) {
    if (f.kind == kind) return f.make(io, control);
  }
  // A kind without a row gets raw framing, never null.
  return make_raw_framing(io, control);
}

}  // namespace morva
