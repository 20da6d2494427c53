// The built program as the receiver on a real pty, the test playing a
// sender byte by byte: a header block damaged on the way is refused and
// taken again, and a Gmodem sender that missed the "G" answering its header
// is asked again. Then lrzsz's sb through a cable whose noise spoils its
// header block: the file ends up as long as it was sent.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "testing/harness.h"
#include "testing/null_modem.h"
#include "testing/process.h"
#include "testing/scripted_sender.h"
#include "tools/line/faults.h"

namespace morva {
namespace {

using Bytes = std::vector<uint8_t>;

std::string text(const Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// Our program receiving `file` of a scratch folder on the slave of `pty`.
struct Receiving {
  Receiving(Pty& pty, const char* letter) : pty_(pty) {
    target = dir.file("target.bin");
    param = dir.file("param.txt");
    line = "r " + target + " COM1 9600 none 0 31 0\n";
    write_file(param, line);
    ProcessOptions o;
    o.argv = {MORVA_XFER_PATH, param, letter};
    o.env["MORVA_COM1"] = pty.slave_path();
    process = std::make_unique<Process>(o);
  }
  // The start characters that came within five seconds.
  std::string start() {
    std::string got;
    for (const int64_t until = now_ms() + 5000; got.empty() && now_ms() < until;) {
      got = pty_.read(50, 100);
    }
    return got;
  }
  // The answer to what was just written: what comes within `limit_ms`, up
  // to a quiet spell after it.
  std::string answer(int limit_ms = 3000) {
    std::string got;
    for (const int64_t until = now_ms() + limit_ms; got.empty() && now_ms() < until;) {
      got = pty_.read(300, static_cast<int>(until - now_ms()));
    }
    return got;
  }

  Pty& pty_;
  ScratchDir dir;
  std::string target, param, line;
  std::unique_ptr<Process> process;
};

const std::string kHeader = std::string("up.bin\0", 7) + "300 0";

// A header whose size reads 100 by noise, its check value left as it was,
// earns a NAK; the header sent again gives the size, and the file ends up
// as long as the sender's.
TEST(ReceiverLineTest, ADamagedHeaderIsRefusedAndTheGoodOneGivesTheSize) {
  Pty pty;
  Receiving r(pty, "Y");
  const std::string data = random_bytes(300, 19);
  const std::string start = r.start();
  ASSERT_FALSE(start.empty());
  EXPECT_EQ(start.back(), 'C');
  const Bytes good = header_frame(true, kHeader);
  Bytes damaged = good;
  damaged[3 + 7] = '1';
  pty.write(text(damaged));
  EXPECT_EQ(r.answer(), "\x15");
  pty.write(text(good));
  EXPECT_EQ(r.answer(),
            "\x06"
            "C");
  for (int n = 1; n <= 3; ++n) {
    pty.write(
        text(data_frame(true, 128, static_cast<uint8_t>(n), data.substr((n - 1) * 128, 128))));
    EXPECT_EQ(r.answer(), "\x06") << n;
  }
  pty.write("\x04");
  EXPECT_EQ(r.answer(),
            "\x06\x06\x06"
            "C");
  pty.write(text(header_frame(true, "")));
  EXPECT_EQ(r.answer(), "\x06");
  ASSERT_TRUE(r.process->wait(5000));
  EXPECT_EQ(r.process->exit_status(), 0);
  EXPECT_EQ(read_file(r.target), data);
  EXPECT_EQ(read_file(r.param), expected_result_line(r.target, 300));
}

// A Gmodem sender that does not take the first "G" after its header as the
// request for the data gets another five to seven seconds later, and its
// stream is received.
TEST(ReceiverLineTest, AGmodemSenderThatMissedTheRequestIsAskedAgain) {
  Pty pty;
  Receiving r(pty, "G");
  const std::string data = random_bytes(300, 23);
  const std::string start = r.start();
  ASSERT_FALSE(start.empty());
  EXPECT_EQ(start.back(), 'G');
  pty.write(text(header_frame(true, kHeader)));
  EXPECT_EQ(r.answer(), "G");  // not taken
  const int64_t ignored_at = now_ms();
  EXPECT_EQ(r.answer(8000), "G");
  EXPECT_GE(now_ms() - ignored_at, 4000);
  EXPECT_LE(now_ms() - ignored_at, 8000);
  pty.write(text(data_frame(true, 1024, 1, data)) + "\x04");
  EXPECT_EQ(r.answer(),
            "\x06\x06\x06"
            "G");
  pty.write(text(header_frame(true, "")));
  EXPECT_EQ(r.answer(), "\x06");
  ASSERT_TRUE(r.process->wait(5000));
  EXPECT_EQ(r.process->exit_status(), 0);
  EXPECT_EQ(read_file(r.target), data);
  EXPECT_EQ(read_file(r.param), expected_result_line(r.target, 300));
}

// The positions among the first `count` bytes from side B to side A that a
// cable with `options` spoils. A bit error never drops or adds a byte, and
// which bytes it hits depends only on how many came before (the cable seeds
// that direction's faults from its seed this way).
std::vector<size_t> spoilt_positions(const line::LineOptions& options, size_t count) {
  line::FaultRandom mix(*options.seed ^ 0xB7A0);
  line::FaultInjector faults(options.faults, mix.next());
  std::vector<uint8_t> bytes(count, 0);
  faults.apply(bytes.data(), bytes.size());
  std::vector<size_t> positions;
  for (size_t i = 0; i < count; ++i) {
    if (bytes[i] != 0) positions.push_back(i);
  }
  return positions;
}

// sb sends its header block first; noise that flips one bit of its data or
// check bytes leaves a block whose check value is wrong. Seeds are chosen
// so that this happens in each run; the receiver refuses that block, takes
// the size from the one sent again, and the file holds exactly what was
// sent (a receiver that took the spoilt header would keep the padding of
// the last block).
TEST(ReceiverLineTest, SbThroughNoiseThatSpoilsItsHeaderDeliversTheExactFile) {
  if (access("/usr/bin/sb", X_OK) != 0) GTEST_SKIP() << "sb is not installed";
  line::LineOptions options = NullModem::usual_options();
  options.faults.bit_error_rate = 0.003;
  options.fault_directions = line::FaultDirections::kBToA;
  std::vector<uint64_t> seeds;
  for (uint64_t seed = 1; seeds.size() < 3 && seed < 1000; ++seed) {
    options.seed = seed;
    const std::vector<size_t> hit = spoilt_positions(options, 133);
    if (hit.size() == 1 && hit[0] >= 3) seeds.push_back(seed);
  }
  ASSERT_EQ(seeds.size(), 3u);
  const std::string data = random_bytes(1000, 29);
  for (uint64_t seed : seeds) {
    SCOPED_TRACE(seed);
    options.seed = seed;
    NullModem cable(options);
    ScratchDir dir;
    ScratchDir peer_dir;
    write_file(peer_dir.file("data.bin"), data);
    const std::string target = dir.file("received.bin");
    const std::string param = dir.file("param.txt");
    write_file(param, "r " + target + " COM1 9600 none 0 31 0\n");
    ProcessOptions us;
    us.argv = {MORVA_XFER_PATH, param, "Y"};
    us.env["MORVA_COM1"] = cable.a().slave_path();
    Process receiver(us);
    ASSERT_TRUE(cable.a().wait_opened(5000));
    usleep(100000);
    ProcessOptions peer;
    peer.argv = {"/usr/bin/sb", "-q", "data.bin"};
    peer.stdin_path = peer.stdout_path = cable.b().slave_path();
    peer.cwd = peer_dir.path();
    peer.preload.push_back(MORVA_KEEP_OUTPUT_PATH);
    Process sender(peer);
    ASSERT_TRUE(receiver.wait(60000));
    EXPECT_EQ(receiver.exit_status(), 0);
    // Noise on the block 0 that ends the batch can leave sb waiting for
    // another request: it is not waited for (it goes with the test).
    EXPECT_EQ(read_file(param), expected_result_line(target, 1000));
    const std::string received = read_file(target);
    EXPECT_EQ(received.size(), data.size());
    EXPECT_TRUE(received == data);
    EXPECT_GE(cable.hang_up().b_to_a.faults.bit_errors, 1u);
  }
}

}  // namespace
}  // namespace morva
