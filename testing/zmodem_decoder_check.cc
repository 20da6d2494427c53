/*
 * Compares what the Zmodem decoder reports for the same bytes cut in different ways, and again
 * after a round trip through the encoder. Collector turns the decoder's callbacks into a list of
 * Seen, the form in which two decodes are compared, and keeps the first broken rule in `problem`.
 * check_zmodem_decoder_input() takes the decode in one piece as the reference, sets the other cuts
 * against it, walks its events for the counts and the ZFILE checks, and finally has encode_again()
 * produce both new bytes and the events they must give.
 */
#include "testing/zmodem_decoder_check.h"

#include <vector>

#include "transfer/zmodem_decoder.h"
#include "transfer/zmodem_file_info.h"
#include "transfer/zmodem_frame.h"

namespace morva {

namespace {

using Bytes = std::vector<uint8_t>;

struct Seen {
  enum Kind : uint8_t { kHeader, kSubpacket, kError, kCancel };
  explicit Seen(Kind k) : kind(k) {}
  Kind kind;
  ZmodemHeader header;
  ZmodemHeaderKind header_kind = ZmodemHeaderKind::kHex;
  uint8_t end = 0;
  int error = 0;
  Bytes data;

  bool operator==(const Seen& o) const {
    // The header bytes are compared through vectors, as == on the members themselves would compare
    // addresses.
    return kind == o.kind && header.type == o.header.type &&
           Bytes(header.bytes, header.bytes + 4) == Bytes(o.header.bytes, o.header.bytes + 4) &&
           header_kind == o.header_kind && end == o.end && error == o.error && data == o.data;
  }
};

// Records events and follows the frames on its own: in_data is set from each header's type and
// cleared by a closing subpacket, an error or a cancel. That gives a view independent of the
// decoder's to judge subpackets by.
class Collector : public ZmodemListener {
 public:
  void on_header(const ZmodemHeader& header, ZmodemHeaderKind kind) override {
    Seen s(Seen::kHeader);
    s.header = header;
    s.header_kind = kind;
    events.push_back(s);
    in_data = zmodem_type_has_data(header.type);
  }
  void on_subpacket(const uint8_t* data, size_t size, uint8_t end) override {
    if (problem.empty() && size > kZmodemSubpacketLimit) problem = "a subpacket over the limit";
    // Checked before in_data is cleared below, because the subpacket that closes a frame still
    // belongs to it.
    if (problem.empty() && !in_data) problem = "a subpacket outside a frame with data";
    if (end == kZcrce || end == kZcrcw) in_data = false;
    Seen s(Seen::kSubpacket);
    s.end = end;
    s.data.assign(data, data + size);
    events.push_back(s);
  }
  void on_error(ZmodemError error, int type) override {
    Seen s(Seen::kError);
    // Packs both values into one number: error 2 in a frame of type 10 gives 2010.
    s.error = static_cast<int>(error) * 1000 + type;
    events.push_back(s);
    in_data = false;
  }
  void on_cancel() override {
    events.push_back(Seen(Seen::kCancel));
    in_data = false;
  }

