// The limits of a receive: the placer's decisions for files offered over
// the upload limit or the room (a fake of the room), and whole runs of the
// options form on the simulated line and the virtual clock: an offer over
// the limit is skipped (Zmodem) or refused with the cancel (Ymodem,
// Gmodem) and recorded, data past the limit cancel and keep nothing.
#include "control/upload_limit.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "control/command_run.h"
#include "control/upload_folder.h"
#include "platform/part_files.h"
#include "testing/cancel_sequence.h"
#include "testing/harness.h"
#include "testing/scripted_sender.h"
#include "testing/zmodem_scripted_sender.h"
#include "transfer/batch.h"
#include "transfer/zmodem_decoder.h"

namespace morva {
namespace {

using Bytes = std::vector<uint8_t>;

// ------------------------------------------------------------- the placer

// Stores every file it is asked about; counts the asking.
struct StoreAll : FilePlacer {
  PlacementDecision place(const OfferedFile& offered) override {
    ++asked;
    return PlacementDecision{Placement::kStore, "/up/" + offered.name, "", ""};
  }
  int asked = 0;
};

struct FakeSpace : FreeSpace {
  bool measure(int64_t* a, int64_t* s) override {
    *a = available;
    *s = size;
    return known;
  }
  bool known = true;
  int64_t available = 0;
  int64_t size = 0;
};

constexpr int64_t kMiB = 1024 * 1024;
constexpr int64_t kGiB = 1024 * kMiB;

TEST(LimitedPlacerTest, AFileOfferedOverTheLimitOrTheRoomIsRefusedWithItsReason) {
  const struct {
    const char* name;
    int64_t max_bytes;  // -1: none
    bool space;         // the room is measured
    bool known;         // ... and can be told
    int64_t available, size;
    int64_t offered;
    Placement placement;
    const char* reason;
    int64_t byte_limit;
  } cases[] = {
      {"no limit", -1, false, true, 0, 0, 5000000, Placement::kStore, "", -1},
      {"one byte over", 10000, false, true, 0, 0, 10001, Placement::kRefuse,
       "it is bigger than the upload limit of 10000 bytes", -1},
      {"at the limit", 10000, false, true, 0, 0, 10000, Placement::kStore, "", 10000},
      {"no size offered", 10000, false, true, 0, 0, -1, Placement::kStore, "", 10000},
      {"a limit of 0, an empty file", 0, false, true, 0, 0, 0, Placement::kStore, "", 0},
      // 1% of 100 GiB is the margin: 1073741824 bytes.
      {"room for it", -1, true, true, kGiB + 5000, 100 * kGiB, 5000, Placement::kStore, "", -1},
      {"a byte over the room", -1, true, true, kGiB + 5000, 100 * kGiB, 5001, Placement::kRefuse,
       "it is bigger than the folder's free space (1073746824 bytes, less a margin of "
       "1073741824)",
       -1},
      // A small file system keeps 16 MiB.
      {"16 MiB kept", -1, true, true, 16 * kMiB + 100, 200 * kMiB, 101, Placement::kRefuse,
       "it is bigger than the folder's free space (16777316 bytes, less a margin of 16777216)", -1},
      {"16 MiB kept, room", 20000, true, true, 16 * kMiB + 100, 200 * kMiB, 100, Placement::kStore,
       "", 20000},
      {"a full disk takes an empty file", -1, true, true, 0, 200 * kMiB, 0, Placement::kStore, "",
       -1},
      {"the room cannot be told", -1, true, false, 0, 0, 5000, Placement::kStore, "", -1},
      {"no size against the room", -1, true, true, 0, 200 * kMiB, -1, Placement::kStore, "", -1},
      {"the limit first", 100, true, true, 0, 200 * kMiB, 1000, Placement::kRefuse,
       "it is bigger than the upload limit of 100 bytes", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StoreAll inner;
    FakeSpace space;
    space.known = c.known;
    space.available = c.available;
    space.size = c.size;
    LimitedPlacer placer(inner, c.max_bytes, c.space ? &space : nullptr);
    OfferedFile offered;
    offered.name = "f.zip";
    offered.size = c.offered;
    const PlacementDecision d = placer.place(offered);
    EXPECT_EQ(d.placement, c.placement);
    EXPECT_EQ(d.reason, c.reason);
    // A refused file is never put to the placer (a named FILE stays free
    // for the next file).
    EXPECT_EQ(inner.asked, c.placement == Placement::kStore ? 1 : 0);
    if (c.placement == Placement::kStore) {
      EXPECT_EQ(d.path, "/up/f.zip");
      EXPECT_EQ(d.byte_limit, c.byte_limit);
    }
  }
}

// The upload folder's own room, through its descriptor: a file the size
// of the whole file system never fits; a small one does.
TEST(LimitedPlacerTest, TheUploadFolderMeasuresItsOwnFileSystem) {
  ScratchDir dir;
  UploadFolder folder(dir.path(), ExistingFile::kSkip);
  int64_t available = -1;
  int64_t size = -1;
  ASSERT_TRUE(folder.folder().space(&available, &size));
  EXPECT_GT(size, 0);
  EXPECT_GE(available, 0);
  EXPECT_LE(available, size);
  FolderSpace space(folder.folder());
  LimitedPlacer placer(folder, -1, &space);
  OfferedFile offered;
  offered.name = "whole.img";
  offered.size = size;
  EXPECT_EQ(placer.place(offered).placement, Placement::kRefuse);
  Folder closed;
  EXPECT_FALSE(closed.space(&available, &size));
}

// ------------------------------------------------------------ whole runs

CommandLine receive_command(Protocol protocol, const std::string& dir, int64_t max_bytes) {
  CommandLine c;
  c.direction = Direction::kReceive;
  c.protocol = protocol;
  c.speed = 2400;
  c.dir = dir;
  c.max_bytes = max_bytes;
  return c;
}

struct LimitRig {
  int run(const CommandLine& command) {
    return run_command(command, h.platform, record, later, &usage_error);
  }
  // The names in the folder.
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    DIR* d = opendir(h.dir.path().c_str());
    if (d == nullptr) return found;
    while (const dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") found.push_back(name);
    }
    closedir(d);
    std::sort(found.begin(), found.end());
    return found;
  }
  Harness h;
  RunRecord record;
  std::vector<RunRecord> later;
  std::string usage_error;
};

std::string pattern(size_t size, int seed) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 29 + seed * 7 + i / 253) & 0xFF);
  return s;
}

