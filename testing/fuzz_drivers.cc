/*
 * Turns a string of input bytes into one run on a Harness and returns the first rule that did not
 * hold, or an empty string. The leading bytes set up the run, the rest becomes records that a
 * Feeder schedules on the simulated line, and a peer attached to that line releases held records
 * and checks the time bound on each tick. A run past its bound leaves by exception, so the later
 * checks see only runs that returned. Each transfer driver empties the folder before it writes its
 * files, because the checks afterwards compare the folder's exact contents. The parameter driver
 * needs no line and compares parsed fields directly.
 */
#include "testing/fuzz_drivers.h"

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <set>
#include <vector>

#include "control/parameter_file.h"
#include "testing/harness.h"
#include "testing/named_receive.h"
#include "testing/scripted_receiver.h"
#include "transfer/receiver.h"
#include "transfer/sender.h"
#include "transfer/zmodem_decoder.h"
#include "transfer/zmodem_receiver.h"

namespace morva {

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kEscKey = 27;
constexpr uint8_t kAckByte = 6, kNakByte = 21, kCanByte = 24, kBsByte = 8;
constexpr uint8_t kFillByte = 26;
// The size taken from the input is reduced modulo this, so a file to send has 0 to 4999 bytes.
constexpr size_t kLongestSendFile = 5000;

// --- reading the input ---

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool empty() const { return pos_ >= size_; }
  // The next byte, 0 past the end.
  uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  // Up to `n` further bytes.
  Bytes bytes(size_t n) {
    // pos_ never passes size_, so the subtraction cannot wrap. A record that claims 200 bytes with
    // 12 left gets those 12.
    n = std::min(n, size_ - pos_);
    Bytes out(data_ + pos_, data_ + pos_ + n);
    pos_ += n;
    return out;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// One delivery by the far side. delay_ms counts from the previous arrival for a timed record, but
// from the releasing unit when on_unit is set.
struct Record {
  bool on_unit = false;
  int64_t delay_ms = 0;
  Bytes bytes;
};

// Takes all that is left of the input, so the control bytes of a run must be read first. Each pass
// uses up at least one byte, which ends the loop. A lone last control byte makes a record with no
// bytes.
std::deque<Record> read_records(Input& in) {
  std::deque<Record> records;
  while (!in.empty()) {
    const uint8_t control = in.byte();
    const size_t length = in.byte();
    Record r;
    r.on_unit = (control & 0x80) != 0;
    const int64_t count = control & 0x3F;
    // Control 0xC3 is held back, with a count of 3 in seconds, giving 3000 ms. Control 0x05 is
    // timed, with a count of 5 in tens of milliseconds, giving 50 ms.
    r.delay_ms = (control & 0x40) != 0 ? count * 1000 : count * 10;
    r.bytes = in.bytes(length);
    records.push_back(std::move(r));
  }
  return records;
}

// Thrown from the clock's tick when a run goes on past its bound.
struct Overrun {
  // Time since the start of the run, not the clock's own reading.
  int64_t at_ms;
};

// Puts the records on the line: the timed ones after the one before, the
// held ones when the program has put a unit on the line. Stops a run that
// goes past its bound.
class Feeder {
 public:
  Feeder(SimLine& line, std::deque<Record> records)
      : line_(line), records_(std::move(records)), start_ms_(line.clock().now_ms()) {
    last_arrival_ms_ = start_ms_;
    // Schedules the leading timed records at once, so bytes can already be under way before the
    // function under test is called.
    pump();
  }

  void on_unit() {
    // pump() leaves either an empty queue or a held record at the front. One unit therefore
    // releases one held record, and units that come when none are left change nothing.
    if (records_.empty() || !records_.front().on_unit) return;
    const Record& r = records_.front();
    // The delay is at least 1 ms, so a reply lands later than the unit that caused it. r refers
    // into the queue, so it has to be used before pop_front() destroys the record.
    deliver_at(line_.clock().now_ms() + std::max<int64_t>(r.delay_ms, 1), r.bytes);
    records_.pop_front();
    pump();
  }

  void check_bound() const {
    const int64_t now = line_.clock().now_ms();
    // With the start at 0 and the last arrival at 10 s, the bound is 200 s; with the last arrival
    // at 90 s it is 240 s. An arrival that is scheduled but still to come counts too, so a long
    // silence before it is no overrun.
    const int64_t bound = std::max(start_ms_ + kStartBoundSeconds * 1000,
                                   last_arrival_ms_ + kQuietBoundSeconds * 1000);
    // The exception unwinds out of the tick and through the running transfer to the driver's
    // catch, which is the way to end a run that would not return by itself.
    if (now > bound) throw Overrun{now - start_ms_};
  }

  size_t bytes_delivered() const { return delivered_; }

 private:
  void pump() {
    // Delays add up: records of 50 ms and 20 ms after the start arrive at 50 and 70. The loop
    // stops at a held record, since the arrival time of what follows depends on when that one is
    // released.
    while (!records_.empty() && !records_.front().on_unit) {
      deliver_at(last_arrival_ms_ + records_.front().delay_ms, records_.front().bytes);
      records_.pop_front();
    }
  }

  void deliver_at(int64_t at_ms, const Bytes& bytes) {
    // The line wants a delay from now, not a clock time. It is never negative: pump() runs right
    // after construction, or after a released record has moved last_arrival_ms_ beyond the
    // present.
    line_.deliver(bytes, at_ms - line_.clock().now_ms());
    // A released record can land before a timed one already scheduled. If one is due at 5000 and a
    // reply lands at 1001, the value stays 5000, and a following 20 ms record arrives at 5020.
    last_arrival_ms_ = std::max(last_arrival_ms_, at_ms);
    // Counted when scheduled, not when read, so the total is an upper limit for what the program
    // can have received.
    delivered_ += bytes.size();
  }

  SimLine& line_;
  std::deque<Record> records_;
  int64_t start_ms_;
  int64_t last_arrival_ms_;
  size_t delivered_ = 0;
};

// The far side of a receive: every byte of the program is a unit.
class ReceivePeer : public SimPeer {
 public:
  explicit ReceivePeer(Feeder& feeder) : feeder_(feeder) {}
  void on_byte(SimLine&, uint8_t) override { feeder_.on_unit(); }
  void on_tick(SimLine&) override { feeder_.check_bound(); }

 private:
  Feeder& feeder_;
};

// The far side of a send: frames, EOT and single bytes are units.
class SendPeer : public ScriptedReceiver {
 public:
  SendPeer(bool crc, Feeder& feeder) : ScriptedReceiver(crc), feeder_(feeder) {
    // The script looks at no unit and answers with an empty reply. What the sender hears comes
    // from the records alone, while the base class still collects the units for the checks after
    // the run.
    set_script([this](const SeenUnit&) {
      feeder_.on_unit();
      return PeerReply{{}, 0};
    });
  }
  void on_tick(SimLine&) override { feeder_.check_bound(); }

 private:
  Feeder& feeder_;
};

// --- the surroundings of a run ---

void empty_folder(const std::string& folder) {
  // With the error code, a folder that cannot be opened gives an empty loop instead of an
  // exception.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    std::filesystem::remove_all(entry.path(), ec);
  }
}

// The set puts the names in order, so comparing two sets does not depend on the order in which the
// directory lists them. A folder that cannot be opened gives an empty set.
std::set<std::string> folder_names(const std::string& folder) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

std::string join(const std::set<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
  return "{" + out + "}";
}

// Sets the protocol and the screen from the first control byte and arranges
// the operator's ESC and the carrier drop.
void set_up_run(Harness& h, uint8_t flags, uint8_t esc_second, uint8_t drop_second) {
  // Values 0 and 3 make both arguments false and so choose the same protocol; 1 sets the first and
  // 2 the second.
  h.settings.transfer.protocol = protocol_for((flags & 3) == 1, (flags & 3) == 2);
  h.settings.screen.enabled = ((flags >> 3) & 1) != 0;
  // Zero schedules nothing, so an input can leave out the key, the carrier drop or both. A value
  // of 5 means 5000 ms.
  if (esc_second != 0) h.keyboard.press(kEscKey, int64_t{esc_second} * 1000);
  if (drop_second != 0) {
    h.line.schedule(int64_t{drop_second} * 1000, [](SimLine& line) { line.set_carrier(false); });
  }
}

// What holds after any run: only the named files in the folder, nothing in
// the harness's own folder, the parameter file either as it was or the
// result line, and a blank screen when the screen is off.
std::string check_surroundings(const Harness& h, const std::string& folder,
                               const std::set<std::string>& names, bool completed,
                               const std::string& parameter_line, const std::string& result_line) {
  // The names must include param.txt, because the drivers move the parameter file into this
  // folder. That move is also why the harness's own folder has to be empty below.
  const std::set<std::string> found = folder_names(folder);
  if (found != names) return "folder holds " + join(found) + ", expected " + join(names);
  const std::set<std::string> stray = folder_names(h.dir.path());
  if (!stray.empty()) return "harness folder holds " + join(stray);
  const std::string parameters = h.parameter_file();
  // A completed run must have replaced the whole parameter text with the result line; any other
  // ending must have left it byte for byte.
  if (completed && parameters != result_line) {
    return "parameter file holds \"" + parameters + "\" after a completed transfer";
  }
  if (!completed && parameters != parameter_line) {
    return "parameter file changed to \"" + parameters + "\" after an unfinished transfer";
  }
  if (!h.settings.screen.enabled && h.screen.any_touched()) {
    return "the screen was written while it is off";
  }
  return "";
}

std::string overrun_text(const char* what, const Overrun& o) {
  char text[96];
  snprintf(text, sizeof text, "%s still running after %" PRId64 " ms of virtual time", what,
           o.at_ms);
  return text;
}

// --- the send's frames ---

// Follows the frames a send put on the line: every frame carries a good
// check value, and the data blocks carry the file in order, a repeat the
// same data as the block before it.
class FrameFollower {
 public:
  // Keeps a reference, so the content must outlive the follower.
  explicit FrameFollower(const std::string& content) : content_(content) {}

