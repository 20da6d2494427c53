#include "transfer/batch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/keyboard.h"
#include "testing/bytes.h"
#include "testing/cancel_sequence.h"
#include "testing/harness.h"
#include "testing/scripted_receiver.h"
#include "testing/scripted_sender.h"
#include "transfer/header_block.h"

namespace morva {
namespace {

std::string content_of(size_t size, int seed) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i)
    s[i] = static_cast<char>((i * 13 + seed * 101 + i / 255) & 0xFF);
  return s;
}

void set_mtime(const std::string& path, int64_t seconds) {
  struct timespec times[2] = {};
  times[0].tv_sec = static_cast<time_t>(seconds);
  times[1].tv_sec = static_cast<time_t>(seconds);
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

struct stat stat_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st;
}

// ---------------------------------------------------------------- sending

struct SendFile {
  const char* name;
  size_t size;  // the file is not made when kMissing
  int64_t mtime;
  mode_t mode;
};
constexpr size_t kMissing = static_cast<size_t>(-1);

// A batch sent to a scripted receiver that answers as a well-behaved
// Ymodem or Gmodem receiver does (three ACKs for EOT, then the request for
// the next header block); `spoil` may answer a frame otherwise.
struct BatchSendRig {
  BatchSendRig(Protocol protocol, const std::vector<SendFile>& files) : peer(true) {
    h.settings.transfer.direction = Direction::kSend;
    h.settings.transfer.protocol = protocol;
    h.write_parameter_file("s file COM1 2400 none 1 31 0\r\n");
    for (size_t i = 0; i < files.size(); ++i) {
      const std::string path = h.dir.file(files[i].name);
      paths.push_back(path);
      contents.push_back(
          content_of(files[i].size == kMissing ? 0 : files[i].size, static_cast<int>(i)));
      if (files[i].size == kMissing) continue;
      write_file(path, contents.back());
      chmod(path.c_str(), files[i].mode);
      set_mtime(path, files[i].mtime);
    }
    h.line.attach(&peer);
    peer.set_script([this](const SeenUnit& u) { return answer(u); });
    h.line.deliver(gmodem() ? wire::kLetterG : wire::kLetterC, 10);
  }

  bool gmodem() const { return h.settings.transfer.protocol == Protocol::kGmodem; }
  uint8_t request() const { return gmodem() ? wire::kLetterG : wire::kLetterC; }

  PeerReply answer(const SeenUnit& u) {
    if (spoil) {
      PeerReply reply;
      if (spoil(u, &reply)) return reply;
    }
    if (u.kind == SeenUnit::kEndOfFile) return {{wire::kAck, wire::kAck, wire::kAck, request()}};
    if (u.kind != SeenUnit::kFrame) return {};
    if (u.number == 0 && u.data.size() == 128 && u.data[0] == 0) return {{wire::kAck}};
    if (u.number == 0) {
      return gmodem() ? PeerReply{{wire::kLetterG}} : PeerReply{{wire::kAck, wire::kLetterC}};
    }
    return gmodem() ? PeerReply{} : PeerReply{{wire::kAck}};
  }

  int run() { return send_batch(h.context, paths); }

  // The header blocks that describe a file, in order.
  std::vector<OfferedFile> headers() const {
    std::vector<OfferedFile> out;
    for (const SeenUnit& u : peer.of_kind(SeenUnit::kFrame)) {
      if (u.number == 0 && u.data[0] != 0) out.push_back(parse_header_data(u.data.data(), 128));
    }
    return out;
  }
  // The data of each file as it went, cut to the size its header told.
  std::vector<std::string> received() const {
    std::vector<std::string> out;
    int64_t size = 0;
    for (const SeenUnit& u : peer.of_kind(SeenUnit::kFrame)) {
      if (u.number == 0) {
        if (u.data[0] == 0) break;
        size = parse_header_data(u.data.data(), 128).size;
        out.emplace_back();
        continue;
      }
      out.back().append(u.data.begin(), u.data.end());
      if (static_cast<int64_t>(out.back().size()) > size) out.back().resize(size);
    }
    return out;
  }
  // Empty header blocks: the batch's end.
  int batch_ends() const {
    int n = 0;
    for (const SeenUnit& u : peer.of_kind(SeenUnit::kFrame)) n += u.number == 0 && u.data[0] == 0;
    return n;
  }

