// The part of a file that a Zmodem receive keeps when it fails, and takes
// up again at the next offer of the same file (see the crash recovery of
// transfer/zmodem_receiver.h).
//
// An offer that gives the file's time has a part path (part_path_for in
// platform/part_files.h: the target, the size and the time offered). When
// the sender shows that it answers ZCRC, a part kept there is taken up
// into the file being received; the receive asks the sender for the CRC-32
// of as many first bytes as the part holds, and goes on from the part's
// end only when the part's own bytes give the same. Otherwise the part's
// bytes are dropped and the file comes from 0.
#ifndef MORVA_TRANSFER_ZMODEM_RECEIVE_PART_H_
#define MORVA_TRANSFER_ZMODEM_RECEIVE_PART_H_

#include <cstdint>
#include <string>

#include "platform/files.h"
#include "transfer/offered_file.h"

namespace morva {

class ZmodemPart {
 public:
  // The part of the offer of `offered` for `target`: with the file's time
  // its path, and, when `sender_checks`, the part kept there taken up into
  // `file` (opened for the receive). A part that is empty or longer than
  // the file offered is dropped at once.
  void take_up(File& file, const std::string& target, const OfferedFile& offered,
               bool sender_checks);

  // A part was taken up and the sender's CRC of its bytes is awaited.
  bool checking() const { return checking_; }
  // The bytes of that part.
  uint32_t length() const { return length_; }

  // The sender's CRC-32 of the first length() bytes of its file: true when
  // the part's bytes give the same, `file` then placed at its end. The
  // check is over either way.
  bool matches(File& file, uint32_t crc);
  // The part is not gone on from: its bytes are dropped from `file`, which
  // starts from 0, and the check is over.
  void abandon(File& file);

  // A receive that fails at `offset` may keep its bytes as the part: the
  // offer has a part path, no check is awaited, and something came.
  bool may_keep(uint32_t offset) const { return !path_.empty() && !checking_ && offset > 0; }
  // Keeps the first `offset` bytes of `file` (all of it written) as the
  // part, for a later receive of the same offer (may_keep()); false when
  // that failed.
  bool keep(File& file, uint32_t offset) const;

 private:
  std::string path_;
  uint32_t length_ = 0;
  bool checking_ = false;
};

}  // namespace morva

#endif  // MORVA_TRANSFER_ZMODEM_RECEIVE_PART_H_