  std::string take(const SeenUnit& u) {
    if (u.kind == SeenUnit::kByte) {
      // CAN and BS make up the cancel sequence; no other single byte may come from a sender.
      if (u.byte != kCanByte && u.byte != kBsByte) return "single byte " + std::to_string(u.byte);
      return "";
    }
    if (u.kind != SeenUnit::kFrame) return "";
    if (!u.check_ok) return "frame " + std::to_string(u.number) + " with a bad check value";
    // Number 1 travels with complement 0xFE. The inversion is done in int and gives more than
    // eight bits, so the cast is needed before comparing.
    if (static_cast<uint8_t>(~u.complement) != u.number) return "frame with a bad complement";
    // Block 0 is the Ymodem header and carries no file data. No data block shares the number: 4999
    // bytes in blocks of 128 need 40 of them, far from the wrap at 256.
    if (u.number == 0) return "";
    // This test comes before the order check, which would otherwise report a block sent again as
    // out of sequence. A repeat leaves the offset alone.
    if (have_previous_ && u.number == previous_number_) {
      return u.data == previous_data_
                 ? ""
                 : "a repeat of block " + std::to_string(u.number) + " with other data";
    }
    // next_number_ counts on as an int and is cut to a byte here, as block numbers on the line
    // are.
    if (u.number != static_cast<uint8_t>(next_number_)) {
      return "block " + std::to_string(u.number) + " where " + std::to_string(next_number_ & 0xFF) +
             " was due";
    }
    const size_t length = u.data.size();
    // For a 200-byte file in 128-byte blocks, the second block starts at offset 128, takes 72
    // bytes and must end in 56 fill bytes. offset_ grows only by what was taken, so the
    // subtraction cannot wrap.
    const size_t taken = std::min(length, content_.size() - offset_);
    std::string expected = content_.substr(offset_, taken);
    expected.resize(length, static_cast<char>(kFillByte));
    if (std::string(u.data.begin(), u.data.end()) != expected) {
      return "block " + std::to_string(u.number) + " does not carry the file from byte " +
             std::to_string(offset_);
    }
    // A block of nothing but fill matches the expected text, so it needs its own test. For an
    // empty file this makes any data block a fault.
    if (taken == 0) return "block " + std::to_string(u.number) + " past the end of the file";
    // The state moves on only after every check has passed, so the next unit is judged against the
    // last good block.
    offset_ += taken;
    ++next_number_;
    previous_number_ = u.number;
    previous_data_ = u.data;
    have_previous_ = true;
    return "";
  }

