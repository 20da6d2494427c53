// The cable at work: the test plays both programs, opening the two pty ends
// through their links or holding the far ends of socket ends, while the
// cable runs on a thread of its own.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/telnet.h"
#include "tools/line/cable.h"

namespace morva {
namespace line {
namespace {

using Bytes = std::vector<uint8_t>;
using Steady = std::chrono::steady_clock;

// The same seed gives the same bytes, so a failure can be repeated. Tests give the two directions
// different seeds, so bytes that went the wrong way would not match.
Bytes random_bytes(size_t n, uint32_t seed) {
  std::mt19937 random(seed);
  Bytes bytes(n);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

double seconds_since(Steady::time_point start) {
  return std::chrono::duration<double>(Steady::now() - start).count();
}

// What one program sends and what it has received so far.
struct Traffic {
  int fd = -1;
  Bytes send;
  size_t sent = 0;
  size_t expect = 0;  // bytes to receive; SIZE_MAX: until the line goes quiet
  Bytes received;
  // Also set beforehand to leave a side out: exchange() then counts it as done from the start.
  bool hung_up = false;
};

// Moves both programs' bytes at once, `chunk` bytes a write at most, until
// each has sent everything and received what it expects (or, for SIZE_MAX,
// nothing more came for `quiet_ms`), a hang-up, or `limit_ms`.
void exchange(Traffic& a, Traffic& b, size_t chunk, int limit_ms, int quiet_ms = 200) {
  const Steady::time_point start = Steady::now();
  // When bytes last came in on either side; the start counts until the first ones arrive.
  Steady::time_point last_news = start;
  uint8_t buffer[65536];
  for (;;) {
    Traffic* sides[2] = {&a, &b};
    pollfd fds[2];
    bool all_done = true;
    for (int i = 0; i < 2; ++i) {
      Traffic& t = *sides[i];
      short events = 0;
      // A side asks just for what it still needs, and one that needs nothing is done. Asking for
      // POLLOUT with nothing left to send would make poll return at once and the loop spin.
      if (t.sent < t.send.size()) events |= POLLOUT;
      if (t.received.size() < t.expect) events |= POLLIN;
      const bool done = t.hung_up || (events == 0);
      all_done = all_done && done;
      // poll skips a negative descriptor. A hung-up one would report POLLHUP on every call and
      // keep the loop from sleeping.
      fds[i] = {t.hung_up ? -1 : t.fd, events, 0};
    }
    const bool open_ended = a.expect == SIZE_MAX || b.expect == SIZE_MAX;
    const bool writes_done = a.sent == a.send.size() && b.sent == b.send.size();
    const int waited_ms = static_cast<int>(seconds_since(start) * 1000);
    if (all_done || waited_ms > limit_ms) return;
    // A side that expects SIZE_MAX is never done by count, so silence ends the exchange, but not
    // before both sides have sent everything. If a side hangs up with bytes unsent, this rule no
    // longer applies and the loop ends by all_done or the time limit.
    if (open_ended && writes_done && seconds_since(last_news) * 1000 > quiet_ms) return;
    // The 20 ms let the time limits be checked even when nothing happens on either line.
    if (poll(fds, 2, 20) < 0) return;
    for (int i = 0; i < 2; ++i) {
      Traffic& t = *sides[i];
      const bool reading = t.received.size() < t.expect;
      // Bytes may still be waiting behind a hang-up, so POLLHUP leads to a read as well, and the
      // side counts as hung up once a read gives end of file or EIO.
      if (reading && (fds[i].revents & (POLLIN | POLLHUP))) {
        // Never takes more than is expected; anything beyond stays in the line for the next
        // reader.
        const size_t room = std::min(sizeof buffer, t.expect - t.received.size());
        const ssize_t n = read(t.fd, buffer, room);
        if (n > 0) {
          t.received.insert(t.received.end(), buffer, buffer + n);
          last_news = Steady::now();
        }
        if (n == 0 || (n < 0 && errno == EIO)) t.hung_up = true;
      } else if (fds[i].revents & POLLHUP) {
        // This side has all its bytes and reads no more, so the poll result alone has to tell of
        // the hang-up.
        t.hung_up = true;
      }
      if (fds[i].revents & POLLOUT) {
        const ssize_t n =
            write(t.fd, t.send.data() + t.sent, std::min(chunk, t.send.size() - t.sent));
        // A short write moves on by what was taken, and a failed one is tried again in a later
        // round until the time limit.
        if (n > 0) t.sent += static_cast<size_t>(n);
      }
    }
  }
}

// Reads up to `n` bytes from `fd` within `limit_ms`.
Bytes read_bytes(int fd, size_t n, int limit_ms) {
  Traffic silent;
  silent.fd = -1;
  silent.hung_up = true;
  Traffic reader;
  reader.fd = fd;
  reader.expect = n;
  // The chunk has no effect, since neither side sends. After a hang-up or the time limit the
  // result is shorter than n, which callers notice by comparing it.
  exchange(reader, silent, 1, limit_ms);
  return reader.received;
}

// Success means that the line took the bytes, not that the other program has read them. The ASSERT
// leaves this helper alone; the calling test goes on.
void write_bytes(int fd, const Bytes& bytes, int limit_ms) {
  Traffic silent;
  silent.hung_up = true;
  Traffic writer;
  writer.fd = fd;
  writer.send = bytes;
  exchange(writer, silent, 65536, limit_ms);
  ASSERT_EQ(writer.sent, bytes.size());
}

// Whether the line of `fd` is hung up within `limit_ms`: poll reports POLLHUP
// and, once what was pending is read, a read gives end of file or EIO.
bool sees_hang_up(int fd, int limit_ms) {
  // The wait ends at the first event, so bytes that arrive ahead of the hang-up give false at
  // once. Read what is expected before calling this.
  pollfd p = {fd, POLLIN, 0};
  if (poll(&p, 1, limit_ms) <= 0 || (p.revents & POLLHUP) == 0) return false;
  uint8_t buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n == 0 || (n < 0 && errno == EIO)) return true;
    if (n < 0) return false;
  }
}

// Gives each test a folder, options and a stop pipe of its own. Options must be set before
// start(), which builds the cable from them and runs it on another thread. The report is then
// fetched once, by stop() or, when the cable ended by itself, straight from running_.
class LineCableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this has to be a writable array.
    char pattern[] = "/tmp/morva-line-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    options_.path_a = dir_ + "/a";
    options_.path_b = dir_ + "/b";
    options_.seed = 1;
    ASSERT_EQ(pipe2(stop_, O_CLOEXEC), 0);
  }

