// The built program as the receiver on a real pty, the test playing a
// sender byte by byte: a header block damaged on the way is refused and
// taken again, and a Gmodem sender that missed the "G" answering its header
// is asked again.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "testing/harness.h"
#include "testing/process.h"
#include "testing/scripted_sender.h"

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

}  // namespace
}  // namespace morva
