// What a sender tells of a file it offers, before its data: the fields of a
// Ymodem header block or a Zmodem ZFILE.
#ifndef MORVA_TRANSFER_OFFERED_FILE_H_
#define MORVA_TRANSFER_OFFERED_FILE_H_

#include <cstdint>
#include <string>

namespace morva {

// What a sender's header tells of a file; a field it did not give is -1
// (the name is empty only for Xmodem, which gives none).
struct OfferedFile {
  std::string name;         // as the sender gave it: never a path to trust
  int64_t size = -1;        // in bytes
  int64_t mtime = -1;       // seconds since 1970-01-01 UTC
  int64_t mode = -1;        // the permission bits (and file type bits) it sent
  int64_t files_left = -1;  // files of the batch still to come, this one included
  int64_t bytes_left = -1;  // their bytes
};

}  // namespace morva

#endif  // MORVA_TRANSFER_OFFERED_FILE_H_
