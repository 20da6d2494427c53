#include "platform/line_control.h"

#include <errno.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>

#include "platform/clock.h"
#include "platform/com_services.h"
#include "platform/line_speeds.h"
#include "platform/stop_signals.h"

namespace morva {

namespace {

// How old the modem status may be before refresh() reads it again.
constexpr int64_t kModemRefreshUs = 1000;
// Bounds of the wait of a close for queued bytes: the time they take on
// the line plus a margin, but never more than the cap.
constexpr int64_t kCloseMarginMs = 2000;
constexpr int64_t kCloseCapMs = 5000;
// Longest single sleep of drain(): the queue is looked at again after it,
// so that a driver that sends faster than its speed says ends the wait
// soon.
constexpr int64_t kDrainLookUs = 20000;
// Modem status bits besides carrier detect.
constexpr int kClearToSend = 0x10;
constexpr int kDataSetReady = 0x20;
constexpr int kRingIndicator = 0x40;
// Bytes a second assumed for the close's budget on a line without a speed.
constexpr long kNoLineSpeed = 1000000;

// Bytes a second at `code` with ten bits a character; 960 when unknown.
long bytes_per_second(speed_t code) {
  const int64_t rate = line_speed_of_code(code);
  return rate == 0 ? 960 : std::max(1L, static_cast<long>(rate / 10));
}

// Raw mode: every byte passes both ways unchanged and nothing is signalled.
void make_raw(termios* t) {
  t->c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                       IXON | IXOFF | IXANY | INPCK | IMAXBEL);
  t->c_oflag &= ~static_cast<tcflag_t>(OPOST);
  t->c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN);
  t->c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | HUPCL);
  t->c_cflag |= static_cast<tcflag_t>(CS8 | CREAD | CLOCAL);
  // With O_NONBLOCK, VMIN 1 makes an empty device read EAGAIN, so that a
  // read of 0 bytes can only mean a hang-up.
  t->c_cc[VMIN] = 1;
  t->c_cc[VTIME] = 0;
}

}  // namespace

struct LineControl::SavedModes {
  bool restore_read = false, restore_write = false;
  termios read{}, write{};
};

bool encode_line_termios(int64_t bits_per_second, int line_control, termios* settings) {
  if (!is_line_speed(bits_per_second)) return false;
  const speed_t code = line_speed_code(bits_per_second);
  cfsetispeed(settings, code);
  cfsetospeed(settings, code);

  tcflag_t cflag = settings->c_cflag;
  cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | PARENB | PARODD);
#ifdef CMSPAR
  cflag &= ~static_cast<tcflag_t>(CMSPAR);
#endif
  static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
  cflag |= kSizes[line_control & 3];
  if ((line_control & 0x04) != 0) cflag |= CSTOPB;
  switch (line_control & 0x38) {
    case 0x08:  // odd
      cflag |= PARENB | PARODD;
      break;
    case 0x18:  // even
      cflag |= PARENB;
      break;
#ifdef CMSPAR
    case 0x28:  // mark: the bit is always 1
      cflag |= PARENB | CMSPAR | PARODD;
      break;
    case 0x38:  // space: the bit is always 0
      cflag |= PARENB | CMSPAR;
      break;
#endif
    default:  // no parity (bit 3 clear)
      break;
  }
  settings->c_cflag = cflag;
  return true;
}

bool is_controlling_terminal(int fd) {
  return isatty(fd) == 1 && tcgetsid(fd) == getsid(0);
}

LineControl::LineControl(LineIo& io)
    : io_(io), bytes_per_second_(kNoLineSpeed), saved_(std::make_unique<SavedModes>()) {
  const LineDescriptors& line = io.descriptors();
  terminal_ = line.read_type == DescriptorType::kTerminal;
  modem_lines_ = terminal_ && ioctl(line.read_fd, TIOCMGET, &modem_bits_) == 0;
  modem_read_us_ = monotonic_us();
  if (modem_lines_) {
    medium_ = LineMedium::kSerialDevice;
  } else if (terminal_) {
    medium_ = LineMedium::kTerminal;
  } else if (line.read_type == DescriptorType::kSocket) {
    medium_ = LineMedium::kSocket;
  } else {
    medium_ = LineMedium::kStream;
  }
}

LineControl::~LineControl() {
  if (saved_->restore_write) tcsetattr(io_.write_fd(), TCSANOW, &saved_->write);
  if (saved_->restore_read) tcsetattr(io_.read_fd(), TCSANOW, &saved_->read);
}

bool LineControl::set_raw(bool shared) {
  termios settings{};
  const int fd = io_.read_fd();
  if (tcgetattr(fd, &settings) != 0) return false;
  saved_->read = settings;
  make_raw(&settings);
  if (tcsetattr(fd, TCSANOW, &settings) != 0) return false;
  saved_->restore_read = shared;
  bytes_per_second_ = bytes_per_second(cfgetospeed(&settings));
  const int out = io_.write_fd();
  if (out != fd && io_.descriptors().write_type == DescriptorType::kTerminal &&
      tcgetattr(out, &saved_->write) == 0) {
    termios out_settings = saved_->write;
    make_raw(&out_settings);
    saved_->restore_write = tcsetattr(out, TCSANOW, &out_settings) == 0 && shared;
  }
  return true;
}