  Harness h;
  ScriptedReceiver peer;
  std::vector<std::string> paths;
  std::vector<std::string> contents;
  std::function<bool(const SeenUnit&, PeerReply*)> spoil;
};

TEST(BatchSendTest, EachFileGoesWithItsOwnHeaderAndTheBatchEndsOnce) {
  for (Protocol protocol : {Protocol::kYmodem, Protocol::kGmodem}) {
    SCOPED_TRACE(protocol == Protocol::kGmodem ? "gmodem" : "ymodem");
    BatchSendRig rig(protocol, {{"first.txt", 3000, 1577934245, 0644},
                                {"second.bin", 100, 1000000000, 0755},
                                {"empty", 0, 86400, 0600}});
    EXPECT_EQ(rig.run(), 3);
    const std::vector<OfferedFile> headers = rig.headers();
    ASSERT_EQ(headers.size(), 3u);
    const int64_t sizes[] = {3000, 100, 0};
    const int64_t mtimes[] = {1577934245, 1000000000, 86400};
    const int64_t modes[] = {0100644, 0100755, 0100600};
    const int64_t bytes_left[] = {3100, 100, 0};
    const char* names[] = {"first.txt", "second.bin", "empty"};
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(headers[i].name, names[i]);
      EXPECT_EQ(headers[i].size, sizes[i]);
      EXPECT_EQ(headers[i].mtime, mtimes[i]);
      EXPECT_EQ(headers[i].mode, modes[i]);
      EXPECT_EQ(headers[i].files_left, static_cast<int64_t>(3 - i));
      EXPECT_EQ(headers[i].bytes_left, bytes_left[i]);
    }
    EXPECT_EQ(rig.received(), rig.contents);
    EXPECT_EQ(rig.batch_ends(), 1);
    // The batch's end is the last thing sent.
    const SeenUnit& last = rig.peer.units().back();
    EXPECT_EQ(last.kind, SeenUnit::kFrame);
    EXPECT_EQ(last.number, 0);
    EXPECT_EQ(
        rig.h.recording.events_starting("send_opening"),
        (std::vector<std::string>{"send_opening " + rig.paths[0], "send_opening " + rig.paths[1],
                                  "send_opening " + rig.paths[2]}));
    EXPECT_EQ(rig.h.recording.events_starting("completed").size(), 3u);
  }
}

// A file that cannot be opened is reported and passed over; the header
// blocks count only the files that can be sent.
TEST(BatchSendTest, AMissingFileIsPassedOver) {
  BatchSendRig rig(Protocol::kYmodem,
                   {{"a", 500, 100, 0644}, {"missing", kMissing, 0, 0}, {"c", 1500, 200, 0644}});
  EXPECT_EQ(rig.run(), 2);
  const std::vector<OfferedFile> headers = rig.headers();
  ASSERT_EQ(headers.size(), 2u);
  EXPECT_EQ(headers[0].name, "a");
  EXPECT_EQ(headers[0].files_left, 2);
  EXPECT_EQ(headers[0].bytes_left, 2000);
  EXPECT_EQ(headers[1].name, "c");
  EXPECT_EQ(headers[1].files_left, 1);
  EXPECT_EQ(rig.received(), (std::vector<std::string>{rig.contents[0], rig.contents[2]}));
  EXPECT_EQ(rig.batch_ends(), 1);
  const std::vector<std::string>& events = rig.h.recording.events();
  const auto at = std::find(events.begin(), events.end(), "send_opening " + rig.paths[1]);
  ASSERT_NE(at, events.end());
  ASSERT_LT(at + 2, events.end());
  EXPECT_EQ(*(at + 1), "file_open_failed No such file or directory");
  EXPECT_EQ(*(at + 2), "stopped file-not-opened");
}

