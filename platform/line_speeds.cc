/*
 * Translates between bits per second and the terminal interface's speed codes through one table,
 * searched from the front in both directions. A match must be exact: 9600 finds B9600, while 9601
 * finds nothing and gives B0. The printed list comes from the same table, so a rate added there is
 * accepted, listed and translated at once.
 */
#include "platform/line_speeds.h"

#include <termios.h>

#include <type_traits>

namespace morva {

namespace {

// Codes leave here as uint32_t; a wider or signed speed_t could change value on the way.
static_assert(std::is_unsigned<speed_t>::value && sizeof(speed_t) <= sizeof(uint32_t),
              "a speed code fits in 32 bits");

struct SpeedEntry {
  int64_t bits_per_second;
  speed_t code;
};

// Rows stay in rising order, because line_speed_list prints them as they stand.
constexpr SpeedEntry kSpeeds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},
#ifdef B230400
    {230400, B230400},
#endif
// The fast rates of a UART with a fast clock, of a USB adapter: a system
// that has the fastest has them all.
#ifdef B4000000
    {460800, B460800},   {500000, B500000},   {576000, B576000},   {921600, B921600},
    {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000}, {2000000, B2000000},
    {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
#endif
};

const SpeedEntry* find_rate(int64_t bits_per_second) {
  for (const SpeedEntry& entry : kSpeeds) {
    if (entry.bits_per_second == bits_per_second) return &entry;
  }
  return nullptr;
}

}  // namespace

bool is_line_speed(int64_t bits_per_second) {
  return find_rate(bits_per_second) != nullptr;
}

std::string line_speed_list() {
  std::string list;
  for (const SpeedEntry& entry : kSpeeds) {
    if (!list.empty()) list += ", ";
    list += std::to_string(entry.bits_per_second);
  }
  return list;
}

uint32_t line_speed_code(int64_t bits_per_second) {
  const SpeedEntry* entry = find_rate(bits_per_second);
  return entry == nullptr ? B0 : entry->code;
}

int64_t line_speed_of_code(uint32_t code) {
  // B0 has no row, so a result of 0 stands both for it and for an unknown code.
  if (code == B0) return 0;
  for (const SpeedEntry& entry : kSpeeds) {
    if (entry.code == code) return entry.bits_per_second;
  }
  return 0;
}

}  // namespace morva
