// The run's part of the engine's report: when a transfer completes, the
// parameter file is replaced by the result line. It hears the event after
// the display, so the screen shows the completion first, as it always has.
#ifndef MORVA_CONTROL_RESULT_LINE_REPORT_H_
#define MORVA_CONTROL_RESULT_LINE_REPORT_H_

#include <cstdint>
#include <string>

#include "control/parameter_file.h"
#include "transfer/transfer_report.h"

namespace morva {

class ResultLineReport : public TransferReport {
 public:
  // `parameter_file` names the parameter file (empty: none); it is read
  // when the event comes.
  explicit ResultLineReport(const std::string& parameter_file) : parameter_file_(parameter_file) {}

  // write_result_line with the file name and the count; its result is not
  // looked at. A run without a parameter file (the command line's) has no
  // result line.
  void completed(const std::string& file_name, int64_t count) override {
    if (parameter_file_.empty()) return;
    write_result_line(parameter_file_, file_name, count);
  }

 private:
  const std::string& parameter_file_;
};

}  // namespace morva

#endif  // MORVA_CONTROL_RESULT_LINE_REPORT_H_