// A ZFILE subpacket: the name, the size, then `rest`.
std::string zfile_info(const std::string& name, size_t size, const std::string& rest) {
  return name + std::string(1, '\0') + std::to_string(size) + (rest.empty() ? "" : " " + rest) +
         std::string(1, '\0');
}

// The headers the program sent.
struct SentHeaders : ZmodemListener {
  explicit SentHeaders(const Bytes& bytes) {
    ZmodemDecoder decoder(*this);
    decoder.feed(bytes.data(), bytes.size());
  }
  void on_header(const ZmodemHeader& header, ZmodemHeaderKind /*kind*/) override {
    types.push_back(header.type);
  }
  void on_subpacket(const uint8_t* /*data*/, size_t /*size*/, uint8_t /*end*/) override {}
  void on_error(ZmodemError /*error*/, int /*type*/) override {}
  void on_cancel() override { cancelled = true; }
  std::vector<int> types;
  bool cancelled = false;
};

// sz's batch of a big file and a small one into a receive of at most
// 10000 bytes a file: the big one is answered with ZSKIP and recorded as
// skipped, the small one stored; the status is 1.
TEST(UploadLimitRunTest, AZmodemFileOfferedOverTheLimitIsSkippedAndTheBatchGoesOn) {
  LimitRig r;
  const std::string big = pattern(10001, 1);
  const std::string small = pattern(10000, 2);
  ZmodemScriptedSender sender(big, "big.bin");
  sender.later_files = {{"small.bin", small, ""}};
  r.h.line.attach(&sender);
  EXPECT_EQ(r.run(receive_command(Protocol::kZmodem, r.h.dir.path(), 10000)), kNotAllCompleted);
  EXPECT_EQ(r.record.file, "big.bin");
  EXPECT_EQ(r.record.outcome, RunOutcome::kSkipped);
  EXPECT_EQ(r.record.reason, "it is bigger than the upload limit of 10000 bytes");
  ASSERT_EQ(r.later.size(), 1u);
  EXPECT_EQ(r.later[0].outcome, RunOutcome::kCompleted);
  EXPECT_TRUE(read_file(r.h.dir.file("small.bin")) == small);
  EXPECT_FALSE(file_exists(r.h.dir.file("big.bin")));
  // ZRINIT, ZSKIP for the big file; ZRINIT, ZRPOS 0, ZRINIT for the small.
  const std::vector<int> types = sender.types();
  ASSERT_GE(types.size(), 2u);
  EXPECT_EQ(types[0], 1);  // ZRINIT
  EXPECT_EQ(types[1], 5);  // ZSKIP
  EXPECT_EQ(std::count(types.begin(), types.end(), 5), 1);
  EXPECT_FALSE(SentHeaders(r.h.line.sent_bytes()).cancelled);
}

