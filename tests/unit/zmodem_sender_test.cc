#include "transfer/zmodem_sender.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "control/parameter_file.h"
#include "testing/harness.h"
#include "testing/zmodem_scripted_receiver.h"
#include "transfer/zmodem_crc.h"

namespace morva {
namespace {

// The parameter file starts out with this line. A completed send leaves the file equal to the
// result line alone, so the starting text also shows whether anything was written.
const char kParameterLine[] = "s file COM1 2400 none 1 31 0\r\n";

// Full duplex, overlapped input and output and CRC-32, with a window of 0, which sets no limit:
// the sender may stream the whole file without waiting for a ZACK.
constexpr ZmodemReceiverInit kStreaming{kCanFdx | kCanOvio | kCanFc32, 0};

// Seven is odd, so each full run of 256 bytes holds all 256 values, control characters and ZDLE
// included. The i / 256 term moves each run on by one, so data put at a wrong multiple of 256
// shows: byte 0 is 0, byte 256 is (1792 + 1) & 0xFF = 1. The pattern repeats only after 64 KiB.
std::string file_content(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
  return s;
}

// A Zmodem send of a scratch file to a scripted receiver.
struct ZSendRig {
  // Sets up everything a send needs but does not start it, so a test can still change settings,
  // such as the baud rate, or install a script. The line is given the address of the rig's own
  // peer, so the rig has to stay where it was built.
  explicit ZSendRig(size_t size, ZmodemReceiverInit init = kStreaming)
      : peer(init), content(file_content(size)) {
    h.settings.transfer.direction = Direction::kSend;
    h.settings.transfer.protocol = Protocol::kZmodem;
    h.settings.line.baud = 38400;
    path = h.dir.file("data.bin");
    h.params.file_name = path;
    write_file(path, content);
    // Sets the permissions explicitly, since those of a new file depend on the process's umask and
    // a test compares the mode sent in ZFILE.
    chmod(path.c_str(), 0640);
    h.write_parameter_file(kParameterLine);
    h.line.attach(&peer);
  }

  // Gives 1 when the file was sent, 0 when the receiver cancelled or skipped it, and -1 when the
  // send stopped on this side: Esc, lost carrier, a timeout, too many errors.
  int16_t run() { return zmodem_send_file(h.context, path); }
  std::string received() const { return std::string(peer.data().begin(), peer.data().end()); }
  std::string ending() const { return h.recording.ending(); }
  // Compares the whole parameter file, not a part of it, so this is false while the starting line
  // is still there, and also if the path or size in the result is wrong.
  bool result_line_written() const {
    return h.parameter_file() == format_result_line(path, static_cast<int64_t>(content.size()));
  }
  // The first sent bytes, as text.
  std::string sent_text(size_t n) const {
    const std::vector<uint8_t> sent = h.line.sent_bytes();
    return std::string(sent.begin(), sent.begin() + static_cast<long>(std::min(n, sent.size())));
  }
  // The length is checked first because stepping back from the end by more than was sent would
  // give an invalid iterator.
  bool sent_ends_with(const std::string& tail) const {
    const std::vector<uint8_t> sent = h.line.sent_bytes();
    if (sent.size() < tail.size()) return false;
    return std::equal(tail.begin(), tail.end(), sent.end() - static_cast<long>(tail.size()));
  }
  // Positions of the ZDATA headers the program sent.
  std::vector<uint32_t> zdata_positions() const {
    // Kept in sending order: the first entry is where the data began, and each later one is a
    // place where the sender opened a new data frame.
    std::vector<uint32_t> out;
    for (const ZmodemSeen& e : peer.headers_of(kZdata)) out.push_back(zmodem_position(e.header));
    return out;
  }
  // Leaves out the subpacket that carries the ZFILE information, which the peer records in the
  // same list with another frame type.
  std::vector<ZmodemSeen> data_subpackets() const {
    std::vector<ZmodemSeen> out;
    for (const ZmodemSeen& e : peer.subpackets()) {
      if (e.frame_type == kZdata) out.push_back(e);
    }
    return out;
  }

