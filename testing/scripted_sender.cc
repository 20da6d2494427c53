/*
 * Builds the blocks a sender would put on the line and plays that sender from a queue of replies.
 * Each byte the program sends reaches on_byte(), which looks only at the front reply; when the
 * trigger matches, the reply's bytes are queued on the line and the reply is dropped.
 */
#include "testing/scripted_sender.h"

#include <algorithm>

#include "transfer/frame.h"

namespace morva {

std::vector<uint8_t> data_frame(bool crc, int data_length, uint8_t number,
                                const std::string& data) {
  TransferState state;
  state.crc_mode = crc ? 1 : 0;
  BlockBuffer buffer;
  build_frame(state, buffer.bytes, data_length, number,
              reinterpret_cast<const uint8_t*>(data.data()), static_cast<int>(data.size()));
  return std::vector<uint8_t>(buffer.bytes, buffer.bytes + frame_length(state, data_length));
}

std::vector<uint8_t> header_frame(bool crc, const std::string& contents) {
  std::string data = contents;
  // Contents longer than 128 bytes are cut here.
  data.resize(128, '\0');
  return data_frame(crc, 128, 0, data);
}

std::string block_data(int number, int count) {
  std::string data(static_cast<size_t>(count), '\0');
  // Block 1 starts 7, 8, 9 and block 2 starts 14, 15, 16; after 250 the values go on from 0.
  for (int i = 0; i < count; ++i)
    data[static_cast<size_t>(i)] = static_cast<char>((number * 7 + i) % 251);
  return data;
}

ScriptedSender& ScriptedSender::on(int trigger, std::vector<uint8_t> bytes, int64_t delay_ms,
                                   int64_t byte_ms) {
  replies_.push_back({trigger, std::move(bytes), std::max<int64_t>(delay_ms, 1), byte_ms, 0});
  return *this;
}

ScriptedSender& ScriptedSender::deaf_on(int trigger, int64_t deaf_ms) {
  replies_.push_back({trigger, {}, 1, 0, deaf_ms});
  return *this;
}

void ScriptedSender::on_byte(SimLine& line, uint8_t byte) {
  if (replies_.empty() || line.clock().now_us() < deaf_until_us_) return;
  const Reply& next = replies_.front();
  if (next.trigger != kAnyByte && next.trigger != byte) return;
  if (next.deaf_ms > 0) deaf_until_us_ = line.clock().now_us() + next.deaf_ms * 1000;
  if (next.byte_ms <= 0) {
    line.deliver(next.bytes, next.delay_ms);
  } else {
    for (size_t i = 0; i < next.bytes.size(); ++i) {
      // With a delay of 10 and byte_ms 5, three bytes arrive 10, 15 and 20 ms from now.
      line.deliver(next.bytes[i], next.delay_ms + static_cast<int64_t>(i) * next.byte_ms);
    }
  }
  // Popped last, since `next` refers to the front element.
  replies_.pop_front();
}

}  // namespace morva