  size_t offset() const { return offset_; }

 private:
  const std::string& content_;
  size_t offset_ = 0;
  int next_number_ = 1;
  uint8_t previous_number_ = 0;
  Bytes previous_data_;
  bool have_previous_ = false;
};

std::string send_content(size_t size) {
  std::string content(size, '\0');
  // Multiplying by 31 alone would repeat every 256 bytes. The slow i / 253 term breaks that: byte
  // 0 is 0 but byte 256 is 1, so a block taken from the wrong place shows up in the comparison.
  for (size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 31 + i / 253) % 256);
  return content;
}

// --- the parameter line ---

bool plain_word(const std::string& w) {
  if (w.empty() || w.size() > kMaxFieldLength) return false;
  // isspace is undefined for negative values other than EOF, hence the cast for characters above
  // 127.
  return std::none_of(w.begin(), w.end(),
                      [](char c) { return isspace(static_cast<unsigned char>(c)) != 0; });
}

// Writes the fields in the order the parser reads them, so that parsing the line again must give
// the same result. The words are joined by single spaces, which works only if none is empty.
std::string canonical_line(const TransferParameters& p) {
  char numbers[3][32];
  snprintf(numbers[0], sizeof numbers[0], "%" PRId64, p.screen_enabled);
  snprintf(numbers[1], sizeof numbers[1], "%" PRId64, p.screen_attribute);
  snprintf(numbers[2], sizeof numbers[2], "%" PRId64, p.share_open);
  return std::string(1, p.direction) + " " + p.file_name + " " + p.port_name + " " +
         std::to_string(p.baud) + " " + p.parity_letter + " " + numbers[0] + " " + numbers[1] +
         " " + numbers[2] + "\r\n";
}

