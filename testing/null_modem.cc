/*
 * Runs a line::Cable between two ptys on a thread of the test and tears it down on request. The
 * constructor makes a temporary folder for the links, creates the cable and a stop pipe, then
 * starts the relay. hang_up() writes to that pipe and joins the thread before it hands out
 * report_, which the relay thread fills. CableEnd::wait_opened() finds out that a program is there
 * by searching /proc.
 */
#include "testing/null_modem.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "testing/process.h"

namespace morva {

namespace {

std::string link_target(const std::string& path) {
  char buffer[512];
  const ssize_t n = readlink(path.c_str(), buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

// Whether a descriptor of some process (this one included) names `device`.
bool open_anywhere(const std::string& device) {
  DIR* processes = opendir("/proc");
  if (processes == nullptr) return false;
  bool found = false;
  while (!found) {
    const dirent* p = readdir(processes);
    if (p == nullptr) break;
    if (p->d_name[0] < '0' || p->d_name[0] > '9') continue;
    const std::string fds = std::string("/proc/") + p->d_name + "/fd";
    DIR* list = opendir(fds.c_str());
    if (list == nullptr) continue;
    while (const dirent* f = readdir(list)) {
      // Each entry in a process's fd folder is a link to what the descriptor has open, so the link
      // text can be compared with the device path.
      if (f->d_name[0] != '.' && link_target(fds + "/" + f->d_name) == device) {
        found = true;
        break;
      }
    }
    closedir(list);
  }
  closedir(processes);
  return found;
}

}  // namespace

bool CableEnd::wait_opened(int limit_ms) const {
  const int64_t end = now_ms() + limit_ms;
  // Searched before the time is checked, so a limit of 0 still gets one search.
  while (!open_anywhere(slave_path_)) {
    if (now_ms() >= end) return false;
    usleep(2000);
  }
  return true;
}

line::LineOptions NullModem::usual_options() {
  line::LineOptions options;
  options.hold_bytes = 64 * 1024;
  return options;
}

NullModem::NullModem(line::LineOptions options) {
  char tmpl[] = "/tmp/morva-cable-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp");
  folder_ = tmpl;
  options.path_a = folder_ + "/a";
  options.path_b = folder_ + "/b";
  std::string error;
  cable_ = line::Cable::create(options, &error);
  if (!cable_ || pipe2(stop_, O_CLOEXEC) != 0) {
    cable_.reset();
    rmdir(folder_.c_str());
    throw std::runtime_error("no cable: " + error);
  }
  a_ = std::make_unique<CableEnd>(cable_->slave_path_a());
  b_ = std::make_unique<CableEnd>(cable_->slave_path_b());
  thread_ = std::thread([this] { report_ = cable_->run(stop_[0]); });
}

NullModem::~NullModem() {
  hang_up();
}

const line::CableReport& NullModem::hang_up() {
  // The thread is joinable only until the first call, so a later one, such as the destructor's,
  // just returns the stored report.
  if (thread_.joinable()) {
    (void)!::write(stop_[1], "x", 1);
    thread_.join();
    ::close(stop_[0]);
    ::close(stop_[1]);
    cable_.reset();  // removes the links
    rmdir(folder_.c_str());
  }
  return report_;
}

}  // namespace morva