// With no file to send nothing goes on the line, as for one file.
TEST(BatchSendTest, NoFileThatOpensSendsNothing) {
  BatchSendRig rig(Protocol::kYmodem, {{"x", kMissing, 0, 0}, {"y", kMissing, 0, 0}});
  EXPECT_EQ(rig.run(), 0);
  EXPECT_TRUE(rig.h.line.sent_bytes().empty());
  EXPECT_EQ(rig.h.recording.events_starting("stopped"),
            (std::vector<std::string>{"stopped file-not-opened", "stopped file-not-opened"}));
}

// A receiver's cancel, a lost carrier and the operator's ESC end the whole
// batch: the files after it hear nothing, and no batch end follows.
TEST(BatchSendTest, AnEndingInMidBatchEndsTheBatch) {
  enum class Kind { kCancel, kCarrier, kEscape };
  struct Case {
    const char* name;
    Kind kind;
    std::string ending;
  };
  const Case cases[] = {
      {"receiver's cancel", Kind::kCancel, "cancelled by caller."},
      {"carrier lost", Kind::kCarrier, "stopped carrier-lost"},
      {"operator's ESC", Kind::kEscape, "cancelled by Operator."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BatchSendRig rig(Protocol::kYmodem,
                     {{"a", 300, 100, 0644}, {"b", 3000, 100, 0644}, {"c", 10, 100, 0644}});
    int headers = 0;
    rig.spoil = [&](const SeenUnit& u, PeerReply* reply) {
      if (u.kind == SeenUnit::kFrame && u.number == 0) ++headers;
      if (headers != 2 || u.kind != SeenUnit::kFrame || u.number != 2) return false;
      *reply = PeerReply{};
      if (c.kind == Kind::kCancel) *reply = PeerReply{{wire::kCan, wire::kCan}};
      if (c.kind == Kind::kCarrier) rig.h.line.set_carrier(false);
      if (c.kind == Kind::kEscape) rig.h.keyboard.press(kEscKey, 100);
      return true;
    };
    EXPECT_EQ(rig.run(), 1);
    EXPECT_EQ(rig.h.recording.events_starting("send_opening").size(), 2u);
    EXPECT_EQ(rig.h.recording.ending(), c.ending);
    EXPECT_EQ(rig.h.recording.events_starting("completed").size(), 1u);
    EXPECT_EQ(rig.batch_ends(), 0);
    EXPECT_EQ(rig.headers().size(), 2u);
  }
}

// Xmodem has no batch: the first file alone goes.
TEST(BatchSendTest, XmodemSendsTheFirstFileOnly) {
  BatchSendRig rig(Protocol::kXmodem, {{"a", 300, 100, 0644}, {"b", 300, 100, 0644}});
  rig.peer.set_script([](const SeenUnit& u) {
    return u.kind == SeenUnit::kByte ? PeerReply{} : PeerReply{{wire::kAck}};
  });
  EXPECT_EQ(rig.run(), 1);
  EXPECT_EQ(rig.h.recording.events_starting("send_opening"),
            std::vector<std::string>{"send_opening " + rig.paths[0]});
  EXPECT_EQ(rig.peer.of_kind(SeenUnit::kFrame).size(), 3u);
}

// -------------------------------------------------------------- receiving

// A placer for tests: stores each file under its offered name in the
// folder unless `decide` says otherwise; keeps every offer.
struct TestPlacer : FilePlacer {
  PlacementDecision place(const OfferedFile& offered) override {
    offers.push_back(offered);
    if (decide) return decide(offered);
    return store(offered.name);
  }
  std::string first_target() override { return first; }
  PlacementDecision store(const std::string& name) const {
    return PlacementDecision{Placement::kStore, folder + "/" + name, "", ""};
  }

  std::string folder;
  std::string first;
  std::function<PlacementDecision(const OfferedFile&)> decide;
  std::vector<OfferedFile> offers;
};

struct OfferedData {
  std::string name;
  std::string data;
  std::string fields;  // after the name's NUL
};

// The data of a file as 1024-byte blocks (a short tail as one 128-byte
// block), numbered from 1.
std::vector<Bytes> blocks_of(const std::string& data) {
  std::vector<Bytes> blocks;
  uint8_t number = 1;
  for (size_t at = 0; at < data.size(); at += 1024, ++number) {
    const std::string part = data.substr(at, 1024);
    blocks.push_back(data_frame(true, part.size() <= 128 ? 128 : 1024, number, part));
  }
  return blocks;
}

// A receive into a scratch folder from a scripted sender of a batch: per
// file its header block on the request, then its blocks and EOT; after the
// last the empty block 0.
struct BatchReceiveRig {
  explicit BatchReceiveRig(Protocol protocol) {
    h.settings.transfer.protocol = protocol;
    h.write_parameter_file("r upload.bin COM1 2400 none 1 31 0\r\n");
    placer.folder = h.dir.path();
    h.line.attach(&sender);
  }
  bool gmodem() const { return h.settings.transfer.protocol == Protocol::kGmodem; }

  // `deaf_ms`: after the ACK of each EOT the sender closes its file and
  // throws away what arrives for that long, then waits for a request.
  void script(const std::vector<OfferedData>& files, bool batch_end = true, int64_t deaf_ms = 0) {
    const uint8_t request = gmodem() ? wire::kLetterG : wire::kLetterC;
    for (const OfferedData& f : files) {
      sender.on(request, header_frame(true, f.name + std::string(1, '\0') + f.fields));
      const std::vector<Bytes> blocks = blocks_of(f.data);
      if (gmodem()) {
        Bytes all;
        for (const Bytes& b : blocks) all = all + b;
        sender.on(request, all + Bytes{wire::kEot});
      } else {
        int trigger = request;
        for (const Bytes& b : blocks) {
          sender.on(trigger, b);
          trigger = wire::kAck;
        }
        sender.on(trigger, {wire::kEot});
      }
      if (deaf_ms > 0) sender.deaf_on(wire::kAck, deaf_ms);
    }
    if (batch_end) sender.on(request, header_frame(true, ""));
  }

  int run() { return receive_batch(h.context, placer); }
  std::string path(const std::string& name) const { return h.dir.file(name); }

  Harness h;
  ScriptedSender sender;
  TestPlacer placer;
};

const std::vector<OfferedData>& three_files() {
  static const std::vector<OfferedData> files = {
      {"one.txt", content_of(3000, 1), "3000 13603256645 100640 0 3 3130"},
      {"two.bin", content_of(130, 2), "130 7346545000 104755 0 2 130"},
      {"three", "", "0 1 600 0 1 0"},
  };
  return files;
}

TEST(BatchReceiveTest, EveryFileIsStoredWithItsSizeTimeAndMode) {
  for (Protocol protocol : {Protocol::kYmodem, Protocol::kGmodem}) {
    SCOPED_TRACE(protocol == Protocol::kGmodem ? "gmodem" : "ymodem");
    const mode_t old_mask = umask(022);
    BatchReceiveRig rig(protocol);
    rig.script(three_files());
    EXPECT_EQ(rig.run(), 3);
    umask(old_mask);
    for (const OfferedData& f : three_files()) {
      EXPECT_EQ(read_file(rig.path(f.name)), f.data) << f.name;
    }
    EXPECT_EQ(stat_of(rig.path("one.txt")).st_mtime, 1577934245);
    EXPECT_EQ(stat_of(rig.path("two.bin")).st_mtime, 1000000000);
    EXPECT_EQ(stat_of(rig.path("three")).st_mtime, 1);
    // The offered bits less the umask, never setuid.
    EXPECT_EQ(stat_of(rig.path("one.txt")).st_mode & 07777, 0640u);
    EXPECT_EQ(stat_of(rig.path("two.bin")).st_mode & 07777, 0755u);
    EXPECT_EQ(stat_of(rig.path("three")).st_mode & 07777, 0600u);
    ASSERT_EQ(rig.placer.offers.size(), 3u);
    EXPECT_EQ(rig.placer.offers[0].name, "one.txt");
    EXPECT_EQ(rig.placer.offers[0].files_left, 3);
    EXPECT_EQ(rig.placer.offers[0].bytes_left, 3130);
    EXPECT_EQ(rig.placer.offers[1].mode, 0104755);
    EXPECT_EQ(rig.h.recording.events_starting("file_offered"),
              (std::vector<std::string>{"file_offered one.txt 3000 1577934245 100640 3 3130",
                                        "file_offered two.bin 130 1000000000 104755 2 130",
                                        "file_offered three 0 1 600 1 0"}));
    EXPECT_EQ(rig.h.recording.events_starting("receive_started"),
              (std::vector<std::string>{"receive_started " + rig.path("one.txt"),
                                        "receive_started " + rig.path("two.bin"),
                                        "receive_started " + rig.path("three")}));
    EXPECT_EQ(rig.h.recording.events_starting("completed").size(), 3u);
    // The batch's end was acknowledged and nothing followed.
    EXPECT_EQ(rig.h.line.sent_bytes().back(), wire::kAck);
    EXPECT_EQ(rig.sender.waiting(), 0u);
  }
}

// A terminal that throws away what arrives while it closes a file (the
// request sent right after the EOT's ACK) and then waits for a request of
// its own: the request goes again, and the whole batch lands.
TEST(BatchReceiveTest, ASenderThatMissesTheRequestWhileItClosesAFileSendsTheWholeBatch) {
  for (Protocol protocol : {Protocol::kYmodem, Protocol::kGmodem}) {
    SCOPED_TRACE(protocol == Protocol::kGmodem ? "gmodem" : "ymodem");
    BatchReceiveRig rig(protocol);
    rig.script(three_files(), true, 200);
    const int64_t start = rig.h.clock.now_ms();
    EXPECT_EQ(rig.run(), 3);
    for (const OfferedData& f : three_files()) {
      EXPECT_EQ(read_file(rig.path(f.name)), f.data) << f.name;
    }
    EXPECT_EQ(rig.h.recording.events_starting("completed").size(), 3u);
    EXPECT_TRUE(rig.h.recording.events_starting("next_file_missing").empty());
    EXPECT_TRUE(rig.h.recording.events_starting("cancelled").empty());
    EXPECT_EQ(rig.h.line.sent_bytes().back(), wire::kAck);
    EXPECT_EQ(rig.sender.waiting(), 0u);
    // Each of the three waits for a request costs five seconds.
    EXPECT_LE(rig.h.clock.now_ms() - start, 3 * 5000 + 3000);
    const Bytes sent = rig.h.line.sent_bytes();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), wire::kCan), 0);
  }
}

