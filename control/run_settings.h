// The typed settings of a run, worked out once from the parameter record
// and handed down: the line's to the link, the transfer's to the engine,
// the screen's to the display. Nothing below the run's control sees the
// parameter record itself.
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
  // The line's name in the run's reasons: empty for the port and what
  // names it ("COM1 /dev/ttyS0"), as a parameter file chooses a port; the
  // options form's --line as given.
  std::string line_name;
};

// The settings that `params` (read and given its protocol letter) asks for:
// direction 's' sends and 'r' receives, any other none; a nonzero screen
// field shows the screen; the attribute's low 8 bits; the protocol the
// letter named. The line has no name of its own.
RunSettings settings_from(const TransferParameters& params);

}  // namespace morva

#endif  // MORVA_CONTROL_RUN_SETTINGS_H_
