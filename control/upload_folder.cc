/*
 * Decides where an offered file goes in the receiving folder. The offered name is first reduced to
 * a safe one and joined to the folder; what path_kind finds there, together with the policy for
 * existing files, then selects store or skip. Only a decision is returned: no file is created or
 * changed here, and nothing is remembered from one offer to the next.
 */
#include "control/upload_folder.h"

#include "platform/path_kind.h"

namespace morva {

namespace {

bool is_continuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// `name` cut to at most `most` bytes, never inside a UTF-8 character.
std::string cut_to(const std::string& name, size_t most) {
  if (name.size() <= most) return name;
  // name[end] is the first byte to be dropped. While it is a continuation byte the cut would split
  // a character, so the end moves back: "abcé" (5 bytes) cut to 4 becomes "abc".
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

// Why a name held by something other than a regular file is not stored
// over.
std::string taken_by(const std::string& name, PathKind kind) {
  switch (kind) {
    case PathKind::kLink:
      return name + " is a symbolic link";
    case PathKind::kFolder:
      return name + " is a folder";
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
    // The comparison is unsigned because a signed char of 0x80 or more would be negative, count as
    // below 0x20 and lose the bytes of UTF-8 characters.
    if (byte < 0x20 || byte == 0x7F) continue;
    // Applies only until a first character is kept: "..-a.b" becomes "a.b".
    if (name.empty() && (c == '.' || c == '-')) continue;
    name += c;
  }
  return cut_to(name, kSafeNameBytes);
}

std::string UploadFolder::path_of(const std::string& name) const {
  // An empty folder must not get the separator, or the path would start at the root.
  if (folder_.empty()) return name;
  return folder_.back() == '/' ? folder_ + name : folder_ + "/" + name;
}

PlacementDecision UploadFolder::place(const OfferedFile& offered) {
  const std::string name = safe_file_name(offered.name);
  if (name.empty()) return skip("its name cannot be made safe");
  const std::string path = path_of(name);
  const PathKind kind = path_kind(path);
  if (kind == PathKind::kNothing) return store(path);
  if (existing_ != ExistingFile::kRename) {
    if (kind != PathKind::kRegular) return skip(taken_by(name, kind));
    if (existing_ == ExistingFile::kSkip) return skip("it exists");
    return store(path);
  }
  for (int n = 1; n <= kMostRenames; ++n) {
    const std::string suffix = "." + std::to_string(n);
    // The name gives up room for the suffix, so the whole stays within kSafeNameBytes: with ".12"
    // at most 252 bytes of it remain.
    const std::string candidate = cut_to(name, kSafeNameBytes - suffix.size()) + suffix;
    if (path_kind(path_of(candidate)) == PathKind::kNothing) return store(path_of(candidate));
  }
  return skip("no free name up to " + name + "." + std::to_string(kMostRenames));
}

}  // namespace morva
