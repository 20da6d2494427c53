#include "transfer/zmodem_receive_part.h"

#include <algorithm>
#include <vector>

#include "platform/part_files.h"
#include "transfer/zmodem_crc.h"

namespace morva {

namespace {

// Bytes of the part read in one go for its CRC.
constexpr size_t kReadChunk = 65536;

}  // namespace

void ZmodemPart::take_up(File& file, const std::string& target, const OfferedFile& offered,
                         bool sender_checks) {
  path_.clear();
  length_ = 0;
  checking_ = false;
  if (offered.mtime < 0) return;
  path_ = part_path_for(target, offered.size, offered.mtime);
  int64_t length = 0;
  // Only a sender that answers ZCRC is asked to check the part; for any
  // other the part is left as it is and the file comes from 0.
  if (!sender_checks || !file.take_part(path_, &length)) return;
  if (length > 0 && length <= offered.size) {
    length_ = static_cast<uint32_t>(length);
    checking_ = true;
  } else {
    file.truncate(0);
  }
}

bool ZmodemPart::matches(File& file, uint32_t crc) {
  checking_ = false;
  uint32_t mine = 0;
  bool read = file.seek_start();
  std::vector<uint8_t> chunk(kReadChunk);
  for (uint32_t done = 0; read && done < length_;) {
    const size_t want = std::min<size_t>(chunk.size(), length_ - done);
    const long got = file.read(chunk.data(), want);
    read = got == static_cast<long>(want);
    if (read) mine = crc32(mine, chunk.data(), want);
    done += static_cast<uint32_t>(want);
  }
  return read && mine == crc && file.seek_to(length_);
}

void ZmodemPart::abandon(File& file) {
  checking_ = false;
  file.truncate(0);
  file.seek_start();
}

bool ZmodemPart::keep(File& file, uint32_t offset) const {
  if (!may_keep(offset)) return false;
  return file.truncate(offset) && file.keep_as_part(path_);
}

}  // namespace morva
