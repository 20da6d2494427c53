/*
 * Holds the protocols in one constant table and finds an entry by linear search: by enum value, by
 * command word or by parameter letter. The lookups return references or pointers into that table,
 * which lasts as long as the program, so a caller may keep them. Order matters: the first entry is
 * the fallback of protocol_entry, and protocol_words lists the words as the table has them.
 */
#include "transfer/protocol_table.h"

#include "link/port_setup.h"
#include "transfer/batch.h"
#include "transfer/receiver.h"
#include "transfer/zmodem_receiver.h"
#include "transfer/zmodem_sender.h"

namespace morva {

namespace {

// The block family that waits for answers queues one block at a time; a
// stream (Gmodem's blocks, Zmodem's subpackets) leaves in large writes and
// is read in large reads, through larger rings.
constexpr ProtocolEntry kEntries[] = {
    {Protocol::kXmodem,
     "Xmodem",
     {"xmodem", "xmodem-crc"},
     "xmodem",
     0,
     kRingSize,
     128,
     BlockWording::kFixed,
     false,
     false,
     false,
     false,
     send_first_file,
     receive_files},
    {Protocol::kXmodem1k,
     "Xmodem-1K",
     {"xmodem-1k", nullptr},
     nullptr,
     0,
     kRingSize,
     1024,
     BlockWording::kFixed,
     true,
     false,
     false,
     false,
     send_first_file,
     receive_files},
    {Protocol::kYmodem,
     "Ymodem",
     {"ymodem", nullptr},
     nullptr,
     'Y',
     kRingSize,
     1024,
     BlockWording::kFixed,
     true,
     true,
     true,
     false,
     send_blocks_batch,
     receive_files},
    {Protocol::kGmodem,
     "Gmodem",
     {"ymodem-g", "gmodem"},
     nullptr,
     'G',
     kStreamRingSize,
     1024,
     BlockWording::kFixed,
     true,
     true,
     true,
     true,
     send_blocks_batch,
     receive_files},
    {Protocol::kZmodem,
     "Zmodem",
     {"zmodem", nullptr},
     nullptr,
     'Z',
     kStreamRingSize,
     1024,
     BlockWording::kCounted,
     false,
     true,
     true,
     true,
     zmodem_send_batch,
     zmodem_receive_batch},
};

char upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

const ProtocolEntry& protocol_entry(Protocol protocol) {
  for (const ProtocolEntry& e : kEntries) {
    if (e.protocol == protocol) return e;
  }
  // Reached only for a value without an entry: the returned reference must bind to something.
  return kEntries[0];
}

const ProtocolEntry* protocol_by_word(const std::string& word) {
  std::string lower;
  // Only A to Z are folded, whatever the locale, so the table's words must be in lower case:
  // "Ymodem-G" becomes "ymodem-g" and finds Gmodem.
  for (const char c : word) lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  for (const ProtocolEntry& e : kEntries) {
    for (const char* w : e.words) {
      // An unused second word is null, and comparing a std::string with null is undefined.
      if (w != nullptr && lower == w) return &e;
    }
  }
  return nullptr;
}

const ProtocolEntry& protocol_by_letter(const char* letter) {
  if (letter != nullptr && letter[0] != 0) {
    for (const ProtocolEntry& e : kEntries) {
      // Only the first character counts: "g" and "Gx" both find Gmodem, while "x" matches no entry
      // and falls through to Xmodem.
      if (e.letter != 0 && upper(letter[0]) == e.letter) return e;
    }
  }
  return protocol_entry(Protocol::kXmodem);
}

std::string protocol_words() {
  std::string all;
  for (const ProtocolEntry& e : kEntries) {
    for (const char* w : e.words) {
      if (w == nullptr) continue;
      if (!all.empty()) all += ", ";
      all += w;
    }
  }
  return all;
}

}  // namespace morva
