#include "control/run_settings.h"

namespace morva {

RunSettings settings_from(const TransferParameters& params) {
  RunSettings s;
  s.line.port_index = params.port_index;
  s.line.baud = params.baud;
  s.line.data_bits = params.data_bits;
  s.line.parity = static_cast<Parity>(params.parity_code);
  s.line.stop_bits = params.stop_bits;

  s.transfer.direction = params.direction == 's'   ? Direction::kSend
                         : params.direction == 'r' ? Direction::kReceive
                                                   : Direction::kNone;
  s.transfer.protocol = params.protocol;
  s.transfer.force_checksum = params.force_checksum != 0;
  s.transfer.share_open = params.share_open != 0;

  s.screen.enabled = params.screen_enabled != 0;
  s.screen.attribute = static_cast<uint8_t>(params.screen_attribute & 0xFF);
  return s;
}

}  // namespace morva
