// Start-up and dispatch: the command line, the parameter file, the port, the
// refusal of a 7-bit caller, the protocol letter, the one transfer of the
// run, and the shut-down. Whatever happens, once a parameter file is named
// the run ends with status 0; the board learns the outcome from the
// parameter file alone.
#ifndef MORVA_CONTROL_STARTUP_H_
#define MORVA_CONTROL_STARTUP_H_

#include <cstdint>
#include <string>
#include <vector>

#include "control/run.h"
#include "control/run_record.h"
#include "control/transfer_parameters.h"
#include "transfer/batch.h"

namespace morva {

// The text sent to, and shown for, a caller with 7 data bits.
extern const char kSevenBitRefusal[];

// Runs the whole start-up sequence on `platform` and returns the exit
// status: 0 on every path that names a parameter file. The run's objects
// (a Run) are built once the parameter file has been read and its settings
// are known (settings_from, with the protocol letter); a run that ends before that shuts down on
// COM1's defaults. `params` is filled as the run goes, for callers that want to look at it
// afterwards, and `record` with what the run's records tell: the protocol,
// direction, file and speed, the outcome and its reason, bytes, time and
// errors (the time, the process and the line are the caller's to fill in).
// The run takes one file: the first file a sender offers is stored under
// the parameter file's name, every later one refused (NamedTarget); their
// records go to `later`, when given.
int run_program(int argc, const char* const* argv, Platform& platform, TransferParameters& params,
                RunRecord& record, std::vector<RunRecord>* later = nullptr);

// The run once its settings are known, whatever named them: the port, the
// 7-bit refusal, the direction, and the transfer: a send of `files` or a
// receive that `placer` places. Returns 0 (the shut-down's status); the
// records tell the outcome.
int run_with_settings(Run& run, const std::vector<std::string>& files, FilePlacer& placer);

}  // namespace morva

#endif  // MORVA_CONTROL_STARTUP_H_
