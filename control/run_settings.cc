/*
 * Translates a parameter record and the command's protocol letter into a run's typed settings,
 * refusing nothing itself: an odd direction or 7 data bits is left for run_with_settings() to turn
 * away.
 */
#include "control/run_settings.h"

#include "transfer/protocol_table.h"

namespace morva {

RunSettings settings_from(const TransferParameters& record, const char* letter) {
  RunSettings s;
  s.line.port_index = record.port_index;
  s.line.baud = record.baud;
  s.line.data_bits = record.data_bits;
  // The cast checks nothing, so Parity's values must match the record's codes 0, 1 and 2.
  s.line.parity = static_cast<Parity>(record.parity_code);
  s.line.stop_bits = record.stop_bits;

  s.transfer.direction = record.direction == 's'   ? Direction::kSend
                         : record.direction == 'r' ? Direction::kReceive
                                                   : Direction::kNone;
  s.transfer.protocol = protocol_by_letter(letter).protocol;
  // No letter forces the checksum; "C", any other letter or an empty word
  // forces nothing.
  s.transfer.force_checksum = letter == nullptr;
  s.transfer.share_open = record.share_open != 0;

  s.screen.enabled = record.screen_enabled != 0;
  // Higher bits are dropped: 263 (0x107) becomes 7.
  s.screen.attribute = static_cast<uint8_t>(record.screen_attribute & 0xFF);

  s.parameter_file = record.parameter_file_name;
  s.parity_word = record.parity_letter;
  s.direction_letter = record.direction;
  return s;
}

}  // namespace morva
