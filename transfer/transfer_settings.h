// The settings of the one transfer of a run: its direction, the protocol
// and the choices that go with it. Filled once by the run's control from
// the parameter file and the protocol letter, read-only afterwards.
#ifndef MORVA_TRANSFER_TRANSFER_SETTINGS_H_
#define MORVA_TRANSFER_TRANSFER_SETTINGS_H_

namespace morva {

enum class Direction { kNone, kSend, kReceive };

// Xmodem: 128-byte blocks, each acknowledged. Xmodem-1K: Xmodem with
// 1024-byte blocks (128-byte ones for a short tail). Ymodem: 1024-byte blocks
// after a header block. Gmodem: the Ymodem blocks streamed. Zmodem:
// headers and streamed data subpackets that carry file positions, a kind
// of its own. What each one is lives in transfer/protocol_table.h.
enum class Protocol { kXmodem, kXmodem1k, kYmodem, kGmodem, kZmodem };

struct TransferSettings {
  Direction direction = Direction::kNone;
  Protocol protocol = Protocol::kXmodem;
  // The receiver asks for the 8-bit checksum from its first start character.
  bool force_checksum = false;
  // The transfer file is opened with a sharing mode (a lock on a receive).
  bool share_open = false;
  // Zmodem: the sender escapes every control character, whatever the
  // receiver asks; the receiver asks its sender to (ESCCTL).
  bool escape_controls = false;
};

}  // namespace morva

#endif  // MORVA_TRANSFER_TRANSFER_SETTINGS_H_
