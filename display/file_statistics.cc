#include "display/file_statistics.h"

#include <cstdio>
#include <limits>

#include "display/report_layout.h"
#include "display/report_screen.h"
#include "transfer/protocol_table.h"

namespace morva {

namespace {
constexpr int64_t kSecondsPerByteFactor = 14;
}  // namespace

int packet_size_for(Protocol protocol) {
  return protocol_entry(protocol).block_size;
}

int64_t total_packets_for(int64_t file_size, int packet_size) {
  if (file_size <= 0 || packet_size <= 0) return 0;
  // Adding 0.5 before the truncation does the rounding: 300 bytes of 128 give 2.84 and so 2
  // blocks. A float holds 24 significant bits, so very large counts are approximate.
  const float sum = static_cast<float>(static_cast<double>(file_size) / packet_size + 0.5);
  return static_cast<int64_t>(sum);
}

int64_t estimate_seconds(int64_t file_size, int64_t baud) {
  if (baud <= 0 || file_size <= 0) return 1;
  // size x 14 / baud as (q x 14) + (r x 14) / baud with size = q x baud + r.
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  // Multiplying the whole size by 14 could overflow, so quotient and remainder are scaled apart.
  // For 100000 bytes at 9600 baud, whole is 10 and rest 4000: 140 + 5 = 145 seconds.
  const int64_t whole = file_size / baud;
  const int64_t rest = file_size % baud;
  if (whole > kMax / kSecondsPerByteFactor) return kMax;
  int64_t seconds = whole * kSecondsPerByteFactor;
  const int64_t part = rest <= kMax / kSecondsPerByteFactor
                           ? rest * kSecondsPerByteFactor / baud
                           : rest / baud * kSecondsPerByteFactor;  // unreachable for sane speeds
  // The room left is compared before adding, since a signed overflow would be undefined.
  seconds = seconds > kMax - part ? kMax : seconds + part;
  // Short files truncate to 0 and are raised to 1: 100 bytes at 9600 baud give 1400 / 9600 = 0.
  return seconds < 1 ? 1 : seconds;
}

float minutes_estimate(int64_t seconds) {
  return static_cast<float>(static_cast<double>(seconds) / 60.0);
}

std::string format_date_text(const FileDate& date) {
  char text[64];
  snprintf(text, sizeof text, "%02d/%02d/%-4d - %02d:%02d", date.month, date.day, date.year,
           date.hour, date.minute);
  return text;
}

int16_t format_file_date(const std::string& path, std::string* text) {
  FileDate date;
  *text = file_last_write(path, &date) ? format_date_text(date) : "Unknown    ";
  return 1;
}

int16_t show_send_statistics(ScreenWriter& screen, const TransferSettings& settings, int64_t baud,
                             SendStatistics& statistics, const std::string& file_name, File& file) {
  statistics.file_size = 0;
  statistics.total_packets = 0;
  const int64_t end = file.seek_end();
  // An end of zero or below counts as size 0, which leads to 0 blocks and an estimate of 1 second.
  statistics.file_size = end > 0 ? end : 0;
  // Measuring moved the file position to the end; a read from there would find no data.
  file.seek_start();
  const int packet_size = packet_size_for(settings.protocol);
  statistics.total_packets = total_packets_for(statistics.file_size, packet_size);
  statistics.estimated_seconds = estimate_seconds(statistics.file_size, baud);
  const float minutes = minutes_estimate(statistics.estimated_seconds);

  draw_report_screen(screen, settings);
  screen.put_text(kProtocolField, protocol_name(settings.protocol));
  format_file_date(file_name, &statistics.file_date_text);
  screen.put_text(kFileNameField, file_name);
  screen.put_text(kFileDateField, statistics.file_date_text);
  screen.put_format(kPacketSizeField, "%-d %-s", packet_size, "bytes");
  // An estimate of 145 seconds shows as "2.42 min.".
  screen.put_format(kTransferTimeField, "%-3.2f %-s", static_cast<double>(minutes), "min.");
  screen.put_format(kFileSizeField, "%-lld", static_cast<long long>(statistics.file_size));
  screen.put_format(kTotalPacketsField, "%lld", static_cast<long long>(statistics.total_packets));
  screen.put_format(kTotalErrorsField, "%-4.4s", "0   ");
  screen.put_format(kErrorsThisPacketField, "%-4.4s", "0   ");
  screen.put_text(kLastErrorTypeField, "None    ");
  return 1;
}

}  // namespace morva
