// Hostile callers: every byte of the line is the caller's. A receiver fed
// header blocks that name other paths or announce absurd sizes writes only
// its own file; a receiver or a sender fed endless streams (garbage, floods,
// wrong frames, cancels that are never confirmed) ends within a bounded
// virtual time. Buffer overruns show under the sanitizers, which run these
// tests as well.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "control/parameter_file.h"
#include "testing/bytes.h"
#include "testing/cancel_sequence.h"
#include "testing/harness.h"
#include "testing/named_receive.h"
#include "testing/scripted_sender.h"
#include "transfer/frame.h"
#include "transfer/receiver.h"
#include "transfer/sender.h"

namespace morva {
namespace {

const char kReceiveLine[] = "r upload.bin COM1 2400 none 1 31 0\r\n";
const char kSendLine[] = "s data.bin COM1 2400 none 1 31 0\r\n";

// Past this much virtual time the caller drops the carrier: a program that
// would have waited forever then stops, and the test sees the overrun
// instead of hanging.
constexpr int64_t kRunawayMs = 2 * 3600 * 1000;

// The longest a receive may take against any caller: the start handshake
// (21 start characters, about 122 s), then for each of the 11 failures of
// one block a whole frame byte by byte (1029 bytes at 1 ms here), the
// quiet-line wait (at most 10 s at 2400 bit/s) and the 10-second byte
// timeout, and the two seconds after a CAN.
constexpr int64_t kLongestReceiveMs = 122000 + 11 * (1100 + 10000 + 10000 + 2000);
// The longest a send of a few blocks may take: the 120-second handshake
// with its last 30-second spell, then per block 11 attempts, each with the
// 45-second answer wait, the same wait for a port that does not drain, and
// ten seconds for a byte the port refuses.
constexpr int64_t kLongestSendMs = 150000 + 4 * 11 * (45000 + 45000 + 10000) + 11 * 15000;

bool ends_with(const Bytes& bytes, const Bytes& tail) {
  return bytes.size() >= tail.size() &&
         std::equal(tail.begin(), tail.end(), bytes.end() - static_cast<long>(tail.size()));
}

std::set<std::string> names_in(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// A byte source: the n-th byte of an endless stream.
using Stream = std::function<uint8_t(uint64_t n)>;
// An answer to one byte the program sent.
using Answer = std::function<Bytes(uint8_t sent)>;

Stream repeating(const Bytes& pattern) {
  return [pattern](uint64_t n) { return pattern[n % pattern.size()]; };
}

Stream noise(uint32_t seed) {
  return [seed](uint64_t n) {
    uint64_t x = (n + 1) * 0x9E3779B97F4A7C15ull ^ seed;
    x ^= x >> 31;
    x *= 0xBF58476D1CE4E5B9ull;
    return static_cast<uint8_t>(x >> 56);
  };
}

// A caller that never gives up: it streams its bytes one a millisecond
// (about 9600 bit/s), whatever the program does, and/or answers each byte
// the program sends. Drops the carrier once kRunawayMs have passed.
class HostileCaller : public SimPeer {
 public:
  HostileCaller(SimLine& line, Stream stream, Answer answer)
      : stream_(std::move(stream)), answer_(std::move(answer)) {
    start_ms_ = line.clock().now_ms();
    next_ms_ = start_ms_ + 1;
    top_up(line);
  }
  void on_byte(SimLine& line, uint8_t byte) override {
    if (!answer_) return;
    const Bytes reply = answer_(byte);
    if (!reply.empty()) line.deliver(reply, 2);
  }
  void on_tick(SimLine& line) override {
    if (line.clock().now_ms() - start_ms_ > kRunawayMs && !overran_) {
      overran_ = true;
      line.set_carrier(false);
    }
    top_up(line);
  }
  bool overran() const { return overran_; }

 private:
  void top_up(SimLine& line) {
    if (!stream_) return;
    const int64_t now = line.clock().now_ms();
    for (; next_ms_ <= now + 20; ++next_ms_) {
      line.deliver(stream_(count_++), next_ms_ > now ? next_ms_ - now : 0);
    }
  }

  Stream stream_;
  Answer answer_;
  int64_t start_ms_ = 0;
  int64_t next_ms_ = 0;
  uint64_t count_ = 0;
  bool overran_ = false;
};

enum class Variant { kX, kY, kG };

const char* variant_name(Variant v) {
  return v == Variant::kX ? "xmodem" : v == Variant::kY ? "ymodem" : "gmodem";
}

void set_variant(TransferSettings& settings, Variant v) {
  settings.protocol = protocol_for(v == Variant::kY, v == Variant::kG);
}

// A receive into upload.bin of a scratch folder that holds nothing else but
// the parameter file.
struct ReceiveRig {
  explicit ReceiveRig(Variant v) {
    set_variant(h.settings.transfer, v);
    h.write_parameter_file(kReceiveLine);
    path = h.dir.file("upload.bin");
    h.params.file_name = path;
  }
  int16_t receive() {
    const int64_t start = h.clock.now_ms();
    const int16_t result = receive_named(h.context, path);
    elapsed_ms = h.clock.now_ms() - start;
    return result;
  }
  // The parameter file, and the file only when its receive completed.
  bool only_its_files(bool completed) const {
    std::set<std::string> expected = {"param.txt"};
    if (completed) expected.insert("upload.bin");
    return names_in(h.dir.path()) == expected;
  }

  Harness h;
  std::string path;
  int64_t elapsed_ms = 0;
};

// --- header blocks never choose a path or a size beyond what came ---

TEST(HostileHeaderTest, NamesAndSizesInBlockZeroNeverReachTheFileSystem) {
  struct Case {
    const char* name;
    std::string contents;  // data of block 0
    int data_length;       // 128 or 1024
    size_t kept;           // bytes the file keeps
  };
  const std::string nul(1, '\0');
  const Case cases[] = {
      {"parent path", "../../hostile-parent.bin" + nul + "200 0", 128, 200},
      {"absolute path", "/etc/passwd" + nul + "200", 128, 200},
      {"absolute into /tmp", "/tmp/hostile-absolute.bin" + nul + "200", 128, 200},
      {"name filling block 0, no nul", std::string(128, 'n'), 128, 256},
      {"name filling a long block 0, no nul", std::string(1024, '/'), 1024, 256},
      {"very long name", std::string(1000, 'a') + nul + "200", 1024, 200},
      {"negative size", "a.bin" + nul + "-1", 128, 256},
      {"twenty digits", "a.bin" + nul + "99999999999999999999", 128, 256},
      {"hexadecimal", "a.bin" + nul + "0x10", 128, 256},
      {"past 2^53", "a.bin" + nul + "9007199254740993", 128, 256},
      {"bigger than received", "a.bin" + nul + "2147483648", 128, 256},
      {"size without an end", "a.bin" + nul + std::string(128 - 6, '7'), 128, 256},
      {"size zero", "a.bin" + nul + "0", 128, 0},
  };
  const std::string data = block_data(1, 200);
  const Bytes block1 = data_frame(true, 128, 1, data.substr(0, 128));
  const Bytes block2 = data_frame(true, 128, 2, data.substr(128));
  for (const Case& c : cases) {
    for (Variant v : {Variant::kY, Variant::kG}) {
      SCOPED_TRACE(std::string(c.name) + " " + variant_name(v));
      ReceiveRig r(v);
      std::string contents = c.contents;
      contents.resize(static_cast<size_t>(c.data_length), '\0');
      const Bytes header = data_frame(true, c.data_length, 0, contents);
      ScriptedSender sender;
      if (v == Variant::kG) {
        sender.on(kLetterG, header).on(kLetterG, block1 + block2 + Bytes{kEot});
        sender.on(kLetterG, header_frame(true, ""));
      } else {
        sender.on(kLetterC, header).on(kLetterC, block1).on(kAck, block2).on(kAck, {kEot});
        sender.on(kLetterC, header_frame(true, ""));
      }
      r.h.line.attach(&sender);
      EXPECT_EQ(r.receive(), 1);
      // Nothing announced can make the file longer than what was received;
      // none of the names is created anywhere.
      std::string padded_data = data;
      padded_data.resize(256, static_cast<char>(kFill));
      EXPECT_EQ(read_file(r.path), padded_data.substr(0, c.kept));
      EXPECT_EQ(r.h.parameter_file(), format_result_line(r.path, static_cast<int64_t>(c.kept)));
      EXPECT_TRUE(r.only_its_files(true));
      EXPECT_FALSE(file_exists(r.h.dir.file("../hostile-parent.bin")));
      EXPECT_FALSE(file_exists("/tmp/hostile-absolute.bin"));
      EXPECT_FALSE(file_exists("hostile-parent.bin"));
    }
  }
}

// --- a receiver fed endless input ends within its limits ---

Bytes wrong_numbered_frame() {
  return data_frame(true, 128, 7, block_data(7, 128));
}

TEST(HostileReceiveTest, EndlessInputEndsWithTheCancelInBoundedTime) {
  struct Case {
    const char* name;
    Variant variant;
    Stream stream;  // streamed whatever happens
    Answer answer;  // sent in answer to each byte of the program
  };
  const Bytes frame_one = data_frame(true, 128, 1, block_data(1, 128));
  const Bytes header = header_frame(true, std::string("x\0"
                                                      "5",
                                                      3));
  const Bytes long_stx = data_frame(true, 1024, 1, block_data(1, 1024));
  const Case cases[] = {
      {"garbage forever", Variant::kX, noise(1), nullptr},
      {"garbage forever, ymodem", Variant::kY, noise(2), nullptr},
      {"garbage forever, gmodem", Variant::kG, noise(3), nullptr},
      {"garbage in answer to every byte", Variant::kY, nullptr,
       [](uint8_t sent) {
         Bytes out(300);
         for (size_t i = 0; i < out.size(); ++i) out[i] = noise(sent)(i);
         return out;
       }},
      {"wrong-numbered frames streamed", Variant::kX, repeating(wrong_numbered_frame()), nullptr},
      {"wrong-numbered frame for every answer", Variant::kX, nullptr,
       [](uint8_t) { return wrong_numbered_frame(); }},
      {"block 1 again for every answer", Variant::kY, nullptr,
       [frame_one](uint8_t) { return frame_one; }},
      {"header blocks streamed", Variant::kX, repeating(header), nullptr},
      {"header block for every answer", Variant::kY, nullptr,
       [header](uint8_t sent) { return sent == kLetterC ? header : Bytes{}; }},
      {"header blocks for every G", Variant::kG, nullptr,
       [header](uint8_t sent) { return sent == kLetterG ? header : Bytes{}; }},
      {"long frames in xmodem", Variant::kX, repeating(long_stx), nullptr},
      {"CAN and another byte, forever", Variant::kX, repeating({kCan, 'x'}), nullptr},
      {"CAN then something else for every answer", Variant::kY, nullptr,
       [](uint8_t) {
         return Bytes{kCan, kNak};
       }},
      {"SOH floods", Variant::kY, repeating({kSoh}), nullptr},
      {"STX floods", Variant::kY, repeating({kStx}), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReceiveRig r(c.variant);
    HostileCaller caller(r.h.line, c.stream, c.answer);
    r.h.line.attach(&caller);
    EXPECT_EQ(r.receive(), -1);
    EXPECT_FALSE(caller.overran());
    EXPECT_LE(r.elapsed_ms, kLongestReceiveMs);
    EXPECT_TRUE(ends_with(r.h.line.sent_bytes(), kCancelSequence));
    EXPECT_EQ(r.h.parameter_file(), kReceiveLine);
    // Nothing is left under the file's name.
    EXPECT_TRUE(r.only_its_files(false));
  }
}

TEST(HostileReceiveTest, EndlessEndOfFileCompletesAnEmptyFileAtOnce) {
  ReceiveRig r(Variant::kX);
  HostileCaller caller(r.h.line, repeating({kEot}), nullptr);
  r.h.line.attach(&caller);
  EXPECT_EQ(r.receive(), 1);
  EXPECT_LE(r.elapsed_ms, 1000);
  EXPECT_EQ(read_file(r.path), "");
  EXPECT_EQ(r.h.parameter_file(), format_result_line(r.path, 0));
  EXPECT_TRUE(r.only_its_files(true));
}

// --- a sender fed arbitrary answers ends within its limits ---

struct SendRig {
  explicit SendRig(Variant v) {
    set_variant(h.settings.transfer, v);
    h.settings.transfer.direction = Direction::kSend;
    path = h.dir.file("data.bin");
    h.params.file_name = path;
    content = block_data(3, 3000);
    write_file(path, content);
    h.write_parameter_file(kSendLine);
  }
  int16_t send() {
    const int64_t start = h.clock.now_ms();
    const int16_t result = send_file(h.context, path);
    elapsed_ms = h.clock.now_ms() - start;
    return result;
  }

  Harness h;
  std::string path;
  std::string content;
  int64_t elapsed_ms = 0;
};

TEST(HostileSendTest, EndlessAnswersEndTheSendInBoundedTime) {
  struct Case {
    const char* name;
    Stream stream;
    Answer answer;
  };
  const Case cases[] = {
      {"NAK forever", repeating({kNak}), nullptr},
      {"C forever", repeating({kLetterC}), nullptr},
      {"G forever", repeating({kLetterG}), nullptr},
      {"garbage forever", noise(4), nullptr},
      {"CAN and another byte, forever", repeating({kCan, 'C'}), nullptr},
      {"C, then NAK for every byte", nullptr,
       [first = true](uint8_t) mutable {
         if (first) {
           first = false;
           return Bytes{kLetterC};
         }
         return Bytes{kNak};
       }},
      {"ACK then garbage for every byte", nullptr,
       [](uint8_t sent) {
         return Bytes{kAck, static_cast<uint8_t>(sent ^ 0x55), kLetterC};
       }},
  };
  for (const Case& c : cases) {
    for (Variant v : {Variant::kX, Variant::kY, Variant::kG}) {
      SCOPED_TRACE(std::string(c.name) + " " + variant_name(v));
      SendRig s(v);
      HostileCaller caller(s.h.line, c.stream, c.answer);
      s.h.line.attach(&caller);
      if (!c.stream) s.h.line.deliver(kLetterC, 10);
      const int16_t result = s.send();
      EXPECT_FALSE(caller.overran());
      EXPECT_LE(s.elapsed_ms, kLongestSendMs);
      EXPECT_EQ(read_file(s.path), s.content);
      const std::string param = s.h.parameter_file();
      if (result == 1) {
        EXPECT_EQ(param, format_result_line(s.path, 3000));
      } else {
        EXPECT_EQ(param, kSendLine);
      }
      EXPECT_EQ(names_in(s.h.dir.path()), (std::set<std::string>{"param.txt", "data.bin"}));
    }
  }
}

TEST(HostileSendTest, PortThatNeverDrainsEndsTheSendInBoundedTime) {
  for (Variant v : {Variant::kX, Variant::kY, Variant::kG}) {
    SCOPED_TRACE(variant_name(v));
    SendRig s(v);
    // The start character comes, then the port never reports its bytes gone
    // (flow control held by the far side); answers are ACKs.
    HostileCaller caller(s.h.line, nullptr,
                         [](uint8_t sent) { return sent == kEot ? Bytes{kAck} : Bytes{}; });
    s.h.line.attach(&caller);
    s.h.line.deliver(kLetterC, 10);
    s.h.line.set_transmit_busy(true);
    s.send();
    EXPECT_FALSE(caller.overran());
    EXPECT_LE(s.elapsed_ms, kLongestSendMs);
  }
}

}  // namespace
}  // namespace morva
