/*
 * Plays the receiving end of a Zmodem transfer. on_byte() feeds the decoder, which reports
 * headers, subpackets, errors and cancels back to this object; each is recorded in seen_ and,
 * while the receiver is not broken, offered to the script, then to standard() if the script did
 * not handle it. Answers go through send_raw() to the line after the set delay. The state of the
 * file is the length held in have_, the bytes in data_, and the flags that say whether data are
 * being accepted, skipped or complete.
 */
#include "testing/zmodem_scripted_receiver.h"

namespace morva {

void ScriptedZmodemReceiver::send_hex(uint8_t type, uint32_t position) {
  send_hex_flags(zmodem_position_header(type, position));
}

void ScriptedZmodemReceiver::send_hex_flags(const ZmodemHeader& header) {
  uint8_t out[kZmodemHeaderRoom];
  const size_t n = encoder_.hex_header(out, header);
  send_raw(std::vector<uint8_t>(out, out + n));
}

void ScriptedZmodemReceiver::send_raw(const std::vector<uint8_t>& bytes) {
  // The line is known only from the first byte the program sends; anything sent before that is
  // dropped.
  if (line_ != nullptr) line_->deliver(bytes, delay_ms_);
}

void ScriptedZmodemReceiver::on_byte(SimLine& line, uint8_t byte) {
  // Set before the decoder runs, since its callbacks read the clock and answer through line_.
  line_ = &line;
  decoder_.feed(&byte, 1);
}

std::vector<ZmodemSeen> ScriptedZmodemReceiver::headers_of(uint8_t type) const {
  std::vector<ZmodemSeen> out;
  for (const ZmodemSeen& e : seen_) {
    if (e.kind == ZmodemSeen::kHeader && e.header.type == type) out.push_back(e);
  }
  return out;
}

std::vector<ZmodemSeen> ScriptedZmodemReceiver::subpackets() const {
  std::vector<ZmodemSeen> out;
  for (const ZmodemSeen& e : seen_) {
    if (e.kind == ZmodemSeen::kSubpacket) out.push_back(e);
  }
  return out;
}

void ScriptedZmodemReceiver::on_header(const ZmodemHeader& header, ZmodemHeaderKind kind) {
  ZmodemSeen e;
  e.kind = ZmodemSeen::kHeader;
  e.time_ms = line_ != nullptr ? line_->clock().now_ms() : 0;
  e.header = header;
  e.form = kind;
  // A subpacket arrives without its type, so on_subpacket() uses this to tell a file offer from
  // data.
  last_type_ = header.type;
  seen_.push_back(e);
  if (broken_) return;
  if (!run_script(e)) standard(e);
}

void ScriptedZmodemReceiver::on_subpacket(const uint8_t* data, size_t size, uint8_t end) {
  ZmodemSeen e;
  e.kind = ZmodemSeen::kSubpacket;
  e.time_ms = line_ != nullptr ? line_->clock().now_ms() : 0;
  e.frame_type = last_type_;
  e.data.assign(data, data + size);
  e.end = end;
  seen_.push_back(e);
  if (last_type_ == kZfile) {
    ZmodemFileInfo offered;
    // The result is not looked at: an offer is listed even when the parser finds fault with it,
    // and before the script sees it.
    parse_zmodem_file_info(data, size, offered);
    offers_.push_back(offered);
  }
  if (broken_) return;
  if (!run_script(e)) standard(e);
}

void ScriptedZmodemReceiver::on_error(ZmodemError /*error*/, int type) {
  ZmodemSeen e;
  e.kind = ZmodemSeen::kError;
  e.time_ms = line_ != nullptr ? line_->clock().now_ms() : 0;
  e.frame_type = type;
  seen_.push_back(e);
  if (broken_) return;
  // Comes before the script, which therefore never sees an error in this mode.
  if (web_terminal_) {
    broken_ = true;
    return;
  }
  if (!run_script(e)) standard(e);
}

void ScriptedZmodemReceiver::on_cancel() {
  ++cancels_;
  ZmodemSeen e;
  e.kind = ZmodemSeen::kCancel;
  e.time_ms = line_ != nullptr ? line_->clock().now_ms() : 0;
  seen_.push_back(e);
  // The script's result does not matter here, as a cancel has no default answer. Unlike the other
  // events, it reaches the script even after the receiver broke.
  run_script(e);
}

void ScriptedZmodemReceiver::standard(const ZmodemSeen& e) {
  switch (e.kind) {
    case ZmodemSeen::kHeader: {
      const uint32_t p = zmodem_position(e.header);
      switch (e.header.type) {
        case kZrqinit:
          send_zrinit();
          break;
        case kZdata:
          zdata_seen_ = true;
          if (skipped_) break;
          // Data must start at the length held: with 1024 bytes, a ZDATA at 1024 is accepted,
          // while one at 2048 is answered with ZRPOS 1024 and its subpackets are dropped.
          accepting_ = p == have_;
          if (!accepting_) send_hex(kZrpos, have_);
          break;
        case kZeof:
          if (web_terminal_ && !zdata_seen_) break;
          if (p == have_ && !skipped_) {
            // A repeated ZEOF gets another ZRINIT, but the file is kept only once.
            if (!complete_) files_.push_back({info_, std::string(data_.begin(), data_.end())});
            complete_ = true;
            send_zrinit();
          }
          break;
        case kZfin:
          send_hex(kZfin, 0);
          break;
        default:
          break;
      }
      break;
    }
    case ZmodemSeen::kSubpacket:
      if (e.frame_type == kZfile) {
        // A ZFILE repeated before its file completes keeps have_ and data_, so the answer asks for
        // the rest. A position given to set_start() beforehand survives in the same way.
        if (complete_ || skipped_) {
          // The next file of the batch.
          complete_ = false;
          skipped_ = false;
          have_ = 0;
          data_.clear();
        }
        zdata_seen_ = false;
        info_ok_ = parse_zmodem_file_info(e.data.data(), e.data.size(), info_) ==
                   ZmodemFileInfoFault::kNone;
        send_hex(kZrpos, have_);
        break;
      }
      if (e.frame_type != kZdata || !accepting_) break;
      data_.insert(data_.end(), e.data.begin(), e.data.end());
      have_ += static_cast<uint32_t>(e.data.size());
      // The position already counts this subpacket: 1024 bytes held and 1024 more are acknowledged
      // as 2048. Subpackets with other endings get no answer.
      if (e.end == kZcrcq || e.end == kZcrcw) send_hex(kZack, have_);
      break;
    case ZmodemSeen::kError:
      if (e.frame_type == kZdata && accepting_) {
        // Cleared so that further errors before the next accepted ZDATA do not each send another
        // ZRPOS.
        accepting_ = false;
        send_hex(kZrpos, have_);
      }
      break;
    case ZmodemSeen::kCancel:
      break;
  }
}

}  // namespace morva
