// The pieces of the pty cable that need no terminal: the pacer, the byte
// queue, the fault injector and the telnet commands it puts in.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <deque>
#include <random>
#include <vector>

#include "platform/telnet.h"
#include "tools/line/byte_queue.h"
#include "tools/line/delay.h"
#include "tools/line/faults.h"
#include "tools/line/pacer.h"

namespace morva {
namespace line {
namespace {

// Checks each piece on virtual time in nanoseconds, seeded random bytes and in-memory buffers, so
// nothing sleeps and a failure repeats exactly. The pacer and delay tests pass the clock in as an
// argument, and the queue test compares with a std::deque model. The fault tests go through
// inject(), which feeds one injector a stream cut into pieces and collects output and counts. The
// telnet tests decode the stream with and without the added commands through telnet_data() and
// require the same data.
constexpr int64_t kMs = 1000000;

// Takes every byte the pacer allows, every millisecond, for `ms` of virtual time.
size_t bytes_taken(uint32_t speed, int64_t ms) {
  Pacer pacer(speed, 0);
  size_t total = 0;
  // Both ends are included, so the bytes allowed at time 0 count as well as those earned later;
  // the caller's upper bound leaves room for them.
  for (int64_t t = 0; t <= ms * kMs; t += kMs) {
    const size_t n = pacer.allowance(t);
    pacer.consume(n);
    total += n;
  }
  return total;
}

TEST(LinePacer, AverageRateIsTenBitsPerCharacter) {
  struct Case {
    uint32_t speed;
    int64_t ms;
  };
  for (const Case& c : {Case{9600, 1000}, Case{2400, 3000}, Case{115200, 500}, Case{300, 2000}}) {
    const double expected = c.speed / 10.0 * static_cast<double>(c.ms) / 1000.0;
    // For 9600 over 1000 ms, 960 bytes are expected and the burst is 9, so 959 to 970 pass. At 300
    // the division gives 0, which is raised to 1.
    const size_t burst = std::max<size_t>(1, c.speed / 1000);
    const double taken = static_cast<double>(bytes_taken(c.speed, c.ms));
    EXPECT_GE(taken, expected - 1) << c.speed;
    EXPECT_LE(taken, expected + static_cast<double>(burst) + 1) << c.speed;
  }
}

TEST(LinePacer, IdleTimeSavesOnlyASmallBurst) {
  Pacer pacer(9600, 0);
  // Uses up what is allowed at the start, so that whatever is allowed later was earned by waiting.
  // The minute below would be worth 57600 bytes if idle time were saved in full.
  pacer.consume(pacer.allowance(0));
  EXPECT_EQ(pacer.allowance(0), 0u);
  // A minute of silence allows no more than the burst.
  EXPECT_EQ(pacer.allowance(60000 * kMs), pacer.burst());
  EXPECT_LT(pacer.burst(), 20u);
}

TEST(LinePacer, WaitUntilBytesAreAllowed) {
  Pacer pacer(9600, 0);
  pacer.consume(pacer.allowance(0));
  const int64_t wait = pacer.ns_until(4, 0);
  // 4 bytes at 960 bytes a second.
  EXPECT_NEAR(static_cast<double>(wait), 4e9 / 960, 1e5);
  // allowance() only reports and takes nothing, so it can be asked just before the wait ends and
  // again at its end. Together the two checks show that the wait is neither too long nor too
  // short.
  EXPECT_LT(pacer.allowance(wait - kMs / 10), 4u);
  EXPECT_GE(pacer.allowance(wait), 4u);
  EXPECT_EQ(pacer.ns_until(4, wait), 0);
}

TEST(LinePacer, FullSpeedNeverHoldsBack) {
  // Speed 0 means no limit: even after a gigabyte is consumed the allowance is SIZE_MAX and there
  // is no wait.
  Pacer pacer(0, 0);
  pacer.consume(1u << 30);
  EXPECT_EQ(pacer.allowance(0), SIZE_MAX);
  EXPECT_EQ(pacer.ns_until(1u << 20, 0), 0);
}

constexpr int64_t kMsNs = 1000000;

TEST(LineDelay, EachByteLeavesItsDelayAfterItEnteredInOrder) {
  // The three groups fall due at 250, 350 and 351 ms. ready() gives the total of all bytes due by
  // then, and they stay counted until left() takes them off.
  DelayLine delay(250 * kMsNs);
  delay.entered(10, 0);
  delay.entered(5, 100 * kMsNs);
  delay.entered(7, 100 * kMsNs + 1);  // rounds up into the next millisecond
  EXPECT_EQ(delay.ready(0), 0u);
  EXPECT_EQ(delay.ready(250 * kMsNs - 1), 0u);
  EXPECT_EQ(delay.ns_until_next(0), 250 * kMsNs);
  EXPECT_EQ(delay.ready(250 * kMsNs), 10u);
  // The first group is due but not yet taken, so this is the time to the next group: 350 - 250 ms.
  EXPECT_EQ(delay.ns_until_next(250 * kMsNs), 100 * kMsNs);
  // Taken in parts: what is left of a group still counts.
  delay.left(4);
  EXPECT_EQ(delay.ready(250 * kMsNs), 6u);
  delay.left(6);
  EXPECT_EQ(delay.ready(300 * kMsNs), 0u);
  EXPECT_EQ(delay.ready(350 * kMsNs), 5u);
  EXPECT_EQ(delay.ready(351 * kMsNs - 1), 5u);
  // The 5 bytes due at 350 ms were not taken, so they are counted with the 7 due now.
  EXPECT_EQ(delay.ready(351 * kMsNs), 12u);
  delay.left(12);
  EXPECT_EQ(delay.ready(1000 * kMsNs), 0u);
  // -1 means that nothing is waiting, as opposed to 0 for no time left.
  EXPECT_EQ(delay.ns_until_next(1000 * kMsNs), -1);
}

TEST(LineDelay, NeverLetsALaterByteOvertakeAnEarlierOne) {
  DelayLine delay(50 * kMsNs);
  delay.entered(3, 20 * kMsNs);
  delay.entered(4, 10 * kMsNs);  // an older time: waits with the bytes before it
  // On its own the second group would be due at 60 ms. It is held until the first group's 70 ms,
  // when all 7 bytes come out together.
  EXPECT_EQ(delay.ready(60 * kMsNs), 0u);
  EXPECT_EQ(delay.ready(70 * kMsNs), 7u);
}

TEST(LineDelay, NoDelayHoldsNothingBack) {
  DelayLine delay(0);
  delay.entered(100, 0);
  // With no delay the answer is SIZE_MAX and not the 100 bytes entered, so a caller has to limit
  // it by what it really holds.
  EXPECT_EQ(delay.ready(0), SIZE_MAX);
  EXPECT_EQ(delay.ns_until_next(0), -1);
}

TEST(LineByteQueue, KeepsOrderAcrossWrapAround) {
  std::mt19937 random(5);
  // The small capacities wrap nearly every round, and capacity 1 is either full or empty at every
  // step.
  for (size_t capacity : {1u, 7u, 4096u}) {
    ByteQueue queue(capacity);
    std::deque<uint8_t> model;
    uint8_t next = 0;
    for (int round = 0; round < 2000; ++round) {
      // The range runs from 0 to the whole capacity; what does not fit is given up when the queue
      // is full.
      size_t put = random() % (capacity + 1);
      while (put > 0 && queue.tail_length() > 0) {
        // tail_length() covers only the free bytes in one run, so a put that crosses the end of
        // the buffer takes a second pass. The bytes are written first and then made part of the
        // queue by commit().
        const size_t n = std::min(put, queue.tail_length());
        for (size_t i = 0; i < n; ++i) {
          queue.tail()[i] = next;
          model.push_back(next++);
        }
        queue.commit(n);
        put -= n;
      }
      ASSERT_EQ(queue.size(), model.size());
      ASSERT_EQ(queue.space(), capacity - model.size());
      size_t take = random() % (capacity + 1);
      while (take > 0 && !queue.empty()) {
        // Taking works the same way: head_length() stops at the end of the buffer, and the loop
        // goes round again for the rest.
        const size_t n = std::min(take, queue.head_length());
        for (size_t i = 0; i < n; ++i) {
          ASSERT_EQ(queue.head()[i], model.front()) << "capacity " << capacity;
          model.pop_front();
        }
        queue.consume(n);
        take -= n;
      }
    }
  }
}

std::vector<uint8_t> random_bytes(size_t n, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(n);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

struct FaultRun {
  std::vector<uint8_t> out;
  FaultCounts counts;
};

// Runs `in` through an injector in pieces of random length (0: in one piece).
FaultRun inject(const FaultSettings& settings, uint64_t seed, const std::vector<uint8_t>& in,
                uint32_t cut_seed) {
  // One injector serves all pieces, so its random state and any burst under way carry over from
  // one piece to the next.
  FaultInjector injector(settings, seed);
  std::mt19937 cut(cut_seed);
  FaultRun run;
  size_t at = 0;
  while (at < in.size()) {
    // Pieces are 1 to 5000 bytes long; the 1 guarantees that the loop moves on.
    size_t n = cut_seed == 0 ? in.size() : std::min<size_t>(1 + cut() % 5000, in.size() - at);
    std::vector<uint8_t> piece(in.begin() + static_cast<std::ptrdiff_t>(at),
                               in.begin() + static_cast<std::ptrdiff_t>(at + n));
    // apply() changes the bytes in place and returns how many are left, fewer than it was given
    // when some were dropped.
    piece.resize(injector.apply(piece.data(), piece.size()));
    run.out.insert(run.out.end(), piece.begin(), piece.end());
    at += n;
  }
  run.counts = injector.counts();
  return run;
}

// Whether `count` is within 5 standard deviations of n trials at rate p.
void expect_near_rate(uint64_t count, double n, double p, const char* what) {
  // For 200000 trials at 0.01 this expects 2000 with a sigma of about 44.5, so counts within about
  // 223 of it pass. The extra 1 keeps some leeway when the rate is 0 and sigma vanishes.
  const double expected = n * p;
  const double sigma = std::sqrt(n * p * (1 - p));
  EXPECT_NEAR(static_cast<double>(count), expected, 5 * sigma + 1) << what;
}

struct FaultCase {
  const char* name;
  FaultSettings settings;
};

// The settings are, in order, bit error rate, drop rate, burst rate and burst length.
const FaultCase kFaultCases[] = {
    {"bit errors 1%", {0.01, 0.0, 0.0, 0}},     {"bit errors 0.01%", {0.0001, 0.0, 0.0, 0}},
    {"drops 2%", {0.0, 0.02, 0.0, 0}},          {"bursts 0.1% of 16", {0.0, 0.0, 0.001, 16}},
    {"bursts 0.5% of 1", {0.0, 0.0, 0.005, 1}}, {"drops and bit errors 5%", {0.05, 0.05, 0.0, 0}},
};

// Large enough that the lowest rate in the table, 0.0001, still gives about 20 faults, so that
// different seeds can be told apart.
constexpr size_t kFaultBytes = 200000;

TEST(LineFaults, SameSeedSameFaultsHoweverTheBytesAreCut) {
  const std::vector<uint8_t> in = random_bytes(kFaultBytes, 1);
  for (const FaultCase& c : kFaultCases) {
    const FaultRun whole = inject(c.settings, 42, in, 0);
    // The fault seed is the same and only the cutting differs, so faults must depend on a byte's
    // place in the stream and not on where a call begins.
    const FaultRun cut = inject(c.settings, 42, in, 7);
    EXPECT_EQ(whole.out, cut.out) << c.name;
    EXPECT_EQ(whole.counts.bit_errors, cut.counts.bit_errors) << c.name;
    EXPECT_EQ(whole.counts.drops, cut.counts.drops) << c.name;
    EXPECT_EQ(whole.counts.burst_bytes, cut.counts.burst_bytes) << c.name;
    const FaultRun other = inject(c.settings, 43, in, 0);
    EXPECT_NE(whole.out, other.out) << c.name << ": another seed gives other faults";
  }
}

TEST(LineFaults, CountsAreNearTheRate) {
  const std::vector<uint8_t> in = random_bytes(kFaultBytes, 2);
  const double n = static_cast<double>(in.size());
  for (const FaultCase& c : kFaultCases) {
    const FaultRun run = inject(c.settings, 9, in, 0);
    const FaultSettings& s = c.settings;
    // Bytes inside a burst are not open to other faults, which is why the trials are reduced:
    // 0.001 * 16 leaves 196800 of 200000 bytes.
    const double bursty = s.burst_rate * s.burst_length;  // about the share of bytes in bursts
    expect_near_rate(run.counts.bursts, n * (1 - bursty), s.burst_rate, c.name);
    expect_near_rate(run.counts.drops, n * (1 - bursty), s.drop_rate, c.name);
    // A dropped byte cannot have a bit error as well, hence the further factor: at 5% each, 200000
    // * 0.95 * 0.05 gives 9500.
    expect_near_rate(run.counts.bit_errors, n * (1 - bursty) * (1 - s.drop_rate), s.bit_error_rate,
                     c.name);
    // Every burst is whole but perhaps the last, cut short by the end of the bytes.
    EXPECT_LE(run.counts.burst_bytes, run.counts.bursts * s.burst_length) << c.name;
    // With three bursts of 16 the total must be 33 to 48 bytes. The check is skipped without
    // bursts, because with length 0 it would ask for 0 > 0.
    if (run.counts.bursts > 0) {
      EXPECT_GT(run.counts.burst_bytes + s.burst_length, run.counts.bursts * s.burst_length)
          << c.name;
    }
    EXPECT_EQ(run.out.size(), in.size() - run.counts.drops) << c.name;
  }
}

TEST(LineFaults, ABitErrorFlipsExactlyOneBit) {
  const std::vector<uint8_t> in = random_bytes(kFaultBytes, 3);
  const FaultRun run = inject({0.01, 0.0, 0.0, 0}, 11, in, 0);
  ASSERT_EQ(run.out.size(), in.size());
  uint64_t changed = 0;
  for (size_t i = 0; i < in.size(); ++i) {
    const unsigned diff = static_cast<unsigned>(in[i] ^ run.out[i]);
    if (diff == 0) continue;
    ++changed;
    // diff & (diff - 1) clears the lowest set bit, so it is 0 only if no other bit is set: 0x10
    // gives 0, but 0x11 gives 0x10.
    EXPECT_EQ(diff & (diff - 1), 0u) << "more than one bit at " << i;
  }
  EXPECT_EQ(changed, run.counts.bit_errors);
  EXPECT_GT(changed, 0u);
}

TEST(LineFaults, DropsKeepTheOtherBytesInOrder) {
  std::vector<uint8_t> in(kFaultBytes);
  // Neighbouring bytes differ, so a change of order can be noticed.
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(i % 251);
  const FaultRun run = inject({0.0, 0.02, 0.0, 0}, 12, in, 3);
  // The output is a subsequence of the input.
  size_t at = 0;
  for (uint8_t b : run.out) {
    while (at < in.size() && in[at] != b) ++at;
    // Each output byte has to be found after the match before it; running out of input means that
    // a byte was added or moved.
    ASSERT_LT(at, in.size());
    ++at;
  }
  EXPECT_GT(run.counts.drops, 0u);
}

TEST(LineFaults, BurstsReplaceRunsOfBytesAndInsertNone) {
  // The input is a single value, so any other value in the output must be burst noise.
  const std::vector<uint8_t> in(kFaultBytes, 0x55);
  const FaultRun run = inject({0.0, 0.0, 0.001, 32}, 13, in, 5);
  ASSERT_EQ(run.out.size(), in.size());
  size_t changed = 0;
  for (uint8_t b : run.out) changed += b != 0x55 ? 1 : 0;
  EXPECT_GT(changed, run.counts.burst_bytes * 9 / 10);  // noise equals 0x55 one time in 256
  EXPECT_LE(changed, run.counts.burst_bytes);
}

TEST(LineFaults, NoFaultsLeaveTheBytesAlone) {
  const std::vector<uint8_t> in = random_bytes(10000, 4);
  const FaultRun run = inject({}, 1, in, 0);
  EXPECT_EQ(run.out, in);
}

// The data a telnet receiver takes from `wire`, starting binary or not.
std::vector<uint8_t> telnet_data(const std::vector<uint8_t>& wire, bool binary) {
  TelnetCodec codec;
  std::vector<uint8_t> data(wire.size());
  size_t made = 0;
  if (binary) {
    const uint8_t will_binary[] = {kTelnetIac, kTelnetWill, kTelnetBinary};
    // The output has room for 0 bytes, which is enough because a command carries no data. It only
    // switches the codec's receiving side to binary before the real stream.
    codec.decode(will_binary, sizeof will_binary, data.data(), 0, &made);
  }
  // Decoding removes bytes and adds none, so a buffer as long as the wire is enough and the whole
  // wire must be taken in one call.
  EXPECT_EQ(codec.decode(wire.data(), wire.size(), data.data(), data.size(), &made), wire.size());
  data.resize(made);
  return data;
}

// Telnet streams to put commands into: data of every byte value, IAC IAC,
// CR NUL and CR LF pairs, and the stream's own commands and subnegotiations.
std::vector<uint8_t> telnet_stream(uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> wire;
  // The awkward pieces are a CR followed by an escaped 255, a command standing between a CR and
  // its NUL, and a subnegotiation with an escaped 255 inside.
  const std::vector<std::vector<uint8_t>> pieces = {{255, 255},
                                                    {13, 0},
                                                    {13, 10},
                                                    {13, 255, 255},
                                                    {255, 241},
                                                    {255, 251, 0},
                                                    {255, 253, 0},
                                                    {255, 254, 24},
                                                    {255, 250, 24, 1, 255, 255, 7, 255, 240},
                                                    {0},
                                                    {13, 255, 241, 0}};
  for (int i = 0; i < 20000; ++i) {
    if (random() % 4 == 0) {
      const std::vector<uint8_t>& piece = pieces[random() % pieces.size()];
      wire.insert(wire.end(), piece.begin(), piece.end());
    } else {
      const uint8_t byte = static_cast<uint8_t>(random());
      // A lone 255 would turn the random byte after it into a command, and a lone CR would pair up
      // with whatever came next.
      if (byte == 255 || byte == 13) continue;  // those come in pieces
      wire.push_back(byte);
    }
  }
  return wire;
}

TEST(LineTelnetNoise, CommandsChangeNoDataHoweverTheStreamIsCut) {
  struct Case {
    double rate;
    size_t cut;  // bytes per apply()
    bool binary;
  };
  // Rate 1 with one byte per call is the hardest case: the noise must remember between calls
  // whether it is inside a command or just after a CR.
  for (const Case& c : {Case{1.0, 1, false}, Case{1.0, 7, true}, Case{0.05, 4096, false},
                        Case{0.05, 1, true}, Case{0.001, 100000, true}}) {
    SCOPED_TRACE(testing::Message() << "rate " << c.rate << ", cut " << c.cut
                                    << (c.binary ? ", binary" : ", not binary"));
    const std::vector<uint8_t> wire = telnet_stream(static_cast<uint32_t>(c.cut));
    TelnetNoise noise(c.rate, 42);
    std::vector<uint8_t> noisy;
    for (size_t at = 0; at < wire.size(); at += c.cut) {
      noise.apply(wire.data() + at, std::min(c.cut, wire.size() - at), &noisy);
    }
    // Half the rate over the stream's 20000 rounds is a loose floor: 10000, 500 and 10 commands
    // for the three rates. It shows that the comparison below is not made on an untouched stream.
    EXPECT_GT(noise.commands(), static_cast<uint64_t>(c.rate * 0.5 * 20000));
    // Each command is at least two bytes long, so the stream must grow by at least twice their
    // number.
    EXPECT_GT(noisy.size(), wire.size() + 2 * noise.commands() - 1);
    EXPECT_TRUE(telnet_data(noisy, c.binary) == telnet_data(wire, c.binary));
    // The same seed gives the same commands in the same places.
    TelnetNoise again(c.rate, 42);
    std::vector<uint8_t> whole;
    again.apply(wire.data(), wire.size(), &whole);
    // This run got the stream in one call and the first got it in pieces, so equality also shows
    // that the cutting has no influence.
    EXPECT_TRUE(whole == noisy);
  }
}

TEST(LineTelnetNoise, NothingGoesInsideACommandOrAfterACr) {
  // At rate 1 a command goes in wherever one may: before every byte that
  // is not inside a command or right after a data CR.
  const std::vector<uint8_t> wire = {'a', 13, 0, 255, 255, 255, 251, 0, 255, 250, 1, 255, 240, 'b'};
  TelnetNoise noise(1.0, 3);
  std::vector<uint8_t> noisy;
  noise.apply(wire.data(), wire.size(), &noisy);
  // Before 'a', CR, IAC IAC, IAC WILL, IAC SB and 'b': six places.
  EXPECT_EQ(noise.commands(), 6u);
  EXPECT_TRUE(telnet_data(noisy, false) == telnet_data(wire, false));
  // Commands go in front of a byte, so nothing follows the last one.
  EXPECT_EQ(noisy.back(), 'b');
}

}  // namespace
}  // namespace line
}  // namespace morva
