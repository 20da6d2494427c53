// The run's part of the engine's report: when a transfer completes, the
// parameter file is replaced by the result line. It hears the event after
// the display, so the screen shows the completion first, as it always has.
#ifndef MORVA_CONTROL_RESULT_LINE_REPORT_H_
#define MORVA_CONTROL_RESULT_LINE_REPORT_H_

#include <cstdint>
#include <string>

#include "control/parameter_file.h"
#include "control/transfer_parameters.h"
#include "transfer/transfer_report.h"

namespace morva {

class ResultLineReport : public TransferReport {
 public:
  // `params` names the parameter file; it is read when the event comes.
  explicit ResultLineReport(const TransferParameters& params) : params_(params) {}

  // write_result_line with the file name and the count; its result is not
  // looked at. A run without a parameter file (the command line's) has no
  // result line.
  void completed(const std::string& file_name, int64_t count) override {
    if (params_.parameter_file_name.empty()) return;
    write_result_line(params_, file_name, count);
  }

 private:
  const TransferParameters& params_;
};

}  // namespace morva

#endif  // MORVA_CONTROL_RESULT_LINE_REPORT_H_
