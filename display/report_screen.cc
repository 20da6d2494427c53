/*
 * Paints the fixed part of the progress report and, for a receive, fills in the starting values.
 * The drawing routine blanks the area, then lays down the frame, title, direction label and a
 * table of place-and-text pairs. The receive routine calls it first, since its clearing would wipe
 * values already written. Protocol names come from the protocol table.
 */
#include "display/report_screen.h"

#include "display/file_statistics.h"
#include "display/report_layout.h"
#include "transfer/protocol_table.h"

namespace morva {

namespace {

std::string separator_line() {
  std::string s;
  s.push_back(static_cast<char>(204));
  // 1 + 74 + 1 gives 76 bytes: in code page 437 a left tee, a double rule and a right tee. None is
  // zero, so c_str() passes the whole line.
  s.append(74, static_cast<char>(205));
  s.push_back(static_cast<char>(185));
  return s;
}

}  // namespace

const char* protocol_name(Protocol protocol) {
  return protocol_entry(protocol).display_name;
}

void draw_report_screen(ScreenWriter& screen, const TransferSettings& settings) {
  // Needed here because draw_box and the direct video calls below don't check the setting
  // themselves.
  if (!screen.enabled()) return;
  Video& video = screen.video();
  video.clear_window(0, 0, kClearedRows - 1, 0, 80, 7);
  video.set_cursor_shape(kCursorHidden, 6, 7);
  screen.draw_box(kFrameTop, kFrameBottom, kFrameLeft, kFrameRight);
  screen.put_text(kTitle, "MORVA FILE TRANSFER PROGRESS REPORT");
  if (settings.direction == Direction::kSend) {
    screen.put_text(kSendingLabel, "Sending file:");
  } else {
    screen.put_text(kReceivingLabel, "Receiving file:");
  }
  // Kept in a named local because the table stores its c_str() pointer, which must stay valid
  // until the loop ends.
  const std::string separator = separator_line();
  struct Label {
    ScreenPlace place;
    const char* text;
  };
  const Label labels[] = {
      {kDateLabel, "Created or updated:"},
      {kUpperSeparator, separator.c_str()},
      {kProtocolLabels, "Selected protocol:               Protocol packet size:"},
      {kTimeLabels, "Transfer time:                Percent transferred:"},
      {kSizeLabels, "File size (bytes):                  Bytes transferred:"},
      {kPacketLabels, "Total file packets:                Packets transferred:"},
      {kErrorLabels, "Total packet errors:                 Errors this packet:"},
      {kErrorTypeLabels, "Last error type:              Percent packet errors:"},
      {kMessageSeparator, separator.c_str()},
      {kMessageLabel, "Protocol message:"},
      {kLowerSeparator, separator.c_str()},
      {kOperatorNote, "The System Operator can press ESC to abort the file transfer."},
  };
  for (const Label& label : labels) screen.put_text(label.place, label.text);
  // Comes after the labels, as each put_text leaves the cursor on its last character.
  video.set_cursor_position(kCursorAfterDrawing.row, kCursorAfterDrawing.column, 0);
  video.present();
}

int16_t show_receive_defaults(ScreenWriter& screen, const TransferSettings& settings,
                              const std::string& file_name) {
  draw_report_screen(screen, settings);
  screen.put_text(kFileNameField, file_name);
  const int packet_size = packet_size_for(settings.protocol);
  screen.put_text(kProtocolField, protocol_name(settings.protocol));
  // Without a width the minus flags pad nothing: 1024 would print as "1024 bytes".
  screen.put_format(kPacketSizeField, "%-d %-s", packet_size, "bytes");
  // Seven letters and four blanks cover 11 cells; put_text writes only the bytes it is given.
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