  std::vector<Seen> events;
  bool in_data = false;
  std::string problem;
};

// `how` chooses the cut: 0 for one piece, 1 for single bytes, anything else for pieces sized by
// the data. A problem already in `problem` is kept, so one string can be passed through several
// decodes and still hold the first finding.
std::vector<Seen> decode_in_pieces(const uint8_t* data, size_t size, int how,
                                   std::string& problem) {
  Collector c;
  ZmodemDecoder decoder(c);
  if (how == 0) {
    decoder.feed(data, size);
  } else if (how == 1) {
    for (size_t i = 0; i < size; ++i) decoder.feed(data + i, 1);
  } else {
    for (size_t i = 0; i < size;) {
      // The first byte of a piece sets its length, 1 to 97: a byte of 100 gives 4. It cannot be 0,
      // so the loop moves on, and the same input is cut the same way on each run.
      size_t n = 1 + data[i] % 97;
      if (n > size - i) n = size - i;
      decoder.feed(data + i, n);
      i += n;
    }
  }
  if (problem.empty()) problem = c.problem;
  return c.events;
}

// The frames that passed, encoded again: each header in its form, each
// subpacket with the check of the header before it.
Bytes encode_again(const std::vector<Seen>& events, std::vector<Seen>& expected) {
  Bytes out;
  ZmodemEncoder encoder;
  bool crc32 = false;
  bool open = false;  // a header with data came, and its frame is not over
  // `expected` gathers what decoding `out` must report. Errors and cancels have no encoding and
  // are left out, apart from the closing subpacket they may call for.
  for (const Seen& e : events) {
    if (e.kind == Seen::kHeader) {
      // Kept as an offset because resize() may move the buffer. The room is made first and then
      // cut back to the length the encoder wrote.
      const size_t at = out.size();
      out.resize(at + kZmodemHeaderRoom);
      size_t n = e.header_kind == ZmodemHeaderKind::kHex
                     ? encoder.hex_header(out.data() + at, e.header)
                     : encoder.binary_header(out.data() + at, e.header,
                                             e.header_kind == ZmodemHeaderKind::kBinary32);
      out.resize(at + n);
      // Holds for the subpackets up to the next header, which do not say themselves which check
      // they carry.
      crc32 = e.header_kind == ZmodemHeaderKind::kBinary32;
      open = zmodem_type_has_data(e.header.type);
      expected.push_back(e);
      if (!open) continue;
    } else if (e.kind == Seen::kSubpacket && open) {
      const size_t at = out.size();
      out.resize(at + zmodem_subpacket_room(e.data.size()));
      const size_t n =
          encoder.subpacket(out.data() + at, e.data.data(), e.data.size(), e.end, crc32);
      out.resize(at + n);
      expected.push_back(e);
      if (e.end == kZcrce || e.end == kZcrcw) open = false;
    } else {
      // A cut frame: end it for the decoder as the other side would, with
      // a subpacket that closes it.
      if (open) {
        const uint8_t nothing = 0;
        const size_t at = out.size();
        out.resize(at + zmodem_subpacket_room(0));
        out.resize(at + encoder.subpacket(out.data() + at, &nothing, 0, kZcrce, crc32));
        Seen closing(Seen::kSubpacket);
        closing.end = kZcrce;
        // The input had no such event, but the decoder will report the subpacket just added.
        expected.push_back(closing);
        open = false;
      }
    }
  }
  return out;
}

}  // namespace

std::string check_zmodem_decoder_input(const uint8_t* data, size_t size,
                                       ZmodemDecodeCounts* counts) {
  std::string problem;
  const std::vector<Seen> whole = decode_in_pieces(data, size, 0, problem);
  if (!problem.empty()) return problem;
  if (decode_in_pieces(data, size, 1, problem) != whole) return "byte by byte differs";
  if (decode_in_pieces(data, size, 2, problem) != whole) return "in pieces differs";
  if (!problem.empty()) return problem;

  ZmodemDecodeCounts n;
  // -1 stands for no frame, before the first header and after an error or a cancel, so a subpacket
  // is parsed as file information only when a ZFILE header is the last thing that governs it.
  int last_header_type = -1;
  for (const Seen& e : whole) {
    switch (e.kind) {
      case Seen::kHeader:
        ++n.headers;
        last_header_type = e.header.type;
        break;
      case Seen::kSubpacket:
        ++n.subpackets;
        if (last_header_type == kZfile) {
          ZmodemFileInfo info;
          if (parse_zmodem_file_info(e.data.data(), e.data.size(), info) ==
              ZmodemFileInfoFault::kNone) {
            ++n.files;
            Bytes built;
            // A larger mode still counts as a file but skips the round trip. The test is repeated
            // below because `built` is then empty and has nothing to read back.
            if (info.mode <= 0xFFFF && !build_zmodem_file_info(info, built)) {
              return "a ZFILE that was taken does not build";
            }
            ZmodemFileInfo back;
            if (info.mode <= 0xFFFF &&
                (parse_zmodem_file_info(built.data(), built.size(), back) !=
                     ZmodemFileInfoFault::kNone ||
                 back.name != info.name || back.size != info.size || back.mtime != info.mtime ||
                 back.mode != info.mode || back.bytes_left != info.bytes_left)) {
              return "a ZFILE built again reads back otherwise";
            }
          }
        }
        break;
      case Seen::kError:
        ++n.errors;
        last_header_type = -1;
        break;
      case Seen::kCancel:
        ++n.cancels;
        last_header_type = -1;
        break;
    }
  }
  // Filled in before the frames are encoded again, so the caller has the counts even if that check
  // fails; the earlier returns leave them untouched.
  if (counts != nullptr) *counts = n;

  std::vector<Seen> expected;
  const Bytes again = encode_again(whole, expected);
  std::string again_problem;
  if (decode_in_pieces(again.data(), again.size(), 0, again_problem) != expected) {
    return "the frames encoded again decode otherwise";
  }
  return again_problem;
}

}  // namespace morva
