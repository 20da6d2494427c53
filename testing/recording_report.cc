/*
 * Turns the engine's report calls into lines of text and answers questions about them. Events that
 * end a transfer go through add_ending(), which counts them before storing the line like any
 * other. Block results are also kept as BlockProgress values, so a test can compare numbers
 * without parsing text. The queries match the stored text by prefix or whole line, so the words
 * written here must agree with those that ending() and cancel_reason() look for.
 */
#include "testing/recording_report.h"

#include <cstdio>

namespace morva {

void RecordingReport::file_offered(const OfferedFile& offered) {
  char mode[24];
  // A negative mode is written apart because the unsigned octal conversion would turn -1 into 22
  // digits. A mode of decimal 420 comes out as "644".
  if (offered.mode < 0) {
    snprintf(mode, sizeof mode, "-1");
  } else {
    snprintf(mode, sizeof mode, "%llo", static_cast<unsigned long long>(offered.mode));
  }
  add("file_offered " + offered.name + " " + std::to_string(offered.size) + " " +
      std::to_string(offered.mtime) + " " + mode + " " + std::to_string(offered.files_left) + " " +
      std::to_string(offered.bytes_left));
}

namespace {

const char* frame_error_word(FrameError error) {
  switch (error) {
    case FrameError::kHeader:
      return "header";
    case FrameError::kComplement:
      return "complement";
    case FrameError::kWrongNumber:
      return "wrong-number";
    case FrameError::kCrc:
      return "crc";
    case FrameError::kChecksum:
      return "checksum";
  }
  // Reached only by a value outside the cases above; the switch has no default.
  return "?";
}

const char* stop_cause_word(StopCause cause) {
  switch (cause) {
    case StopCause::kFileNotOpened:
      return "file-not-opened";
    case StopCause::kCarrierLost:
      return "carrier-lost";
    case StopCause::kOperatorEscape:
      return "operator-escape";
    case StopCause::kNoFile:
      return "no-file";
    case StopCause::kHeaderRefused:
      return "header-refused";
  }
  return "?";
}

}  // namespace

std::string RecordingReport::describe(const BlockProgress& p) {
  return "block=" + std::to_string(p.block) + " bytes=" + std::to_string(p.bytes) +
         " percent=" + std::to_string(p.percent_transferred) +
         " errors=" + std::to_string(p.errors_this_block) + "/" + std::to_string(p.total_errors) +
         " error_percent=" + std::to_string(p.error_percent);
}

void RecordingReport::send_started(const std::string& file_name, int64_t file_size,
                                   File& /*file*/) {
  add("send_started " + file_name + " " + std::to_string(file_size));
}

void RecordingReport::frame_rejected(FrameError error) {
  add(std::string("frame_rejected ") + frame_error_word(error));
}

void RecordingReport::block_acknowledged(const BlockProgress& progress) {
  last_acknowledged_ = progress;
  last_progress_ = progress;
  add("block_acknowledged " + describe(progress));
}

void RecordingReport::block_failed(const BlockProgress& progress) {
  last_failed_ = progress;
  // Both block events write last_progress_, so it holds whichever came later, while the other two
  // fields keep their own kind.
  last_progress_ = progress;
  add("block_failed " + describe(progress));
}

void RecordingReport::completed(const std::string& file_name, int64_t count) {
  add_ending("completed " + file_name + " " + std::to_string(count));
}

void RecordingReport::cancelled(AbortReason reason) {
  add_ending(std::string("cancelled ") + abort_reason_text(reason));
}

void RecordingReport::stopped(StopCause cause) {
  add_ending(std::string("stopped ") + stop_cause_word(cause));
}

void RecordingReport::add_ending(const std::string& event) {
  ++endings_;
  add(event);
}

std::vector<std::string> RecordingReport::events_starting(const std::string& prefix) const {
  std::vector<std::string> out;
  for (const std::string& e : events_) {
    // An event shorter than the prefix does not match, and an empty prefix matches every event.
    if (e.compare(0, prefix.size(), prefix) == 0) out.push_back(e);
  }
  return out;
}

std::string RecordingReport::last_starting(const std::string& prefix) const {
  for (auto it = events_.rbegin(); it != events_.rend(); ++it) {
    if (it->compare(0, prefix.size(), prefix) == 0) return *it;
  }
  return "";
}

bool RecordingReport::in_a_row(const std::string& event, const std::string& next) const {
  // Writing i + 1 < size() rather than i < size() - 1 matters for an empty list, where the
  // unsigned subtraction would wrap round.
  for (size_t i = 0; i + 1 < events_.size(); ++i) {
    // The first event must match whole, the second only by its beginning: "block_started 1" does
    // not match "block_started 12".
    if (events_[i] == event && events_[i + 1].compare(0, next.size(), next) == 0) return true;
  }
  return false;
}

std::string RecordingReport::cancel_reason() const {
  const std::string last = ending();
  const std::string word = "cancelled ";
  // Only the last ending counts, so a cancel followed by a completion gives "". From "cancelled by
  // caller." the part after the word and its space is returned, "by caller.".
  return last.compare(0, word.size(), word) == 0 ? last.substr(word.size()) : "";
}

std::string RecordingReport::ending() const {
  for (auto it = events_.rbegin(); it != events_.rend(); ++it) {
    // Events recorded after the ending, such as clear_message, are passed over by the backward
    // search.
    if (it->rfind("completed ", 0) == 0 || it->rfind("cancelled ", 0) == 0 ||
        it->rfind("stopped ", 0) == 0) {
      return *it;
    }
  }
  return "";
}

}  // namespace morva
