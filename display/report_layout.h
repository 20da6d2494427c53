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

// The frame: a double-line box from row 1 to row 22, column 2 to column 77,
// over rows 0 to 23 cleared; the cursor waits at the end of the file label.
constexpr int kClearedRows = 24;
constexpr int16_t kFrameTop = 1;
constexpr int16_t kFrameBottom = 22;
constexpr int16_t kFrameLeft = 2;
constexpr int16_t kFrameRight = 77;
constexpr ScreenPlace kCursorAfterDrawing{2, 17};

// The title, the labels and the separator lines, in the order they are
// drawn. The file label is the sending or the receiving one; both end at
// column 23.
constexpr ScreenPlace kTitle{0, 23};
constexpr ScreenPlace kSendingLabel{2, 11};
constexpr ScreenPlace kReceivingLabel{2, 9};
constexpr ScreenPlace kDateLabel{3, 5};
constexpr ScreenPlace kUpperSeparator{4, kFrameLeft};
constexpr ScreenPlace kProtocolLabels{6, 6};
constexpr ScreenPlace kTimeLabels{8, 10};
constexpr ScreenPlace kSizeLabels{10, 6};
constexpr ScreenPlace kPacketLabels{12, 5};
constexpr ScreenPlace kErrorLabels{14, 4};
constexpr ScreenPlace kErrorTypeLabels{16, 8};
constexpr ScreenPlace kMessageSeparator{18, kFrameLeft};
constexpr ScreenPlace kMessageLabel{19, 5};
constexpr ScreenPlace kLowerSeparator{20, kFrameLeft};
constexpr ScreenPlace kOperatorNote{21, 9};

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
