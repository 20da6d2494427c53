/*
 * Decides under which name an offered file is stored in one folder, and puts it there. place()
 * cleans the name and chooses between storing and skipping by what holds that name now; open()
 * opens the file under the chosen path. commit() settles the name afresh, since the folder may
 * have changed during the transfer, and queues the stored path in syncs_. The queue is flushed
 * when a later commit finds it due, by finish_syncs(), or by the destructor.
 */
#include "control/upload_folder.h"

#include <utility>

#include "platform/path_kind.h"
#include "platform/path_parts.h"

namespace morva {

namespace {

bool is_continuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// `name` cut to at most `most` bytes, never inside a UTF-8 character.
std::string cut_to(const std::string& name, size_t most) {
  if (name.size() <= most) return name;
  // name[end] is the first byte cut off; while it continues a character, the cut moves back to
  // that character's lead byte. "aé" is 61 C3 A9: cut to 2 bytes, A9 moves the end to 1 and "a"
  // remains.
  size_t end = most;
  while (end > 0 && is_continuation(name[end])) --end;
  return name.substr(0, end);
}

PlacementDecision skip(std::string reason) {
  PlacementDecision decision;
  decision.placement = Placement::kSkip;
  decision.reason = std::move(reason);
  return decision;
}

PlacementDecision store(std::string path) {
  PlacementDecision decision;
  decision.placement = Placement::kStore;
  decision.path = std::move(path);
  return decision;
}

// The name NAME.n, cut so that it is at most kSafeNameBytes long.
std::string numbered(const std::string& name, int n) {
  const std::string suffix = "." + std::to_string(n);
  // The suffix's length is taken off first, so a long name loses its own tail and not the number.
  return cut_to(name, kSafeNameBytes - suffix.size()) + suffix;
}

std::string no_free_name(const std::string& name) {
  return "no free name up to " + name + "." + std::to_string(kMostRenames);
}

// Why a name held by something other than a regular file is not stored
// over.
std::string taken_by(const std::string& name, PathKind kind) {
  switch (kind) {
    case PathKind::kLink:
      return name + " is a symbolic link";
    case PathKind::kFolder:
      return name + " is a folder";
    // Callers deal with kNothing and kRegular beforehand, so the text below speaks for kOther.
    case PathKind::kNothing:
    case PathKind::kRegular:
    case PathKind::kOther:
      break;
  }
  return name + " is a special file";
}

}  // namespace

std::string safe_file_name(const std::string& offered) {
  const size_t slash = offered.find_last_of("/\\");
  const std::string last = slash == std::string::npos ? offered : offered.substr(slash + 1);
  std::string name;
  for (const char c : last) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) continue;
    // The test holds until a first character is kept, so a whole run of leading dots and dashes
    // goes: "..-x" gives "x", and ".." gives an empty name, which place() skips.
    if (name.empty() && (c == '.' || c == '-')) continue;
    name += c;
  }
  return cut_to(name, kSafeNameBytes);
}

UploadFolder::UploadFolder(const std::string& folder, ExistingFile existing, Clock* clock,
                           DiskFlush* disk)
    : existing_(existing),
      syncs_(clock != nullptr ? *clock : own_clock_, disk != nullptr ? *disk : own_flush_) {
  folder_.open(folder);
}

UploadFolder::~UploadFolder() {
  // A failure here has nowhere to be reported; a caller that needs the result calls finish_syncs()
  // first.
  syncs_.flush();
}

bool UploadFolder::finish_syncs() {
  return syncs_.flush() && syncs_.failed().empty();
}

std::string UploadFolder::taken_reason(const std::string& name) const {
  const PathKind kind = folder_.kind_of(name);
  // kNothing can turn up when the holder vanished after the commit found the name taken.
  return kind == PathKind::kRegular || kind == PathKind::kNothing ? "it exists"
                                                                  : taken_by(name, kind);
}

PlacementDecision UploadFolder::place(const OfferedFile& offered) {
  const std::string name = safe_file_name(offered.name);
  if (name.empty()) return skip("its name cannot be made safe");
  if (!folder_.is_open()) return skip("the folder cannot be opened: " + folder_.open_error());
  PlacementDecision stored = store(folder_.path_of(name));
  // The name stays unnumbered even when path gets a number, because commit() numbers from it;
  // "A.1" here could end up as "A.1.1".
  stored.name = name;
  const PathKind kind = folder_.kind_of(name);
  if (kind == PathKind::kNothing) return stored;
  if (existing_ != ExistingFile::kRename) {
    // Skipping and overwriting both refuse a link, folder or special file; only renaming steps
    // past one to a numbered name.
    if (kind != PathKind::kRegular) return skip(taken_by(name, kind));
    if (existing_ == ExistingFile::kSkip) return skip("it exists");
    return stored;
  }
  for (int n = 1; n <= kMostRenames; ++n) {
    const std::string candidate = numbered(name, n);
    if (folder_.kind_of(candidate) == PathKind::kNothing) {
      stored.path = folder_.path_of(candidate);
      return stored;
    }
  }
  return skip(no_free_name(name));
}

bool UploadFolder::open(File& file, const PlacementDecision& decision, bool exclusive) {
  return file.open_in_folder(folder_, base_name_of(decision.path), exclusive);
}

CommitOutcome UploadFolder::commit(File& file, const PlacementDecision& decision) {
  CommitOutcome outcome;
  // The files before it are flushed first when they have waited long
  // enough; when that fails, this one is not put in place either.
  if (syncs_.due() && !syncs_.flush()) {
    file.discard();
    outcome.result = CommitResult::kFailed;
    outcome.reason = syncs_.error();
    return outcome;
  }
  // --rename: the first name free now, the one asked for first.
  const int last = existing_ == ExistingFile::kRename ? kMostRenames : 0;
  const Naming naming =
      existing_ == ExistingFile::kOverwrite ? Naming::kReplaceRegular : Naming::kNoReplace;
  // Starting at 0 tries the plain name again, so a file placed as A.1 is stored as A if A has
  // become free. Without renaming, this is the single pass.
  for (int n = 0; n <= last; ++n) {
    const std::string name = n == 0 ? decision.name : numbered(decision.name, n);
    switch (file.commit_as(name, naming, SyncTime::kLater)) {
      case PutResult::kPut:
        outcome.result = CommitResult::kStored;
        outcome.path = folder_.path_of(name);
        syncs_.add(outcome.path);
        return outcome;
      case PutResult::kFailed:
        outcome.result = CommitResult::kFailed;
        outcome.reason = file.last_error();
        return outcome;
      case PutResult::kTaken:
        if (existing_ != ExistingFile::kRename) {
          file.discard();
          outcome.result = CommitResult::kSkipped;
          outcome.reason = taken_reason(name);
          return outcome;
        }
        // Leaves only the switch; the loop goes on to the next number.
        break;
    }
  }
  // Reached only when renaming, after the plain name and each number up to kMostRenames were found
  // taken.
  file.discard();
  outcome.result = CommitResult::kSkipped;
  outcome.reason = no_free_name(decision.name);
  return outcome;
}

}  // namespace morva