// Also compares the port index and the line settings, which are derived from the words, so the
// derivation has to repeat as well.
bool same_fields(const TransferParameters& a, const TransferParameters& b) {
  return a.direction == b.direction && a.file_name == b.file_name && a.port_name == b.port_name &&
         a.baud == b.baud && a.parity_letter == b.parity_letter &&
         a.screen_enabled == b.screen_enabled && a.screen_attribute == b.screen_attribute &&
         a.share_open == b.share_open && a.port_index == b.port_index &&
         a.parity_code == b.parity_code && a.data_bits == b.data_bits && a.stop_bits == b.stop_bits;
}

// The C library's scan of the same format, for a text without NUL bytes.
std::string compare_with_scan(const std::string& text, int16_t result,
                              const TransferParameters& p) {
  char c = 0;
  // The two extra places hold one character too many and the closing NUL, so a word that is too
  // long is still seen as such. The width in the format has to stay equal to kMaxFieldLength + 1.
  char words[3][kMaxFieldLength + 2] = {};
  long long n[4] = {};
  const int count = sscanf(text.c_str(), "%c %256s %256s %lld %256s %lld %lld %lld", &c, words[0],
                           words[1], &n[0], words[2], &n[1], &n[2], &n[3]);
  // A partial conversion or an end-of-input result counts as a failed scan, which must go with a
  // parse result other than 1.
  bool scanned = count == 8;
  for (const char* w : words) scanned = scanned && strlen(w) <= kMaxFieldLength;
  if (scanned != (result == 1)) {
    return "parse gave " + std::to_string(result) + " where the scan converted " +
           std::to_string(count) + " fields";
  }
  if (!scanned) return "";
  if (c != p.direction || p.file_name != words[0] || p.port_name != words[1] ||
      p.parity_letter != words[2]) {
    return "a text field differs from the scan";
  }
  const int64_t parsed[4] = {p.baud, p.screen_enabled, p.screen_attribute, p.share_open};
  // Number fields are compared only where the scanned value lies strictly between -2^40 and 2^40;
  // outside that range the two readings may differ.
  constexpr long long kExact = 1LL << 40;
  for (int i = 0; i < 4; ++i) {
    if (n[i] > -kExact && n[i] < kExact && parsed[i] != n[i]) {
      return "number field " + std::to_string(i + 1) + " is " + std::to_string(parsed[i]) +
             ", the scan gives " + std::to_string(n[i]);
    }
  }
  return "";
}

}  // namespace

