/*
 * Checks the figures worked out before a file is sent (size, packets, estimated time, date) and
 * where they appear on the report screen. StatsRig writes a file of known content, opens it and
 * passes it with the harness's settings to show_send_statistics, which fills a SendStatistics and
 * draws through the harness's writer. A test that changes a setting or the file's date does so
 * between building the rig and calling run(). The last two tests call the date and arithmetic
 * functions directly, without a rig.
 */
#include "display/file_statistics.h"

#include <gtest/gtest.h>
#include <sys/time.h>

#include <ctime>
#include <limits>
#include <string>

#include "testing/harness.h"

namespace morva {
namespace {

// Stands for the two flags of protocol_for: kY sets the first, kG the second, and kX neither,
// which the screen shows as Xmodem.
enum class Variant { kX, kY, kG };

struct StatsRig {
  StatsRig(Variant v, size_t size, int64_t baud) {
    h.settings.transfer.direction = Direction::kSend;
    h.settings.transfer.protocol = protocol_for(v == Variant::kY, v == Variant::kG);
    h.settings.line.baud = baud;
    path = h.dir.file("stats.bin");
    content.assign(size, '\0');
    // The letters repeat every 26 bytes, so a read shows where it began: offset 0 gives "abcd",
    // offset 1024 gives "klmn".
    for (size_t i = 0; i < size; ++i) content[i] = static_cast<char>('a' + i % 26);
    write_file(path, content);
    // An ASSERT cannot stand in a constructor, since it returns from the function, so a failed
    // open is recorded and the test goes on.
    EXPECT_TRUE(file.open_for_reading(path));
  }
  int16_t run() {
    return show_send_statistics(h.writer, h.settings.transfer, h.settings.line.baud, statistics,
                                path, file);
  }

