// The data of a ZFILE header: the file's name and what is known of it.
// The subpacket holds the name, a NUL, then up to six numbers separated by
// single spaces, then a NUL:
//   size         the length in bytes, decimal
//   mtime        the modification time, seconds since 1970 (UTC), octal
//   mode         the Unix file mode, octal (0 when not known)
//   serial       the sender's serial number, octal (0)
//   files_left   the files still to come, this one included, decimal
//   bytes_left   their bytes, this file's included, decimal
// Every number after the size may be missing (the text ends before it);
// the rest of the subpacket after the second NUL is not looked at.
//
// Nothing of a malformed ZFILE is trusted: parse refuses the whole of it
// when the name has no NUL after it or is empty, when the size is missing
// or is not decimal digits alone, when the size is 4 GiB or more (Zmodem's
// positions are 32-bit), and when a number has digits of the wrong base,
// stray characters, or more digits than its range.
#ifndef MORVA_TRANSFER_ZMODEM_FILE_INFO_H_
#define MORVA_TRANSFER_ZMODEM_FILE_INFO_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace morva {

// The largest size a ZFILE can give: positions are 32-bit.
constexpr uint64_t kZmodemMaxFileSize = 0xFFFFFFFFu;

struct ZmodemFileInfo {
  std::string name;
  uint32_t size = 0;
  // Which of the numbers after the size were given; a missing one is 0.
  int fields = 1;
  uint64_t mtime = 0;
  uint32_t mode = 0;
  uint32_t serial = 0;
  uint32_t files_left = 0;
  uint64_t bytes_left = 0;
};

enum class ZmodemFileInfoFault : uint8_t {
  kNone,
  kNoNul,      // no NUL after the name
  kEmptyName,  // the name is empty
  kBadSize,    // the size is missing, or not decimal digits
  kTooLarge,   // the size is 4 GiB or more
  kBadField,   // a later number is malformed or out of its range
};

// Reads `size` bytes of a ZFILE subpacket into `info`. kNone on success;
// otherwise the first fault found, and `info` is not to be used.
ZmodemFileInfoFault parse_zmodem_file_info(const uint8_t* data, size_t size, ZmodemFileInfo& info);

// Lays out the subpacket for `info`: the name, NUL, all six numbers, NUL.
// False (and `out` unchanged) when the name is empty or holds a NUL, or
// the mode does not fit in 16 bits.
bool build_zmodem_file_info(const ZmodemFileInfo& info, std::vector<uint8_t>& out);

}  // namespace morva

#endif  // MORVA_TRANSFER_ZMODEM_FILE_INFO_H_