std::string run_parameter_input(const uint8_t* data, size_t size, int16_t* result_out) {
  // Built with an explicit size, so NUL bytes in the input reach the parser.
  const std::string text(reinterpret_cast<const char*>(data), size);
  TransferParameters p;
  const int16_t result = parse_parameter_text(text, p);
  if (result_out != nullptr) *result_out = result;
  if (result != 0 && result != 1) return "parse returned " + std::to_string(result);
  if (result == 1) {
    if (p.direction != text[0]) return "direction is not the first character";
    if (!plain_word(p.port_name) || !plain_word(p.parity_letter)) {
      return "a word field is empty, too long or holds white space";
    }
    // The file name ends at a NUL, so it is empty when its word began with one.
    if (p.file_name.find('\0') != std::string::npos) return "the file name holds a NUL";
    if (!p.file_name.empty() && !plain_word(p.file_name)) {
      return "the file name is too long or holds white space";
    }
    // COM2 gives 1 and COM1 gives 0. The length is tested first, so a name shorter than four
    // characters gives 0 without being indexed.
    const int16_t port = p.port_name.size() >= 4 && p.port_name[3] == '2' ? 1 : 0;
    if (p.port_index != port) return "port_index " + std::to_string(p.port_index);
    // The word is known not to be empty here. A first letter n means 8 bits and parity code 0, e
    // means 7 and 2, o means 7 and 1, and anything else 7 and 0.
    const char first = p.parity_letter[0];
    const int16_t bits = first == 'n' ? 8 : 7;
    const int16_t parity = first == 'e' ? 2 : first == 'o' ? 1 : 0;
    if (p.data_bits != bits || p.parity_code != parity || p.stop_bits != 1) {
      return "line settings do not follow the parity word";
    }
    TransferParameters again;
    // An empty file name is left out: written again it would be only a second space, and the port
    // name would be read in its place.
    if (!p.file_name.empty() &&
        (parse_parameter_text(canonical_line(p), again) != 1 || !same_fields(p, again))) {
      return "the fields written out again do not read back the same";
    }
  }
  // The scan works on a C string and would stop at the first NUL, so its outcome says nothing
  // about a longer text.
  if (text.find('\0') == std::string::npos) return compare_with_scan(text, result, p);
  return "";
}

namespace {

// The parameter file and the file of a receive in `folder`: flag bit 5
// asks for the sharing locks, bit 4 for an old file under the name.
struct ReceiveTarget {
  std::string parameter_line = "r upload.bin COM1 2400 n 1 31 0\r\n";
  std::string path;
  bool existing = false;
  std::string old_content = std::string(3000, 'S');
};

// Expects a folder that has already been emptied, and runs before the transfer starts. The
// parameter path is set before the write, because the write takes its path from the settings.
ReceiveTarget set_up_receive(Harness& h, uint8_t flags, const std::string& folder) {
  ReceiveTarget t;
  h.settings.transfer.share_open = ((flags >> 5) & 1) != 0;
  h.use_parameter_file(folder + "/param.txt");
  write_file(h.settings.parameter_file, t.parameter_line);
  t.path = folder + "/upload.bin";
  h.params.file_name = t.path;
  t.existing = (flags & 0x10) != 0;
  if (t.existing) write_file(t.path, t.old_content);
  return t;
}

}  // namespace