  Harness h;
  ScriptedZmodemReceiver peer;
  std::string content;
  std::string path;
};

// The Zmodem cancel as it goes on the line: eight CAN, then ten backspaces.
std::vector<uint8_t> cancel_bytes() {
  return {0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x08,
          0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08};
}

TEST(ZmodemSenderTest, ReceiverAbilitiesSettleTheFramesAndTheWholeFileArrives) {
  struct Case {
    const char* name;
    ZmodemReceiverInit init;
    size_t size;
    ZmodemHeaderKind form;  // of the ZFILE, ZDATA and ZEOF headers
    std::string ends;       // end letters of the data subpackets, in order
  };
  const Case cases[] = {
      {"stream crc32", kStreaming, 3000, ZmodemHeaderKind::kBinary32, "iih"},
      {"stream crc16", {kCanFdx | kCanOvio, 0}, 3000, ZmodemHeaderKind::kBinary16, "iih"},
      {"escape all",
       {kCanFdx | kCanOvio | kCanFc32 | kEscCtl, 0},
       2100,
       ZmodemHeaderKind::kBinary32,
       "iih"},
      {"window 4096",
       {kCanFdx | kCanOvio | kCanFc32, 4096},
       6000,
       ZmodemHeaderKind::kBinary32,
       "jjjjjh"},
      {"no overlap", {kCanFdx | kCanFc32, 0}, 3000, ZmodemHeaderKind::kBinary32, "kkh"},
      {"half duplex window", {kCanFc32, 2048}, 5000, ZmodemHeaderKind::kBinary32, "ikikh"},
      // ZDATA with an empty ZCRCE subpacket, then ZEOF.
      {"empty file", kStreaming, 0, ZmodemHeaderKind::kBinary32, "h"},
      {"exact subpackets", kStreaming, 2048, ZmodemHeaderKind::kBinary32, "ih"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZSendRig rig(c.size, c.init);
    EXPECT_EQ(rig.run(), 1);
    EXPECT_EQ(rig.received(), rig.content);
    EXPECT_TRUE(rig.peer.file_complete());
    EXPECT_EQ(rig.ending(), "completed " + rig.path + " " + std::to_string(c.size));
    EXPECT_TRUE(rig.result_line_written());
    EXPECT_EQ(rig.h.recording.events_starting("zmodem_check"),
              std::vector<std::string>{(c.init.flags & kCanFc32) != 0 ? "zmodem_check crc32"
                                                                      : "zmodem_check crc16"});
    // The start for a caller's terminal, ZRQINIT in hex, and "OO" last.
    EXPECT_EQ(rig.sent_text(4), "rz\r*");
    ASSERT_FALSE(rig.peer.seen().empty());
    EXPECT_EQ(rig.peer.seen().front().header.type, kZrqinit);
    EXPECT_TRUE(rig.sent_ends_with("OO"));
    // The file's name and facts.
    ASSERT_TRUE(rig.peer.file_info_ok());
    EXPECT_EQ(rig.peer.file_info().name, "data.bin");
    EXPECT_EQ(rig.peer.file_info().size, c.size);
    EXPECT_EQ(rig.peer.file_info().mode, 0100640u);
    EXPECT_GT(rig.peer.file_info().mtime, 1500000000u);
    for (uint8_t type : {kZfile, kZeof}) {
      const auto headers = rig.peer.headers_of(type);
      ASSERT_EQ(headers.size(), 1u) << int(type);
      EXPECT_EQ(headers[0].form, c.form) << int(type);
    }
    EXPECT_EQ(zmodem_position(rig.peer.headers_of(kZeof)[0].header), c.size);
    std::string ends;
    for (const ZmodemSeen& e : rig.data_subpackets()) ends += static_cast<char>(e.end);
    EXPECT_EQ(ends, c.ends);
    for (const ZmodemSeen& e : rig.peer.headers_of(kZdata)) EXPECT_EQ(e.form, c.form);
    if ((c.init.flags & kEscCtl) != 0) {
      // After the start, no control character goes bare but the XON that
      // follows a hex header and ZCRCW, and CR LF of a hex header.
      const std::vector<uint8_t> sent = rig.h.line.sent_bytes();
      int bare = 0;
      for (size_t i = 4; i + 2 < sent.size(); ++i) {
        const uint8_t b = sent[i] & 0x7F;
        if (b < 0x20 && b != kZdle && b != '\r' && b != '\n' && b != kZxon) ++bare;
      }
      EXPECT_EQ(bare, 0);
    }
  }
}

TEST(ZmodemSenderTest, ASlowLineGetsSubpacketsOfAboutASecond) {
  struct Case {
    int64_t baud;
    size_t size;
  };
  // At ten line bits a byte, 300 baud carries 30 bytes a second and gets 32; 2400 carries 240 and
  // gets 256; 9600 carries 960 and gets 1024. 115200 would carry 11520 but stays at 1024, the
  // largest size in use.
  const Case cases[] = {{300, 32},   {1200, 128},  {2400, 256},
                        {4800, 512}, {9600, 1024}, {115200, 1024}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.baud);
    ZSendRig rig(3000);
    // Replaces the rig's 38400, which is possible because the send has not started yet.
    rig.h.settings.line.baud = c.baud;
    EXPECT_EQ(rig.run(), 1);
    EXPECT_EQ(rig.received(), rig.content);
    const auto subpackets = rig.data_subpackets();
    ASSERT_FALSE(subpackets.empty());
    EXPECT_EQ(subpackets[0].data.size(), c.size);
    EXPECT_EQ(rig.h.recording.events_starting("block_size").front(),
              "block_size " + std::to_string(c.size));
  }
}

TEST(ZmodemSenderTest, ZrqinitGoesAgainEveryTenSecondsThenTheSendGivesUp) {
  ZSendRig rig(100);
  // Swallows everything, so the peer hears the sender but stays silent throughout.
  rig.peer.set_script([](ScriptedZmodemReceiver&, const ZmodemSeen&) { return true; });
  const int64_t start = rig.h.clock.now_ms();
  EXPECT_EQ(rig.run(), -1);
  const auto zrqinits = rig.peer.headers_of(kZrqinit);
  ASSERT_EQ(zrqinits.size(), 10u);
  for (size_t i = 0; i < zrqinits.size(); ++i) {
    // Measured from the start and not from the one before, so small delays cannot add up unseen:
    // the fourth ZRQINIT (i = 3) is due at 30000 ms, give or take 50. The last goes at 90 s.
    EXPECT_LE(std::llabs(zrqinits[i].time_ms - start - static_cast<int64_t>(i) * 10000), 50) << i;
  }
  EXPECT_EQ(rig.ending(), "cancelled due to protocol timeout.");
  EXPECT_TRUE(rig.peer.cancel_heard());
  // "rz\r" goes once only.
  const std::vector<uint8_t> sent = rig.h.line.sent_bytes();
  const std::string text(sent.begin(), sent.end());
  // The search begins at 1 because the one expected "rz\r" stands at position 0.
  EXPECT_EQ(text.find("rz\r", 1), std::string::npos);
}

// The receiver puts ZCHALLENGE in place of its first ZRINIT, and the sender must return the value
// in a ZACK before the session goes on. The four bytes of the value all differ, so a swapped byte
// order would show.
TEST(ZmodemSenderTest, ChallengeIsAnsweredWithItsOwnValue) {
  ZSendRig rig(500);
  bool challenged = false;
  rig.peer.set_script([&challenged](ScriptedZmodemReceiver& p, const ZmodemSeen& e) {
    // The flag limits the challenge to the first ZRQINIT; a further one would get the usual
    // answer.
    if (e.kind == ZmodemSeen::kHeader && e.header.type == kZrqinit && !challenged) {
      challenged = true;
      p.send_hex(kZchallenge, 0x12345678u);
      return true;
    }
    if (e.kind == ZmodemSeen::kHeader && e.header.type == kZack) {
      EXPECT_EQ(zmodem_position(e.header), 0x12345678u);
      // The script held back the ZRINIT that would have answered ZRQINIT, so it has to supply it
      // here or the sender would go on waiting.
      p.send_zrinit();
      return true;
    }
    return false;
  });
  EXPECT_EQ(rig.run(), 1);
  EXPECT_EQ(rig.peer.headers_of(kZack).size(), 1u);
  EXPECT_EQ(rig.received(), rig.content);
}

TEST(ZmodemSenderTest, OneRepeatedZrinitIsAbsorbedASecondOneGetsZfileAgain) {
  for (int repeats : {1, 2}) {
    SCOPED_TRACE(repeats);
    ZSendRig rig(1500);
    int zfiles = 0;
    rig.peer.set_script([&zfiles, repeats](ScriptedZmodemReceiver& p, const ZmodemSeen& e) {
      // Waits for the subpacket and not the ZFILE header, because the offer is complete only once
      // the file information has arrived.
      if (e.kind != ZmodemSeen::kSubpacket || e.frame_type != kZfile) return false;
      // A second ZFILE gets the peer's usual answer, so the case with two repeats can finish.
      if (++zfiles > 1) return false;
      for (int i = 0; i < repeats; ++i) p.send_zrinit();
      // The ZRPOS comes late: 4 s, well inside the answer's time.
      p.set_delay(4000);
      p.send_hex(kZrpos, 0);
      // Later answers must come promptly again, or the 4 s delay would apply to the rest of the
      // session as well.
      p.set_delay(5);
      return true;
    });
    EXPECT_EQ(rig.run(), 1);
    // One repeat leaves a single ZFILE, while two make the sender offer the file twice, so the
    // number of offers equals the number of repeats in both cases.
    EXPECT_EQ(zfiles, repeats);
    EXPECT_EQ(rig.received(), rig.content);
  }
}

TEST(ZmodemSenderTest, ZrposSendsTheDataAgainFromThereAndItsRepeatsAreNotCounted) {
  // A receiver that finds run after run of the old stream in place of our
  // new ZDATA asks again for the same position, more often than the error
  // bound: the repeats are followed but not counted.
  struct Case {
    const char* name;
    size_t size;
    uint32_t at;  // the position the receiver asks for
    int repeats;  // of its ZRPOS, about the old stream
  };
  const Case cases[] = {
      {"one ZRPOS", 5000, 2048, 0},
      {"fifteen repeats", 64 * 1024, 8192, 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZSendRig rig(c.size);
    bool rejected = false;
    rig.peer.set_script([&rejected, &c](ScriptedZmodemReceiver& p, const ZmodemSeen& e) {
      if (e.kind == ZmodemSeen::kSubpacket && e.frame_type == kZdata && p.have() == c.at &&
          !rejected) {
        rejected = true;
        p.reject_data();
        for (int i = 0; i < c.repeats; ++i) p.send_hex(kZrpos, c.at);
        return true;
      }
      return false;
    });
    EXPECT_EQ(rig.run(), 1);
    EXPECT_EQ(rig.received(), rig.content);
    // The first subpacket from there (a short one) asks for a ZACK, and
    // the stream goes on in the same frame without waiting for it.
    EXPECT_EQ(rig.zdata_positions(), (std::vector<uint32_t>{0, c.at}));
    const std::vector<ZmodemSeen> data = rig.data_subpackets();
    const auto first_again = std::find_if(data.begin(), data.end(), [](const ZmodemSeen& e) {
      return e.end != kZcrcg && e.end != kZcrce;
    });
    ASSERT_NE(first_again, data.end());
    EXPECT_EQ(first_again->end, kZcrcq);
    EXPECT_EQ(first_again->data.size(), 256u);
    EXPECT_EQ(std::count_if(data.begin(), data.end(),
                            [](const ZmodemSeen& e) { return e.end == kZcrcw; }),
              0);
    EXPECT_EQ(rig.h.recording.last_failed().total_errors, 1);
    EXPECT_EQ(rig.ending(), "completed " + rig.path + " " + std::to_string(c.size));
  }
}

TEST(ZmodemSenderTest, AZrposFindsLittleOnItsWayAndTheDataGoInWindowsUntilACleanRun) {
  // The simulated line takes every byte at once, so whatever the send does
  // not hold back is on its way before the receiver's ZRPOS comes: the data
  // the receiver must pass over before the new ZDATA are what the send let
  // run ahead of its ZACKs. A clean line lets half a megabyte run ahead,
  // with ZCRCQ at each 128 KiB; from a ZRPOS on, 24 KiB, with ZCRCQ at each
  // 6 KiB; 64 ZACKs without an error bring the wide window back.
  ZSendRig rig(2 * 1024 * 1024);
  struct Reject {
    uint32_t after;          // once the receiver has this much
    uint32_t at = 0;         // where it rejected the data
    size_t passed_over = 0;  // data bytes that came before the new ZDATA
    bool waiting = false;    // for that ZDATA
  };
  Reject rejects[] = {{64 * 1024}, {300 * 1024}};
  size_t next = 0;
  std::vector<uint32_t> acknowledged;  // the ends of the ZCRCQ subpackets taken
  rig.peer.set_script([&](ScriptedZmodemReceiver& p, const ZmodemSeen& e) {
    bool passed_over = false;
    for (Reject& r : rejects) {
      if (!r.waiting) continue;
      passed_over = true;
      if (e.kind == ZmodemSeen::kSubpacket && e.frame_type == kZdata) {
        r.passed_over += e.data.size();
      }
      if (e.kind == ZmodemSeen::kHeader && e.header.type == kZdata &&
          zmodem_position(e.header) == r.at) {
        r.waiting = false;
        passed_over = false;
      }
    }
    if (passed_over || e.kind != ZmodemSeen::kSubpacket || e.frame_type != kZdata) return false;
    if (next < 2 && p.have() >= rejects[next].after) {
      rejects[next].at = p.have();
      rejects[next].waiting = true;
      ++next;
      p.reject_data();
      return true;
    }
    if (e.end == kZcrcq) acknowledged.push_back(p.have() + static_cast<uint32_t>(e.data.size()));
    return false;
  });
  EXPECT_EQ(rig.run(), 1);
  EXPECT_EQ(rig.received(), rig.content);
  EXPECT_EQ(rig.h.recording.last_failed().total_errors, 2);
  ASSERT_EQ(next, 2u);
  // On a clean line, half a megabyte at most; after an error, a window.
  EXPECT_GT(rejects[0].passed_over, 0u);
  EXPECT_LE(rejects[0].passed_over, 512u * 1024 + 1024);
  EXPECT_LE(rejects[1].passed_over, 24u * 1024 + 1024);
  // The windows' ZCRCQ after the errors, and the wide ones again at the end.
  std::vector<uint32_t> gaps;
  for (size_t i = 1; i < acknowledged.size(); ++i) {
    gaps.push_back(acknowledged[i] - acknowledged[i - 1]);
  }
  ASSERT_GE(gaps.size(), 4u);
  EXPECT_NE(std::find(gaps.begin(), gaps.end(), 6144u), gaps.end());
  EXPECT_EQ(gaps.back(), 128u * 1024);
  EXPECT_EQ(gaps[gaps.size() - 2], 128u * 1024);
}

TEST(ZmodemSenderTest, RepeatedErrorsHalveTheSubpacketsAndACleanRunGrowsThemAgain) {
  // Large enough for the size to recover: 32 clean subpackets of 512 bytes take 16 KiB of the 80.
  ZSendRig rig(80 * 1024);
  // Three errors close together, each further on: at 1024, 2048, 3072.
  uint32_t next_reject = 1024;
  int rejects = 0;
  rig.peer.set_script([&](ScriptedZmodemReceiver& p, const ZmodemSeen& e) {
    // Tests with >= because after an error the positions leave the multiples of 1024: from 1024
    // the short subpacket of 256 leads to 1280, and the next full one to 2304, which passes 2048
    // without ever equalling it.
    if (e.kind == ZmodemSeen::kSubpacket && e.frame_type == kZdata && p.have() >= next_reject &&
        rejects < 3) {
      ++rejects;
      next_reject = p.have() + 1024;
      p.reject_data();
      return true;
    }
    return false;
  });
  EXPECT_EQ(rig.run(), 1);
  EXPECT_EQ(rig.received(), rig.content);
  // The answers come in only once the stream has gone to its end, so
  // each error halves the size, and the clean stream after it (32
  // subpackets and more) doubles it again: the first error alone halves
  // nothing, the second and the third each do.
  const std::vector<std::string> sizes = rig.h.recording.events_starting("block_size");
  const std::vector<std::string> expected = {"block_size 1024", "block_size 512", "block_size 1024",
                                             "block_size 512", "block_size 1024"};
  EXPECT_EQ(sizes, expected);
  const std::vector<ZmodemSeen> data = rig.data_subpackets();
  size_t smallest = 1024;
  // (The short subpacket that asks for a ZACK after each going back, and
  // the file's last, are not the stream's own.)
  for (const ZmodemSeen& e : data) {
    if (e.end == kZcrcg) smallest = std::min(smallest, e.data.size());
  }
  EXPECT_EQ(smallest, 512u);
}

TEST(ZmodemSenderTest, ASpoiltAnswerToZrposGoesAgainOnceTheReceiverIsQuiet) {
  // The receiver rejects the stream at 8192 or just past it; the ZDATA
  // that answers it is spoilt on the way, so the receiver reports it (a
  // few repeats of its ZRPOS, or nothing) and then waits out its own 10 s
  // before asking again. The ZDATA goes again once the receiver has been
  // quiet a short while: half a second on a line whose round trip the send
  // has not seen, a few round trips (25 ms at least) once an earlier going
  // back was answered (at 4096, its ZACK 5 ms after the subpacket).
  struct Case {
    const char* name;
    int repeats;
    bool answered_before;
    int64_t least_quiet_ms;
    int64_t most_quiet_ms;
  };
  const Case cases[] = {{"repeats then quiet", 4, false, 500, 1000},
                        {"quiet at once", 0, false, 500, 1000},
                        {"round trip seen, repeats", 4, true, 25, 100},
                        {"round trip seen, quiet", 0, true, 25, 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZSendRig rig(64 * 1024);
    int stage = c.answered_before ? -1 : 0;
    uint32_t rejected_at = 0;
    int64_t last_word_ms = 0;
    int64_t silent_since_ms = 0;
    rig.peer.set_script([&](ScriptedZmodemReceiver& p, const ZmodemSeen& e) {
      if (stage == -1 && e.kind == ZmodemSeen::kSubpacket && e.frame_type == kZdata &&
          p.have() == 4096) {
        stage = 0;
        p.reject_data();
        return true;
      }
      if (stage == 0 && e.kind == ZmodemSeen::kSubpacket && e.frame_type == kZdata &&
          p.have() >= 8192) {
        stage = 1;
        rejected_at = p.have();
        p.reject_data();
        return true;
      }
      if (stage == 1 && e.kind == ZmodemSeen::kHeader && e.header.type == kZdata &&
          zmodem_position(e.header) == rejected_at) {
        // This one is spoilt: nothing of it is taken.
        stage = 2;
        for (int i = 0; i < c.repeats; ++i) p.send_hex(kZrpos, rejected_at);
        last_word_ms = e.time_ms + 5;
        silent_since_ms = last_word_ms;
        // The receiver's own timeout, as a last resort.
        rig.h.line.schedule(10000, [&p](SimLine&) { p.send_hex(kZrpos, p.have()); });
        return true;
      }
      if (stage == 2 && e.kind == ZmodemSeen::kSubpacket) return true;
      if (stage == 2 && e.kind == ZmodemSeen::kHeader && e.header.type == kZdata) {
        stage = 3;
        silent_since_ms = e.time_ms - silent_since_ms;
      }
      return false;
    });
    EXPECT_EQ(rig.run(), 1);
    EXPECT_EQ(rig.received(), rig.content);
    EXPECT_EQ(stage, 3);
    const std::vector<ZmodemSeen> zeofs = rig.peer.headers_of(kZeof);
    ASSERT_FALSE(zeofs.empty());
    EXPECT_LT(zeofs.back().time_ms - last_word_ms, c.most_quiet_ms);
    // The new ZDATA waited for the receiver's quiet, not its timeout.
    EXPECT_GE(silent_since_ms, c.least_quiet_ms);
    EXPECT_LT(silent_since_ms, c.most_quiet_ms);
    EXPECT_EQ(rig.h.recording.last_failed().total_errors, c.answered_before ? 3 : 2);
  }
}

// The peer stops taking data at 1024 bytes and, depending on the case, asks again, goes silent or
// sends impossible positions. No progress is possible, so the sender has to give up within a
// bounded time and number of frames.
TEST(ZmodemSenderTest, ErrorsWithoutProgressAreBounded) {
  struct Case {
    const char* name;
    ZmodemReceiverInit init;
    // The peer's answer to each data subpacket once it has 1024 bytes.
    std::function<void(ScriptedZmodemReceiver&)> answer;
  };
  const Case cases[] = {
      {"the same position", kStreaming, [](ScriptedZmodemReceiver& p) { p.reject_data(); }},
      {"silence after its ZRPOS", kStreaming,
       [](ScriptedZmodemReceiver& p) {
         // True during the first data frame only; once the sender has opened a second one, its
         // data meets silence.
         if (p.headers_of(kZdata).size() == 1) p.reject_data();
       }},
      {"a position beyond the file", kStreaming,
       [](ScriptedZmodemReceiver& p) { p.send_hex(kZrpos, 1u << 20); }},
      {"an acknowledgment beyond what was sent",
       {kCanFdx | kCanOvio | kCanFc32, 2048},
       [](ScriptedZmodemReceiver& p) { p.send_hex(kZack, 1u << 20); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZSendRig rig(4000, c.init);
    rig.peer.set_script([&c](ScriptedZmodemReceiver& p, const ZmodemSeen& e) {
      // Returning true keeps the subpacket from being taken, so the count stays at 1024 and the
      // condition holds for the data that follows.
      if (e.kind == ZmodemSeen::kSubpacket && e.frame_type == kZdata && p.have() >= 1024) {
        c.answer(p);
        return true;
      }
      if (e.kind == ZmodemSeen::kHeader && e.header.type == kZeof) {
        // Position 1048576 lies far beyond the 4000 byte file, so reaching ZEOF cannot count as
        // progress either.
        p.send_hex(kZrpos, 1u << 20);
        return true;
      }
      return false;
    });
    const int64_t start = rig.h.clock.now_ms();
    EXPECT_EQ(rig.run(), -1);
    EXPECT_EQ(rig.ending(), "cancelled due to too many ZMODEM errors.");
    EXPECT_TRUE(rig.peer.cancel_heard());
    // This is time on the harness clock, 200 s at most. The next check bounds the frames, which
    // would catch a fast loop that uses little time.
    EXPECT_LT(rig.h.clock.now_ms() - start, 200000);
    EXPECT_LE(rig.peer.headers_of(kZdata).size() + rig.peer.headers_of(kZeof).size(), 100u);
  }
}

TEST(ZmodemSenderTest, ZcrcIsAnsweredWithTheCrcOfTheFirstBytesAndTheSendGoesOnFromZrpos) {
  for (uint32_t length : {1000u, 0u}) {
    SCOPED_TRACE(length);
    ZSendRig rig(3000);
    rig.peer.set_script([length](ScriptedZmodemReceiver& p, const ZmodemSeen& e) {
      if (e.kind == ZmodemSeen::kSubpacket && e.frame_type == kZfile) {
        p.send_hex(kZcrc, length);
        return true;
      }
      if (e.kind == ZmodemSeen::kHeader && e.header.type == kZcrc) {
        // Tells the peer that it already holds 1000 bytes before it asks for the rest, so that its
        // own count agrees with the position in its ZRPOS.
        p.set_start(1000);
        p.send_hex(kZrpos, 1000);
        return true;
      }
      return false;
    });
    EXPECT_EQ(rig.run(), 1);
    const auto answers = rig.peer.headers_of(kZcrc);
    ASSERT_EQ(answers.size(), 1u);
    // A length of 0 in ZCRC asks for the CRC of the whole file, here 3000 bytes; any other length
    // covers that many bytes from the start.
    const size_t covered = length == 0 ? rig.content.size() : length;
    EXPECT_EQ(zmodem_position(answers[0].header),
              crc32(0, reinterpret_cast<const uint8_t*>(rig.content.data()), covered));
    EXPECT_EQ(rig.zdata_positions(), (std::vector<uint32_t>{1000}));
    // The first 1000 bytes are not sent, so only what follows them can be compared.
    EXPECT_EQ(rig.received().substr(1000), rig.content.substr(1000));
  }
}

// Where the peer does something in place of its usual answer.
enum class Stage { kStart, kFile, kStream, kEof };

// Tells a script whether the peer has just heard the event that stands for the stage. The stream
// stage is the third subpacket, so a test that uses it needs a file longer than 2048 bytes. If the
// script then swallows the subpacket, the count stays at 2048 and later subpackets of the frame
// match again.
bool at_stage(Stage stage, ScriptedZmodemReceiver& p, const ZmodemSeen& e) {
  switch (stage) {
    case Stage::kStart:
      return e.kind == ZmodemSeen::kHeader && e.header.type == kZrqinit;
    case Stage::kFile:
      return e.kind == ZmodemSeen::kSubpacket && e.frame_type == kZfile;
    case Stage::kStream:
      return e.kind == ZmodemSeen::kSubpacket && e.frame_type == kZdata && p.have() == 2048;
    case Stage::kEof:
      return e.kind == ZmodemSeen::kHeader && e.header.type == kZeof;
  }
  return false;
}

TEST(ZmodemSenderTest, TheReceiversCancelEndsTheSendAtEveryStage) {
  for (Stage stage : {Stage::kStart, Stage::kFile, Stage::kStream, Stage::kEof}) {
    for (int way = 0; way < 2; ++way) {
      SCOPED_TRACE(std::to_string(static_cast<int>(stage)) + " " + std::to_string(way));
      ZSendRig rig(6000);
      rig.peer.set_script([stage, way](ScriptedZmodemReceiver& p, const ZmodemSeen& e) {
        if (!at_stage(stage, p, e)) return false;
        // The receiver can cancel with the raw cancel sequence or with a ZCAN header, and both
        // must give the same result.
        if (way == 0) p.send_raw(cancel_bytes());
        if (way == 1) p.send_hex(kZcan, 0);
        return true;
      });
      // A cancel from the other end gives 0, unlike the -1 of a stop on this side.
      EXPECT_EQ(rig.run(), 0);
      EXPECT_EQ(rig.ending(), "cancelled by caller.");
      EXPECT_EQ(rig.h.recording.endings(), 1);
      EXPECT_FALSE(rig.peer.file_complete());
    }
  }
}

// ZSKIP once the file is offered: the file is skipped, not cancelled, and
// the session ends properly (ZFIN, the receiver's ZFIN, "OO").
TEST(ZmodemSenderTest, AFileTheReceiverSkipsIsSkippedAtEveryStage) {
  for (Stage stage : {Stage::kFile, Stage::kStream, Stage::kEof}) {
    SCOPED_TRACE(static_cast<int>(stage));
    ZSendRig rig(6000);
    rig.peer.set_script([stage](ScriptedZmodemReceiver& p, const ZmodemSeen& e) {
      if (!at_stage(stage, p, e)) return false;
      p.send_hex(kZskip, 0);
      return true;
    });
    EXPECT_EQ(rig.run(), 0);
    // The result is 0 for a cancel as well, so this event is what tells the two apart. It must
    // come once, even where the script repeats ZSKIP for further subpackets.
    EXPECT_EQ(rig.h.recording.events_starting("file_skipped"),
              std::vector<std::string>{"file_skipped " + rig.path + " the receiver skipped it"});
    // A skip does not count as an ending, so neither a completion nor a cancel may be recorded.
    EXPECT_EQ(rig.h.recording.endings(), 0);
    EXPECT_FALSE(rig.peer.file_complete());
    EXPECT_FALSE(rig.peer.cancel_heard());
    EXPECT_EQ(rig.peer.headers_of(kZfin).size(), 1u);
    EXPECT_TRUE(rig.sent_ends_with("OO"));
  }
}

TEST(ZmodemSenderTest, EscAndCarrierLossEndTheSendAtEveryStage) {
  for (Stage stage : {Stage::kStart, Stage::kFile, Stage::kStream, Stage::kEof}) {
    for (bool carrier : {false, true}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(stage)) + (carrier ? " carrier" : " esc"));
      ZSendRig rig(6000);
      size_t sent_at_stage = 0;
      rig.peer.set_script(
          [&rig, &sent_at_stage, stage, carrier](ScriptedZmodemReceiver& p, const ZmodemSeen& e) {
            if (!at_stage(stage, p, e)) return false;
            // Notes how much had been sent when the carrier dropped, as the base for the limit on
            // later bytes.
            sent_at_stage = rig.h.line.sent().size();
            if (carrier) {
              rig.h.line.set_carrier(false);
            } else {
              rig.h.keyboard.press(kEscKey, 100);
            }
            return true;
          });
      EXPECT_EQ(rig.run(), -1);
      EXPECT_FALSE(rig.peer.file_complete());
      EXPECT_EQ(rig.ending(), carrier ? "stopped carrier-lost" : "cancelled by Operator.");
      // After Esc the receiver must be told to stop; after the carrier is lost no cancel can reach
      // it.
      EXPECT_EQ(rig.peer.cancel_heard(), !carrier);
      if (!carrier) {
        // What was queued for the line was dropped first.
        const auto& calls = rig.h.line.calls();
        EXPECT_NE(std::find(calls.begin(), calls.end(), "flush"), calls.end());
        // The Zmodem cancel, whole, in one piece.
        const std::vector<uint8_t> sent = rig.h.line.sent_bytes();
        const std::vector<uint8_t> sequence = cancel_bytes();
        EXPECT_NE(std::search(sent.begin(), sent.end(), sequence.begin(), sequence.end()),
                  sent.end());
      }
      if (carrier) {
        // Nothing more went on the line once it was gone (the subpacket
        // being queued at the time excepted).
        EXPECT_LE(rig.h.line.sent().size() - sent_at_stage, zmodem_subpacket_room(1024) + 64);
      }
    }
  }
}

TEST(ZmodemSenderTest, AFileOf4GiBIsRefusedAtOnceWithNothingSent) {
  ZSendRig rig(100);
  File file;
  ASSERT_TRUE(file.open_for_reading(rig.path));
  EXPECT_EQ(zmodem_send_open_file(rig.h.context, rig.path, file, int64_t{1} << 32), -1);
  EXPECT_TRUE(rig.h.line.sent().empty());
  EXPECT_EQ(rig.ending(), "cancelled because the file is 4 GiB or more.");
  EXPECT_EQ(rig.h.recording.endings(), 1);
  EXPECT_FALSE(file.is_open());
}

TEST(ZmodemSenderTest, AFileShorterThanItsSizeCancelsTheSendAsChanged) {
  struct Case {
    const char* name;
    int64_t size;  // as measured
    bool cut;      // the file is cut while it goes
  };
  const Case cases[] = {
      {"the largest size Zmodem describes", 0xFFFFFFFFll, false},
      {"cut while it is sent", 200 * 1024, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZSendRig rig(200 * 1024);
    if (c.cut) {
      rig.peer.set_script([&rig](ScriptedZmodemReceiver& p, const ZmodemSeen& e) {
        // A count of 0 marks the first data subpacket. The peer's usual handling follows, so the
        // sender carries on until it runs out of file at 100 KiB of the 200 it was told.
        if (e.kind == ZmodemSeen::kSubpacket && e.frame_type == kZdata && p.have() == 0) {
          write_file(rig.path, rig.content.substr(0, 100 * 1024));
        }
        return false;
      });
    }
    File file;
    ASSERT_TRUE(file.open_for_reading(rig.path));
    // The first case is accepted because 0xFFFFFFFF still fits in 32 bits; it fails later, when
    // the file ends after 204800 bytes.
    EXPECT_EQ(zmodem_send_open_file(rig.h.context, rig.path, file, c.size), -1);
    EXPECT_EQ(rig.ending(), "cancelled because the file changed.");
    EXPECT_TRUE(rig.peer.cancel_heard());
    EXPECT_FALSE(rig.peer.file_complete());
  }
}

TEST(ZmodemSenderTest, LostAnswersAreWaitedForTenSecondsAndAskedForAgain) {
  struct Case {
    const char* name;
    uint8_t dropped;  // the header whose first answers are lost
    int lost;         // how many of them
    int16_t result;
    size_t sent;  // headers of that type sent
    const char* ending;
  };
  const Case cases[] = {
      {"ZFILE answered at the third", kZfile, 2, 1, 3, ""},
      {"ZFILE never answered", kZfile, 99, -1, 11, "cancelled due to too many ZMODEM errors."},
      {"ZEOF answered at the second", kZeof, 1, 1, 2, ""},
      // Three times at most: thirty seconds, not a hundred and ten.
      {"ZEOF never answered", kZeof, 99, -1, 3, "cancelled due to protocol timeout."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZSendRig rig(3000);
    int seen = 0;
    rig.peer.set_script([&seen, &c](ScriptedZmodemReceiver& p, const ZmodemSeen& e) {
      const bool hit = c.dropped == kZfile
                           ? (e.kind == ZmodemSeen::kSubpacket && e.frame_type == kZfile)
                           : (e.kind == ZmodemSeen::kHeader && e.header.type == c.dropped);
      if (!hit) return false;
      (void)p;
      return ++seen <= c.lost;
    });
    EXPECT_EQ(rig.run(), c.result);
    const auto headers = rig.peer.headers_of(c.dropped);
    ASSERT_EQ(headers.size(), c.sent);
    // The first wait for the answer to ZEOF starts once the line has had
    // the time to carry the data before it (here at once): 10 s, and at
    // most the time of every byte sent at 38400 bit/s more.
    const int64_t line_ms = static_cast<int64_t>(rig.h.line.sent_bytes().size()) * 10 / 38;
    for (size_t i = 1; i < headers.size(); ++i) {
      const int64_t gap = headers[i].time_ms - headers[i - 1].time_ms;
      if (c.dropped == kZeof && i == 1) {
        EXPECT_GE(gap, 10000 - 50);
        EXPECT_LE(gap, 10000 + 50 + line_ms);
      } else {
        EXPECT_LE(std::llabs(gap - 10000), 50) << i;
      }
    }
    if (c.result == 1) {
      EXPECT_EQ(rig.received(), rig.content);
    } else {
      EXPECT_EQ(rig.ending(), c.ending);
    }
  }
}

// A slow line that takes the whole file at once and holds it (a modem's
// buffer, a terminal server, a paced cable) answers ZEOF only once it has
// carried the data: the wait for that answer starts when the line is clear
// at its speed, not when ZEOF was written.
TEST(ZmodemSenderTest, ZeofOnASlowLineThatHoldsTheDataIsAnsweredOnceTheyAreThrough) {
  ZSendRig rig(48 * 1024);
  rig.h.settings.line.baud = 9600;
  const int64_t start = rig.h.clock.now_ms();
  // 48 KiB at 960 characters a second: the far end has them after 51 s.
  const int64_t through_ms = start + 48 * 1024 * 1000 / 960;
  rig.peer.set_script([through_ms](ScriptedZmodemReceiver& p, const ZmodemSeen& e) {
    if (e.kind == ZmodemSeen::kHeader) {
      p.set_delay(e.header.type == kZeof && e.time_ms < through_ms ? through_ms - e.time_ms : 5);
    }
    return false;
  });
  EXPECT_EQ(rig.run(), 1);
  EXPECT_EQ(rig.received(), rig.content);
  EXPECT_EQ(rig.peer.headers_of(kZeof).size(), 1u);
  EXPECT_TRUE(rig.result_line_written());
}

// By the time ZFIN goes, the receiver has acknowledged the whole file. Whatever interrupts the
// goodbye may therefore end the wait but not change the result, and no cancel may follow.
TEST(ZmodemSenderTest, EscOrCarrierLossInTheClosingExchangeLeaveTheSendCompleted) {
  for (bool carrier : {false, true}) {
    SCOPED_TRACE(carrier ? "carrier" : "esc");
    ZSendRig rig(700);
    int64_t zfin_at = 0;
    rig.peer.set_script([&](ScriptedZmodemReceiver&, const ZmodemSeen& e) {
      if (e.kind != ZmodemSeen::kHeader || e.header.type != kZfin) return false;
      zfin_at = rig.h.clock.now_ms();
      if (carrier) {
        rig.h.line.set_carrier(false);
      } else {
        rig.h.keyboard.press(kEscKey, 200);
      }
      return true;
    });
    EXPECT_EQ(rig.run(), 1);
    EXPECT_EQ(rig.h.recording.endings(), 1);
    EXPECT_EQ(rig.ending(), "completed " + rig.path + " 700");
    EXPECT_TRUE(rig.result_line_written());
    EXPECT_FALSE(rig.peer.cancel_heard());
    // The interruption has to cut the wait short. A silent receiver would otherwise hold the
    // sender through its repeated ZFIN, which the next test allows up to 7 s.
    EXPECT_LE(rig.h.clock.now_ms() - zfin_at, 1000);
  }
}

TEST(ZmodemSenderTest, ZfinIsAnsweredWithOoAndASilentReceiverStillHasTheFile) {
  for (bool answers : {true, false}) {
    SCOPED_TRACE(answers);
    ZSendRig rig(700);
    rig.peer.set_script([answers](ScriptedZmodemReceiver&, const ZmodemSeen& e) {
      return !answers && e.kind == ZmodemSeen::kHeader && e.header.type == kZfin;
    });
    const int64_t start = rig.h.clock.now_ms();
    EXPECT_EQ(rig.run(), 1);
    EXPECT_EQ(rig.received(), rig.content);
    // An unanswered ZFIN goes once more and then the sender leaves. "OO" replies to the receiver's
    // ZFIN, so without one it is not sent.
    EXPECT_EQ(rig.peer.headers_of(kZfin).size(), answers ? 1u : 2u);
    EXPECT_EQ(rig.sent_ends_with("OO"), answers);
    EXPECT_TRUE(rig.result_line_written());
    EXPECT_LE(rig.h.clock.now_ms() - start, answers ? 1000 : 7000);
  }
}

}  // namespace
}  // namespace morva

namespace morva {
namespace {

// A batch of three, the middle one as the case makes it: each file the
// receiver takes arrives whole, each ZFILE counts the files and bytes left
// (a file that cannot be opened not counted), each file hears its own
// events, and the session ends once, after the last file.
TEST(ZmodemBatchSendTest, EveryFileOfTheBatchGoesInOneSession) {
  enum class Middle { kSent, kMissing, kSkipped, kTooLarge };
  const struct {
    const char* name;
    Middle middle;
    int completed;
  } cases[] = {
      {"three files", Middle::kSent, 3},
      {"the middle one cannot be opened", Middle::kMissing, 2},
      {"the receiver skips the middle one", Middle::kSkipped, 2},
      {"the middle one is of 4 GiB", Middle::kTooLarge, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ZSendRig rig(3000);
    const std::string second = rig.h.dir.file("second.bin");
    const std::string third = rig.h.dir.file("third.bin");
    // Starting 1000 bytes into the pattern makes this file differ from data.bin at the first byte,
    // 91 against 0, so contents that were mixed up would show.
    const std::string second_data = file_content(5000).substr(1000);  // 4000 bytes
    const std::string third_data = file_content(100);
    if (c.middle == Middle::kSent || c.middle == Middle::kSkipped) write_file(second, second_data);
    if (c.middle == Middle::kTooLarge) {
      write_file(second, "");
      // Extends the empty file to one byte over the limit without writing 4 GiB of data.
      ASSERT_EQ(truncate(second.c_str(), static_cast<off_t>(kZmodemMaxFileSize) + 1), 0);
    }
    write_file(third, third_data);
    if (c.middle == Middle::kSkipped) {
      rig.peer.set_script([](ScriptedZmodemReceiver& p, const ZmodemSeen& e) {
        if (e.kind != ZmodemSeen::kSubpacket || e.frame_type != kZfile) return false;
        // The current offer is already in the list when the script runs, so a size of 2 means the
        // middle file.
        if (p.offers().size() != 2) return false;
        p.send_hex(kZskip, 0);
        return true;
      });
    }
    // Returns how many files were completed; one that was skipped or could not be sent does not
    // stop the ones after it.
    EXPECT_EQ(zmodem_send_batch(rig.h.context, {rig.path, second, third}), c.completed);

    std::vector<std::string> names;
    std::vector<std::string> contents;
    for (const auto& f : rig.peer.files()) {
      names.push_back(f.info.name);
      contents.push_back(f.data);
    }
    const bool middle_sent = c.middle == Middle::kSent;
    using Names = std::vector<std::string>;
    EXPECT_EQ(names, (middle_sent ? Names{"data.bin", "second.bin", "third.bin"}
                                  : Names{"data.bin", "third.bin"}));
    EXPECT_EQ(contents, (middle_sent ? Names{rig.content, second_data, third_data}
                                     : Names{rig.content, third_data}));
    // Files and bytes left, this one included.
    std::vector<std::string> left;
    for (const ZmodemFileInfo& offer : rig.peer.offers()) {
      // Files left and bytes left are the last two of the six numbers that follow the name, so six
      // shows that both were sent.
      EXPECT_EQ(offer.fields, 6);
      left.push_back(offer.name + " " + std::to_string(offer.files_left) + " " +
                     std::to_string(offer.bytes_left));
    }
    // 3000 + 4000 + 100 = 7100 for three files. A missing or too large file is already left out of
    // the first offer, giving 2 files and 3100 bytes, so the batch is measured before anything is
    // offered. A file that will be skipped still counts, because the receiver has not yet said so.
    const std::vector<std::string> expected_left =
        c.middle == Middle::kMissing || c.middle == Middle::kTooLarge
            ? std::vector<std::string>{"data.bin 2 3100", "third.bin 1 100"}
            : std::vector<std::string>{"data.bin 3 7100", "second.bin 2 4100", "third.bin 1 100"};
    EXPECT_EQ(left, expected_left);

    const RecordingReport& events = rig.h.recording;
    // The opening event comes for all three files, even the one that cannot be opened or is too
    // large.
    EXPECT_EQ(events.events_starting("send_opening"),
              (std::vector<std::string>{"send_opening " + rig.path, "send_opening " + second,
                                        "send_opening " + third}));
    std::vector<std::string> endings = {"completed " + rig.path + " 3000"};
    if (c.middle == Middle::kSent) endings.push_back("completed " + second + " 4000");
    if (c.middle == Middle::kMissing) endings.push_back("stopped file-not-opened");
    if (c.middle == Middle::kTooLarge)
      endings.push_back("cancelled because the file is 4 GiB or more.");
    if (c.middle == Middle::kSkipped) {
      endings.push_back("file_skipped " + second + " the receiver skipped it");
    }
    endings.push_back("completed " + third + " 100");
    std::vector<std::string> seen;
    for (const std::string& e : events.events()) {
      // rfind with position 0 can match only at the start, so this tests for a prefix. Gathering
      // the four kinds in one pass keeps their order across the files.
      if (e.rfind("completed ", 0) == 0 || e.rfind("stopped ", 0) == 0 ||
          e.rfind("cancelled ", 0) == 0 || e.rfind("file_skipped ", 0) == 0) {
        seen.push_back(e);
      }
    }
    EXPECT_EQ(seen, endings);
    // One session: one ZRQINIT start, one ZFIN, "OO" last.
    EXPECT_EQ(rig.peer.headers_of(kZrqinit).size(), 1u);
    EXPECT_EQ(rig.peer.headers_of(kZfin).size(), 1u);
    EXPECT_TRUE(rig.sent_ends_with("OO"));
    EXPECT_FALSE(rig.peer.cancel_heard());
  }
}

// A cancel in mid-batch ends the batch: the later files hear nothing and
// no ZFIN goes.
TEST(ZmodemBatchSendTest, ACancelEndsTheWholeBatch) {
  ZSendRig rig(3000);
  const std::string second = rig.h.dir.file("second.bin");
  const std::string third = rig.h.dir.file("third.bin");
  write_file(second, file_content(4000));
  write_file(third, file_content(100));
  rig.peer.set_script([](ScriptedZmodemReceiver& p, const ZmodemSeen& e) {
    // The first file goes through as usual, and the cancel answers the offer of the second.
    if (e.kind != ZmodemSeen::kSubpacket || e.frame_type != kZfile || p.offers().size() != 2) {
      return false;
    }
    p.send_raw(cancel_bytes());
    return true;
  });
  // The result is 1 because the file completed before the cancel still counts.
  EXPECT_EQ(zmodem_send_batch(rig.h.context, {rig.path, second, third}), 1);
  EXPECT_EQ(rig.h.recording.events_starting("send_opening"),
            (std::vector<std::string>{"send_opening " + rig.path, "send_opening " + second}));
  EXPECT_EQ(rig.h.recording.ending(), "cancelled by caller.");
  EXPECT_TRUE(rig.peer.headers_of(kZfin).empty());
}

}  // namespace
}  // namespace morva

namespace morva {
namespace {

// --- receivers as web terminals have them ---

// A receiver that takes ZEOF only after ZDATA: an empty file goes as
// ZDATA at 0 with an empty ZCRCE subpacket, then ZEOF, and completes at
// once.
TEST(ZmodemWebTerminalSendTest, AnEmptyFileGoesAsZdataWithAnEmptySubpacketThenZeof) {
  ZSendRig rig(0);
  rig.peer.like_web_terminal();
  const int64_t start = rig.h.clock.now_ms();
  EXPECT_EQ(rig.run(), 1);
  EXPECT_LT(rig.h.clock.now_ms() - start, 1000);
  EXPECT_TRUE(rig.peer.file_complete());
  EXPECT_FALSE(rig.peer.broken());
  EXPECT_EQ(rig.ending(), "completed " + rig.path + " 0");
  // After the ZFILE's subpacket: ZDATA 0, an empty subpacket ended by
  // ZCRCE, ZEOF 0.
  std::vector<std::string> after_offer;
  bool offered = false;
  for (const ZmodemSeen& e : rig.peer.seen()) {
    if (e.kind == ZmodemSeen::kSubpacket && e.frame_type == kZfile) {
      offered = true;
      continue;
    }
    if (!offered || after_offer.size() == 3) continue;
    if (e.kind == ZmodemSeen::kHeader) {
      after_offer.push_back("header " + std::to_string(e.header.type) + " " +
                            std::to_string(zmodem_position(e.header)));
    } else if (e.kind == ZmodemSeen::kSubpacket) {
      after_offer.push_back("subpacket " + std::to_string(e.data.size()) + " " +
                            std::string(1, static_cast<char>(e.end)));
    }
  }
  EXPECT_EQ(after_offer, (std::vector<std::string>{"header 10 0", "subpacket 0 h", "header 11 0"}));
}

// A receiver that reads every frame to its end, also after its own ZSKIP
// or ZRPOS, takes a header sent into an open frame for data and breaks.
// The frame the answer stopped is ended by an empty ZCRCE subpacket before
// the next header: the next file of the batch, the session's end, or the
// data from the position asked for.
TEST(ZmodemWebTerminalSendTest, AFrameStoppedByZskipOrZrposIsEndedByZcrceBeforeTheNextHeader) {
  const struct {
    const char* name;
    uint8_t answer;  // sent at the second data subpacket of the first file
    bool batch;
    uint8_t next;  // the header that follows
  } cases[] = {
      {"ZSKIP in a batch: the next ZFILE", kZskip, true, kZfile},
      {"ZSKIP of the only file: ZFIN", kZskip, false, kZfin},
      {"ZRPOS: ZDATA from there", kZrpos, false, kZdata},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ZSendRig rig(20000);
    rig.peer.like_web_terminal();
    // Answers that arrive while the stream goes on.
    rig.peer.set_delay(0);
    int data_subpackets = 0;
    size_t answered_at = 0;  // the events seen when the answer went
    rig.peer.set_script([&](ScriptedZmodemReceiver& p, const ZmodemSeen& e) {
      if (e.kind != ZmodemSeen::kSubpacket || e.frame_type != kZdata || p.files().size() > 0 ||
          ++data_subpackets != 2) {
        return false;
      }
      answered_at = p.seen().size();
      if (c.answer == kZskip) {
        p.skip_file();
      } else {
        p.reject_data();
      }
      return true;
    });
    const std::string second = rig.h.dir.file("second.bin");
    write_file(second, "the second file");
    int16_t result = 0;
    if (c.batch) {
      result = static_cast<int16_t>(zmodem_send_batch(rig.h.context, {rig.path, second}));
    } else {
      result = rig.run();
    }
    EXPECT_FALSE(rig.peer.broken()) << "a header went into an open frame";
    ASSERT_GT(answered_at, 0u);
    // The first header after the answer, and the subpacket before it.
    const std::vector<ZmodemSeen>& seen = rig.peer.seen();
    size_t at = answered_at;
    while (at < seen.size() && seen[at].kind != ZmodemSeen::kHeader) ++at;
    ASSERT_LT(at, seen.size());
    EXPECT_EQ(seen[at].header.type, c.next);
    ASSERT_EQ(seen[at - 1].kind, ZmodemSeen::kSubpacket);
    EXPECT_EQ(seen[at - 1].end, kZcrce);
    if (c.answer == kZrpos) {
      EXPECT_EQ(result, 1);
      EXPECT_EQ(rig.received(), rig.content);
    } else if (c.batch) {
      EXPECT_EQ(result, 1);
      ASSERT_EQ(rig.peer.files().size(), 1u);
      EXPECT_EQ(rig.peer.files()[0].data, "the second file");
      EXPECT_TRUE(rig.sent_ends_with("OO"));
    } else {
      EXPECT_EQ(result, 0);
      EXPECT_TRUE(rig.sent_ends_with("OO"));
    }
  }
}

TEST(ZmodemSenderTest, ProgressIsToldNowAndThenWhileTheDataFlowAndAtTheEnd) {
  // A receiver without overlapped writes: each 1 KiB subpacket waits for
  // its ZACK, 5 ms later, so that 256 of them take over a second.
  ZSendRig rig(256 * 1024, {kCanFdx | kCanFc32, 0});
  EXPECT_EQ(rig.run(), 1);
  EXPECT_EQ(rig.received(), rig.content);
  const auto subpackets = rig.data_subpackets();
  ASSERT_EQ(subpackets.size(), 256u);
  const int64_t span_ms = subpackets.back().time_ms - subpackets.front().time_ms;
  ASSERT_GT(span_ms, 1000);
  // The first subpacket, about one each 100 ms, and the last.
  const std::vector<std::string> told = rig.h.recording.events_starting("block_acknowledged");
  EXPECT_GE(static_cast<int64_t>(told.size()), span_ms / 100);
  EXPECT_LE(static_cast<int64_t>(told.size()), span_ms / 100 + 2);
  ASSERT_FALSE(told.empty());
  EXPECT_NE(told.front().find("bytes=1024 "), std::string::npos) << told.front();
  EXPECT_NE(told.back().find("bytes=262144 "), std::string::npos) << told.back();
}

}  // namespace
}  // namespace morva
