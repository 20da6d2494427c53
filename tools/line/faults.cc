/*
 * Damages a byte stream repeatably from a seed, and can weave telnet commands into it. Both apply
 * methods decide byte by byte with a generator of their own and carry burst or parser state from
 * one call to the next, so one object must see its stream in order. Each draw advances the
 * generator, so adding, removing or reordering one changes what a given seed produces.
 */
#include "tools/line/faults.h"

namespace morva {
namespace line {

uint64_t FaultRandom::next() {
  state_ += 0x9E3779B97F4A7C15ULL;
  uint64_t z = state_;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

bool FaultRandom::chance(double p) {
  // 53 random bits as a fraction in [0, 1).
  const double u = static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0);
  return u < p;
}

// Scales the top 32 bits: for n = 8 and a top half of 0xC0000000 the product is 6 * 2^32, giving
// 6. Two 32-bit factors cannot overflow 64 bits.
uint32_t FaultRandom::below(uint32_t n) {
  return static_cast<uint32_t>((next() >> 32) * n >> 32);
}

FaultInjector::FaultInjector(const FaultSettings& settings, uint64_t seed)
    : settings_(settings), random_(seed) {}

size_t FaultInjector::apply(uint8_t* data, size_t n) {
  size_t out = 0;
  for (size_t i = 0; i < n; ++i) {
    uint8_t byte = data[i];
    if (burst_left_ > 0) {
      --burst_left_;
      ++counts_.burst_bytes;
      data[out++] = static_cast<uint8_t>(random_.below(256));
      continue;
    }
    if (settings_.burst_rate > 0.0 && random_.chance(settings_.burst_rate)) {
      ++counts_.bursts;
      ++counts_.burst_bytes;
      // This byte is already replaced, so a length of 3 leaves 2; a length of 0 acts as 1 instead
      // of wrapping round.
      burst_left_ = settings_.burst_length > 0 ? settings_.burst_length - 1 : 0;
      data[out++] = static_cast<uint8_t>(random_.below(256));
      continue;
    }
    if (settings_.drop_rate > 0.0 && random_.chance(settings_.drop_rate)) {
      ++counts_.drops;
      continue;
    }
    if (settings_.bit_error_rate > 0.0 && random_.chance(settings_.bit_error_rate)) {
      ++counts_.bit_errors;
      byte = static_cast<uint8_t>(byte ^ (1u << random_.below(8)));
    }
    // `out` never passes `i`, so writing in place cannot overwrite a byte not yet read.
    data[out++] = byte;
  }
  return out;
}

namespace {

constexpr uint8_t kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251, kSb = 250,
                  kGa = 249, kSe = 240, kNop = 241, kCr = 13;
constexpr uint8_t kUnaskedOptions[] = {24, 31, 32, 39, 200};
constexpr uint32_t kMostSubBytes = 8;

}  // namespace

TelnetNoise::TelnetNoise(double rate, uint64_t seed) : rate_(rate), random_(seed) {}

void TelnetNoise::put_command(std::vector<uint8_t>* out) {
  const uint8_t option = kUnaskedOptions[random_.below(sizeof kUnaskedOptions)];
  ++commands_;
  out->push_back(kIac);
  switch (random_.below(4)) {
    case 0:
      out->push_back(kNop);
      break;
    case 1:
      out->push_back(kGa);
      break;
    case 2: {
      static const uint8_t kVerbs[] = {kWill, kWont, kDo, kDont};
      out->push_back(kVerbs[random_.below(4)]);
      out->push_back(option);
      break;
    }
    default: {
      out->push_back(kSb);
      out->push_back(option);
      for (uint32_t n = random_.below(kMostSubBytes + 1); n > 0; --n) {
        const uint8_t byte = static_cast<uint8_t>(random_.below(256));
        out->push_back(byte);
        // Doubled so that a random 255 followed by 240 is not taken for the end of the
        // subnegotiation.
        if (byte == kIac) out->push_back(kIac);
      }
      out->push_back(kIac);
      out->push_back(kSe);
      break;
    }
  }
}

void TelnetNoise::apply(const uint8_t* data, size_t n, std::vector<uint8_t>* out) {
  for (size_t i = 0; i < n; ++i) {
    const uint8_t byte = data[i];
    // Inserted commands bypass the switch below; each is complete, so `state_` still describes the
    // incoming stream.
    if (state_ == State::kData && !after_cr_ && rate_ > 0.0 && random_.chance(rate_)) {
      put_command(out);
    }
    out->push_back(byte);
    switch (state_) {
      case State::kData:
        if (byte == kIac) {
          // `after_cr_` is left alone: in CR IAC NOP it stays set until a data byte follows.
          state_ = State::kIac;
        } else {
          after_cr_ = byte == kCr;
        }
        break;
      case State::kIac:
        if (byte == kIac) after_cr_ = false;  // IAC IAC: a data byte
        if (byte >= kWill && byte <= kDont) {
          state_ = State::kOption;
        } else if (byte == kSb) {
          state_ = State::kSub;
        } else {
          state_ = State::kData;  // the data byte, or a two-byte command
        }
        break;
      case State::kOption:
        state_ = State::kData;
        break;
      case State::kSub:
        if (byte == kIac) state_ = State::kSubIac;
        break;
      case State::kSubIac:
        // A doubled IAC is payload and returns to kSub; only SE ends the subnegotiation.
        state_ = byte == kSe ? State::kData : State::kSub;
        break;
    }
  }
}

}  // namespace line
}  // namespace morva
