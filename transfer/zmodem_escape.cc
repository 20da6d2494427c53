/*
 * Builds both escape tables at compile time; callers get a reference to one of them, valid for the
 * whole run.
 */
#include "transfer/zmodem_escape.h"

namespace morva {

namespace {

constexpr ZmodemEscapeTable make_table(bool escape_controls) {
  ZmodemEscapeTable t{};
  for (int b = 0; b < 256; ++b) {
    const int low = b & 0x7F;
    uint8_t kind = kEscapePlain;
    if (escape_controls && (b & 0x60) == 0) kind = kEscapeAlways;
    if (b == 0x18 || low == 0x10 || low == 0x11 || low == 0x13) kind = kEscapeAlways;
    // The test for kEscapePlain keeps a CR that escape_controls has already marked from being
    // weakened to the rule that needs an '@'.
    if (low == 0x0D && kind == kEscapePlain) kind = kEscapeAfterAt;
    t.kind[b] = kind;
  }
  return t;
}

constexpr ZmodemEscapeTable kUsual = make_table(false);
constexpr ZmodemEscapeTable kAllControls = make_table(true);

}  // namespace

const ZmodemEscapeTable& zmodem_escape_table(bool escape_controls) {
  return escape_controls ? kAllControls : kUsual;
}

}  // namespace morva
