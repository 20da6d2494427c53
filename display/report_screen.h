// The progress report screen: a double-line frame with the title, the labels
// of every field, the protocol message line and the operator's note. Drawn
// once per run; later writes only replace values.
// The places of the values are in report_layout.h.
#ifndef MORVA_DISPLAY_REPORT_SCREEN_H_
#define MORVA_DISPLAY_REPORT_SCREEN_H_

#include <cstdint>
#include <string>

#include "display/screen_writer.h"
#include "transfer/transfer_settings.h"

namespace morva {

// Clears rows 0 to 23, hides the cursor, draws frame and labels, and leaves
// the cursor at row 2, column 17. Does nothing with screen_enabled 0.
void draw_report_screen(ScreenWriter& screen, const TransferSettings& settings);

// The screen of a receive with its starting values. Returns 1.
int16_t show_receive_defaults(ScreenWriter& screen, const TransferSettings& settings,
                              const std::string& file_name);

// The protocol's display name (transfer/protocol_table.h): "Ymodem",
// "Gmodem", "Zmodem" or "Xmodem".
const char* protocol_name(Protocol protocol);

}  // namespace morva

#endif  // MORVA_DISPLAY_REPORT_SCREEN_H_
