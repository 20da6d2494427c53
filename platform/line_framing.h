// The framing of the data on a line: how the bytes of the rings become the
// bytes on the line and back. Two kinds stand behind one small set of
// operations: raw (the ring bytes are the line bytes) and telnet.
//
// How it works. The serial port services pump through these operations
// alone and never ask which kind they hold. Every operation moves bytes
// without blocking, through the LineIo it was made with; none of them
// waits. A framing may hold bytes of its own between the rings and the
// line (telnet: an encoded run being written, negotiation answers); the
// operations below say when.
//
// Telnet (telnet: in front of the line's name) puts a TelnetCodec between
// the line and the rings. Received bytes are read straight into the
// receive ring, as far as it has room, and decoded there in place (data
// never takes more room than the line bytes that carry it). All the ring
// bytes are encoded at once (IAC doubled; CR NUL only once the other side
// refused BINARY for what we send) into a buffer the framing keeps, behind the negotiation answers
// that wait, and go in one write, so that a block or an answer queued as one piece leaves as one
// piece (a piece cut in two on TCP waits for the other side's delayed acknowledgement). The run on
// the line may be longer than the ring bytes it carries; negotiation answers go out before any data
// not yet encoded. No data waits for an answer to our requests for BINARY, which is taken as in
// force until refused (see telnet.h). A drop of the input drops data but still takes the commands
// among it.
//
// Floods. Commands carry no data, so a read that met only commands would
// never find the ring full: telnet reads at most a few runs of line bytes a
// call. Each request for an option we refuse is answered, so a far end that
// sends requests without reading our answers would make them pile up:
// while more than a few kilobytes of answers wait unsent, nothing more is
// read (it waits in the kernel, as data does for a full ring).
#ifndef MORVA_PLATFORM_LINE_FRAMING_H_
#define MORVA_PLATFORM_LINE_FRAMING_H_

#include <cstdint>
#include <memory>

#include "platform/byte_ring.h"
#include "platform/line_address.h"
#include "platform/line_control.h"
#include "platform/line_io.h"

namespace morva {

class LineFraming {
 public:
  virtual ~LineFraming() = default;

  // Moves bytes of `tx` to the line as far as the line takes them.
  virtual void write(ByteRing& tx) = 0;
  // Moves bytes from the line into `rx` as far as it has room; bytes for
  // which it has none wait in the kernel (or, read already, in the framing).
  // One call takes a bounded number of line bytes, so that a stream of
  // bytes that carry no data (telnet commands) keeps no caller from its
  // clock, its keyboard or its carrier. True when the call found the line
  // drained: it read everything the kernel held for it and still had room.
  virtual bool read(ByteRing& rx) = 0;
  // read() would take line bytes now: `rx` has room, and (telnet) the
  // answers owed to the other side are not backed up.
  virtual bool wants_read(const ByteRing& rx) const = 0;

  // Bytes not on the line yet, in `tx` or in the framing.
  virtual bool has_output(const ByteRing& tx) const = 0;
  // Something could be written now.
  virtual bool wants_write(const ByteRing& tx) const = 0;
  // A run of line bytes is part written.
  virtual bool writing_run() const = 0;
  // Called after a wait of the port that the line woke (and that read what
  // woke it): telnet writes the answers that the read made.
  virtual void after_wait(ByteRing& tx) = 0;

  // Drops what the line holds for us (telnet: taking the commands in it).
  virtual void drop_input() = 0;
  // Drops the data not written yet beyond the transmit ring (which the
  // caller empties), except what must follow bytes already on the line.
  virtual void drop_output() = 0;
};

// The framing of `kind` on `io`, the one place that picks it: raw, whose
// ring bytes are the line bytes (`control` empties a terminal's input), or
// telnet, which asks for BINARY at once (the request goes with the first
// write).
std::unique_ptr<LineFraming> make_framing(FramingKind kind, LineIo& io, LineControl& control);

// The two kinds, for make_framing's table.
std::unique_ptr<LineFraming> make_raw_framing(LineIo& io, LineControl& control);
std::unique_ptr<LineFraming> make_telnet_framing(LineIo& io, LineControl& control);

}  // namespace morva

#endif  // MORVA_PLATFORM_LINE_FRAMING_H_