  void TearDown() override {
    // The future is no longer valid once its report has been taken, so this catches a cable that
    // still runs, for example after a failed ASSERT. It must end first, because its thread uses
    // the cable and the pipe that are released below.
    if (running_.valid()) stop();
    for (int fd : ends_) close(fd);
    cable_.reset();
    close(stop_[0]);
    close(stop_[1]);
    unlink(options_.path_a.c_str());
    unlink(options_.path_b.c_str());
    // rmdir takes an empty folder only, so the links have to be gone by now.
    rmdir(dir_.c_str());
  }

  void start() {
    std::string error;
    cable_ = Cable::create(options_, &error);
    ASSERT_TRUE(cable_) << error;
    // The thread works through cable_, which must therefore not be reset or replaced until
    // running_ has its result.
    running_ = std::async(std::launch::async, [this] { return cable_->run(stop_[0]); });
  }

  // Whether the cable ended by itself within `ms`.
  bool ended_within(int ms) {
    // Looks without taking the report, so get() or stop() must still follow.
    return running_.wait_for(std::chrono::milliseconds(ms)) == std::future_status::ready;
  }

  CableReport stop() {
    const char byte = 1;
    EXPECT_EQ(write(stop_[1], &byte, 1), 1);
    // Waits for run() to return, and leaves running_ invalid so that TearDown does not stop the
    // cable again.
    const CableReport report = running_.get();
    char taken = 0;
    EXPECT_EQ(read(stop_[0], &taken, 1), 1);  // so that the next cable does not stop at once
    return report;
  }

