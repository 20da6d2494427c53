// The local keyboard of the system operator.
#ifndef MORVA_PLATFORM_KEYBOARD_H_
#define MORVA_PLATFORM_KEYBOARD_H_

namespace morva {

constexpr int kEscKey = 27;
// What read_key() gives for a key that sent an escape sequence (an arrow or
// function key): one key, never an ESC.
constexpr int kOtherKey = 0x100;

class Keyboard {
 public:
  virtual ~Keyboard() = default;
  // True when a key waits. Never blocks for more than a few milliseconds.
  virtual bool key_waiting() = 0;
  // Takes the waiting key without echo: its byte, kEscKey for a lone ESC,
  // kOtherKey for an escape sequence. -1 when no key waits.
  virtual int read_key() = 0;
};

// A keyboard on which no key ever waits (no terminal on standard input).
class NoKeyboard : public Keyboard {
 public:
  bool key_waiting() override { return false; }
  int read_key() override { return -1; }
};

}  // namespace morva

#endif  // MORVA_PLATFORM_KEYBOARD_H_
