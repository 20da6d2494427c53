// The parameter file: one line of eight fields that the board writes before
// the run, and the result line that replaces it after a completed transfer.
//
// The line is read like the scan format "%c %s %s %d %s %d %d %d": the very
// first character is the direction; the other fields may be separated by any
// white space, line ends included. Words longer than kMaxFieldLength are a
// read failure, as is a missing field or a word where a number is due.
#ifndef MORVA_CONTROL_PARAMETER_FILE_H_
#define MORVA_CONTROL_PARAMETER_FILE_H_

#include <cstdint>
#include <string>

#include "control/transfer_parameters.h"

namespace morva {

// Parses the parameter line `text` into `params` (the eight fields and the
// derived port_index, data_bits, parity_code, stop_bits). 1 on success, 0
// when fewer than eight fields convert; `problem`, when given, then tells
// why: "the file is empty", or the first field that did not convert and how
// ("field 4 (speed) is not a number").
int16_t parse_parameter_text(const std::string& text, TransferParameters& params,
                             std::string* problem = nullptr);

// Reads the file named parameter_file_name. 1 read, 0 failed, with the
// system's error text or the problem of the text in `problem` when given.
int16_t read_parameter_file(TransferParameters& params, std::string* problem = nullptr);

// "0 %s %7ld -" and a CR.
std::string format_result_line(const std::string& name, int64_t count);

// Replaces the parameter file `parameter_file` with the result line. 1
// written, 0 when the file could not be written.
int16_t write_result_line(const std::string& parameter_file, const std::string& name,
                          int64_t count);

}  // namespace morva

#endif  // MORVA_CONTROL_PARAMETER_FILE_H_
