/*
 * Checks how a port is opened for a transfer: which speeds and framings are taken, what open_port
 * tells the line and in what order, and what state a failure leaves behind. The two table tests
 * call line_speed_refusal and line_control_byte directly. The fixture tests run open_port against
 * a simulated line that logs its calls and can be told to fail at a step, then read back the log,
 * the speed, the control byte and whether the port is still open.
 */
#include "link/port_setup.h"

#include <gtest/gtest.h>

#include "testing/sim_line.h"

namespace morva {
namespace {

// Every standard rate of a serial line is taken, up to 115200 everywhere
// and to 4000000 on Linux; anything else is refused with the list.
TEST(LineSettingsTest, SpeedTable) {
  // A speed has to be on the list; lying inside its range is not enough. 1 << 20 is 1048576,
  // between the listed 1000000 and 1152000, and is refused. An empty refusal means the speed is
  // taken.
  const std::pair<int64_t, bool> cases[] = {
      {50, true},      {110, true},      {300, true},      {1200, true},     {2400, true},
      {9600, true},    {19200, true},    {38400, true},    {57600, true},    {115200, true},
      {230400, true},  {460800, true},   {921600, true},   {1000000, true},  {4000000, true},
      {0, false},      {-2400, false},   {2401, false},    {14400, false},   {28800, false},
      {128000, false}, {4000001, false}, {1 << 20, false}, {8000000, false}, {-115200, false}};
  for (const auto& [baud, accepted] : cases) {
    SCOPED_TRACE(baud);
    const std::string refusal = line_speed_refusal(baud);
    EXPECT_EQ(refusal.empty(), accepted) << refusal;
    if (!accepted) {
      EXPECT_EQ(refusal, "speed " + std::to_string(baud) + " is not accepted (50, 75, 110, 134, " +
                             "150, 200, 300, 600, 1200, 1800, 2400, 4800, 9600, 19200, 38400, " +
                             "57600, 115200, 230400, 460800, 500000, 576000, 921600, 1000000, " +
                             "1152000, 1500000, 2000000, 2500000, 3000000, 3500000, 4000000)");
    }
  }
}

struct FramingCase {
  int parity, stop_bits, data_bits, lcr;
};

TEST(LineSettingsTest, LineControlByteTable) {
  // The byte is laid out as in the line control register of an 8250 UART: data bits minus 5 in
  // bits 0-1, the second stop bit in bit 2, parity in bits 3-5. Parity 2 (even) with 7 data bits
  // gives 0x18 + 0x02 = 0x1A. A setting that is not taken, such as 6 data bits, gives -1.
  const FramingCase cases[] = {{0, 1, 8, 0x03}, {2, 1, 7, 0x1A}, {1, 1, 7, 0x0A}, {3, 1, 8, 0x2B},
                               {4, 1, 8, 0x3B}, {0, 2, 8, 0x07}, {0, 0, 8, -1},   {0, 3, 8, -1},
                               {5, 1, 8, -1},   {-1, 1, 8, -1},  {0, 1, 6, -1},   {0, 1, 9, -1}};
  for (const FramingCase& c : cases) {
    EXPECT_EQ(line_control_byte(c.parity, c.stop_bits, c.data_bits), c.lcr)
        << c.parity << " " << c.stop_bits << " " << c.data_bits;
  }
}

class OpenPortTest : public ::testing::Test {
 protected:
  // Declared before the line, which is built from it: members are initialized in the order of
  // their declaration.
  VirtualClock clock;
  SimLine line{clock};
  LinkRings rings;
  LineSettings line_settings;
  void SetUp() override {
    // Settings that open_port accepts, so that a test changes just the one it is about.
    line_settings.baud = 2400;
    line_settings.data_bits = 8;
    line_settings.stop_bits = 1;
  }
};

TEST_F(OpenPortTest, ProgramsTheLineInOrder) {
  line_settings.port_index = 1;
  line_settings.baud = 110;
  line_settings.parity = Parity::kEven;
  line_settings.data_bits = 7;
  ASSERT_EQ(open_port(line, line_settings, rings), 1);
  EXPECT_EQ(line.calls(), (std::vector<std::string>{"open", "dtr on", "rts on", "set line",
                                                    "enable", "option", "flush"}));
  EXPECT_EQ(line.last_speed(), 110);
  EXPECT_EQ(line.last_line_control(), 0x1A);
  EXPECT_TRUE(line.is_open(1));
}

TEST_F(OpenPortTest, FastSpeedsReachTheLine) {
  // From 115200 up these no longer fit in 16 bits, so a speed narrowed on its way to the line
  // would show here.
  for (int64_t baud : {19200, 57600, 115200, 460800, 4000000}) {
    SimLine fresh{clock};
    line_settings.baud = baud;
    ASSERT_EQ(open_port(fresh, line_settings, rings), 1) << baud;
    EXPECT_EQ(fresh.last_speed(), baud);
  }
}

TEST_F(OpenPortTest, BadSettingsLeaveThePortOpenForTheShutDown) {
  const int64_t bad_speeds[] = {0, 2401, 14400};
  for (int64_t baud : bad_speeds) {
    SimLine fresh{clock};
    line_settings.baud = baud;
    EXPECT_EQ(open_port(fresh, line_settings, rings), -1) << baud;
    EXPECT_TRUE(fresh.is_open(0));
    // The settings are judged after DTR and RTS are raised and before the line is set, so "rts on"
    // is the last call.
    EXPECT_EQ(fresh.calls().back(), "rts on");
    EXPECT_TRUE(fresh.sent().empty());
  }
  SimLine stop{clock};
  line_settings.baud = 2400;
  line_settings.stop_bits = 3;
  EXPECT_EQ(open_port(stop, line_settings, rings), -1);
}

TEST_F(OpenPortTest, FailuresOfEachStep) {
  SimLine no_device{clock};
  no_device.fail_open(true);
  EXPECT_EQ(open_port(no_device, line_settings, rings), -1);
  EXPECT_EQ(no_device.calls(), std::vector<std::string>{"open"});

  // From here on the port is already open when the step fails. A failed enable leaves it so, while
  // a failed flush closes it inside open_port.
  SimLine no_enable{clock};
  no_enable.fail_enable(true);
  EXPECT_EQ(open_port(no_enable, line_settings, rings), -1);
  EXPECT_TRUE(no_enable.is_open(0));

  SimLine no_flush{clock};
  no_flush.fail_flush(true);
  EXPECT_EQ(open_port(no_flush, line_settings, rings), -1);
  EXPECT_FALSE(no_flush.is_open(0));  // closed here; the shut-down's close is refused
  EXPECT_EQ(no_flush.com_close(0), -1);
}

// Records the ring sizes the port is opened with.
class RingSizeLine : public SimLine {
 public:
  using SimLine::SimLine;
  int com_open(int port, int rx_mode, int tx_mode, uint8_t* rx_ring, int rx_size, uint8_t* tx_ring,
               int tx_size) override {
    receive_size = rx_size;
    transmit_size = tx_size;
    // Forwards to the simulated line, so the open itself goes on as usual.
    return SimLine::com_open(port, rx_mode, tx_mode, rx_ring, rx_size, tx_ring, tx_size);
  }
  int receive_size = 0;
  int transmit_size = 0;
};

TEST_F(OpenPortTest, BothRingsTakeTheSizeAskedForWithinTheirBounds) {
  // 16 is raised to the lower bound kRingSize and 1 << 20 is cut to the upper bound
  // kStreamRingSize; sizes between them pass unchanged.
  const std::pair<int, int> cases[] = {{kRingSize, kRingSize},
                                       {kStreamRingSize, kStreamRingSize},
                                       {4096, 4096},
                                       {16, kRingSize},
                                       {1 << 20, kStreamRingSize}};
  for (const auto& [asked, opened] : cases) {
    RingSizeLine sized{clock};
    ASSERT_EQ(open_port(sized, line_settings, rings, asked), 1) << asked;
    EXPECT_EQ(sized.receive_size, opened) << asked;
    EXPECT_EQ(sized.transmit_size, opened) << asked;
  }
  // Without a size, both rings get the lower bound.
  RingSizeLine plain{clock};
  ASSERT_EQ(open_port(plain, line_settings, rings), 1);
  EXPECT_EQ(plain.receive_size, kRingSize);
  EXPECT_EQ(plain.transmit_size, kRingSize);
}

TEST_F(OpenPortTest, FlushDropsBytesThatArrivedBeforeTheTransfer) {
  line.deliver({1, 2, 3});
  ASSERT_EQ(open_port(line, line_settings, rings), 1);
  EXPECT_TRUE(line.com_receive_empty(0));
}

}  // namespace
}  // namespace morva
