// Parts: what arrived of a receive that failed, kept in the target's
// folder under a hidden name for a later receive of the same offer to go
// on from (see File::keep_as_part and File::take_part).
//
// A part is ours only when it is a regular file with one link, owned by
// this program's user: a name of a part that is anything else (a link, a
// file linked from elsewhere, another user's file) is never read, written
// or removed. Parts are bounded in each folder: at most kMostParts of
// ours, the oldest (by last write) removed first when a new one is kept,
// and none older than kPartDays, removed when the next session of
// receives into the folder begins (platform/folder.h: the folder is
// listed then, and when a part is kept, never once per file). A part that
// another receive holds locked is never removed. Every step goes through
// the folder's descriptor.
#ifndef MORVA_PLATFORM_PART_FILES_H_
#define MORVA_PLATFORM_PART_FILES_H_

#include <cstdint>
#include <string>
#include <vector>

namespace morva {

constexpr int kMostParts = 8;
constexpr int64_t kPartDays = 14;

// The name of the part of a receive into `target` that failed, kept for
// the next receive of the same offer (`size` bytes, written at `mtime`) to
// go on from: a hidden name in the target's folder, ".morva-part-", a hash
// of the target's name, the size and the time ("-1" where not known). The
// name is short whatever the length of the target's (62 bytes at most), and
// never the target's own.
std::string part_path_for(const std::string& target, int64_t size, int64_t mtime);

// The part `name` in the folder `dir`, opened read-write without following
// a link and locked exclusively, when it is ours (above) and nobody else
// holds it: its descriptor and its length in `*length`; else -1, and the
// name is left as it was.
int open_part(int dir, const std::string& name, int64_t* length);

// Removes the parts of ours kept in `dir` for the target named
// `target_name` (of any offer) but `except`, as a listing of the folder
// finds them now.
void remove_parts_in(int dir, const std::string& target_name, const std::string& except = "");
// The same without a listing: of the part names `known` (a listing made
// earlier), those of `target_name` but `except` are removed from `dir`
// (each only when it is ours and nobody holds it) and from `known`.
void remove_parts_among(int dir, std::vector<std::string>* known, const std::string& target_name,
                        const std::string& except = "");

// Bounds the parts of ours in `dir`: those last written kPartDays or more
// before `now_seconds` are removed, then the oldest until at most
// kMostParts are left, `kept_now` (the part just kept, if any) among them.
// Returns the names of the parts of ours left, `kept_now` included.
std::vector<std::string> bound_parts_in(int dir, int64_t now_seconds,
                                        const std::string& kept_now = "");

}  // namespace morva

#endif  // MORVA_PLATFORM_PART_FILES_H_
