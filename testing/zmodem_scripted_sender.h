// The far side of a Zmodem receive, for tests: a small Zmodem sender built
// from the frame codec that answers the program's headers on the simulated
// line, with knobs for the faults a test wants, and builders of single
// frames for tests that script the bytes themselves.
//
// The sender answers ZRINIT with ZFILE (after ZSINIT and its ZACK when
// asked), ZRPOS with a ZDATA frame from that position to the end of the
// file and ZEOF, ZRINIT after ZEOF (and ZSKIP) with ZFIN, and ZFIN with
// "OO", ZCRC with the CRC-32 of the file's first bytes it asks for. Every
// header the program sent is kept, in order, for the test to
// look at. Answers arrive `delay_ms` after the header that asked for them.
#ifndef MORVA_TESTING_ZMODEM_SCRIPTED_SENDER_H_
#define MORVA_TESTING_ZMODEM_SCRIPTED_SENDER_H_

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "testing/sim_line.h"
#include "transfer/zmodem_decoder.h"
#include "transfer/zmodem_frame.h"

namespace morva {

// One frame as a sender puts it on the line.
std::vector<uint8_t> zmodem_hex(const ZmodemHeader& header);
std::vector<uint8_t> zmodem_binary(const ZmodemHeader& header, bool crc32,
                                   bool escape_controls = false);
std::vector<uint8_t> zmodem_subpacket(const std::string& data, uint8_t end, bool crc32,
                                      bool escape_controls = false);
// A ZFILE frame (binary, CRC-32 or CRC-16) whose subpacket holds `info`
// exactly as given.
std::vector<uint8_t> zmodem_file_frame(const std::string& info, bool crc32);

class ZmodemScriptedSender : public SimPeer, private ZmodemListener {
 public:
  // How the data subpackets end.
  enum class Ends {
    kStream,   // ZCRCG, the last ZCRCE
    kQueries,  // ZCRCQ, the last ZCRCE
    kWaits,    // each ZCRCW, the next one after its ZACK
    kSingles,  // each in its own ZDATA frame, ended by ZCRCE
  };

  ZmodemScriptedSender(std::string file_data, std::string name = "up.bin")
      : data_(std::move(file_data)), name_(std::move(name)), decoder_(*this) {}

  // --- knobs, set before the receive ---
  ZmodemHeaderKind kind = ZmodemHeaderKind::kBinary32;  // of the headers sent
  Ends ends = Ends::kStream;
  size_t subpacket_size = 1024;
  bool escape_controls = false;  // escape every control character
  bool send_zsinit = false;      // ZSINIT with ESCCTL before ZFILE
  int64_t delay_ms = 5;
  // The ZFILE subpacket; empty: built from the name and the data's size.
  std::string file_info;
  // Subpackets (counting from 0 by position / subpacket_size) spoilt the
  // first `spoil_times` times each goes; one at most in each stream.
  std::set<size_t> spoilt;
  int spoil_times = 1;
  // Data streams (counting from 0 the answers to ZRPOS) whose ZDATA header
  // goes spoilt.
  std::set<int> spoilt_headers;
  // The same whose ZDATA header goes missing.
  std::set<int> dropped_headers;
  // The ZEOF carries this position instead of the size, when set.
  int64_t eof_position = -1;
  // Nothing is answered after this many headers of the program (0: no limit).
  size_t answer_limit = 0;
  // No "OO" after ZFIN.
  bool no_over_and_out = false;
  // ZCRC is answered with the CRC-32 of as many first bytes of the file.
  bool answer_crc = true;
  // As the web terminals' library was seen to: ZCRC is a header it does
  // not implement, and it breaks on it, answering nothing more.
  bool breaks_on_zcrc = false;
  // ZF0 of the ZFILE header (sz sends 0, sz -r ZCRESUM).
  uint8_t zfile_f0 = kZcbin;
  // Further files of a batch (name, data, ZFILE subpacket or empty for the
  // usual one), each offered in turn after the one before completed or was
  // skipped, ZFIN after the last.
  struct Later {
    std::string name;
    std::string data;
    std::string file_info;
  };
  std::vector<Later> later_files;

  // --- the line ---
  void on_byte(SimLine& line, uint8_t byte) override;
  // The headers the program sent, in order.
  const std::vector<ZmodemHeader>& headers() const { return headers_; }
  // The types of those headers.
  std::vector<int> types() const;
  // Times a subpacket went spoilt.
  int spoilt_sent() const { return spoilt_sent_; }
  bool cancel_heard() const { return cancel_heard_; }
  bool broken() const { return broken_; }

 private:
  void on_header(const ZmodemHeader& header, ZmodemHeaderKind kind) override;
  void on_subpacket(const uint8_t* /*data*/, size_t /*size*/, uint8_t /*end*/) override {}
  void on_error(ZmodemError /*error*/, int /*type*/) override {}
  void on_cancel() override { cancel_heard_ = true; }

  std::vector<uint8_t> header_bytes(const ZmodemHeader& header) const;
  std::vector<uint8_t> data_from(uint32_t position, bool whole_rest);
  void send(const std::vector<uint8_t>& bytes);
  void send_file_frame();
  void next_file();

  std::string data_;
  std::string name_;
  ZmodemDecoder decoder_;
  SimLine* line_ = nullptr;
  std::vector<ZmodemHeader> headers_;
  bool eof_sent_ = false;
  bool awaiting_init_ack_ = false;
  bool cancel_heard_ = false;
  bool broken_ = false;
  int spoilt_sent_ = 0;
  int streams_ = 0;
  size_t next_later_ = 0;
  std::map<size_t, int> spoils_;
};

}  // namespace morva

#endif  // MORVA_TESTING_ZMODEM_SCRIPTED_SENDER_H_
