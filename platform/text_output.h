// Text for the operator's terminal, written as it is given.
#ifndef MORVA_PLATFORM_TEXT_OUTPUT_H_
#define MORVA_PLATFORM_TEXT_OUTPUT_H_

#include <string>

namespace morva {

class TextOutput {
 public:
  virtual ~TextOutput() = default;
  virtual void write_text(const std::string& text) = 0;
  // The terminal's width now, when it can change while text is shown; 0
  // when it is not known (the writer keeps the width it was given).
  virtual int columns() { return 0; }
};

}  // namespace morva

#endif  // MORVA_PLATFORM_TEXT_OUTPUT_H_
