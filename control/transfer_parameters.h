// The parameter file's record: its eight fields as the board wrote them and
// what the line's fields mean (parameter_file.h reads it). The run's typed
// settings are made from it once (run_settings.h).
#ifndef MORVA_CONTROL_TRANSFER_PARAMETERS_H_
#define MORVA_CONTROL_TRANSFER_PARAMETERS_H_

#include <cstdint>
#include <string>

namespace morva {

// Longest text field (and first command-line argument) that is accepted.
constexpr size_t kMaxFieldLength = 255;

struct TransferParameters {
  std::string parameter_file_name;
  char direction = 0;  // 's' send, 'r' receive
  std::string file_name;
  std::string port_name;
  int16_t port_index = 0;  // 0 COM1, 1 COM2
  int64_t baud = 0;        // wider than the line needs; open_port refuses odd speeds
  std::string parity_letter;
  int16_t parity_code = 0;  // 0 none, 1 odd, 2 even
  int16_t data_bits = 8;
  int16_t stop_bits = 1;
  int64_t screen_enabled = 0;    // nonzero: screen output is shown
  int64_t screen_attribute = 7;  // low 8 bits used
  int64_t share_open = 0;        // nonzero: sharing mode / lock on the transfer file
};

}  // namespace morva

#endif  // MORVA_CONTROL_TRANSFER_PARAMETERS_H_
