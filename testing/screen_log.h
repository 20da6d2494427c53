// Records the protocol message line (row 19, columns 23 to 76) every time
// the screen changes it, so that tests can see texts that later writes
// cleared.
#ifndef MORVA_TESTING_SCREEN_LOG_H_
#define MORVA_TESTING_SCREEN_LOG_H_

#include <algorithm>
#include <string>
#include <vector>

#include "platform/text_screen.h"

namespace morva {

class ScreenLog : public ScreenObserver {
 public:
  explicit ScreenLog(TextScreen& screen) : screen_(screen) { screen_.set_observer(this); }
  ~ScreenLog() override { screen_.set_observer(nullptr); }
  ScreenLog(const ScreenLog&) = delete;
  ScreenLog& operator=(const ScreenLog&) = delete;

  void screen_changed(const TextScreen& screen) override {
    const std::string line = screen.text(19, 23, 54);
    if (lines_.empty() || lines_.back() != line) lines_.push_back(line);
  }
  // Every state of the message line, blanks at the end removed.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const std::string& l : lines_) out.push_back(l.substr(0, l.find_last_not_of(' ') + 1));
    return out;
  }
  // True when the message line once read `text` (blanks at its end ignored).
  bool showed(const std::string& text) const {
    const std::string wanted = text.substr(0, text.find_last_not_of(' ') + 1);
    const std::vector<std::string> all = lines();
    return std::find(all.begin(), all.end(), wanted) != all.end();
  }

 private:
  TextScreen& screen_;
  std::vector<std::string> lines_;
};

}  // namespace morva

#endif  // MORVA_TESTING_SCREEN_LOG_H_
