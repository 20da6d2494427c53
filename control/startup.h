// Start-up and dispatch: the command line, the parameter file, the port, the
// refusal of a 7-bit caller, the protocol letter, the one transfer of the
// run, and the shut-down. Whatever happens, once a parameter file is named
// the run ends with status 0; the board learns the outcome from the
// parameter file alone.
#ifndef MORVA_CONTROL_STARTUP_H_
#define MORVA_CONTROL_STARTUP_H_

#include <cstdint>
#include <string>

#include "control/run.h"
#include "control/run_record.h"
#include "control/transfer_parameters.h"

namespace morva {

// The text sent to, and shown for, a caller with 7 data bits.
extern const char kSevenBitRefusal[];

// Sets force_checksum, ymodem, gmodem and zmodem from the optional protocol
// letter (nullptr: no second argument): Y, G or Z (either case, the first
// letter counts) pick the protocol; any other letter is Xmodem with CRC.
void set_protocol_flags(TransferParameters& params, const char* letter);

// Runs the whole start-up sequence on `platform` and returns the exit
// status: 0 on every path that names a parameter file. The run's objects
// (a Run) are built once the parameter file has been read and its settings
// are known; a run that ends before that shuts down on COM1's defaults.
// `params` is filled as the run goes, for callers that want to look at it
// afterwards, and `record` with what the run's records tell: the protocol,
// direction, file and speed, the outcome and its reason, bytes, time and
// errors (the time, the process and the line are the caller's to fill in).
int run_program(int argc, const char* const* argv, Platform& platform, TransferParameters& params,
                RunRecord& record);

}  // namespace morva

#endif  // MORVA_CONTROL_STARTUP_H_
