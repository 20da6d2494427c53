// The protocols, one entry each: everything that tells one protocol from
// another outside its engine. The command line looks a protocol up by its
// -p word, the parameter file by its letter; the run takes the size of its
// line's rings from the entry, the screen and the records its name and
// block size, the batch its send and receive entry points. Nothing else
// asks which protocol runs: it reads the entry's fields.
//
// A new protocol of the block family is an entry here (its words, its
// name, the size of its largest block and whether a header block names
// its files); the block engine reads long_blocks and headers, never the
// protocol itself.
#ifndef MORVA_TRANSFER_PROTOCOL_TABLE_H_
#define MORVA_TRANSFER_PROTOCOL_TABLE_H_

#include <string>
#include <vector>

#include "transfer/context.h"
#include "transfer/file_placer.h"
#include "transfer/transfer_settings.h"

namespace morva {

// How the screen words the size of the block in flight.
enum class BlockWording {
  kFixed,    // "1024 bytes" or "128 bytes"
  kCounted,  // the subpacket's length, "%d bytes"
};

struct ProtocolEntry {
  Protocol protocol;
  // The name on the screen, in the records and in messages.
  const char* display_name;
  // The options form's -p words (matched without regard to case), up to
  // two; `checksum_word`, when not null, is the one of them that asks for
  // the 8-bit checksum.
  const char* words[2];
  const char* checksum_word;
  // The parameter file's protocol letter (upper case; the lower case one
  // does too), or 0 for the protocol that no letter names.
  char letter;
  // The size of each of the line's rings, in bytes.
  int ring_size;
  // The largest data block, in bytes, as the screen and records show it.
  int block_size;
  BlockWording block_wording;
  // 1024-byte (STX) blocks are sent and taken (block family).
  bool long_blocks;
  // A header block (a ZFILE) names each file: the receiver names no file.
  bool headers;
  // Several files go in one session.
  bool batches;
  // Blocks follow each other without an answer each (Gmodem): the "G"
  // that asks for the stream, no purge between blocks.
  bool streamed;
  // Sends `files` in one session; the number of files that completed.
  int (*send)(TransferContext& ctx, const std::vector<std::string>& files);
  // Receives the sender's files, each where `placer` says; the number of
  // files that completed.
  int (*receive)(TransferContext& ctx, FilePlacer& placer);
};

// The entry of `protocol` (every protocol has one).
const ProtocolEntry& protocol_entry(Protocol protocol);

// The entry whose -p word is `word` (any case), or null.
const ProtocolEntry* protocol_by_word(const std::string& word);

// The entry named by the parameter file's protocol letter `letter` (null
// or empty: none): the protocol no letter names when no entry has it.
const ProtocolEntry& protocol_by_letter(const char* letter);

// The -p words of every entry, in order, separated by ", ".
std::string protocol_words();

}  // namespace morva

#endif  // MORVA_TRANSFER_PROTOCOL_TABLE_H_
