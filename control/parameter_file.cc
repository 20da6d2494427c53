#include "control/parameter_file.h"

#include <cctype>
#include <cinttypes>
#include <cstdio>

#include "platform/files.h"
#include "platform/stop_signals.h"

namespace morva {

namespace {

// Enough for eight fields of the longest accepted length and their blanks.
constexpr size_t kReadLimit = 16 * 1024;

class Scanner {
 public:
  explicit Scanner(const std::string& text) : text_(text) {}

  bool character(char* out) {
    if (pos_ >= text_.size()) return false;
    *out = text_[pos_++];
    return true;
  }

  // True when nothing but white space is left.
  bool at_end() {
    skip_space();
    return pos_ >= text_.size();
  }

  void skip_space() {
    while (pos_ < text_.size() && isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
  }

  bool word(std::string* out) {
    skip_space();
    const size_t start = pos_;
    while (pos_ < text_.size() && !isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
    if (pos_ == start || pos_ - start > kMaxFieldLength) {
      pos_ = start;  // left at the word that failed
      return false;
    }
    *out = text_.substr(start, pos_ - start);
    return true;
  }

  // A decimal number with an optional sign. Values beyond the range of the
  // widest field are clamped (no field accepts them anyway).
  bool number(int64_t* out) {
    skip_space();
    size_t p = pos_;
    bool negative = false;
    if (p < text_.size() && (text_[p] == '+' || text_[p] == '-')) {
      negative = text_[p] == '-';
      ++p;
    }
    if (p >= text_.size() || !isdigit(static_cast<unsigned char>(text_[p]))) return false;
    int64_t value = 0;
    constexpr int64_t kClamp = INT64_C(1) << 40;
    while (p < text_.size() && isdigit(static_cast<unsigned char>(text_[p]))) {
      if (value < kClamp) value = value * 10 + (text_[p] - '0');
      ++p;
    }
    pos_ = p;
    *out = negative ? -value : value;
    return true;
  }

 private:
  const std::string& text_;
  size_t pos_ = 0;
};

// What is wrong with a field that did not convert: "field 4 (speed) is
// missing", "... is not a number", "... is longer than 255 bytes".
std::string field_problem(int number, const char* name, const char* what) {
  return "field " + std::to_string(number) + " (" + name + ") " + what;
}

}  // namespace

int16_t parse_parameter_text(const std::string& text, TransferParameters& p, std::string* problem) {
  Scanner in(text);
  char direction = 0;
  std::string file_name, port_name, parity;
  int64_t baud = 0, screen_enabled = 0, attribute = 0, share = 0;
  if (!in.character(&direction)) {
    if (problem != nullptr) *problem = "the file is empty";
    return 0;
  }
  // Fields 2 to 8: a word or a number each, in the order of the line.
  struct Field {
    const char* name;
    std::string* word;
    int64_t* number;
  };
  const Field fields[] = {{"file", &file_name, nullptr},
                          {"port", &port_name, nullptr},
                          {"speed", nullptr, &baud},
                          {"parity", &parity, nullptr},
                          {"screen", nullptr, &screen_enabled},
                          {"attribute", nullptr, &attribute},
                          {"share", nullptr, &share}};
  int number = 2;
  for (const Field& f : fields) {
    const bool ok = f.word != nullptr ? in.word(f.word) : in.number(f.number);
    if (!ok) {
      if (problem != nullptr) {
        const char* what = "is missing";
        if (!in.at_end()) what = f.word != nullptr ? "is longer than 255 bytes" : "is not a number";
        *problem = field_problem(number, f.name, what);
      }
      return 0;
    }
    ++number;
  }
  p.direction = direction;
  // A NUL ends the name, for opening the file and for the result line
  // alike: what follows it in the word is not part of the name.
  p.file_name = file_name.substr(0, file_name.find('\0'));
  p.port_name = port_name;
  p.baud = baud;
  p.parity_letter = parity;
  p.screen_enabled = screen_enabled;
  p.screen_attribute = attribute;
  p.share_open = share;

  p.port_index = static_cast<int16_t>(port_name.size() >= 4 && port_name[3] == '2' ? 1 : 0);
  const char first = parity[0];
  p.stop_bits = 1;
  if (first == 'n') {
    p.parity_code = 0;
    p.data_bits = 8;
  } else {
    p.data_bits = 7;
    p.parity_code = static_cast<int16_t>(first == 'e' ? 2 : first == 'o' ? 1 : 0);
  }
  return 1;
}

int16_t read_parameter_file(TransferParameters& params, std::string* problem) {
  std::string text;
  if (!read_file_prefix(params.parameter_file_name, kReadLimit, &text, problem)) return 0;
  return parse_parameter_text(text, params, problem);
}

std::string format_result_line(const std::string& name, int64_t count) {
  char number[32];
  snprintf(number, sizeof number, "%7" PRId64, count);
  return "0 " + name + " " + number + " -\r";
}

int16_t write_result_line(const std::string& parameter_file, const std::string& name,
                          int64_t count) {
  // A stop signal waits until the file holds the whole result line, and no
  // temporary file is left beside it.
  const StopSignalsHeld held;
  return replace_file_content(parameter_file, format_result_line(name, count)) ? 1 : 0;
}

}  // namespace morva
