// Where everything of the progress report screen goes. The screen is drawn
// once per run (report_screen.h); after that only these places are written.
//
//   row  2  Sending file: / Receiving file:  file name
//   row  3  Created or updated:              file date
//   row  6  Selected protocol: name [CRC]    Protocol packet size:
//   row  8  Transfer time:                   Percent transferred:
//   row 10  File size (bytes):               Bytes transferred:
//   row 12  Total file packets:              Packets transferred:
//   row 14  Total packet errors:             Errors this packet:
//   row 16  Last error type:                 Percent packet errors:
//   row 19  Protocol message: the message line, from column 23
#ifndef MORVA_DISPLAY_REPORT_LAYOUT_H_
#define MORVA_DISPLAY_REPORT_LAYOUT_H_

#include "display/screen_writer.h"

namespace morva {

// The value fields, left column then right column.
constexpr ScreenPlace kFileNameField{2, 25};
constexpr ScreenPlace kFileDateField{3, 25};
constexpr ScreenPlace kProtocolField{6, 25};
constexpr ScreenPlace kCrcMark{6, 32};  // behind the protocol's name
constexpr ScreenPlace kTransferTimeField{8, 25};
constexpr ScreenPlace kFileSizeField{10, 25};
constexpr ScreenPlace kTotalPacketsField{12, 25};
constexpr ScreenPlace kTotalErrorsField{14, 25};
constexpr ScreenPlace kLastErrorTypeField{16, 25};
constexpr ScreenPlace kPacketSizeField{6, 61};
constexpr ScreenPlace kPercentTransferredField{8, 61};
constexpr ScreenPlace kBytesTransferredField{10, 61};
constexpr ScreenPlace kPacketsTransferredField{12, 61};
constexpr ScreenPlace kErrorsThisPacketField{14, 61};
constexpr ScreenPlace kPercentPacketErrorsField{16, 61};

// The protocol message line: the message from its start; what follows a
// message (" - timeout", " - verified"...) at column 45; the reason behind
// "Transfer aborted " at column 40; the note behind "Sending EOT " at
// column 33.
constexpr ScreenPlace kMessage{kMessageRow, kMessageColumn};
constexpr ScreenPlace kMessageSuffix{kMessageRow, 45};
constexpr ScreenPlace kAbortReason{kMessageRow, 40};
constexpr ScreenPlace kEotNote{kMessageRow, 33};

// The line below the frame where a refused caller's text is shown.
constexpr ScreenPlace kRefusalLine{23, 0};

}  // namespace morva

#endif  // MORVA_DISPLAY_REPORT_LAYOUT_H_