  // Declared first because the constructor takes the settings and the folder from it. Members are
  // destroyed in reverse order, so the file is closed before the harness goes.
  Harness h;
  SendStatistics statistics;
  std::string path;
  std::string content;
  File file;
};

TEST(FileStatisticsTest, MeasuresAndShowsTheStartingValues) {
  struct Case {
    Variant variant;
    size_t size;
    int64_t baud;
    // Size over packet size, rounded to the nearest with halves going up: 100000 / 1024 is 97.66
    // and gives 98, 64 / 128 gives 1, but 63 / 128 gives 0.
    int64_t packets;
    // Size x 14 / baud, truncated, and at least 1: 1535 x 14 / 300 is 71.6 and gives 71, while an
    // empty file still gives 1.
    int64_t seconds;
    const char* minutes;   // row 8, column 25
    const char* protocol;  // row 6, column 25
    const char* packet;    // row 6, column 61
  };
  const Case cases[] = {
      {Variant::kX, 0, 2400, 0, 1, "0.02 min.", "Xmodem", "128 bytes"},
      {Variant::kY, 100000, 2400, 98, 583, "9.72 min.", "Ymodem", "1024 bytes"},
      {Variant::kX, 1030, 2400, 8, 6, "0.10 min.", "Xmodem", "128 bytes"},
      {Variant::kX, 64, 2400, 1, 1, "0.02 min.", "Xmodem", "128 bytes"},
      {Variant::kX, 63, 2400, 0, 1, "0.02 min.", "Xmodem", "128 bytes"},
      {Variant::kG, 1536, 9600, 2, 2, "0.03 min.", "Gmodem", "1024 bytes"},
      {Variant::kG, 1535, 300, 1, 71, "1.18 min.", "Gmodem", "1024 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    StatsRig rig(c.variant, c.size, c.baud);
    EXPECT_EQ(rig.run(), 1);
    const SendStatistics& s = rig.statistics;
    EXPECT_EQ(s.file_size, static_cast<int64_t>(c.size));
    EXPECT_EQ(s.total_packets, c.packets);
    EXPECT_EQ(s.estimated_seconds, c.seconds);
    const std::string minutes = c.minutes;
    // Reads one column more than the text, so that a longer value, such as one with an extra
    // digit, fails too.
    EXPECT_EQ(rig.h.screen_text(8, 25, static_cast<int>(minutes.size()) + 1), minutes + " ");
    EXPECT_EQ(rig.h.screen_text(6, 25, 7), std::string(c.protocol) + " ");
    // "128 bytes" is followed by two blanks, while "1024 bytes" is a letter longer and leaves room
    // for one within the 11 columns.
    EXPECT_EQ(rig.h.screen_text(6, 61, 11), (std::string(c.packet) + "  ").substr(0, 11));
    const std::string size_text = std::to_string(c.size);
    EXPECT_EQ(rig.h.screen_text(10, 25, static_cast<int>(size_text.size()) + 1), size_text + " ");
    const std::string packets_text = std::to_string(c.packets);
    EXPECT_EQ(rig.h.screen_text(12, 25, static_cast<int>(packets_text.size()) + 1),
              packets_text + " ");
    EXPECT_EQ(rig.h.screen_text(2, 25, static_cast<int>(rig.path.size())), rig.path);
    EXPECT_EQ(rig.h.screen_text(14, 25, 4), "0   ");
    EXPECT_EQ(rig.h.screen_text(14, 61, 4), "0   ");
    EXPECT_EQ(rig.h.screen_text(16, 25, 8), "None    ");
    EXPECT_EQ(rig.h.screen_text(2, 11, 13), "Sending file:");
    EXPECT_EQ(rig.h.screen_text(8, 61, 8), std::string(8, ' '));  // left to the sender
  }
}

// The file handed in is the one read afterwards, so measuring it must not leave the position at
// its end.
TEST(FileStatisticsTest, LeavesTheFileAtItsStart) {
  StatsRig rig(Variant::kY, 3000, 2400);
  rig.run();
  char first[4] = {};
  EXPECT_EQ(rig.file.read(first, 4), 4);
  EXPECT_EQ(std::string(first, 4), rig.content.substr(0, 4));
}

TEST(FileStatisticsTest, ScreenDisabledStillComputes) {
  StatsRig rig(Variant::kY, 100000, 2400);
  rig.h.settings.screen.enabled = false;
  EXPECT_EQ(rig.run(), 1);
  EXPECT_EQ(rig.statistics.total_packets, 98);
  EXPECT_EQ(rig.statistics.estimated_seconds, 583);
  EXPECT_FALSE(rig.statistics.file_date_text.empty());
  EXPECT_FALSE(rig.h.screen.any_touched());
}

TEST(FileStatisticsTest, DateOfTheLastWriteInLocalTime) {
  struct Case {
    int year, month, day, hour, minute;
    const char* expected;
  };
  const Case cases[] = {
      {1987, 3, 7, 14, 5, "03/07/1987 - 14:05"},
      {2023, 12, 31, 9, 3, "12/31/2023 - 09:03"},
      {2001, 1, 1, 0, 0, "01/01/2001 - 00:00"},
  };
  for (const Case& c : cases) {
    StatsRig rig(Variant::kX, 10, 2400);
    struct tm local {};
    local.tm_year = c.year - 1900;
    local.tm_mon = c.month - 1;
    local.tm_mday = c.day;
    local.tm_hour = c.hour;
    local.tm_min = c.minute;
    // Lets mktime find out whether summer time applied on that day. A fixed value could move the
    // hour shown by one.
    local.tm_isdst = -1;
    const time_t when = mktime(&local);
    struct timeval times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(utimes(rig.path.c_str(), times), 0);
    // Runs after utimes, since writing the file in the rig's constructor had given it the present
    // time.
    rig.run();
    EXPECT_EQ(rig.statistics.file_date_text, c.expected);
    EXPECT_EQ(rig.h.screen_text(3, 25, 19), std::string(c.expected) + " ");
  }
}

// A date that cannot be had is no failure to the caller: the return is 1 and the text is
// "Unknown", padded to 11 characters.
TEST(FileStatisticsTest, DateOfAMissingFileIsUnknown) {
  std::string text;
  EXPECT_EQ(format_file_date("/nonexistent/folder/file", &text), 1);
  EXPECT_EQ(text, "Unknown    ");
}

TEST(FileStatisticsTest, EstimatesDoNotOverflow) {
  const int64_t three_gib = 3LL * 1024 * 1024 * 1024;
  const int64_t max = std::numeric_limits<int64_t>::max();
  struct Case {
    int64_t size, baud, seconds;
  };
  const Case cases[] = {
      {three_gib, 2400, 18790481},  // 3 GiB x 14 / 2400, truncated
      {three_gib, 110, 409974150},
      {110 * (max / 110), 110, 14 * (max / 110)},
      {max, 1, max},  // saturates
      {0, 2400, 1},
      {1000, 0, 1},  // no speed: the floor, no division by zero
  };
  for (const Case& c : cases) {
    EXPECT_EQ(estimate_seconds(c.size, c.baud), c.seconds) << c.size << " " << c.baud;
  }
  EXPECT_EQ(total_packets_for(three_gib, 1024), 3145728);
  EXPECT_EQ(total_packets_for(three_gib, 128), 25165824);
  EXPECT_EQ(total_packets_for(0, 0), 0);
  // 18790481 is odd and above 2^24, so a float cannot hold it exactly. The comparison therefore
  // allows for rounding.
  EXPECT_FLOAT_EQ(minutes_estimate(18790481), 18790481.0f / 60.0f);
}

}  // namespace
}  // namespace morva
