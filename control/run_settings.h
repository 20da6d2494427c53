// The typed settings of a run, worked out once by each form of the
// command and handed down: the line's to the link, the transfer's to the
// engine, the screen's to the display. The parameter-file form makes them
// from its record and protocol letter (settings_from, here), the options
// form from its options (command_settings, command_run.h); nothing below
// the run's control sees either.
#ifndef MORVA_CONTROL_RUN_SETTINGS_H_
#define MORVA_CONTROL_RUN_SETTINGS_H_

#include <string>

#include "control/transfer_parameters.h"
#include "display/screen_settings.h"
#include "link/line_settings.h"
#include "transfer/transfer_settings.h"

namespace morva {

struct RunSettings {
  LineSettings line;
  TransferSettings transfer;
  ScreenSettings screen;
  // The file the result line replaces when a transfer completes: the
  // parameter file; empty for the options form, which has none.
  std::string parameter_file;
  // The record's own words, as the reasons of a run that never began
  // quote them: its parity ("e": 7 data bits) and its direction letter.
  // The options form always has 8 data bits and a direction.
  std::string parity_word;
  char direction_letter = 0;
};

// The settings of the parameter record `record` (read) and the protocol
// letter `letter` (nullptr: no second argument): direction 's' sends and
// 'r' receives, any other none; a nonzero screen field shows the screen;
// the attribute's low 8 bits. The protocol is the one of the table whose
// letter it is (transfer/protocol_table.h; Y, G or Z, either case, the
// first letter counts), any other letter Xmodem with CRC; no letter is
// Xmodem with the checksum. The line is the port's, named by its
// environment variable (an empty address).
RunSettings settings_from(const TransferParameters& record, const char* letter);

}  // namespace morva

#endif  // MORVA_CONTROL_RUN_SETTINGS_H_
