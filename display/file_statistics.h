// The statistics of a file about to be sent. show_send_statistics measures
// the open file by seeking to its end (it is not read), works out the number
// of blocks and the expected transfer time at the line speed, draws the
// progress report screen and fills in the starting values of a send. The
// values belong to the display; the sender measures the size it works with
// on its own.
// format_file_date builds the "Created or updated" text from the file's
// last-write time in local time.
//
// The numbers are kept in 64 bits, so any file size gives a sensible
// estimate; the small pure functions below carry the arithmetic.
#ifndef MORVA_DISPLAY_FILE_STATISTICS_H_
#define MORVA_DISPLAY_FILE_STATISTICS_H_

#include <cstdint>
#include <string>

#include "display/screen_writer.h"
#include "platform/files.h"
#include "transfer/transfer_settings.h"

namespace morva {

// What the display measured and worked out for the file being sent.
struct SendStatistics {
  int64_t file_size = 0;
  int64_t total_packets = 0;
  int64_t estimated_seconds = 0;
  std::string file_date_text;
};

// The protocol's largest block (transfer/protocol_table.h): 128 in Xmodem;
// 1024 in Ymodem and Gmodem, and the subpackets of Zmodem by default.
int packet_size_for(Protocol protocol);

// file_size / packet_size rounded to the nearest whole number, halves going
// up, through a single-precision sum (so 63 bytes of 128 give 0 blocks and
// 64 give 1). 0 for a size of 0 or below, or a packet size of 0 or below.
int64_t total_packets_for(int64_t file_size, int packet_size);

// (file_size x 14) / baud truncated, at least 1, computed without overflow
// for every size (saturating at the largest value). A baud of 0 or below
// gives 1.
int64_t estimate_seconds(int64_t file_size, int64_t baud);

// seconds / 60.0 held in single precision.
float minutes_estimate(int64_t seconds);

// Month/day/year - hour:minute, two digits with a leading zero in every
// field but the year ("%02d/%02d/%-4d - %02d:%02d").
std::string format_date_text(const FileDate& date);

// Sets `text` to the last-write date and time of the file at `path` in
// local time ("03/07/1987 - 14:05"), or to "Unknown    " when the file's
// status cannot be read. Returns 1.
int16_t format_file_date(const std::string& path, std::string* text);

// Measures `file` (open for reading) for a line of `baud` bits a second: sets file_size (0 when the
// size cannot be found), total_packets, estimated_seconds and file_date_text, draws the report
// screen and writes the protocol, file name, date, packet size, estimated minutes, size, packet
// count, "0   " error counts and "None    ". Leaves the file positioned at its start. Returns 1.
int16_t show_send_statistics(ScreenWriter& screen, const TransferSettings& settings, int64_t baud,
                             SendStatistics& statistics, const std::string& file_name, File& file);

}  // namespace morva

#endif  // MORVA_DISPLAY_FILE_STATISTICS_H_
