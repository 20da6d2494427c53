// The far side of a Zmodem send, for tests: a receiver on the simulated
// line built from the frame codec. It decodes what the program sends and
// by default answers as a well-behaved receiver: ZRINIT to ZRQINIT (with
// the abilities it was given), ZRPOS to ZFILE, ZACK to ZCRCQ and ZCRCW,
// ZRPOS with its length to data at another position and to a damaged
// subpacket (the data that follow are dropped until the next ZDATA),
// ZRINIT to a ZEOF at its length, ZFIN to ZFIN. A ZFILE after a file that
// completed begins the next file of a batch (from position 0); each file
// that completed is kept in files(). A script sees every event first and
// may answer in place of the default.
//
// like_web_terminal() makes it behave as the web terminals' library was
// seen to: it takes ZEOF only after a ZDATA of the file (a ZEOF without one
// is not answered), and it reads every frame to its end, even after its
// own ZSKIP or ZRPOS, so that a header sent while a frame is open (its last
// subpacket ended by ZCRCG or ZCRCQ) is taken as data and spoils the
// frame: on the first damaged frame it breaks, answering nothing more.
#ifndef MORVA_TESTING_ZMODEM_SCRIPTED_RECEIVER_H_
#define MORVA_TESTING_ZMODEM_SCRIPTED_RECEIVER_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "testing/sim_line.h"
#include "transfer/zmodem_decoder.h"
#include "transfer/zmodem_file_info.h"
#include "transfer/zmodem_frame.h"

namespace morva {

// One thing the program sent.
struct ZmodemSeen {
  enum Kind { kHeader, kSubpacket, kError, kCancel };
  Kind kind = kHeader;
  int64_t time_ms = 0;
  ZmodemHeader header;  // kHeader
  ZmodemHeaderKind form = ZmodemHeaderKind::kHex;
  int frame_type = -1;        // kSubpacket: the type of its header
  std::vector<uint8_t> data;  // kSubpacket
  uint8_t end = 0;            // kSubpacket
};

class ScriptedZmodemReceiver : public SimPeer, public ZmodemListener {
 public:
  // The answer to an event: `handled` skips the default one.
  using Script = std::function<bool(ScriptedZmodemReceiver&, const ZmodemSeen&)>;

  explicit ScriptedZmodemReceiver(ZmodemReceiverInit init = {kCanFdx | kCanOvio | kCanFc32, 0})
      : init_(init), decoder_(*this) {}

  void set_script(Script script) { script_ = std::move(script); }
  // Answers go `delay_ms` after the event (5 by default).
  void set_delay(int64_t delay_ms) { delay_ms_ = delay_ms; }
  // Behaves as the web terminals' library (above).
  void like_web_terminal() { web_terminal_ = true; }
  // It broke on a damaged frame (like_web_terminal()).
  bool broken() const { return broken_; }
  // Skips the file now coming: ZSKIP, and its data are passed over.
  void skip_file() {
    accepting_ = false;
    skipped_ = true;
    send_hex(kZskip, 0);
  }
  // The position ZFILE is answered with.
  void set_start(uint32_t position) {
    have_ = position;
    data_.resize(position);
  }

  // Bytes for the program: a hex header, or anything.
  void send_hex(uint8_t type, uint32_t position);
  void send_hex_flags(const ZmodemHeader& header);
  void send_raw(const std::vector<uint8_t>& bytes);
  void send_zrinit() { send_hex_flags(zmodem_zrinit_header(init_)); }
  // Takes the data now coming as damaged: ZRPOS with the length it has,
  // and the subpackets are dropped until the next ZDATA.
  void reject_data() {
    accepting_ = false;
    send_hex(kZrpos, have_);
  }

  void on_byte(SimLine& line, uint8_t byte) override;

  // What was seen, and what was kept.
  const std::vector<ZmodemSeen>& seen() const { return seen_; }
  std::vector<ZmodemSeen> headers_of(uint8_t type) const;
  std::vector<ZmodemSeen> subpackets() const;
  const std::vector<uint8_t>& data() const { return data_; }
  uint32_t have() const { return have_; }
  const ZmodemFileInfo& file_info() const { return info_; }
  bool file_info_ok() const { return info_ok_; }
  bool cancel_heard() const { return cancels_ > 0; }
  bool file_complete() const { return complete_; }
  // The files of the batch that completed, in order, and the ZFILEs taken.
  struct File {
    ZmodemFileInfo info;
    std::string data;
  };
  const std::vector<File>& files() const { return files_; }
  const std::vector<ZmodemFileInfo>& offers() const { return offers_; }

  // ZmodemListener.
  void on_header(const ZmodemHeader& header, ZmodemHeaderKind kind) override;
  void on_subpacket(const uint8_t* data, size_t size, uint8_t end) override;
  void on_error(ZmodemError error, int type) override;
  void on_cancel() override;

 private:
  void standard(const ZmodemSeen& e);
  bool run_script(const ZmodemSeen& e) { return script_ && script_(*this, e); }

  ZmodemReceiverInit init_;
  ZmodemDecoder decoder_;
  ZmodemEncoder encoder_;
  Script script_;
  SimLine* line_ = nullptr;
  int64_t delay_ms_ = 5;
  std::vector<ZmodemSeen> seen_;
  int last_type_ = -1;
  bool accepting_ = false;
  uint32_t have_ = 0;
  std::vector<uint8_t> data_;
  ZmodemFileInfo info_;
  bool info_ok_ = false;
  int cancels_ = 0;
  bool complete_ = false;
  bool skipped_ = false;
  bool web_terminal_ = false;
  bool broken_ = false;
  bool zdata_seen_ = false;
  std::vector<File> files_;
  std::vector<ZmodemFileInfo> offers_;
};

}  // namespace morva

#endif  // MORVA_TESTING_ZMODEM_SCRIPTED_RECEIVER_H_
