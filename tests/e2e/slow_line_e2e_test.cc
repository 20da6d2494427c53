// A streaming send through a slow line that takes its bytes a few at a
// time (a cable paced to 9600 bit/s): the line is full for most of the
// transfer, and the sender's waits for room must cost about as little as
// its waits on a silent line, not a wake-up every tenth of a millisecond.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "testing/harness.h"
#include "testing/null_modem.h"
#include "testing/process.h"

namespace morva {
namespace {

// User and system time of a running process, in seconds (from its stat
// line: fields 14 and 15, in clock ticks).
double cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t end_of_name = text.rfind(')');
  if (end_of_name == std::string::npos) return -1;
  std::istringstream fields(text.substr(end_of_name + 2));
  std::string field;
  long utime = 0;
  long stime = 0;
  // After the name: state is field 3, utime 14, stime 15.
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

class SlowLineSendTest : public ::testing::TestWithParam<const char*> {};

TEST_P(SlowLineSendTest, WaitsForRoomCostLittleWhileTheLineIsFull) {
  line::LineOptions options = NullModem::usual_options();
  options.speed_bps = 9600;
  NullModem cable(options);
  ScratchDir dir;
  const std::string file = dir.file("data.bin");
  // More than the line carries in the time measured: it stays full.
  write_file(file, random_bytes(64 * 1024, 5));
  const std::string receiver_param = dir.file("param-r");
  write_file(receiver_param, "r " + dir.file("got.bin") + " COM1 9600 none 0 31 0\n");
  ProcessOptions r;
  r.argv = {MORVA_XFER_PATH, receiver_param, GetParam()};
  r.env["MORVA_COM1"] = cable.b().slave_path();
  Process receiver(r);
  ASSERT_TRUE(cable.b().wait_opened(5000));
  const std::string param = dir.file("param-s");
  write_file(param, "s " + file + " COM1 9600 none 0 31 0\n");
  ProcessOptions s;
  s.argv = {MORVA_XFER_PATH, param, GetParam()};
  s.env["MORVA_COM1"] = cable.a().slave_path();
  Process sender(s);
  // Past the start (a receiver's first start character comes within two
  // seconds), four seconds of a full line.
  usleep(3000000);
  const double before = cpu_seconds(sender.pid());
  usleep(4000000);
  const double after = cpu_seconds(sender.pid());
  ASSERT_GE(before, 0);
  ASSERT_GE(after, before);
  EXPECT_LT(after - before, 0.1) << "CPU seconds in 4 s of a full 9600 bit/s line";
  sender.kill(SIGTERM);
  receiver.kill(SIGTERM);
  EXPECT_TRUE(sender.wait(10000));
  EXPECT_TRUE(receiver.wait(10000));
}

INSTANTIATE_TEST_SUITE_P(Streams, SlowLineSendTest, ::testing::Values("Z", "G"),
                         [](const ::testing::TestParamInfo<const char*>& param) {
                           return std::string(param.param) == "Z" ? std::string("zmodem")
                                                                  : std::string("gmodem");
                         });

}  // namespace
}  // namespace morva