std::string run_receive_input(const uint8_t* data, size_t size, const std::string& folder,
                              int16_t* result_out) {
  // Set first, so an overrun leaves 0 and not whatever the caller had there.
  if (result_out != nullptr) *result_out = 0;
  Input in(data, size);
  // Missing control bytes read as 0. An empty input is thus a receive with no ESC, no carrier drop
  // and a silent line, which still has to end within the start bound.
  const uint8_t flags = in.byte();
  const uint8_t esc_second = in.byte();
  const uint8_t drop_second = in.byte();
  empty_folder(folder);

  Harness h;
  set_up_run(h, flags, esc_second, drop_second);
  h.settings.transfer.force_checksum = static_cast<int16_t>((flags >> 2) & 1);
  const ReceiveTarget target = set_up_receive(h, flags, folder);
  const std::string& parameter_line = target.parameter_line;
  const std::string& path = target.path;
  const bool existing = target.existing;
  const std::string& old_content = target.old_content;

  // The feeder must exist before the peer that refers to it, and the peer must be attached before
  // the receive begins, or the first bytes sent would release no held record.
  Feeder feeder(h.line, read_records(in));
  ReceivePeer peer(feeder);
  h.line.attach(&peer);
  int16_t result = 0;
  try {
    result = receive_named(h.context, path);
    if (result_out != nullptr) *result_out = result;
  } catch (const Overrun& o) {
    return overrun_text("receive", o);
  }
  if (result != 1 && result != -1) return "receive returned " + std::to_string(result);

  const int64_t count = h.state.bytes_transferred;
  // A receive that did not complete leaves nothing new under the name.
  const std::vector<std::string>& events = h.recording.events();
  const bool no_file = std::find(events.begin(), events.end(), "stopped no-file") != events.end();
  std::set<std::string> names = {"param.txt"};
  // An old file stays under the name whatever happens, and a new one may appear only after a
  // completed receive.
  if (existing || result == 1) names.insert("upload.bin");
  const std::string problem = check_surroundings(h, folder, names, result == 1, parameter_line,
                                                 format_result_line(path, count));
  if (!problem.empty()) return problem;
  // The sign is tested first, since a negative count would become a huge unsigned number in the
  // comparison.
  if (count < 0 || static_cast<uint64_t>(count) > feeder.bytes_delivered()) {
    return std::to_string(count) + " bytes counted, more than all the line brought";
  }
  if (no_file && count != 0) {
    return "a sender with no file, yet " + std::to_string(count) + " bytes";
  }
  // Reading a file that is not there gives an empty string, so this line needs no test of its own.
  const std::string received = read_file(path);
  if (existing && result != 1) {
    // A receive that did not complete leaves the old file as it was.
    if (received != old_content) return "the old file changed under a receive that did not end";
  } else if (result == 1) {
    if (static_cast<int64_t>(received.size()) != count) {
      return "file holds " + std::to_string(received.size()) + " bytes, " + std::to_string(count) +
             " were received";
    }
  }
  for (uint8_t b : h.line.sent_bytes()) {
    // A receiver has only its acknowledgements, its start letters and the cancel bytes to send.
    if (b != kAckByte && b != kNakByte && b != 'C' && b != 'G' && b != kCanByte && b != kBsByte) {
      return "receiver sent byte " + std::to_string(b);
    }
  }
  return "";
}

// What a Zmodem receiver sent: any damaged frame is a fault.
class ZmodemSentCheck : public ZmodemListener {
 public:
  void on_header(const ZmodemHeader& /*header*/, ZmodemHeaderKind /*kind*/) override {}
  void on_subpacket(const uint8_t* /*data*/, size_t /*size*/, uint8_t /*end*/) override {}
  void on_error(ZmodemError /*error*/, int /*type*/) override { ++errors; }
  // A cancel is a proper way to end, so it is not counted as an error.
  void on_cancel() override {}
  int errors = 0;
};

std::string run_zmodem_receive_input(const uint8_t* data, size_t size, const std::string& folder,
                                     int16_t* result_out) {
  if (result_out != nullptr) *result_out = 0;
  Input in(data, size);
  const uint8_t flags = in.byte();
  const uint8_t esc_second = in.byte();
  const uint8_t drop_second = in.byte();
  empty_folder(folder);

  Harness h;
  set_up_run(h, flags, esc_second, drop_second);
  // Must follow set_up_run, which picks a protocol from the low flag bits and would overwrite this
  // one.
  h.settings.transfer.protocol = Protocol::kZmodem;
  const ReceiveTarget target = set_up_receive(h, flags, folder);
  const std::string& parameter_line = target.parameter_line;
  const std::string& path = target.path;
  const bool existing = target.existing;
  const std::string& old_content = target.old_content;

  Feeder feeder(h.line, read_records(in));
  ReceivePeer peer(feeder);
  h.line.attach(&peer);
  int16_t result = 0;
  try {
    result = receive_named(h.context, path);
    if (result_out != nullptr) *result_out = result;
  } catch (const Overrun& o) {
    return overrun_text("Zmodem receive", o);
  }
  if (result != 1 && result != -1) return "receive returned " + std::to_string(result);
  // However the receive stops, it has to report its ending exactly once.
  if (h.recording.endings() != 1) {
    return std::to_string(h.recording.endings()) + " endings reported";
  }
  const int64_t count = h.state.bytes_transferred;
  // A receive that did not complete leaves nothing new under the name,
  // and at most one part beside it, no longer than what the line brought.
  std::set<std::string> names = {"param.txt"};
  if (existing || result == 1) names.insert("upload.bin");
  std::string part;
  if (result != 1) {
    for (const std::string& name : folder_names(folder)) {
      // Only one part name is kept. If there were two, the other would be missing from the
      // expected names and the folder check would report it; after a completed receive no part is
      // accepted at all.
      if (name.rfind(".morva-part-", 0) == 0) part = name;
    }
    if (!part.empty()) names.insert(part);
  }
  const std::string problem = check_surroundings(h, folder, names, result == 1, parameter_line,
                                                 format_result_line(path, count));
  if (!problem.empty()) return problem;
  if (count < 0 || static_cast<uint64_t>(count) > feeder.bytes_delivered()) {
    return std::to_string(count) + " bytes counted, more than all the line brought";
  }
  if (!part.empty() && read_file(folder + "/" + part).size() > feeder.bytes_delivered()) {
    return "a part longer than all the line brought";
  }
  const std::string received = read_file(path);
  if (existing && result != 1) {
    if (received != old_content) return "the old file changed under a receive that did not end";
  } else if (result == 1 && static_cast<int64_t>(received.size()) != count) {
    return "file holds " + std::to_string(received.size()) + " bytes, " + std::to_string(count) +
           " were received";
  }
  ZmodemSentCheck check;
  ZmodemDecoder decoder(check);
  const Bytes sent = h.line.sent_bytes();
  // The bytes sent over the whole run go through the decoder in one piece, so each frame is
  // checked as the far side would see it.
  decoder.feed(sent.data(), sent.size());
  if (check.errors != 0) return "the receiver sent a damaged frame";
  return "";
}