// Ymodem and Gmodem cannot skip before the data: a file offered over the
// limit is refused with the cancel at once, after its header block, and
// recorded as skipped; nothing is written and nothing more is offered.
TEST(UploadLimitRunTest, AYmodemFileOfferedOverTheLimitIsRefusedWithTheCancel) {
  for (const Protocol protocol : {Protocol::kYmodem, Protocol::kGmodem}) {
    const bool g = protocol == Protocol::kGmodem;
    SCOPED_TRACE(g ? "gmodem" : "ymodem");
    LimitRig r;
    const uint8_t request = g ? kLetterG : kLetterC;
    ScriptedSender sender;
    sender.on(request, header_frame(true, std::string("big.bin\0"
                                                      "20000 0 100644",
                                                      22)));
    sender.on(g ? request : kAck, data_frame(true, 1024, 1, block_data(1, 1024)));
    r.h.line.attach(&sender);
    EXPECT_EQ(r.run(receive_command(protocol, r.h.dir.path(), 10000)), kNotAllCompleted);
    EXPECT_EQ(r.record.file, "big.bin");
    EXPECT_EQ(r.record.outcome, RunOutcome::kSkipped);
    EXPECT_EQ(r.record.reason, "it is bigger than the upload limit of 10000 bytes");
    EXPECT_TRUE(r.later.empty());
    // The header block was not answered: the cancel follows the start
    // characters, and the block of data was never asked for.
    const Bytes sent = r.h.line.sent_bytes();
    ASSERT_GE(sent.size(), kCancelSequence.size());
    EXPECT_EQ(Bytes(sent.end() - static_cast<std::ptrdiff_t>(kCancelSequence.size()), sent.end()),
              kCancelSequence);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), kAck), 0);
    EXPECT_EQ(sender.waiting(), 1u);
    EXPECT_EQ(r.names(), std::vector<std::string>{});
  }
}

