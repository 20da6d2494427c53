// One file of a Zmodem send, as the sender's stages see it: built afresh
// for each file, so that nothing of the file before carries over.
//
// It holds the file and its facts (name, size measured before the offer,
// the files and bytes of the batch still to come), where the send stands
// in it (the next byte to send, the furthest byte sent, what the receiver
// acknowledged), the errors counted since the last progress, and the
// latest going back on ZRPOS: its position, when it was, and how much of
// the old stream a repeat of that ZRPOS may still be about. It reads the
// file in chunks, so that a subpacket sent again comes from memory.
//
// judge_zrpos is the one place that decides what a ZRPOS means: a position
// the send cannot go to (beyond what it offered or sent, or before what the
// receiver acknowledged), a repeat of the one just followed that is about
// the old stream the receiver still finds, or a new position to follow.
#ifndef MORVA_TRANSFER_ZMODEM_SEND_FILE_H_
#define MORVA_TRANSFER_ZMODEM_SEND_FILE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/files.h"

namespace morva {

// How a read of the file went: the bytes are there, the read failed, or
// the file ended before its size (it was cut while it was sent).
enum class ZmodemFileRead { kOk, kFailed, kCut };

// What a ZRPOS asks for.
enum class ZmodemZrpos {
  kImpossible,  // a position the send cannot go to: an error, not followed
  kRepeat,      // a repeat about the old stream: passed over
  kFollow,      // a position to go back (or on) to
};

struct ZmodemSendFile {
  // `file` open for reading as if it held `size` bytes, with `files_left`
  // files of `bytes_left` bytes still to come, this one included; `chunk`
  // is the send's buffer for the file's bytes, which the file uses alone.
  ZmodemSendFile(const std::string& file_name, File& file, uint32_t file_size, uint32_t left,
                 uint64_t bytes, std::vector<uint8_t>& chunk);

  // At most `want` bytes of the file from `at`, at `*data`, `*got` long
  // (never cut at a chunk's end: the chunk is read again from `at`).
  ZmodemFileRead bytes(uint32_t at, size_t want, const uint8_t** data, size_t* got);
  // The CRC-32 of the file's first `length` bytes (0, or more than the
  // file: all of it), as far as they can be read.
  uint32_t crc_of_first(uint32_t length);

  // What a ZRPOS to `at` means at `now_ms` (see the header).
  ZmodemZrpos judge_zrpos(uint32_t at, int64_t now_ms) const;
  // The send goes back to `at` at `now_ms`: the next ZDATA's first
  // subpacket asks for a ZACK, and repeats of that ZRPOS are passed over
  // while they may be about what was sent past it.
  void go_back(uint32_t at, int64_t now_ms);

  const std::string name;
  File& file;
  const uint32_t size;
  const uint32_t files_left;
  const uint64_t bytes_left;

  bool offered = false;    // its ZFILE went
  bool answered = false;   // the receiver answered its offer
  bool completed = false;  // `completed` was reported
  bool skipped = false;    // the receiver skipped it

  int errors = 0;               // since the last progress
  int64_t total_errors = 0;     // of the file
  int64_t subpackets = 0;       // sent, for the display
  int64_t furthest_error = -1;  // the furthest position that failed
  uint32_t acknowledged = 0;    // the receiver has everything before
  uint32_t position = 0;        // the next byte to send
  uint32_t sent_to = 0;         // the furthest position sent

  // The last position gone back to on ZRPOS (-1: none), when, the data
  // sent since, and how much of them a repeat of that ZRPOS may still be
  // about: the receiver sends one for each run of the old stream it finds
  // in place of our new ZDATA, and the old stream is no longer than what
  // was sent past that position before the send went back.
  int64_t went_back_to = -1;
  int64_t went_back_ms = 0;
  int64_t sent_since_back = 0;
  int64_t repeat_window = 0;
  // The send went back: the next ZDATA's first subpacket asks for a ZACK,
  // and this holds until it came; the times it went again for want of one.
  bool confirm = false;
  int confirm_tries = 0;

 private:
  std::vector<uint8_t>& chunk_;
  int64_t chunk_start_ = -1;
  size_t chunk_size_ = 0;
  int64_t file_position_ = 0;
};

}  // namespace morva

#endif  // MORVA_TRANSFER_ZMODEM_SEND_FILE_H_