// A sender that stops after a file: the batch did not end, the requests
// run out after twenty, and the sender hears the cancel.
TEST(BatchReceiveTest, ABatchWhoseNextHeaderNeverComesEndsWithTheCancel) {
  for (Protocol protocol : {Protocol::kYmodem, Protocol::kGmodem}) {
    SCOPED_TRACE(protocol == Protocol::kGmodem ? "gmodem" : "ymodem");
    BatchReceiveRig rig(protocol);
    rig.script({three_files()[0]}, false);
    const int64_t start = rig.h.clock.now_ms();
    EXPECT_EQ(rig.run(), 1);
    EXPECT_EQ(read_file(rig.path("one.txt")), three_files()[0].data);
    EXPECT_EQ(rig.h.recording.events_starting("next_file_missing").size(), 1u);
    EXPECT_EQ(rig.h.recording.cancel_reason(), "due to protocol timeout.");
    const Bytes sent = rig.h.line.sent_bytes();
    const uint8_t request = protocol == Protocol::kGmodem ? wire::kLetterG : wire::kLetterC;
    const Bytes tail = Bytes(20, request) + kCancelSequence;
    ASSERT_GE(sent.size(), tail.size());
    EXPECT_EQ(Bytes(sent.end() - static_cast<std::ptrdiff_t>(tail.size()), sent.end()), tail);
    EXPECT_GE(rig.h.clock.now_ms() - start, 100000);
    EXPECT_LE(rig.h.clock.now_ms() - start, 100000 + 20000);
  }
}