std::string run_send_input(const uint8_t* data, size_t size, const std::string& folder,
                           int16_t* result_out) {
  if (result_out != nullptr) *result_out = 0;
  Input in(data, size);
  const uint8_t flags = in.byte();
  const uint8_t esc_second = in.byte();
  const uint8_t drop_second = in.byte();
  const size_t low = in.byte();
  const size_t high = in.byte();
  empty_folder(folder);

  Harness h;
  set_up_run(h, flags, esc_second, drop_second);
  h.settings.transfer.direction = Direction::kSend;
  const std::string parameter_line = "s send.bin COM1 2400 n 1 31 0\r\n";
  h.use_parameter_file(folder + "/param.txt");
  write_file(h.settings.parameter_file, parameter_line);
  const std::string path = folder + "/send.bin";
  h.params.file_name = path;
  // The shift binds tighter than the or. Bytes 0xE8 and 0x03 give 1000; 0x88 and 0x13 give 5000,
  // which the modulo turns into an empty file.
  const std::string content = send_content((low | high << 8) % kLongestSendFile);
  write_file(path, content);

  const bool peer_crc = (flags & 4) != 0;
  Feeder feeder(h.line, read_records(in));
  SendPeer peer(peer_crc, feeder);
  h.line.attach(&peer);
  int16_t result = 0;
  try {
    result = send_file(h.context, path);
    if (result_out != nullptr) *result_out = result;
  } catch (const Overrun& o) {
    return overrun_text("send", o);
  }
  // Unlike a receive, a send may also return 0.
  if (result < -1 || result > 1) return "send returned " + std::to_string(result);

  const std::string problem =
      check_surroundings(h, folder, {"param.txt", "send.bin"}, result == 1, parameter_line,
                         format_result_line(path, static_cast<int64_t>(content.size())));
  if (!problem.empty()) return problem;
  if (read_file(path) != content) return "the file sent was changed";
  if (result == 1 && h.state.bytes_transferred != static_cast<int64_t>(content.size())) {
    return "a completed send counted " + std::to_string(h.state.bytes_transferred) + " bytes";
  }
  // The frames can be followed only when the far side reads them in the mode
  // the handshake settled.
  if (peer_crc != (h.state.crc_mode != 0)) return "";
  FrameFollower follower(content);
  for (const SeenUnit& u : peer.units()) {
    const std::string wrong = follower.take(u);
    if (!wrong.empty()) return wrong;
  }
  // The follower accepts a send that stops early, so only a completed one is held to the full
  // length. An empty file passes with offset 0.
  if (result == 1 && follower.offset() != content.size()) {
    return "a completed send put " + std::to_string(follower.offset()) + " bytes of the file " +
           "on the line";
  }
  return "";
}

}  // namespace morva