int LineControl::set_modem_line(int line, bool on) {
  if (!terminal_) return 0;  // a socket or pipe has no modem lines
  int bits = line;
  if (ioctl(io_.read_fd(), on ? TIOCMBIS : TIOCMBIC, &bits) != 0) {
    // A pty has no modem lines; that is no failure.
    if (errno != ENOTTY && errno != EINVAL) return -1;
  }
  return 0;
}

int LineControl::set_dtr(bool on) {
  return set_modem_line(TIOCM_DTR, on);
}

int LineControl::set_rts(bool on) {
  return set_modem_line(TIOCM_RTS, on);
}

// The C library reads the modes back after setting them and reports EINVAL
// when the driver kept a character size or parity of its own, as a
// pseudo-terminal does (eight bits, no parity) unless the speed changed in
// the same call; everything else was set. A serial port that refuses a
// framing stays refused.
bool LineControl::kept_own_framing(const termios& wanted) const {
  if (errno != EINVAL || medium_ == LineMedium::kSerialDevice) return false;
  termios now{};
  return tcgetattr(io_.read_fd(), &now) == 0 && cfgetospeed(&now) == cfgetospeed(&wanted) &&
         (now.c_cflag & CSTOPB) == (wanted.c_cflag & CSTOPB);
}

bool LineControl::set_line(int64_t bits_per_second, int line_control) {
  if (!terminal_) return is_line_speed(bits_per_second);  // no such speed, whatever the line
  termios settings{};
  if (tcgetattr(io_.read_fd(), &settings) != 0) return false;
  if (!encode_line_termios(bits_per_second, line_control, &settings)) return false;
  if (tcsetattr(io_.read_fd(), TCSANOW, &settings) != 0 && !kept_own_framing(settings)) {
    return false;
  }
  // A serial driver that cannot run at a speed sets the nearest one it
  // has and says nothing: the speed read back tells.
  termios now{};
  if (medium_ == LineMedium::kSerialDevice &&
      (tcgetattr(io_.read_fd(), &now) != 0 || cfgetospeed(&now) != cfgetospeed(&settings))) {
    return false;
  }
  bytes_per_second_ = bytes_per_second(cfgetospeed(&settings));
  return true;
}

void LineControl::set_hardware_flow(bool on) {
  if (!terminal_) return;
  termios settings{};
  if (tcgetattr(io_.read_fd(), &settings) != 0) return;
  if (on) {
    settings.c_cflag |= CRTSCTS;
  } else {
    settings.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
  }
  // A device without flow control lines keeps its setting; no failure.
  tcsetattr(io_.read_fd(), TCSANOW, &settings);
}

void LineControl::flush_input() {
  if (terminal_) tcflush(io_.read_fd(), TCIFLUSH);
}

bool LineControl::flush_output() {
  return !terminal_ || tcflush(io_.write_fd(), TCOFLUSH) == 0;
}

void LineControl::refresh(bool force) {
  const int64_t now = monotonic_us();
  if (!force && now - modem_read_us_ < kModemRefreshUs) return;
  modem_read_us_ = now;
  if (io_.hung_up()) return;
  if (!modem_lines_) {
    io_.poll_hangup();
    return;
  }
  int bits = 0;
  if (ioctl(io_.read_fd(), TIOCMGET, &bits) == 0) {
    modem_bits_ = bits;
  } else if (errno == EIO || errno == ENODEV) {
    io_.set_hung_up();
  }
}

bool LineControl::carrier() const {
  if (io_.hung_up()) return false;
  return !modem_lines_ || (modem_bits_ & TIOCM_CD) != 0;
}

int LineControl::modem_status() const {
  int status = carrier() ? kCarrierDetect : 0;
  if (modem_lines_ && !io_.hung_up()) {
    if ((modem_bits_ & TIOCM_CTS) != 0) status |= kClearToSend;
    if ((modem_bits_ & TIOCM_DSR) != 0) status |= kDataSetReady;
    if ((modem_bits_ & TIOCM_RI) != 0) status |= kRingIndicator;
  }
  return status;
}

int64_t line_time_us(int64_t bytes, long bytes_per_second) {
  if (bytes <= 0) return 0;
  const int64_t rate = bytes_per_second > 0 ? bytes_per_second : 1;
  return (bytes * 1000000 + rate - 1) / rate;
}

int64_t LineControl::close_budget_ms(int bytes) const {
  const int64_t line_ms = static_cast<int64_t>(bytes) * 1000 / bytes_per_second_;
  return std::min(line_ms + kCloseMarginMs, kCloseCapMs);
}

void LineControl::drain() {
  if (medium_ != LineMedium::kSerialDevice || io_.hung_up()) return;
  int queued = io_.output_queue();
  const int64_t budget_end = monotonic_ms() + close_budget_ms(queued);
  int64_t stop_seen = -1;
  for (;;) {
    const int64_t now = monotonic_ms();
    const int64_t end = stop_bounded_deadline(budget_end, now, &stop_seen);
    if (queued <= 0 || now >= end) return;
    // The driver's queue emptying wakes nothing: sleep for as long as what
    // it holds takes at the line's speed (a signal ends the sleep early),
    // and one character more, so that the next look finds it empty.
    const int64_t line_us = line_time_us(int64_t{queued} + 1, bytes_per_second_);
    sleep_us(std::min({line_us, kDrainLookUs, (end - now) * 1000}));
    queued = io_.output_queue();
  }
}

}  // namespace morva
