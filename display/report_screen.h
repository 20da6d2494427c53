// The progress report screen: a double-line frame with the title, the labels
// of every field, the protocol message line and the operator's note. Drawn
// once per run; later writes only replace values.
//
// Field places (row, column): file name 2,25; date 3,25; protocol 6,25 and
// its "CRC" mark 6,32; packet size 6,61; transfer time 8,25; percent
// transferred 8,61; file size 10,25; bytes transferred 10,61; total packets
// 12,25; packets transferred 12,61; total errors 14,25; errors this packet
// 14,61; last error type 16,25; percent packet errors 16,61; protocol
// message line 19,23.
#ifndef MORVA_DISPLAY_REPORT_SCREEN_H_
#define MORVA_DISPLAY_REPORT_SCREEN_H_

#include <cstdint>
#include <string>

#include "display/screen_writer.h"
#include "transfer/transfer_settings.h"

namespace morva {

// Column of the texts that follow a message on the protocol message line
// (" - timeout", " - verified"...).
constexpr int kMessageSuffixColumn = 45;

// Clears rows 0 to 23, hides the cursor, draws frame and labels, and leaves
// the cursor at row 2, column 17. Does nothing with screen_enabled 0.
void draw_report_screen(ScreenWriter& screen, const TransferSettings& settings);

// The screen of a receive with its starting values. Returns 1.
int16_t show_receive_defaults(ScreenWriter& screen, const TransferSettings& settings,
                              const std::string& file_name);

// "Ymodem", "Gmodem" or "Xmodem".
const char* protocol_name(Protocol protocol);

}  // namespace morva

#endif  // MORVA_DISPLAY_REPORT_SCREEN_H_