// A file received over an existing one keeps that file's mode; its time is
// the sender's.
TEST(BatchReceiveTest, AFileOverAnOldOneKeepsItsMode) {
  BatchReceiveRig rig(Protocol::kYmodem);
  write_file(rig.path("one.txt"), "old");
  chmod(rig.path("one.txt").c_str(), 0600);
  rig.script({three_files()[0]});
  EXPECT_EQ(rig.run(), 1);
  EXPECT_EQ(read_file(rig.path("one.txt")), three_files()[0].data);
  EXPECT_EQ(stat_of(rig.path("one.txt")).st_mode & 07777, 0600u);
  EXPECT_EQ(stat_of(rig.path("one.txt")).st_mtime, 1577934245);
}

// A header without the time and mode: the file keeps the time of its
// writing and the mode of a new file.
TEST(BatchReceiveTest, AHeaderWithTheSizeAloneStampsNothing) {
  const mode_t old_mask = umask(022);
  BatchReceiveRig rig(Protocol::kYmodem);
  rig.script({{"plain", content_of(200, 4), "200"}});
  const int64_t before = time(nullptr);
  EXPECT_EQ(rig.run(), 1);
  umask(old_mask);
  EXPECT_EQ(read_file(rig.path("plain")), content_of(200, 4));
  EXPECT_GE(stat_of(rig.path("plain")).st_mtime, before - 1);
  EXPECT_EQ(stat_of(rig.path("plain")).st_mode & 07777, 0644u);
  EXPECT_EQ(rig.h.recording.events_starting("file_offered"),
            std::vector<std::string>{"file_offered plain 200 -1 -1 -1 -1"});
}

