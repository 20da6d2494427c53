// Where a receive's files go: the interface the run's control implements
// and the receive engines ask.
//
// Each offered file is placed once (place()); a file to store is opened
// by the placer (open()), written by the engine, and put in place by the
// placer once whole (commit()), which decides its name again at that
// moment: a name taken meanwhile (another node's upload of the same name,
// a link put there) is dealt with then, and the engine learns the outcome,
// the name actually used or the skip, from commit() alone, and reports that.
#ifndef MORVA_TRANSFER_FILE_PLACER_H_
#define MORVA_TRANSFER_FILE_PLACER_H_

#include <cstdint>
#include <string>

#include "platform/files.h"
#include "transfer/offered_file.h"

namespace morva {

enum class Placement {
  kStore,   // receive it into `path` (an existing file there is replaced
            // only once the new one is whole, and only where the placer
            // says so)
  kSkip,    // not wanted (it exists, say): Zmodem answers ZSKIP; Ymodem,
            // which cannot skip, receives it aside and discards it; the
            // batch goes on
  kRefuse,  // not taken, and the caller must not think it was (the run
            // takes no more files, the file is over a limit): Zmodem
            // answers ZSKIP, Ymodem and Gmodem, which cannot skip before the
            // data, cancel the session at once, so the caller is told
};

struct PlacementDecision {
  Placement placement = Placement::kRefuse;
  std::string path;    // for kStore: where it is meant to go
  std::string reason;  // for kSkip and kRefuse, in words ("it exists")
  std::string name;    // for kStore: the placer's own note, read back by
                       // its open() and commit() (the name asked for)
  // For kStore: the most bytes the file may hold, or -1 for no limit. Data
  // that would take the file past it cancel the receive, and nothing of
  // the file is kept (passes_byte_limit).
  int64_t byte_limit = -1;
};

// The decision to store at `path`, as a receive given its file decides.
inline PlacementDecision store_at(const std::string& path) {
  PlacementDecision decision;
  decision.placement = Placement::kStore;
  decision.path = path;
  return decision;
}

// True when `count` bytes of data at `offset` of a file take it past the
// byte limit of `decision`. `announced` is the size the sender's header
// gave (-1 for none): the bytes of a block past it are the block's fill,
// which the file never keeps, so a block that begins before it counts up
// to it alone; a block that begins at or past it counts whole (its sender
// sends more than it said). Zmodem, which sends no fill, gives -1.
bool passes_byte_limit(const PlacementDecision& decision, int64_t offset, int64_t count,
                       int64_t announced);

// How the commit of a whole file ended.
enum class CommitResult {
  kStored,   // the file is in place under `path`
  kSkipped,  // the name was taken when the file was put in place: its data
             // are dropped, for `reason` ("it exists")
  kFailed,   // the file could not be put in place: `reason` is the
             // system's text ("No space left on device")
};

struct CommitOutcome {
  CommitResult result = CommitResult::kFailed;
  std::string path;
  std::string reason;
};

class FilePlacer {
 public:
  virtual ~FilePlacer() = default;
  // Called once per offered file, in the order of the batch.
  virtual PlacementDecision place(const OfferedFile& offered) = 0;
  // Where the first file goes whatever its sender calls it, when the run
  // names it (a parameter file's, an Xmodem receive's): the engine then
  // opens it before the start handshake, so a file that cannot be opened
  // ends the receive with nothing sent; place() is still asked for every
  // offered file, and answers kStore with this path for the first. That
  // first file's events begin with receive_started(this path) before the
  // handshake; its header is not reported as file_offered (the later
  // files' are). Empty when the place waits for the sender's header.
  virtual std::string first_target() { return {}; }
  // Opens `file` for the receive of a file placed kStore by `decision`
  // (or of first_target(), with a decision of kStore and that path), with
  // exclusive locks when `exclusive`; false with file.open_error() and
  // file.old_file_kept() as File::open_for_receiving() tells them. By
  // default File::open_for_receiving() of the decision's path.
  virtual bool open(File& file, const PlacementDecision& decision, bool exclusive);
  // Puts the whole file `file`, opened by open() for `decision`, in place;
  // the file is closed after, whatever the outcome. By default
  // File::commit(): stored at the decision's path, or failed.
  virtual CommitOutcome commit(File& file, const PlacementDecision& decision);
};

}  // namespace morva

#endif  // MORVA_TRANSFER_FILE_PLACER_H_