  int open_end(const std::string& path) {
    // One thread serves both programs, so a write that blocked on a full line would keep it from
    // reading the other side and could stall both; hence O_NONBLOCK. O_NOCTTY keeps the pty from
    // becoming the controlling terminal of the test.
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(fd, 0) << path << ": " << strerror(errno);
    ends_.push_back(fd);
    return fd;
  }

  void close_end(int fd) {
    // Forgotten before it is closed, or TearDown would close the same number again, which may
    // belong to another file by then.
    ends_.erase(std::remove(ends_.begin(), ends_.end(), fd), ends_.end());
    close(fd);
  }

  std::string dir_;
  LineOptions options_;
  // The cable watches the read end [0], and stop() writes to [1]. One pipe serves all the cables a
  // test starts.
  int stop_[2] = {-1, -1};
  std::unique_ptr<Cable> cable_;
  std::future<CableReport> running_;
  std::vector<int> ends_;
};

TEST_F(LineCableTest, RelaysEveryByteInOrderBothWaysAtOnce) {
  struct Case {
    size_t size;
    size_t chunk;  // bytes per write
  };
  for (const Case& c : {Case{1 << 20, 65536}, Case{1 << 20, 4096}, Case{20000, 1}}) {
    SCOPED_TRACE(testing::Message() << c.size << " bytes in writes of " << c.chunk);
    start();
    Traffic a, b;
    a.fd = open_end(options_.path_a);
    b.fd = open_end(options_.path_b);
    a.send = random_bytes(c.size, 1);
    b.send = random_bytes(c.size, 2);
    a.expect = b.expect = c.size;
    exchange(a, b, c.chunk, 10000);
    EXPECT_TRUE(b.received == a.send);
    EXPECT_TRUE(a.received == b.send);
    const CableReport report = stop();
    EXPECT_EQ(report.reason, EndReason::kStopped);
    for (const DirectionStats* d : {&report.a_to_b, &report.b_to_a}) {
      EXPECT_EQ(d->bytes_in, c.size);
      EXPECT_EQ(d->bytes_out, c.size);
      // The bytes in and out agree, and nothing may be left inside the cable.
      EXPECT_EQ(d->held, 0u);
    }
    close_end(a.fd);
    close_end(b.fd);
    // Destroyed before the next round, because the assignment in start() would otherwise create
    // the new cable at the same paths while the old one still exists.
    cable_.reset();
  }
}

