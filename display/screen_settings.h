// The settings of the operator's screen. Filled once by the run's control
// from the parameter file and read-only afterwards.
#ifndef MORVA_DISPLAY_SCREEN_SETTINGS_H_
#define MORVA_DISPLAY_SCREEN_SETTINGS_H_

#include <cstdint>

namespace morva {

struct ScreenSettings {
  bool enabled = false;   // false: nothing is written on the screen
  uint8_t attribute = 7;  // PC text attribute of every character written
};

}  // namespace morva

#endif  // MORVA_DISPLAY_SCREEN_SETTINGS_H_
