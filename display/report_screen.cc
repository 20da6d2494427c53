#include "display/report_screen.h"

#include "display/report_layout.h"

namespace morva {

namespace {

std::string separator_line() {
  std::string s;
  s.push_back(static_cast<char>(204));
  s.append(74, static_cast<char>(205));
  s.push_back(static_cast<char>(185));
  return s;
}

}  // namespace

const char* protocol_name(Protocol protocol) {
  switch (protocol) {
    case Protocol::kYmodem:
      return "Ymodem";
    case Protocol::kGmodem:
      return "Gmodem";
    case Protocol::kXmodem:
      break;
  }
  return "Xmodem";
}

void draw_report_screen(ScreenWriter& screen, const TransferSettings& settings) {
  if (!screen.enabled()) return;
  Video& video = screen.video();
  video.clear_window(0, 0, 23, 0, 80, 7);
  video.set_cursor_shape(kCursorHidden, 6, 7);
  screen.draw_box(1, 22, 2, 77);
  screen.put_text(0, 23, "MORVA FILE TRANSFER PROGRESS REPORT");
  if (settings.direction == Direction::kSend) {
    screen.put_text(2, 11, "Sending file:");
  } else {
    screen.put_text(2, 9, "Receiving file:");
  }
  screen.put_text(3, 5, "Created or updated:");
  const std::string separator = separator_line();
  screen.put_text(4, 2, separator);
  screen.put_text(6, 6, "Selected protocol:               Protocol packet size:");
  screen.put_text(8, 10, "Transfer time:                Percent transferred:");
  screen.put_text(10, 6, "File size (bytes):                  Bytes transferred:");
  screen.put_text(12, 5, "Total file packets:                Packets transferred:");
  screen.put_text(14, 4, "Total packet errors:                 Errors this packet:");
  screen.put_text(16, 8, "Last error type:              Percent packet errors:");
  screen.put_text(18, 2, separator);
  screen.put_text(19, 5, "Protocol message:");
  screen.put_text(20, 2, separator);
  screen.put_text(21, 9, "The System Operator can press ESC to abort the file transfer.");
  video.set_cursor_position(2, 17, 0);
  video.present();
}

int16_t show_receive_defaults(ScreenWriter& screen, const TransferSettings& settings,
                              const std::string& file_name) {
  draw_report_screen(screen, settings);
  screen.put_text(kFileNameField, file_name);
  const int packet_size = is_batch(settings.protocol) ? 1024 : 128;
  screen.put_text(kProtocolField, protocol_name(settings.protocol));
  screen.put_format(kPacketSizeField, "%-d %-s", packet_size, "bytes");
  static const char kUnknown[] = "Unknown    ";
  screen.put_text(kFileDateField, kUnknown);
  screen.put_text(kTransferTimeField, kUnknown);
  screen.put_text(kPercentTransferredField, kUnknown);
  screen.put_text(kFileSizeField, kUnknown);
  screen.put_text(kTotalPacketsField, kUnknown);
  screen.put_text(kTotalErrorsField, "0   ");
  screen.put_text(kErrorsThisPacketField, "0   ");
  screen.put_text(kLastErrorTypeField, "None    ");
  return 1;
}

}  // namespace morva
