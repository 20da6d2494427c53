#include "transfer/zmodem_send_file.h"

#include "transfer/zmodem_crc.h"

namespace morva {

namespace {

// A repeat of the ZRPOS just followed is taken for one about the old
// stream while fewer bytes than twice that stream's length and this slack
// were sent since, and for no longer than kRepeatMs.
constexpr int64_t kRepeatSlack = 8192;
constexpr int64_t kRepeatMs = 3000;

}  // namespace

ZmodemSendFile::ZmodemSendFile(const std::string& file_name, File& open_file, uint32_t file_size,
                               uint32_t left, uint64_t bytes, std::vector<uint8_t>& chunk)
    : name(file_name),
      file(open_file),
      size(file_size),
      files_left(left),
      bytes_left(bytes),
      chunk_(chunk) {}

ZmodemFileRead ZmodemSendFile::bytes(uint32_t at, size_t want, const uint8_t** data, size_t* got) {
  const int64_t from = at;
  if (chunk_start_ < 0 || from < chunk_start_ ||
      from + static_cast<int64_t>(want) > chunk_start_ + static_cast<int64_t>(chunk_size_)) {
    // The chunk from `at`, no further than the size measured.
    size_t length = chunk_.size();
    if (size - at < length) length = size - at;
    if (file_position_ != from && !file.seek_to(from)) return ZmodemFileRead::kFailed;
    const long n = file.read(chunk_.data(), length);
    if (n < 0) return ZmodemFileRead::kFailed;
    file_position_ = from + n;
    if (static_cast<size_t>(n) < length) return ZmodemFileRead::kCut;
    chunk_start_ = from;
    chunk_size_ = length;
  }
  const size_t offset = static_cast<size_t>(from - chunk_start_);
  const size_t left = chunk_size_ - offset;
  *data = chunk_.data() + offset;
  *got = want < left ? want : left;
  return ZmodemFileRead::kOk;
}

uint32_t ZmodemSendFile::crc_of_first(uint32_t length) {
  if (length == 0 || length > size) length = size;
  uint32_t crc = 0;
  uint32_t done = 0;
  while (done < length) {
    const uint8_t* data = nullptr;
    size_t got = 0;
    size_t want = chunk_.size();
    if (length - done < want) want = length - done;
    if (bytes(done, want, &data, &got) != ZmodemFileRead::kOk) break;
    crc = crc32(crc, data, got);
    done += static_cast<uint32_t>(got);
  }
  return crc;
}

ZmodemZrpos ZmodemSendFile::judge_zrpos(uint32_t at, int64_t now_ms) const {
  // Before any data, the offer's answer may start anywhere in the file.
  const uint32_t furthest = answered ? sent_to : size;
  if (at > furthest || at < acknowledged) return ZmodemZrpos::kImpossible;
  if (static_cast<int64_t>(at) == went_back_to && sent_since_back < repeat_window &&
      now_ms - went_back_ms < kRepeatMs) {
    return ZmodemZrpos::kRepeat;
  }
  return ZmodemZrpos::kFollow;
}

void ZmodemSendFile::go_back(uint32_t at, int64_t now_ms) {
  went_back_to = at;
  went_back_ms = now_ms;
  sent_since_back = 0;
  repeat_window = 2 * (static_cast<int64_t>(position) - at) + kRepeatSlack;
  confirm = true;
}

}  // namespace morva
