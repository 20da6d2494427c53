// Telnet framing of a line: the data bytes of a transfer carried over a
// telnet connection, with no I/O of its own.
//
// How it works. The codec sits between the bytes of the connection and the
// rings of the serial port services. Input goes through decode(): telnet
// commands (IAC x, IAC WILL/WONT/DO/DONT option, IAC SB ... IAC SE) are taken
// out, IAC IAC becomes one 0xFF data byte, and the answers that option
// negotiation needs are collected in replies(). Output goes through
// encode_run(): a 0xFF data byte becomes IAC IAC.
//
// Cost. Both directions look for the few bytes that need work (IAC, and CR
// while a direction is not binary) with memchr and copy the runs between
// them whole, so that a block of plain data costs a scan and a copy, not a
// step per byte. decode() may work in place (`out` == `in`): it never
// writes a data byte ahead of the input byte it came from.
//
// Options. At start() the codec asks for BINARY in both directions (IAC WILL
// BINARY, IAC DO BINARY) and accepts it when the other side asks; every
// other option is refused (DO x is answered WONT x, WILL x is answered
// DONT x). Answers to our own requests are not answered again, and a
// request for a state already in force is ignored, so two such codecs
// settle after one exchange and negotiation never loops.
//
// BINARY is taken as in force. A connection is handed to us by a board
// that has most often put the caller in BINARY already, and a telnet peer
// does not acknowledge a request for a mode already in effect: its silence
// says nothing. So from start() on both directions are binary, before any
// answer and whether or not one ever comes; an agreement (WILL, DO) keeps
// them so. Only a refusal makes a direction a network virtual terminal, and
// each direction stands alone, as the protocol has them: WONT BINARY (the
// other side will not send binary) for what we receive, DONT BINARY (it will
// not take binary) for what we send; a refusal of one leaves the other
// binary. A refusal that comes after an agreement is taken the same way
// (and confirmed), and the other side may ask for BINARY again later.
//
// CR. While a direction is a network virtual terminal a CR we send is
// followed by NUL (so CR LF goes out as CR NUL LF), and a received CR NUL is
// one CR (a CR followed by anything else passes with that byte). In binary
// its bytes pass untranslated. A change of what we receive takes effect
// from the byte after the command that made it; of what we send, from the
// next data encoded after the command was decoded. No data waits for an
// answer: what goes before it is binary, which is what an agreeing peer
// reads too (it takes our WILL BINARY before the data behind it).
//
// A codec whose start() was never called asked for nothing and is a network
// virtual terminal both ways until the other side asks for BINARY.
#ifndef MORVA_PLATFORM_TELNET_H_
#define MORVA_PLATFORM_TELNET_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace morva {

constexpr uint8_t kTelnetIac = 255;
constexpr uint8_t kTelnetDont = 254;
constexpr uint8_t kTelnetDo = 253;
constexpr uint8_t kTelnetWont = 252;
constexpr uint8_t kTelnetWill = 251;
constexpr uint8_t kTelnetSb = 250;
constexpr uint8_t kTelnetSe = 240;
constexpr uint8_t kTelnetBinary = 0;

class TelnetCodec {
 public:
  // Queues our requests for BINARY in both directions in replies() and
  // takes BINARY as in force both ways until the other side refuses it.
  // Call once, before anything is sent.
  void start();

  // Decodes `in` (`size` bytes from the connection) into `out`, which has
  // room for `room` data bytes. Returns the number of input bytes consumed:
  // all of them unless `out` filled up, in which case the rest must be
  // offered again later (a command never needs output room, so any input is
  // consumed as far as the next data byte that does not fit). `*produced`
  // is set to the number of data bytes written to `out`. `out` may be `in`
  // itself (or any place that trails it), with `room` == `size`: then all
  // the input is consumed.
  size_t decode(const uint8_t* in, size_t size, uint8_t* out, size_t room, size_t* produced);

  // Writes to `wire` the bytes that carry the `size` data bytes at `data`
  // and returns how many: each data byte becomes one or two bytes (IAC IAC;
  // CR NUL while sending is not binary), so `wire` must have room for
  // 2 * `size` bytes. `wire` and `data` must not overlap.
  size_t encode_run(const uint8_t* data, size_t size, uint8_t* wire) const;

  // Appends to `wire` the bytes that carry the data byte `byte`, as
  // encode_run() does.
  void encode(uint8_t byte, std::string* wire) const;

  // Negotiation bytes waiting to be sent, ahead of any data not yet encoded.
  std::string& replies() { return replies_; }
  const std::string& replies() const { return replies_; }

  // BINARY in force for what we send / for what we receive: asked and not
  // refused, or agreed.
  bool binary_out() const { return local_ != Option::kOff; }
  bool binary_in() const { return remote_ != Option::kOff; }

 private:
  // kAsked: our request is unanswered, and BINARY counts as in force.
  enum class Option { kOff, kAsked, kOn };
  enum class State { kData, kIac, kOption, kSub, kSubIac };

  // How many bytes from `bytes` on (at most `size`) pass untouched: up to
  // the first IAC, or the first CR when `binary` is false.
  static size_t plain_run(const uint8_t* bytes, size_t size, bool binary);
  void command(uint8_t verb, uint8_t option);
  void reply(uint8_t verb, uint8_t option);

  Option local_ = Option::kOff;   // we send binary
  Option remote_ = Option::kOff;  // the other side sends binary
  State state_ = State::kData;
  uint8_t verb_ = 0;       // WILL/WONT/DO/DONT awaiting its option byte
  bool after_cr_ = false;  // the last data byte was a CR, not binary
  std::string replies_;
};

}  // namespace morva

#endif  // MORVA_PLATFORM_TELNET_H_