// Data past the limit cancel the receive, with the reason in the records,
// and nothing of the file is kept under its name or beside it: not from a
// Zmodem sender that offered a smaller size, nor one that gave the time
// (which would keep a part), nor one that went on from such a part, nor
// one into the FILE the run names.
TEST(UploadLimitRunTest, ZmodemDataPastTheLimitCancelAndKeepNothing) {
  const struct {
    const char* name;
    size_t offered;
    const char* rest;   // the ZFILE's fields after the size
    size_t part;        // bytes of a part an earlier receive kept
    const char* named;  // the FILE the run names, or nullptr
  } cases[] = {
      {"a smaller size offered", 5000, "", 0, nullptr},
      {"a size and a time offered", 5000, "14000000000 100644", 0, nullptr},
      {"going on from a part", 9000, "14000000000 100644", 4096, nullptr},
      {"into the FILE named", 5000, "14000000000 100644", 0, "named.bin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LimitRig r;
    const std::string data = pattern(40000, 3);
    if (c.part > 0) {
      write_file(
          part_path_for(r.h.dir.file("liar.bin"), static_cast<int64_t>(c.offered), 014000000000),
          data.substr(0, c.part));
    }
    ZmodemScriptedSender sender(data, "liar.bin");
    sender.file_info = zfile_info("liar.bin", c.offered, c.rest);
    r.h.line.attach(&sender);
    CommandLine command = receive_command(Protocol::kZmodem, r.h.dir.path(), 10000);
    if (c.named != nullptr) command.files = {c.named};
    EXPECT_EQ(r.run(command), kNotAllCompleted);
    EXPECT_EQ(r.record.outcome, RunOutcome::kCancelled);
    EXPECT_EQ(r.record.reason, "Transfer aborted because the file went past the upload limit.");
    EXPECT_EQ(r.record.bytes, 0);
    EXPECT_TRUE(sender.cancel_heard());
    if (c.part > 0) {
      EXPECT_EQ(r.record.resumed, static_cast<int64_t>(c.part));
    }
    EXPECT_EQ(r.names(), std::vector<std::string>{});
  }
}

// Xmodem gives no size, and its file keeps whole 128-byte blocks: a
// receive of at most 256 bytes takes two blocks and cancels at the third,
// unanswered; nothing is kept. Ymodem without a size counts the same; with
// a size, the fill of the last block past it does not count.
TEST(UploadLimitRunTest, BlocksPastTheLimitCancelAndKeepNothing) {
  const struct {
    const char* name;
    Protocol protocol;
    const char* header;  // Ymodem's block 0 after the name's NUL, or nullptr
    int blocks;          // 128-byte blocks sent
    int64_t limit;
    bool completes;
  } cases[] = {
      {"xmodem, two blocks", Protocol::kXmodem, nullptr, 2, 256, true},
      {"xmodem, three blocks", Protocol::kXmodem, nullptr, 3, 256, false},
      {"ymodem without a size", Protocol::kYmodem, "", 3, 300, false},
      {"ymodem, its size at the limit", Protocol::kYmodem, "300", 3, 300, true},
      {"ymodem, more than its size", Protocol::kYmodem, "300", 4, 300, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LimitRig r;
    ScriptedSender sender;
    const bool ymodem = c.protocol == Protocol::kYmodem;
    int trigger = kLetterC;
    if (ymodem) {
      sender.on(kLetterC,
                header_frame(true, std::string("up.bin") + std::string(1, '\0') + c.header));
    }
    for (int b = 1; b <= c.blocks; ++b) {
      sender.on(trigger, data_frame(true, 128, static_cast<uint8_t>(b), block_data(b, 128)));
      trigger = kAck;
    }
    sender.on(kAck, {kEot});
    if (ymodem) sender.on(kLetterC, header_frame(true, ""));
    r.h.line.attach(&sender);
    CommandLine command = receive_command(c.protocol, r.h.dir.path(), c.limit);
    if (!ymodem) command.files = {"up.bin"};
    const int status = r.run(command);
    if (c.completes) {
      EXPECT_EQ(status, kAllCompleted);
      EXPECT_EQ(r.record.outcome, RunOutcome::kCompleted);
      EXPECT_EQ(static_cast<int64_t>(read_file(r.h.dir.file("up.bin")).size()), c.limit);
      continue;
    }
    EXPECT_EQ(status, kNotAllCompleted);
    EXPECT_EQ(r.record.outcome, RunOutcome::kCancelled);
    EXPECT_EQ(r.record.reason, "Transfer aborted because the file went past the upload limit.");
    EXPECT_EQ(r.record.bytes, 0);
    // The block past the limit was not answered: an ACK for the header
    // (Ymodem) and each block before it, then the cancel.
    const Bytes sent = r.h.line.sent_bytes();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), kAck), (ymodem ? 1 : 0) + c.blocks - 1);
    ASSERT_GE(sent.size(), kCancelSequence.size());
    EXPECT_NE(std::search(sent.begin(), sent.end(), kCancelSequence.begin(), kCancelSequence.end()),
              sent.end());
    EXPECT_EQ(r.names(), std::vector<std::string>{});
  }
}

// A file offered bigger than the room its folder has (a fake of the room)
// is skipped as one over the limit is: ZSKIP, file_skipped with the
// reason, the next file stored.
TEST(UploadLimitRunTest, AZmodemFileOfferedOverTheRoomIsSkipped) {
  Harness h;
  h.settings.transfer.protocol = Protocol::kZmodem;
  h.settings.transfer.direction = Direction::kReceive;
  ScratchDir dir;
  UploadFolder folder(dir.path(), ExistingFile::kSkip);
  FakeSpace space;
  space.size = 1000 * kMiB;  // a margin of 16 MiB
  space.available = 16 * kMiB + 6000;
  LimitedPlacer placer(folder, -1, &space);
  ZmodemScriptedSender sender(pattern(6001, 4), "big.bin");
  sender.later_files = {{"fits.bin", pattern(6000, 5), ""}};
  h.line.attach(&sender);
  EXPECT_EQ(receive_batch(h.context, placer), 1);
  EXPECT_EQ(h.recording.events_starting("file_skipped"),
            std::vector<std::string>{"file_skipped big.bin it is bigger than the folder's free "
                                     "space (16783216 bytes, less a margin of 16777216)"});
  EXPECT_EQ(h.record.outcome, RunOutcome::kSkipped);
  EXPECT_FALSE(file_exists(dir.file("big.bin")));
  EXPECT_TRUE(read_file(dir.file("fits.bin")) == pattern(6000, 5));
  const std::vector<int> types = sender.types();
  EXPECT_EQ(std::count(types.begin(), types.end(), 5), 1);  // ZSKIP
}

}  // namespace
}  // namespace morva
