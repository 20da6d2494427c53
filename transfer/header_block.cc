#include "transfer/header_block.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "transfer/cancel.h"
#include "transfer/frame.h"
#include "transfer/wire_bytes.h"

namespace morva {

namespace {

constexpr int kHeaderLength = 128;
constexpr size_t kNameBound = 14;  // 13 characters and the ending zero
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

void fill_header_data(const std::string& path, int64_t file_size, uint8_t data[128]) {
  memset(data, 0, kHeaderLength);
  char name[kNameBound];
  copy_bounded(name, header_name_part(path).c_str(), kNameBound);
  // The name, its ending zero (already in place), then the digits; the
  // zeros after them close the block.
  const size_t length = strlen(name);
  std::copy(name, name + length, data);
  char digits[24];
  const int count = snprintf(digits, sizeof digits, "%lld", static_cast<long long>(file_size));
  std::copy(digits, digits + count, data + length + 1);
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
    if (answer == kAck && ctx.settings.protocol == Protocol::kGmodem) {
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
    if (answer == kAck && ctx.settings.protocol == Protocol::kYmodem) {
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
    if (answer == kLetterG && ctx.settings.protocol == Protocol::kGmodem) {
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
                          int64_t file_size) {
  ctx.state.block_size = kHeaderLength;
  uint8_t data[kHeaderLength];
  fill_header_data(path, file_size, data);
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
