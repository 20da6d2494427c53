// End-to-end test support: a null-modem cable between two ptys, which is
// morva-line's own cable run on a thread of the test.
#ifndef MORVA_TESTING_NULL_MODEM_H_
#define MORVA_TESTING_NULL_MODEM_H_

#include <memory>
#include <string>
#include <thread>

#include "tools/line/cable.h"
#include "tools/line/options.h"

namespace morva {

// One end of the cable as a test sees it: the device a program opens.
class CableEnd {
 public:
  explicit CableEnd(std::string slave_path) : slave_path_(std::move(slave_path)) {}
  const std::string& slave_path() const { return slave_path_; }
  // Waits until some process has the device open; false when none has
  // within `limit_ms`.
  bool wait_opened(int limit_ms) const;

 private:
  std::string slave_path_;
};

// Bytes are never lost or reordered: each direction holds what its receiver
// has not taken yet. Programs may come and go on either end. Destroying the
// cable (or hang_up()) ends the relay, closes both ptys, which a program
// still on an end sees as carrier lost, and removes the folder of its links.
class NullModem {
 public:
  // `options` may ask for faults, a speed, a hang-up; their paths are filled in.
  explicit NullModem(line::LineOptions options = usual_options());

  // What the tests' cable is unless they ask otherwise: full speed, no
  // faults, and 64 KiB held each way, about what a serial port and its
  // driver hold, so that a sender is held back long before it could have
  // put a whole test file on the line unread.
  static line::LineOptions usual_options();
  ~NullModem();
  NullModem(const NullModem&) = delete;
  NullModem& operator=(const NullModem&) = delete;
  CableEnd& a() { return *a_; }
  CableEnd& b() { return *b_; }
  // Ends the relay and hangs up both ends (idempotent); the report tells
  // what crossed the cable.
  const line::CableReport& hang_up();

 private:
  std::string folder_;
  std::unique_ptr<line::Cable> cable_;
  std::unique_ptr<CableEnd> a_, b_;
  int stop_[2] = {-1, -1};
  std::thread thread_;
  line::CableReport report_;
};

}  // namespace morva

#endif  // MORVA_TESTING_NULL_MODEM_H_
