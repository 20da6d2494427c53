#include "transfer/header_block.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "transfer/cancel.h"
#include "transfer/frame.h"
#include "transfer/protocol_table.h"
#include "transfer/wire_bytes.h"

namespace morva {

namespace {

constexpr int kHeaderLength = 128;
// Largest value a field may give.
constexpr int64_t kMaxField = int64_t{1} << 53;
constexpr int16_t kAnswerSeconds = 15;
constexpr int kMostRetries = 10;

bool starts_new_name(char c) {
  return c == '\\' || c == ':' || c == '/';
}

// Outcome of one sending of the block.
enum class Answer { kData, kFailed, kEnded };

}  // namespace

void copy_bounded(char* destination, const char* source, size_t n) {
  if (n == 0) return;
  size_t i = 0;
  for (; i + 1 < n && source[i] != '\0'; ++i) destination[i] = source[i];
  destination[i] = '\0';
}

std::string header_name_part(const std::string& path) {
  size_t start = 0;
  for (size_t i = 0; i < path.size(); ++i) {
    if (starts_new_name(path[i])) start = i + 1;
  }
  return path.substr(start);
}

void fill_header_data(const std::string& path, const OfferedFile& fields, uint8_t data[128]) {
  memset(data, 0, kHeaderLength);
  // The fields first, so the name knows its room.
  const int64_t size = fields.size < 0 ? 0 : fields.size;
  std::string text = std::to_string(size);
  const int64_t rest[] = {fields.mtime, fields.mode, 0, fields.files_left, fields.bytes_left};
  const bool octal[] = {true, true, false, false, false};
  for (size_t i = 0; i < sizeof rest / sizeof rest[0] && rest[i] >= 0; ++i) {
    char digits[32];
    snprintf(digits, sizeof digits, octal[i] ? "%llo" : "%lld",
             static_cast<unsigned long long>(rest[i]));
    text += ' ';
    text += digits;
  }
  // The name, its ending zero, the fields and at least one zero after them.
  const std::string name = header_name_part(path);
  const size_t room = kHeaderLength - 2 - text.size();
  const size_t length = std::min(name.size(), room);
  std::copy(name.begin(), name.begin() + static_cast<std::ptrdiff_t>(length), data);
  std::copy(text.begin(), text.end(), data + length + 1);
}

void fill_header_data(const std::string& path, int64_t file_size, uint8_t data[128]) {
  OfferedFile fields;
  fields.size = file_size;
  fill_header_data(path, fields, data);
}

namespace {

// The field at `*i` in `base` (8 or 10), up to a blank or NUL; -1 when it
// has a digit the base does not know or grows beyond kMaxField. `*i` is
// left on the byte after the field.
int64_t take_field(const uint8_t* data, int length, int* i, int base) {
  int64_t value = 0;
  bool good = true;
  for (; *i < length && data[*i] != ' ' && data[*i] != 0; ++*i) {
    const int digit = data[*i] - '0';
    if (digit >= base || value > kMaxField) good = false;
    if (good) value = value * base + digit;
  }
  return good && value <= kMaxField ? value : -1;
}

}  // namespace

OfferedFile parse_header_data(const uint8_t* data, int length) {
  OfferedFile offered;
  int i = 0;
  while (i < length && data[i] != 0) ++i;
  offered.name.assign(reinterpret_cast<const char*>(data), static_cast<size_t>(i));
  // The field part: digits and blanks up to a NUL, a digit first.
  const int start = i + 1;
  int end = start;
  while (end < length && data[end] != 0) {
    const uint8_t c = data[end];
    if (c != ' ' && (c < '0' || c > '9')) return offered;
    ++end;
  }
  if (start >= length || end >= length || data[start] < '0' || data[start] > '9') return offered;
  int64_t* targets[] = {&offered.size, &offered.mtime,      &offered.mode,
                        nullptr,       &offered.files_left, &offered.bytes_left};
  const int bases[] = {10, 8, 8, 10, 10, 10};
  int at = start;
  for (size_t field = 0; field < sizeof bases / sizeof bases[0]; ++field) {
    while (at < end && data[at] == ' ') ++at;
    if (at >= end) break;
    const int64_t value = take_field(data, end, &at, bases[field]);
    if (targets[field] != nullptr) *targets[field] = value;
  }
  return offered;
}

namespace {

// A wait for an answer that gave no byte because the line went away: the
// file is closed and the exchange ends without a cancel, which nobody could
// hear (true, `result` set).
bool carrier_went(TransferContext& ctx, File& file, const ReceivedByte& r, int16_t* result) {
  if (r.result != kNoByte || ctx.link.carrier_present() != 0) return false;
  file.close();
  ctx.report.stopped(StopCause::kCarrierLost);
  *result = -1;
  return true;
}

// One sending and the judging of its answer. `result` is set when the
// exchange ends.
Answer send_once(TransferContext& ctx, File& file, int16_t* result) {
  const bool sent = transmit_block(ctx, ctx.state.block.bytes, kHeaderLength) == 1;
  if (sent) {
    ctx.link.purge_input();
    const ReceivedByte r = ctx.link.receive_byte(kAnswerSeconds);
    if (carrier_went(ctx, file, r, result)) return Answer::kEnded;
    if (r.result == kNoByte || r.result == kEscPressed) {
      abort_transfer(ctx, file, r.result == kNoByte ? kProtocolTimeout : kByOperator);
      *result = -1;
      return Answer::kEnded;
    }
    uint8_t answer = r.byte;
    if (answer == kAck && protocol_entry(ctx.settings.protocol).streamed) {
      // Some receivers acknowledge the block before their "G": a "G" within
      // the wait after the ACK starts the stream; a lone ACK, or anything
      // else after it, is a failed attempt.
      const ReceivedByte request = ctx.link.receive_byte(kAnswerSeconds);
      if (carrier_went(ctx, file, request, result)) return Answer::kEnded;
      if (request.result == kEscPressed) {
        abort_transfer(ctx, file, kByOperator);
        *result = -1;
        return Answer::kEnded;
      }
      if (request.result == kByteReceived) answer = request.byte;
    }
    if (answer == kAck && !protocol_entry(ctx.settings.protocol).streamed) {
      const ReceivedByte request = ctx.link.receive_byte(kAnswerSeconds);
      if (carrier_went(ctx, file, request, result)) return Answer::kEnded;
      if (request.result == kNoByte) {
        abort_transfer(ctx, file, kProtocolTimeout);
        *result = -1;
        return Answer::kEnded;
      }
      // ESC leaves the ACK as the last byte, which is not a "C" either.
      *result = (request.result == kByteReceived && request.byte == kLetterC) ? 1 : -1;
      if (*result == -1) {
        ctx.report.stopped(request.result == kEscPressed ? StopCause::kOperatorEscape
                                                         : StopCause::kHeaderRefused);
      }
      return Answer::kEnded;
    }
    if (answer == kLetterG && protocol_entry(ctx.settings.protocol).streamed) {
      *result = 1;
      return Answer::kEnded;
    }
    if (answer == kCan) {
      abort_transfer(ctx, file, kByCaller);
      *result = -1;
      return Answer::kEnded;
    }
  }
  if (ctx.link.carrier_present() == 0) {
    const ReceivedByte none{kNoByte, 0};
    carrier_went(ctx, file, none, result);
    return Answer::kEnded;
  }
  return Answer::kFailed;
}

}  // namespace

int16_t send_header_block(TransferContext& ctx, const std::string& path, File& file,
                          const OfferedFile& fields) {
  ctx.state.block_size = kHeaderLength;
  uint8_t data[kHeaderLength];
  fill_header_data(path, fields, data);
  build_frame(ctx.state, ctx.state.block.bytes, kHeaderLength, 0, data, kHeaderLength);

  for (int retries = 0;;) {
    int16_t result = -1;
    if (send_once(ctx, file, &result) == Answer::kEnded) return result;
    ++retries;
    ctx.report.clear_message();
    if (retries > kMostRetries) {
      abort_transfer(ctx, file, kTooManyErrors);
      return -1;
    }
    ctx.clock.delay_hundredths(10);
    ctx.link.purge_input();
  }
}

}  // namespace morva