// kSkip: the file's data are taken and thrown away, the batch goes on.
TEST(BatchReceiveTest, ASkippedFileIsReceivedAndThrownAway) {
  for (Protocol protocol : {Protocol::kYmodem, Protocol::kGmodem}) {
    SCOPED_TRACE(protocol == Protocol::kGmodem ? "gmodem" : "ymodem");
    BatchReceiveRig rig(protocol);
    rig.placer.decide = [&rig](const OfferedFile& o) {
      if (o.name != "one.txt") return rig.placer.store(o.name);
      return PlacementDecision{Placement::kSkip, "", "it exists", ""};
    };
    rig.script(three_files());
    EXPECT_EQ(rig.run(), 2);
    EXPECT_FALSE(file_exists(rig.path("one.txt")));
    EXPECT_EQ(read_file(rig.path("two.bin")), three_files()[1].data);
    EXPECT_TRUE(file_exists(rig.path("three")));
    EXPECT_EQ(rig.h.recording.events_starting("file_skipped"),
              std::vector<std::string>{"file_skipped one.txt it exists"});
    EXPECT_EQ(rig.h.recording.events_starting("receive_started").size(), 2u);
    EXPECT_TRUE(rig.h.recording.events_starting("cancelled").empty());
    EXPECT_EQ(rig.sender.waiting(), 0u);
  }
}