// The settings are read before the program changes any. Left on, ICANON would hold bytes until a
// line ends, ECHO send them back, ICRNL turn 13 into 10, IXON swallow 17 and 19, and ISTRIP clear
// the top bit.
TEST_F(LineCableTest, EndsStartInRawMode) {
  start();
  const int fd = open_end(options_.path_a);
  termios settings;
  ASSERT_EQ(tcgetattr(fd, &settings), 0);
  EXPECT_EQ(settings.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(settings.c_iflag & (ICRNL | IXON | ISTRIP | INLCR), 0u);
  EXPECT_EQ(settings.c_oflag & OPOST, 0u);
  EXPECT_EQ(settings.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
}

TEST_F(LineCableTest, SpeedPacesTheLine) {
  // At ten bits to the byte this is 960 bytes a second.
  options_.speed_bps = 9600;
  start();
  Traffic a, b;
  a.fd = open_end(options_.path_a);
  b.fd = open_end(options_.path_b);
  a.send = random_bytes(960, 3);
  b.expect = a.send.size();
  const Steady::time_point began = Steady::now();
  exchange(a, b, 65536, 5000);
  const double took = seconds_since(began);
  EXPECT_TRUE(b.received == a.send);
  // 960 bytes at 960 bytes a second.
  EXPECT_GT(took, 0.5);
  EXPECT_LT(took, 3.0);
}

TEST_F(LineCableTest, DelayHoldsEachDirectionAndKeepsTheOrder) {
  options_.delay_ms = 300;
  start();
  Traffic a, b;
  a.fd = open_end(options_.path_a);
  b.fd = open_end(options_.path_b);
  a.send = random_bytes(200000, 7);
  b.send = random_bytes(3000, 8);
  a.expect = b.send.size();
  b.expect = a.send.size();
  const Steady::time_point began = Steady::now();
  exchange(a, b, 1000, 10000);
  const double took = seconds_since(began);
  EXPECT_TRUE(b.received == a.send);
  EXPECT_TRUE(a.received == b.send);
  // Nothing can arrive before its 0.3 s on the way.
  EXPECT_GE(took, 0.3);
  // The 200000 bytes go out in writes of at most 1000. If each of those 200 waited its 0.3 s after
  // the one before, they would take 60 s, so the delays have to overlap.
  EXPECT_LT(took, 5.0);
}

TEST_F(LineCableTest, BytesWaitForASideThatIsNotOpenEvenPastTheHoldLimit) {
  // The 5000 bytes sent below are five times this limit, and none of them may be lost.
  options_.hold_bytes = 1000;
  start();
  const int a = open_end(options_.path_a);
  const Bytes away = random_bytes(5000, 4);
  write_bytes(a, away, 2000);
  // Gives the cable time to take bytes in while nobody has the other end open.
  usleep(50000);
  const int b = open_end(options_.path_b);
  EXPECT_TRUE(read_bytes(b, away.size(), 2000) == away);
}

TEST_F(LineCableTest, ASideThatClosesAndReopensKeepsWorking) {
  start();
  const int a = open_end(options_.path_a);
  int b = open_end(options_.path_b);
  // A stays open throughout while B comes and goes. Every round has new seeds, so bytes left over
  // from an earlier round would not match.
  for (uint32_t round = 0; round < 3; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    Traffic ta, tb;
    ta.fd = a;
    tb.fd = b;
    ta.send = random_bytes(3000, 10 + round);
    tb.send = random_bytes(2000, 20 + round);
    ta.expect = tb.send.size();
    tb.expect = ta.send.size();
    exchange(ta, tb, 512, 2000);
    EXPECT_TRUE(tb.received == ta.send);
    EXPECT_TRUE(ta.received == tb.send);

    close_end(b);
    const Bytes away = random_bytes(500, 30 + round);
    write_bytes(a, away, 1000);
    EXPECT_FALSE(ended_within(50)) << "a program that exits must not end the cable";
    b = open_end(options_.path_b);
    EXPECT_TRUE(read_bytes(b, away.size(), 2000) == away);
  }
  const CableReport report = stop();
  // Three rounds of 3000 bytes plus the 500 sent while B was closed make 10500; the late ones
  // count as delivered too.
  EXPECT_EQ(report.a_to_b.bytes_out, 3 * (3000u + 500u));
  EXPECT_EQ(report.b_to_a.bytes_out, 3 * 2000u);
}

TEST_F(LineCableTest, ExitOnHangupEndsAfterTheClosedSidesLastBytes) {
  options_.exit_on_hangup = true;
  start();
  const int a = open_end(options_.path_a);
  const int b = open_end(options_.path_b);
  const Bytes last = random_bytes(3000, 5);
  write_bytes(a, last, 1000);
  // Closed while the bytes may still be inside the cable; B must get them before the hang-up.
  close_end(a);
  EXPECT_TRUE(read_bytes(b, last.size(), 2000) == last);
  // An ASSERT, because get() below would wait forever for a cable that does not end.
  ASSERT_TRUE(ended_within(2000));
  const CableReport report = running_.get();
  EXPECT_EQ(report.reason, EndReason::kSideClosed);
  EXPECT_EQ(report.closed_side, 'A');
  // The hang-up has to come with the end of run(), since the Cable object still exists here.
  EXPECT_TRUE(sees_hang_up(b, 1000));
}

TEST_F(LineCableTest, WithoutExitOnHangupAClosedSideDoesNotEndTheCable) {
  start();
  close_end(open_end(options_.path_a));
  close_end(open_end(options_.path_b));
  EXPECT_FALSE(ended_within(200));
}

TEST_F(LineCableTest, HangupAfterBytesDeliversThemThenDropsCarrier) {
  // The limit counts bytes and not writes: 70000 falls 368 bytes into the eighteenth write of
  // 4096.
  for (uint64_t limit : {uint64_t{1}, uint64_t{1000}, uint64_t{70000}}) {
    SCOPED_TRACE(testing::Message() << "after " << limit << " bytes");
    options_.hangup_after_bytes = limit;
    start();
    Traffic a, b;
    a.fd = open_end(options_.path_a);
    b.fd = open_end(options_.path_b);
    a.send = random_bytes(100000, 6);
    // Open-ended, so that even one byte past the limit would be received and fail the comparison.
    b.expect = SIZE_MAX;
    exchange(a, b, 4096, 3000);
    EXPECT_TRUE(b.received == Bytes(a.send.begin(), a.send.begin() + static_cast<long>(limit)));
    EXPECT_TRUE(sees_hang_up(b.fd, 1000));
    EXPECT_TRUE(sees_hang_up(a.fd, 1000));
    ASSERT_TRUE(ended_within(1000));
    const CableReport report = running_.get();
    EXPECT_EQ(report.reason, EndReason::kHangupBytes);
    EXPECT_EQ(report.hangups, 1u);
    EXPECT_EQ(report.a_to_b.bytes_out, limit);
    close_end(a.fd);
    close_end(b.fd);
    cable_.reset();
  }
}

TEST_F(LineCableTest, HangupAfterSecondsDropsCarrierOnBothSides) {
  options_.hangup_after_seconds = 0.2;
  start();
  const int a = open_end(options_.path_a);
  const int b = open_end(options_.path_b);
  const Steady::time_point began = Steady::now();
  EXPECT_TRUE(sees_hang_up(a, 2000));
  EXPECT_TRUE(sees_hang_up(b, 2000));
  // The cable's 0.2 s may have begun before this clock was read, so the lower limit is looser.
  EXPECT_GT(seconds_since(began), 0.1);
  ASSERT_TRUE(ended_within(1000));
  const CableReport report = running_.get();
  EXPECT_EQ(report.reason, EndReason::kHangupSeconds);
  EXPECT_EQ(report.hangups, 1u);
}

// Sends 100000 bytes each way through a cable whose faults hit A to B only.
struct FaultyRun {
  Bytes a_to_b;
  CableReport report;
};

TEST_F(LineCableTest, FaultsHitTheChosenDirectionReproducibly) {
  options_.faults = {0.01, 0.01, 0.0005, 8};
  options_.fault_directions = FaultDirections::kAToB;
  options_.seed = 77;
  const Bytes from_a = random_bytes(100000, 7);
  const Bytes from_b = random_bytes(100000, 8);
  std::vector<FaultyRun> runs;
  // Two cables with the same options and input, to compare their faults byte for byte.
  for (int run = 0; run < 2; ++run) {
    start();
    Traffic a, b;
    a.fd = open_end(options_.path_a);
    b.fd = open_end(options_.path_b);
    a.send = from_a;
    b.send = from_b;
    a.expect = from_b.size();
    // Dropped bytes make the count unknown beforehand, so B reads until the line has been quiet
    // for 150 ms.
    b.expect = SIZE_MAX;
    exchange(a, b, 4096, 5000, 150);
    EXPECT_TRUE(a.received == from_b) << "B to A has no faults";
    runs.push_back({b.received, stop()});
    close_end(a.fd);
    close_end(b.fd);
    cable_.reset();
  }
  const CableReport& report = runs[0].report;
  const FaultCounts& f = report.a_to_b.faults;
  // Over 100000 bytes a rate of 0.01 gives about 1000 faults and 0.0005 about 50, so these limits
  // leave ample room for chance.
  EXPECT_GT(f.bit_errors, 500u);
  EXPECT_GT(f.drops, 500u);
  EXPECT_GT(f.bursts, 10u);
  EXPECT_EQ(report.a_to_b.bytes_in, from_a.size());
  // Drops are the one fault here that changes the length; bit errors and bursts alter bytes in
  // place. bytes_in counts before the faults and bytes_out after them.
  EXPECT_EQ(runs[0].a_to_b.size(), from_a.size() - f.drops);
  EXPECT_EQ(report.a_to_b.bytes_out, runs[0].a_to_b.size());
  EXPECT_EQ(report.b_to_a.faults.bit_errors + report.b_to_a.faults.drops, 0u);
  EXPECT_TRUE(runs[0].a_to_b == runs[1].a_to_b) << "the same seed gives the same faults";
  EXPECT_EQ(runs[1].report.a_to_b.faults.drops, f.drops);
}

TEST_F(LineCableTest, ReplacesAStaleLinkAndRemovesItsLinksAtTheEnd) {
  // The link points nowhere, so a check that followed it would find no file there and miss the
  // link itself.
  ASSERT_EQ(symlink("/nonexistent/tty", options_.path_a.c_str()), 0);
  start();
  char target[256] = {};
  // readlink adds no ending zero; the zeroed array and the byte held back supply it.
  ASSERT_GT(readlink(options_.path_a.c_str(), target, sizeof target - 1), 0);
  EXPECT_EQ(std::string(target), cable_->slave_path_a());
  stop();
  cable_.reset();
  struct stat st;
  // lstat looks at the link itself. stat would fail as well for a link whose pty is gone, and so
  // would hide one left behind.
  EXPECT_NE(lstat(options_.path_a.c_str(), &st), 0);
  EXPECT_NE(lstat(options_.path_b.c_str(), &st), 0);
}

TEST_F(LineCableTest, RefusesToReplaceAFileThatIsNotALink) {
  const int fd = open(options_.path_b.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "keep", 4), 4);
  close(fd);
  std::string error;
  // Called directly, as start() asserts success. running_ stays invalid, so TearDown has nothing
  // to stop.
  EXPECT_EQ(Cable::create(options_, &error), nullptr);
  EXPECT_NE(error.find("not a symbolic link"), std::string::npos) << error;
  struct stat st;
  ASSERT_EQ(lstat(options_.path_b.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_size, 4);
}

// --- socket ends ---

// An end of the cable given as fd:N: the cable gets one end of a socket
// pair, the test keeps the other as the program's.
struct SocketLine {
  SocketLine() {
    int pair[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    program = pair[0];
    cable = pair[1];
  }
  ~SocketLine() {
    // A test that closes this end itself sets it to -1, so that it is not closed twice.
    if (program >= 0) close(program);
  }
  std::string path() const { return "fd:" + std::to_string(cable); }
  int program = -1;
  int cable = -1;  // the cable's from create() on
};

TEST_F(LineCableTest, SocketEndsRelayBothWaysAndPassOnTheEnd) {
  // Either end a socket, or both; the far socket reads end of file after
  // the last byte once the program on the other socket has closed it.
  struct Case {
    bool a_socket, b_socket;
  };
  for (const Case& c : {Case{true, true}, Case{false, true}, Case{true, false}}) {
    SCOPED_TRACE(testing::Message()
                 << (c.a_socket ? "socket" : "pty") << " to " << (c.b_socket ? "socket" : "pty"));
    SocketLine line_a, line_b;
    // Kept because a socket case overwrites the options; they are put back at the end of the round
    // for the next case and for the unlinking in TearDown.
    const std::string pty_a = options_.path_a, pty_b = options_.path_b;
    if (c.a_socket) options_.path_a = line_a.path();
    if (c.b_socket) options_.path_b = line_b.path();
    start();
    Traffic a, b;
    a.fd = c.a_socket ? line_a.program : open_end(pty_a);
    b.fd = c.b_socket ? line_b.program : open_end(pty_b);
    a.send = random_bytes(300000, 3);
    b.send = random_bytes(200000, 4);
    a.expect = b.send.size();
    b.expect = a.send.size();
    exchange(a, b, 4096, 10000);
    EXPECT_TRUE(b.received == a.send);
    EXPECT_TRUE(a.received == b.send);
    if (c.a_socket && c.b_socket) {
      write_bytes(a.fd, {1, 2, 3}, 2000);
      close(line_a.program);
      line_a.program = -1;
      // Asks for one byte more than was sent, so the read ends at the end of file and a surplus
      // byte would show.
      EXPECT_TRUE(read_bytes(b.fd, 4, 2000) == Bytes({1, 2, 3}));
      pollfd p = {b.fd, POLLIN, 0};
      uint8_t byte = 0;
      EXPECT_EQ(poll(&p, 1, 2000), 1);
      EXPECT_EQ(read(b.fd, &byte, 1), 0) << "no end of file after the last byte";
    }
    const CableReport report = stop();
    // Although one program may have closed its socket, the cable must have run on until stop().
    EXPECT_EQ(report.reason, EndReason::kStopped);
    EXPECT_EQ(report.a_to_b.bytes_out, a.send.size() + (c.a_socket && c.b_socket ? 3 : 0));
    EXPECT_EQ(report.b_to_a.bytes_out, b.send.size());
    if (!c.a_socket) close_end(a.fd);
    if (!c.b_socket) close_end(b.fd);
    cable_.reset();
    options_.path_a = pty_a;
    options_.path_b = pty_b;
  }
}

TEST_F(LineCableTest, ASocketEndHearsTheHangUp) {
  SocketLine line_a, line_b;
  options_.path_a = line_a.path();
  options_.path_b = line_b.path();
  options_.hangup_after_bytes = 1000;
  start();
  write_bytes(line_a.program, random_bytes(1000, 5), 2000);
  EXPECT_EQ(read_bytes(line_b.program, 1000, 2000).size(), 1000u);
  EXPECT_TRUE(ended_within(2000));
  EXPECT_EQ(running_.get().reason, EndReason::kHangupBytes);
  // sees_hang_up needs POLLHUP, which a Unix stream socket reports when both directions are shut,
  // so closing one direction would not pass.
  EXPECT_TRUE(sees_hang_up(line_a.program, 2000));
  EXPECT_TRUE(sees_hang_up(line_b.program, 2000));
}

TEST_F(LineCableTest, TelnetCommandsGoInAndTheDataComesThrough) {
  SocketLine line_a, line_b;
  options_.path_a = line_a.path();
  options_.path_b = line_b.path();
  options_.faults.telnet_rate = 0.01;
  options_.fault_directions = FaultDirections::kAToB;
  options_.delay_ms = 20;  // the commands wait their time with the data
  start();
  // Data of every value as a telnet sender puts it on the wire, with its
  // request for BINARY first.
  const Bytes data = random_bytes(100000, 6);
  Bytes wire = {kTelnetIac, kTelnetWill, kTelnetBinary};
  for (uint8_t byte : data) {
    wire.push_back(byte);
    // Telnet sends a data byte of 255 twice, to tell it from the start of a command.
    if (byte == kTelnetIac) wire.push_back(byte);
  }
  Traffic a, b;
  a.fd = line_a.program;
  b.fd = line_b.program;
  a.send = wire;
  b.send = wire;
  a.expect = wire.size();
  // The commands put in make the length unknown beforehand, so B reads until 300 ms of quiet.
  b.expect = SIZE_MAX;
  exchange(a, b, 4096, 10000, 300);
  EXPECT_TRUE(a.received == wire) << "B to A has no commands put in";
  const CableReport report = stop();
  EXPECT_GT(report.a_to_b.faults.telnet_commands, 500u);
  EXPECT_EQ(report.b_to_a.faults.telnet_commands, 0u);
  // A command takes at least two bytes, IAC and its code, hence twice their number on top of what
  // was sent.
  EXPECT_GE(report.a_to_b.bytes_out, wire.size() + 2 * report.a_to_b.faults.telnet_commands);
  EXPECT_EQ(report.a_to_b.bytes_out, b.received.size());
  TelnetCodec codec;
  // Decoding takes out commands and doubled bytes and adds none, so the received length is room
  // enough.
  Bytes got(b.received.size());
  size_t made = 0;
  codec.decode(b.received.data(), b.received.size(), got.data(), got.size(), &made);
  got.resize(made);
  EXPECT_TRUE(got == data) << "the commands changed the data";
}

TEST_F(LineCableTest, RefusesAnFdEndThatIsNoStreamSocket) {
  // A pipe is an open descriptor but no socket, so it takes more than a valid number to pass.
  int pipe_fds[2];
  ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
  options_.path_b = "fd:" + std::to_string(pipe_fds[0]);
  std::string error;
  EXPECT_EQ(Cable::create(options_, &error), nullptr);
  EXPECT_NE(error.find("not a connected stream socket"), std::string::npos) << error;
  close(pipe_fds[0]);
  close(pipe_fds[1]);
}

}  // namespace
}  // namespace line
}  // namespace morva
