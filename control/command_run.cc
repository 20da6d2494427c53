/*
 * Runs one transfer from a parsed CommandLine and settles the records that describe it.
 * run_command first resolves the files and refuses what it can before a session starts, then
 * chooses where received files go and runs the session. `record` holds the first file and `later`
 * the others. After the session the records are corrected in two steps, first for files whose
 * flush failed, then for files the session did not reach, and the result is computed from them
 * last.
 */
#include "control/command_run.h"

#include <algorithm>

#include "control/list_file.h"
#include "control/startup.h"
#include "control/upload_folder.h"
#include "control/upload_limit.h"
#include "display/file_statistics.h"
#include "display/report_screen.h"
#include "platform/path_kind.h"
#include "platform/path_parts.h"
#include "transfer/named_target.h"

namespace morva {

const char kNotSentReason[] = "not sent: the batch ended";

namespace {

// An absolute name ignores the folder, and a slash is added only when the folder lacks one: "in"
// and "in/" both give "in/a" for "a".
std::string in_folder(const std::string& folder, const std::string& file) {
  if (folder.empty() || file.empty() || file[0] == '/') return file;
  return folder.back() == '/' ? folder + file : folder + "/" + file;
}

bool all_completed(const RunRecord& record, const std::vector<RunRecord>& later) {
  if (record.outcome != RunOutcome::kCompleted) return false;
  for (const RunRecord& r : later) {
    if (r.outcome != RunOutcome::kCompleted) return false;
  }
  return true;
}

// The files of `unsynced` that the records call completed were put in
// place, but their flush to the disk failed for `error`: not completed.
void record_unsynced(const std::vector<std::string>& unsynced, const std::string& error,
                     RunRecord& record, std::vector<RunRecord>& later) {
  // These pointers reach into `later`, so it must not grow while they are in use.
  std::vector<RunRecord*> all = {&record};
  for (RunRecord& r : later) all.push_back(&r);
  for (RunRecord* r : all) {
    if (r->outcome != RunOutcome::kCompleted) continue;
    // Files are matched by name, so a record's `file` must be spelled as the folder spells it in
    // `unsynced`.
    if (std::find(unsynced.begin(), unsynced.end(), r->file) == unsynced.end()) continue;
    r->outcome = RunOutcome::kFailed;
    r->write_error = error;
    r->reason = "the file could not be written to the disk: " + error;
  }
}

}  // namespace

RunSettings command_settings(const CommandLine& command) {
  RunSettings s;
  s.line.port_index = 0;
  s.line.address = command.line;
  s.line.baud = command.speed;
  s.line.data_bits = 8;
  s.line.parity = Parity::kNone;
  s.line.stop_bits = 1;
  s.transfer.direction = command.direction;
  s.transfer.protocol = command.protocol;
  s.transfer.force_checksum = command.force_checksum;
  s.transfer.escape_controls = command.escape_controls;
  s.screen.enabled = command.screen;
  s.screen.attribute = 7;
  return s;
}

int run_command(const CommandLine& command, Platform& platform, RunRecord& record,
                std::vector<RunRecord>& later, std::string* usage_error, DiskFlush* disk) {
  std::vector<std::string> files;
  if (command.direction == Direction::kSend) {
    if (!send_paths(command.files, &files, usage_error)) return kUsageError;
    // Repeats the check of check_command_line on the resolved paths, since one @LIST argument may
    // name several files.
    if (without_header(command.protocol) && files.size() > 1) {
      *usage_error =
          "Xmodem sends one file a run, and the list names " + std::to_string(files.size());
      return kUsageError;
    }
  } else if (!command.dir.empty() && !is_folder(command.dir)) {
    *usage_error = "--dir " + command.dir + ": no folder";
    return kUsageError;
  }
  const RunSettings settings = command_settings(command);
  record.direction = command.direction == Direction::kSend ? 's' : 'r';
  record.protocol = protocol_name(settings.transfer.protocol);
  record.block_size = packet_size_for(settings.transfer.protocol);
  record.baud = settings.line.baud;
  record.outcome = RunOutcome::kNoTransfer;
  const std::string named = command.direction == Direction::kReceive && !command.files.empty()
                                ? in_folder(command.dir, command.files.front())
                                : std::string();
  // On a send this needs at least one resolved path, as front() of an empty vector is undefined.
  record.file = command.direction == Direction::kSend ? files.front() : named;
  UploadFolder folder(command.dir, command.existing, &platform.clock, disk);
  NamedTarget target(named);
  FilePlacer* placer = &target;
  // A receive without a FILE, and a send, leave `named` empty and use the folder; a named receive
  // goes to the one target.
  if (named.empty()) placer = &folder;
  // The room is measured in the folder the files go to: a named file's
  // own, unless it names a device or the like, which holds no files.
  Folder named_folder;
  const PathKind named_kind = named.empty() ? PathKind::kNothing : path_kind(named);
  if (!named.empty() && (named_kind == PathKind::kNothing || named_kind == PathKind::kRegular)) {
    named_folder.open(folder_of(named));
  }
  FolderSpace space(named.empty() ? folder.folder() : named_folder);
  LimitedPlacer limited(*placer, command.max_bytes, &space);
  int heard = 0;
  {
    // The block ends the Run before the flushes are waited for, so the count of files is copied
    // out while it still exists.
    Run run(platform, settings, record, &later);
    run_with_settings(run, files, limited);
    heard = run.record_report.files();
  }
  // Every file the records will call completed is on the disk first.
  if (!folder.finish_syncs()) {
    // Must come before the result is computed: a file that was received whole but not flushed
    // turns the run into kNotAllCompleted.
    record_unsynced(folder.unsynced(), folder.sync_error(), record, later);
  }
  if (command.direction == Direction::kSend) {
    // The files the session never came to.
    const RunRecord& first = record;
    // `heard` files already have a record. With 2 heard of 5, indexes 2 to 4 are added; with none
    // heard, `record` already stands for files[0], so the loop starts at 1.
    for (size_t i = heard == 0 ? 1 : static_cast<size_t>(heard); i < files.size(); ++i) {
      RunRecord r = first;
      r.file = files[i];
      r.bytes = 0;
      r.errors = 0;
      r.elapsed_ms = 0;
      r.check.clear();
      r.write_error.clear();
      // When no file was heard of, the copies keep the outcome and reason of the first record, so
      // that whatever ended the run is told for each file.
      if (heard > 0) {
        r.outcome = RunOutcome::kNoTransfer;
        r.reason = kNotSentReason;
      }
      later.push_back(r);
    }
  }
  return all_completed(record, later) ? kAllCompleted : kNotAllCompleted;
}

}  // namespace morva