// kRefuse: the sender is told with the cancel sequence as soon as the
// header block is in; nothing more is offered.
TEST(BatchReceiveTest, ARefusedFileCancelsTheSessionAtOnce) {
  for (Protocol protocol : {Protocol::kYmodem, Protocol::kGmodem}) {
    SCOPED_TRACE(protocol == Protocol::kGmodem ? "gmodem" : "ymodem");
    BatchReceiveRig rig(protocol);
    rig.placer.decide = [&rig](const OfferedFile& o) {
      if (o.name != "two.bin") return rig.placer.store(o.name);
      return PlacementDecision{Placement::kRefuse, "", "this run takes one file", ""};
    };
    rig.script(three_files());
    EXPECT_EQ(rig.run(), 1);
    EXPECT_EQ(read_file(rig.path("one.txt")), three_files()[0].data);
    EXPECT_FALSE(file_exists(rig.path("two.bin")));
    EXPECT_EQ(rig.placer.offers.size(), 2u);
    EXPECT_EQ(rig.h.recording.events_starting("file_skipped"),
              std::vector<std::string>{"file_skipped two.bin this run takes one file"});
    // The request for the second header, then at once the cancel.
    const std::vector<SentByte>& sent = rig.h.line.sent();
    const Bytes bytes = rig.h.line.sent_bytes();
    const auto cancel =
        std::search(bytes.begin(), bytes.end(), kCancelSequence.begin(), kCancelSequence.end());
    ASSERT_NE(cancel, bytes.end());
    const size_t at = static_cast<size_t>(cancel - bytes.begin());
    ASSERT_GT(at, 0u);
    EXPECT_EQ(bytes[at - 1], protocol == Protocol::kGmodem ? wire::kLetterG : wire::kLetterC);
    EXPECT_LT(sent[at].time_ms - sent[at - 1].time_ms, 500);
    // The cancel is no event of the refused file.
    EXPECT_TRUE(rig.h.recording.events_starting("cancelled").empty());
  }
}

// A file that cannot be opened where the placer put it ends the batch
// with a cancel, so the sender learns at once that its data have nowhere
// to go.
TEST(BatchReceiveTest, AFileThatCannotBeStoredCancelsTheBatch) {
  BatchReceiveRig rig(Protocol::kYmodem);
  rig.placer.decide = [&rig](const OfferedFile& o) {
    return rig.placer.store(o.name == "two.bin" ? "no-such-folder/two.bin" : o.name);
  };
  rig.script(three_files());
  EXPECT_EQ(rig.run(), 1);
  EXPECT_EQ(rig.placer.offers.size(), 2u);
  EXPECT_EQ(rig.h.recording.ending(), "cancelled due to a file write error.");
  EXPECT_EQ(rig.h.recording.last_starting("file_write_failed"),
            "file_write_failed No such file or directory");
  const Bytes bytes = rig.h.line.sent_bytes();
  EXPECT_NE(std::search(bytes.begin(), bytes.end(), kCancelSequence.begin(), kCancelSequence.end()),
            bytes.end());
}

// Each file may have its header block sent up to eleven times: the count
// starts again with every file.
TEST(BatchReceiveTest, TheHeaderLimitCountsPerFile) {
  BatchReceiveRig rig(Protocol::kYmodem);
  const std::vector<OfferedData>& files = three_files();
  for (size_t i = 0; i < 2; ++i) {
    const Bytes header = header_frame(true, files[i].name + std::string(1, '\0') + files[i].fields);
    // Ten repeats after the first sending: eleven in all.
    for (int n = 0; n < 11; ++n) rig.sender.on(wire::kLetterC, header);
    const std::vector<Bytes> blocks = blocks_of(files[i].data);
    int trigger = wire::kLetterC;
    for (const Bytes& b : blocks) {
      rig.sender.on(trigger, b);
      trigger = wire::kAck;
    }
    rig.sender.on(trigger, {wire::kEot});
  }
  rig.sender.on(wire::kLetterC, header_frame(true, ""));
  EXPECT_EQ(rig.run(), 2);
  EXPECT_EQ(read_file(rig.path("one.txt")), files[0].data);
  EXPECT_EQ(read_file(rig.path("two.bin")), files[1].data);
  // Each file was offered once, however often its header came.
  EXPECT_EQ(rig.placer.offers.size(), 2u);
}

