/*
 * Turns the text of a ZFILE subpacket into a ZmodemFileInfo and back. The reader works from left
 * to right with one pointer, through name, size and up to five further numbers, and returns at the
 * first fault, when `info` may be partly filled. The writer makes its checks before it appends
 * anything.
 */
#include "transfer/zmodem_file_info.h"

#include <cstring>

namespace morva {

namespace {

// Reads the digits of one number in `base` from p up to a space or `end`
// into value. False when there are none, a character is not a digit of
// the base, or the value goes over `max`.
bool read_number(const uint8_t*& p, const uint8_t* end, int base, uint64_t max, uint64_t& value) {
  value = 0;
  const uint8_t* start = p;
  for (; p < end && *p != ' '; ++p) {
    const int digit = *p - '0';
    if (digit < 0 || digit >= base) return false;
    // Tested before multiplying, so the sum can neither wrap nor pass `max`. In base 8 with max
    // 65535, value 8191 and digit 7 pass, as (65535 - 7) / 8 is 8191, and give 65535; value 8192
    // is refused.
    if (value > (max - static_cast<uint64_t>(digit)) / static_cast<uint64_t>(base)) return false;
    value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
  }
  return p > start;
}

bool trailing_spaces(const uint8_t* p, const uint8_t* end) {
  for (; p < end; ++p) {
    if (*p != ' ') return false;
  }
  return true;
}

void append_number(std::vector<uint8_t>& out, uint64_t value, int base) {
  // The longest case, a 64-bit value in octal, takes 22 digits. They come out lowest first and are
  // appended in reverse; the do loop writes 0 as one digit.
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % static_cast<uint64_t>(base));
    value /= static_cast<uint64_t>(base);
  } while (value != 0);
  while (n > 0) out.push_back(static_cast<uint8_t>(digits[--n]));
}

}  // namespace

ZmodemFileInfoFault parse_zmodem_file_info(const uint8_t* data, size_t size, ZmodemFileInfo& info) {
  info = ZmodemFileInfo{};
  if (data == nullptr || size == 0) return ZmodemFileInfoFault::kNoNul;
  const uint8_t* end = data + size;
  const auto* nul = static_cast<const uint8_t*>(memchr(data, 0, size));
  if (nul == nullptr) return ZmodemFileInfoFault::kNoNul;
  if (nul == data) return ZmodemFileInfoFault::kEmptyName;
  info.name.assign(reinterpret_cast<const char*>(data), static_cast<size_t>(nul - data));

  const uint8_t* p = nul + 1;
  const auto* text_end = static_cast<const uint8_t*>(memchr(p, 0, static_cast<size_t>(end - p)));
  // Without a second NUL the text runs to the end of the data. If nothing follows the name's NUL,
  // the size is found empty and refused below.
  if (text_end == nullptr) text_end = end;

  const uint8_t* size_end = p;
  while (size_end < text_end && *size_end != ' ') ++size_end;
  if (size_end == p) return ZmodemFileInfoFault::kBadSize;
  uint64_t value = 0;
  bool large = false;
  for (; p < size_end; ++p) {
    if (*p < '0' || *p > '9') return ZmodemFileInfoFault::kBadSize;
    // Past the limit the value stops growing and cannot wrap, but the scan goes on, so a stray
    // character later still gives kBadSize rather than kTooLarge.
    if (!large) value = value * 10 + static_cast<uint64_t>(*p - '0');
    if (value > kZmodemMaxFileSize) large = true;
  }
  if (large) return ZmodemFileInfoFault::kTooLarge;
  info.size = static_cast<uint32_t>(value);

  struct Field {
    int base;
    uint64_t max;
  };
  // In the order of the text, which the assignments from `values` below rely on. The limits on the
  // 32-bit members make their casts lossless.
  const Field fields[] = {{8, UINT64_MAX / 16},
                          {8, 0xFFFF},
                          {8, 0xFFFFFFFFu},
                          {10, 0xFFFFFFFFu},
                          {10, UINT64_MAX / 16}};
  uint64_t values[5] = {0, 0, 0, 0, 0};
  int given = 0;
  for (const Field& f : fields) {
    // p is at the space before the number; spaces at the end are allowed.
    if (trailing_spaces(p, text_end)) break;
    // Skips exactly one space. With two in a row before a number, read_number starts at a space,
    // finds no digit and the field is bad.
    ++p;
    if (!read_number(p, text_end, f.base, f.max, values[given])) {
      return ZmodemFileInfoFault::kBadField;
    }
    ++given;
  }
  info.fields = 1 + given;
  info.mtime = values[0];
  info.mode = static_cast<uint32_t>(values[1]);
  info.serial = static_cast<uint32_t>(values[2]);
  info.files_left = static_cast<uint32_t>(values[3]);
  info.bytes_left = values[4];
  return ZmodemFileInfoFault::kNone;
}

bool build_zmodem_file_info(const ZmodemFileInfo& info, std::vector<uint8_t>& out) {
  if (info.name.empty() || info.name.find('\0') != std::string::npos) return false;
  // The same bound the reader sets for the mode.
  if (info.mode > 0xFFFF) return false;
  out.insert(out.end(), info.name.begin(), info.name.end());
  out.push_back(0);
  append_number(out, info.size, 10);
  const struct {
    uint64_t value;
    int base;
  } rest[] = {{info.mtime, 8},
              {info.mode, 8},
              {info.serial, 8},
              {info.files_left, 10},
              {info.bytes_left, 10}};
  for (const auto& r : rest) {
    out.push_back(' ');
    append_number(out, r.value, r.base);
  }
  out.push_back(0);
  return true;
}

}  // namespace morva
