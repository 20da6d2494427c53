/*
 * Separates telnet commands from data on the way in and escapes data on the way out. decode() is a
 * state machine whose state survives between calls, so a command may be split across reads at any
 * byte. An option command it completes goes to command(), which updates the state of one direction
 * and queues any answer in replies_. Those states decide whether CR needs special treatment in
 * decode() and encode_run(), which both use plain_run() to copy long stretches at once.
 */
#include "platform/telnet.h"

#include <algorithm>
#include <cstring>

namespace morva {

namespace {

constexpr uint8_t kCr = 13;

}  // namespace

void TelnetCodec::start() {
  local_ = Option::kAsked;
  remote_ = Option::kAsked;
  reply(kTelnetWill, kTelnetBinary);
  reply(kTelnetDo, kTelnetBinary);
}

void TelnetCodec::reply(uint8_t verb, uint8_t option) {
  replies_.push_back(static_cast<char>(kTelnetIac));
  replies_.push_back(static_cast<char>(verb));
  replies_.push_back(static_cast<char>(option));
}

void TelnetCodec::command(uint8_t verb, uint8_t option) {
  if (option != kTelnetBinary) {
    // Nothing else is wanted: refuse requests, take refusals silently.
    if (verb == kTelnetDo) reply(kTelnetWont, option);
    if (verb == kTelnetWill) reply(kTelnetDont, option);
    return;
  }
  const bool yes = verb == kTelnetDo || verb == kTelnetWill;
  const bool ours = verb == kTelnetDo || verb == kTelnetDont;  // about what we send
  Option& state = ours ? local_ : remote_;
  const uint8_t agree = ours ? (yes ? kTelnetWill : kTelnetWont) : (yes ? kTelnetDo : kTelnetDont);
  // After start() a DO finds kAsked, moves it to kOn and sends nothing; a later DONT finds kOn,
  // answers WONT and moves to kOff, and a repeated DONT is then silent.
  if (yes) {
    if (state == Option::kOff) reply(agree, option);  // a request: accepted
    state = Option::kOn;                              // kAsked: the answer to ours
  } else {
    if (state == Option::kOn) reply(agree, option);  // a request to stop: confirmed
    state = Option::kOff;                            // kAsked: ours refused
  }
  // A CR remembered under the old mode must not make a NUL that follows the command vanish as
  // padding.
  if (!ours) after_cr_ = false;
}

size_t TelnetCodec::plain_run(const uint8_t* bytes, size_t size, bool binary) {
  const void* iac = std::memchr(bytes, kTelnetIac, size);
  size_t run =
      iac == nullptr ? size : static_cast<size_t>(static_cast<const uint8_t*>(iac) - bytes);
  if (!binary && run > 0) {
    const void* cr = std::memchr(bytes, kCr, run);
    if (cr != nullptr) run = static_cast<size_t>(static_cast<const uint8_t*>(cr) - bytes);
  }
  return run;
}

size_t TelnetCodec::decode(const uint8_t* in, size_t size, uint8_t* out, size_t room,
                           size_t* produced) {
  size_t made = 0;
  size_t i = 0;
  while (i < size) {
    // The byte after a CR has to take the slow path, since a NUL there is dropped. When the output
    // is full the run is empty, so commands are still consumed below.
    if (state_ == State::kData && !after_cr_) {
      // The bytes up to the next IAC (or CR) are data as they stand.
      const size_t run = plain_run(in + i, std::min(size - i, room - made), binary_in());
      if (run > 0) {
        if (out + made != in + i) std::memmove(out + made, in + i, run);
        made += run;
        i += run;
        continue;
      }
    }
    const uint8_t byte = in[i];
    switch (state_) {
      case State::kData:
        if (byte == kTelnetIac) {
          state_ = State::kIac;
          break;
        }
        if (after_cr_ && byte == 0) {  // CR NUL is a lone CR
          after_cr_ = false;
          break;
        }
        // The byte is left unconsumed and the state untouched, so decoding resumes at this same
        // byte when the rest is offered again.
        if (made == room) {
          *produced = made;
          return i;
        }
        out[made++] = byte;
        after_cr_ = byte == kCr && !binary_in();
        break;
      case State::kIac:
        if (byte == kTelnetIac) {
          if (made == room) {
            *produced = made;
            return i;  // state stays kIac: the second IAC comes again
          }
          out[made++] = byte;
          after_cr_ = false;
          state_ = State::kData;
        } else if (byte >= kTelnetWill && byte <= kTelnetDont) {
          verb_ = byte;
          state_ = State::kOption;
        } else if (byte == kTelnetSb) {
          state_ = State::kSub;
        } else {
          state_ = State::kData;  // NOP, GA, BRK, AYT ...: nothing for the data
        }
        break;
      case State::kOption:
        command(verb_, byte);
        state_ = State::kData;
        break;
      case State::kSub: {
        // Everything up to the next IAC belongs to the subnegotiation.
        const void* iac = std::memchr(in + i, kTelnetIac, size - i);
        if (iac == nullptr) {
          i = size;
          continue;
        }
        // Leaves i on the IAC itself, which the increment at the end of the loop then steps over.
        i = static_cast<size_t>(static_cast<const uint8_t*>(iac) - in);
        state_ = State::kSubIac;
        break;
      }
      case State::kSubIac:
        // Only SE ends the subnegotiation: in 255 255 240 the second 255 returns to kSub, so the
        // 240 is skipped as content.
        state_ = byte == kTelnetSe ? State::kData : State::kSub;
        break;
    }
    ++i;
  }
  *produced = made;
  return i;
}

size_t TelnetCodec::encode_run(const uint8_t* data, size_t size, uint8_t* wire) const {
  const bool binary = binary_out();
  uint8_t* to = wire;
  const uint8_t* const end = data + size;
  while (data < end) {
    const size_t run = plain_run(data, static_cast<size_t>(end - data), binary);
    if (run > 0) std::memcpy(to, data, run);
    to += run;
    data += run;
    if (data == end) break;
    const uint8_t byte = *data++;  // IAC, or CR outside BINARY
    to[0] = byte;
    // For 65 255 66 the run copies 65, this pair writes 255 255, and the next run starts at 66.
    to[1] = byte == kTelnetIac ? kTelnetIac : 0;
    to += 2;
  }
  return static_cast<size_t>(to - wire);
}

void TelnetCodec::encode(uint8_t byte, std::string* wire) const {
  uint8_t two[2];
  const size_t n = encode_run(&byte, 1, two);
  wire->append(reinterpret_cast<const char*>(two), n);
}

}  // namespace morva