// The run names the first file: it is opened before the handshake and
// takes the first file whatever its name; a second is refused.
TEST(BatchReceiveTest, AFirstTargetTakesTheFirstFile) {
  BatchReceiveRig rig(Protocol::kYmodem);
  rig.placer.first = rig.path("upload.bin");
  int asked = 0;
  rig.placer.decide = [&rig, &asked](const OfferedFile&) {
    if (asked++ == 0) return PlacementDecision{Placement::kStore, rig.placer.first, "", ""};
    return PlacementDecision{Placement::kRefuse, "", "this run takes one file", ""};
  };
  rig.script(three_files());
  EXPECT_EQ(rig.run(), 1);
  EXPECT_EQ(read_file(rig.path("upload.bin")), three_files()[0].data);
  EXPECT_FALSE(file_exists(rig.path("one.txt")));
  EXPECT_FALSE(file_exists(rig.path("two.bin")));
  const std::vector<std::string>& events = rig.h.recording.events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front(), "receive_started " + rig.path("upload.bin"));
  EXPECT_EQ(rig.h.recording.events_starting("receive_started").size(), 1u);
  EXPECT_EQ(rig.h.recording.events_starting("file_skipped"),
            std::vector<std::string>{"file_skipped two.bin this run takes one file"});
}

// A first target that cannot be opened ends the receive with nothing sent.
TEST(BatchReceiveTest, AFirstTargetThatCannotBeOpenedSendsNothing) {
  BatchReceiveRig rig(Protocol::kYmodem);
  rig.placer.first = rig.path("no-such-folder/upload.bin");
  rig.script(three_files());
  EXPECT_EQ(rig.run(), 0);
  EXPECT_TRUE(rig.h.line.sent_bytes().empty());
  EXPECT_TRUE(rig.placer.offers.empty());
  EXPECT_EQ(rig.h.recording.ending(), "stopped file-not-opened");
}

// Xmodem offers nothing: the placer is asked once, before anything is sent.
TEST(BatchReceiveTest, XmodemAsksThePlacerOnceWithAnEmptyOffer) {
  BatchReceiveRig rig(Protocol::kXmodem);
  rig.placer.decide = [&rig](const OfferedFile& o) {
    EXPECT_TRUE(rig.h.line.sent_bytes().empty());
    EXPECT_TRUE(o.name.empty());
    return rig.placer.store("x.dat");
  };
  rig.sender.on(wire::kLetterC, data_frame(true, 128, 1, "hello")).on(wire::kAck, {wire::kEot});
  EXPECT_EQ(rig.run(), 1);
  EXPECT_EQ(rig.placer.offers.size(), 1u);
  EXPECT_EQ(read_file(rig.path("x.dat")).substr(0, 5), "hello");
}

// A sender's cancel in mid-batch ends it: the files after it are not
// offered.
TEST(BatchReceiveTest, ACancelInMidBatchEndsIt) {
  BatchReceiveRig rig(Protocol::kYmodem);
  const std::vector<OfferedData>& files = three_files();
  rig.sender.on(wire::kLetterC,
                header_frame(true, files[0].name + std::string(1, '\0') + files[0].fields));
  const std::vector<Bytes> blocks = blocks_of(files[0].data);
  int trigger = wire::kLetterC;
  for (const Bytes& b : blocks) {
    rig.sender.on(trigger, b);
    trigger = wire::kAck;
  }
  rig.sender.on(trigger, {wire::kEot});
  rig.sender.on(wire::kLetterC,
                header_frame(true, files[1].name + std::string(1, '\0') + files[1].fields));
  // The second file's first block, then the cancel.
  rig.sender.on(wire::kLetterC, blocks_of(files[1].data)[0]);
  rig.sender.on(wire::kAck, {wire::kCan, wire::kCan});
  EXPECT_EQ(rig.run(), 1);
  EXPECT_EQ(read_file(rig.path("one.txt")), files[0].data);
  EXPECT_EQ(rig.placer.offers.size(), 2u);
  EXPECT_EQ(rig.h.recording.cancel_reason(), "by caller.");
  // Nothing of the cut file is left, under its name or beside it.
  EXPECT_FALSE(file_exists(rig.path("two.bin")));
  size_t names = 0;
  for (const auto& entry : std::filesystem::directory_iterator(rig.h.dir.path())) {
    names +=
        entry.path().filename() != "one.txt" && entry.path() != rig.h.params.parameter_file_name;
  }
  EXPECT_EQ(names, 0u);
}

}  // namespace
}  // namespace morva
