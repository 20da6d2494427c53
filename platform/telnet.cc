#include "platform/telnet.h"

namespace morva {

namespace {

constexpr uint8_t kCr = 13;

}  // namespace

void TelnetCodec::start() {
  local_ = Option::kWanted;
  remote_ = Option::kWanted;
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
  if (yes) {
    if (state == Option::kOff) reply(agree, option);  // a request: accepted
    state = Option::kOn;                              // kWanted: the answer to ours
  } else {
    if (state == Option::kOn) reply(agree, option);  // a request to stop: confirmed
    state = Option::kOff;                            // kWanted: ours refused
  }
  if (!ours) after_cr_ = false;
}

size_t TelnetCodec::decode(const uint8_t* in, size_t size, uint8_t* out, size_t room,
                           size_t* produced) {
  size_t made = 0;
  size_t i = 0;
  for (; i < size; ++i) {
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
      case State::kSub:
        if (byte == kTelnetIac) state_ = State::kSubIac;
        break;
      case State::kSubIac:
        state_ = byte == kTelnetSe ? State::kData : State::kSub;
        break;
    }
  }
  *produced = made;
  return i;
}

void TelnetCodec::encode(uint8_t byte, std::string* wire) const {
  wire->push_back(static_cast<char>(byte));
  if (byte == kTelnetIac) {
    wire->push_back(static_cast<char>(kTelnetIac));
  } else if (byte == kCr && !binary_out()) {
    wire->push_back('\0');
  }
}

}  // namespace morva
