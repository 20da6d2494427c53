// The run of the command line (command_line.h): the files of a send read
// from the FILE and @LIST arguments, the receive's placer (the named FILE,
// or the upload folder) under --max-bytes and the room of its folder
// (control/upload_limit.h), the settings of the options, the session, and
// the records of every file.
//
// Every file has its record: `record` the first's (or the run's, when no
// file was heard of), `later` the others', in order. A send's files that
// the session never came to (a cancel or a lost carrier ended the batch)
// get a record that says so: "not sent: the batch ended"; when the session
// never began, each gets the run's reason.
#ifndef MORVA_CONTROL_COMMAND_RUN_H_
#define MORVA_CONTROL_COMMAND_RUN_H_

#include <string>
#include <vector>

#include "control/command_line.h"
#include "control/run.h"
#include "control/run_record.h"
#include "control/run_settings.h"
#include "platform/sync_group.h"

namespace morva {

// The reason of a send's file that the batch ended before.
extern const char kNotSentReason[];

// Exit statuses of the command line.
constexpr int kAllCompleted = 0;
constexpr int kNotAllCompleted = 1;
constexpr int kUsageError = 2;

// Runs `command` on `platform`. Returns kUsageError, with the reason in
// `*usage_error`, when a list cannot be read, an Xmodem send would take
// several files or the folder is none (nothing is opened then, no record
// kept); else kAllCompleted when every file's record says completed, and
// kNotAllCompleted when any does not (a receive of no file included).
// The files a receive puts in the folder are flushed to the disk before it
// returns, in groups (control/upload_folder.h), through `disk` when given
// (else the folder's file system is synced): a file whose flush failed is
// recorded as failed, never as completed, since the records are written
// from what it returns.
int run_command(const CommandLine& command, Platform& platform, RunRecord& record,
                std::vector<RunRecord>& later, std::string* usage_error, DiskFlush* disk = nullptr);

// The settings of `command`'s options: COM1 on the line --line named, at
// its speed, 8 data bits, no parity, one stop bit; its direction,
// protocol and escapes; the screen (attribute 7) with --screen; no
// parameter file.
RunSettings command_settings(const CommandLine& command);

}  // namespace morva

#endif  // MORVA_CONTROL_COMMAND_RUN_H_
