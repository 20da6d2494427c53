#include "platform/serial_port.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace morva {

namespace {

constexpr int64_t kNanosPerMilli = 1000000;
// How old the modem status may be before com_status reads it again.
constexpr int64_t kModemRefreshNanos = kNanosPerMilli;
// Bounds of the wait of com_close for queued bytes: the time they take on
// the line plus a margin, but never more than the cap.
constexpr int64_t kCloseMarginMs = 2000;
constexpr int64_t kCloseCapMs = 5000;
// Bits of the UART's line status that com_status reports.
constexpr int kDataReady = 0x01;
constexpr int kTransmitterEmpty = 0x60;
// Modem status bits besides carrier detect.
constexpr int kClearToSend = 0x10;
constexpr int kDataSetReady = 0x20;
constexpr int kRingIndicator = 0x40;

int64_t monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int64_t monotonic_ms() {
  return monotonic_ns() / kNanosPerMilli;
}

struct SpeedEntry {
  long bits_per_second;
  speed_t code;
};

constexpr SpeedEntry kSpeeds[] = {
    {50, B50},       {75, B75},        {110, B110},   {134, B134},     {150, B150},
    {200, B200},     {300, B300},      {600, B600},   {1200, B1200},   {1800, B1800},
    {2400, B2400},   {4800, B4800},    {9600, B9600}, {19200, B19200}, {38400, B38400},
    {57600, B57600}, {115200, B115200}};

// The table entry closest to `rate` (by ratio, not by difference).
const SpeedEntry& nearest_speed(double rate) {
  const SpeedEntry* best = &kSpeeds[0];
  double best_ratio = 0;
  for (const SpeedEntry& entry : kSpeeds) {
    const double speed = static_cast<double>(entry.bits_per_second);
    const double ratio = rate > speed ? rate / speed : speed / rate;
    if (best_ratio == 0 || ratio < best_ratio) {
      best = &entry;
      best_ratio = ratio;
    }
  }
  return *best;
}

// Bytes a second at `code` with ten bits a character; 960 when unknown.
long bytes_per_second(speed_t code) {
  for (const SpeedEntry& entry : kSpeeds) {
    if (entry.code == code) return std::max(1L, entry.bits_per_second / 10);
  }
  return 960;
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

// A ring buffer over memory the caller owns.
struct Ring {
  uint8_t* data = nullptr;
  int size = 0;
  int head = 0;  // where the next byte goes
  int tail = 0;  // where the oldest byte is
  int count = 0;

  int room() const { return size - count; }
  void clear() { head = tail = count = 0; }
  // The free bytes from head on, up to the end of the memory.
  int free_run() const { return std::min(room(), size - head); }
  // The queued bytes from tail on, up to the end of the memory.
  int used_run() const { return std::min(count, size - tail); }
  void added(int n) {
    head = (head + n) % size;
    count += n;
  }
  void removed(int n) {
    tail = (tail + n) % size;
    count -= n;
  }
};

}  // namespace

struct PosixComServices::PortState {
  int fd = -1;
  int io_address = 0;
  Ring rx, tx;
  // TIOCMGET works: the carrier comes from the modem lines.
  bool modem_lines = false;
  // Sticky: a hang-up, end of file or EIO was seen.
  bool hung_up = false;
  int modem_bits = 0;  // TIOCM_* as last read
  int64_t modem_read_ns = 0;
  bool modem_read_once = false;
  long line_bytes_per_second = 960;
};

namespace {

using PortState = PosixComServices::PortState;

bool lost_error(int error) {
  return error != EAGAIN && error != EWOULDBLOCK && error != EINTR;
}

void pump_write(PortState* p) {
  while (p->tx.count > 0 && !p->hung_up) {
    const int run = p->tx.used_run();
    const ssize_t n = write(p->fd, p->tx.data + p->tx.tail, static_cast<size_t>(run));
    if (n > 0) {
      p->tx.removed(static_cast<int>(n));
      if (n < run) return;  // the device is full for now
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      if (n < 0 && lost_error(errno)) p->hung_up = true;
      return;
    }
  }
}

void pump_read(PortState* p) {
  while (p->rx.room() > 0) {
    const int run = p->rx.free_run();
    const ssize_t n = read(p->fd, p->rx.data + p->rx.head, static_cast<size_t>(run));
    if (n > 0) {
      p->rx.added(static_cast<int>(n));
      if (n < run) return;  // nothing more waits
    } else if (n == 0) {
      p->hung_up = true;  // end of file: the line hung up
      return;
    } else if (errno == EINTR) {
      continue;
    } else {
      if (lost_error(errno)) p->hung_up = true;
      return;
    }
  }
}

void pump(PortState* p) {
  pump_write(p);
  pump_read(p);
}

void note_poll_events(PortState* p, short revents) {
  if ((revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) p->hung_up = true;
}

// Reads the modem lines, or on a device without them looks for a hang-up,
// unless that was done less than a millisecond ago (or `force`).
void refresh_modem(PortState* p, bool force) {
  const int64_t now = monotonic_ns();
  if (!force && p->modem_read_once && now - p->modem_read_ns < kModemRefreshNanos) return;
  p->modem_read_ns = now;
  p->modem_read_once = true;
  if (p->hung_up) return;
  if (p->modem_lines) {
    int bits = 0;
    if (ioctl(p->fd, TIOCMGET, &bits) == 0) {
      p->modem_bits = bits;
    } else if (errno == EIO || errno == ENODEV) {
      p->hung_up = true;
    }
    return;
  }
  pollfd pfd{p->fd, 0, 0};
  if (poll(&pfd, 1, 0) > 0) note_poll_events(p, pfd.revents);
}

bool carrier(const PortState* p) {
  if (p->hung_up) return false;
  return !p->modem_lines || (p->modem_bits & TIOCM_CD) != 0;
}

int modem_status(const PortState* p) {
  int status = carrier(p) ? kCarrierDetect : 0;
  if (p->modem_lines && !p->hung_up) {
    if ((p->modem_bits & TIOCM_CTS) != 0) status |= kClearToSend;
    if ((p->modem_bits & TIOCM_DSR) != 0) status |= kDataSetReady;
    if ((p->modem_bits & TIOCM_RI) != 0) status |= kRingIndicator;
  }
  return status;
}

int line_status(const PortState* p) {
  int status = 0;
  if (p->rx.count > 0) status |= kDataReady;
  if (p->tx.count == 0) status |= kTransmitterEmpty;
  return status;
}

int device_output_queue(const PortState* p) {
  int queued = 0;
  if (ioctl(p->fd, TIOCOUTQ, &queued) != 0) return 0;
  return queued;
}

void sleep_ms(int64_t ms) {
  timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * kNanosPerMilli};
  nanosleep(&ts, nullptr);
}

int64_t close_budget_ms(const PortState* p, int bytes) {
  const int64_t line_ms = static_cast<int64_t>(bytes) * 1000 / p->line_bytes_per_second;
  return std::min(line_ms + kCloseMarginMs, kCloseCapMs);
}

// Hands the queued bytes to the device, waiting for room until the budget
// is spent or the line is gone.
void drain_ring(PortState* p) {
  const int64_t deadline = monotonic_ms() + close_budget_ms(p, p->tx.count);
  pump_write(p);
  while (p->tx.count > 0 && !p->hung_up) {
    const int64_t left = deadline - monotonic_ms();
    if (left <= 0) return;
    pollfd pfd{p->fd, POLLOUT, 0};
    const int ready = poll(&pfd, 1, static_cast<int>(left));
    if (ready > 0) note_poll_events(p, pfd.revents);
    pump_write(p);
  }
}

// On a real line, waits until the device has sent what it holds. A pty's
// queue empties only when the other side reads, so it is not waited for.
void drain_device(PortState* p) {
  if (!p->modem_lines || p->hung_up) return;
  int queued = device_output_queue(p);
  const int64_t deadline = monotonic_ms() + close_budget_ms(p, queued);
  while (queued > 0 && monotonic_ms() < deadline) {
    sleep_ms(5);
    queued = device_output_queue(p);
  }
}

}  // namespace

std::string com_device_path(int port) {
  const char* name = port == 0 ? "MORVA_COM1" : "MORVA_COM2";
  const char* value = std::getenv(name);
  if (value != nullptr && value[0] != '\0') return value;
  return port == 0 ? "/dev/ttyS0" : "/dev/ttyS1";
}

bool encode_line_termios(int divisor, int line_control, termios* settings) {
  if (divisor <= 0) return false;
  const SpeedEntry& speed = nearest_speed(115200.0 / divisor);
  cfsetispeed(settings, speed.code);
  cfsetospeed(settings, speed.code);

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

PosixComServices::PosixComServices() : ports_{nullptr, nullptr} {}

PosixComServices::~PosixComServices() {
  for (int port = 0; port < 2; ++port) {
    if (ports_[port] != nullptr) com_close(port);
  }
}

int PosixComServices::com_open(int port, int /*rx_mode*/, int /*tx_mode*/, uint8_t* rx_ring,
                               int rx_size, uint8_t* tx_ring, int tx_size) {
  if (port < 0 || port > 1 || ports_[port] != nullptr) return -1;
  if (rx_ring == nullptr || tx_ring == nullptr || rx_size <= 0 || tx_size <= 0) return -1;
  const std::string path = com_device_path(port);
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  termios settings{};
  if (!isatty(fd) || tcgetattr(fd, &settings) != 0) {
    close(fd);
    return -1;
  }
  make_raw(&settings);
  if (tcsetattr(fd, TCSANOW, &settings) != 0) {
    close(fd);
    return -1;
  }
  auto* p = new PortState;
  p->fd = fd;
  p->io_address = port == 0 ? kCom1Address : kCom2Address;
  p->rx.data = rx_ring;
  p->rx.size = rx_size;
  p->tx.data = tx_ring;
  p->tx.size = tx_size;
  p->modem_lines = ioctl(fd, TIOCMGET, &p->modem_bits) == 0;
  p->modem_read_ns = monotonic_ns();
  p->modem_read_once = true;
  p->line_bytes_per_second = bytes_per_second(cfgetospeed(&settings));
  ports_[port] = p;
  return 0;
}

static int set_modem_line(PosixComServices::PortState* p, int line, int on) {
  if (p == nullptr) return -1;
  int bits = line;
  if (ioctl(p->fd, on != 0 ? TIOCMBIS : TIOCMBIC, &bits) != 0) {
    // A pty has no modem lines; that is no failure.
    if (errno != ENOTTY && errno != EINVAL) return -1;
  }
  return 0;
}

int PosixComServices::com_set_dtr(int port, int on) {
  return set_modem_line(port >= 0 && port <= 1 ? ports_[port] : nullptr, TIOCM_DTR, on);
}

int PosixComServices::com_set_rts(int port, int on) {
  return set_modem_line(port >= 0 && port <= 1 ? ports_[port] : nullptr, TIOCM_RTS, on);
}

int PosixComServices::com_set_line(int io_address, int divisor, int line_control) {
  PortState* p = nullptr;
  for (PortState* candidate : ports_) {
    if (candidate != nullptr && candidate->io_address == io_address) p = candidate;
  }
  if (p == nullptr) return -1;
  termios settings{};
  if (tcgetattr(p->fd, &settings) != 0) return -1;
  if (!encode_line_termios(divisor, line_control & 0x3F, &settings)) return -1;
  if (tcsetattr(p->fd, TCSANOW, &settings) != 0) return -1;
  p->line_bytes_per_second = bytes_per_second(cfgetospeed(&settings));
  refresh_modem(p, true);
  return line_status(p) * 256 + modem_status(p);
}

int PosixComServices::com_enable(int port, int /*mode*/) {
  if (port < 0 || port > 1 || ports_[port] == nullptr) return -1;
  return 0;
}

int PosixComServices::com_set_option(int port, int option, int value) {
  if (port < 0 || port > 1 || ports_[port] == nullptr) return -1;
  if (option != 1) return 0;
  PortState* p = ports_[port];
  termios settings{};
  if (tcgetattr(p->fd, &settings) != 0) return 0;
  if (value != 0) {
    settings.c_cflag |= CRTSCTS;
  } else {
    settings.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
  }
  // A device without flow control lines keeps its setting; no failure.
  tcsetattr(p->fd, TCSANOW, &settings);
  return 0;
}

int PosixComServices::com_flush(int port, int which) {
  if (port < 0 || port > 1 || ports_[port] == nullptr) return -1;
  PortState* p = ports_[port];
  int result = 0;
  if ((which & 1) != 0) {
    p->rx.clear();
    if (tcflush(p->fd, TCIFLUSH) != 0) result = -1;
  }
  if ((which & 2) != 0) {
    p->tx.clear();
    if (tcflush(p->fd, TCOFLUSH) != 0) result = -1;
  }
  return result;
}

int PosixComServices::com_close(int port) {
  if (port < 0 || port > 1 || ports_[port] == nullptr) return -1;
  PortState* p = ports_[port];
  ports_[port] = nullptr;
  drain_ring(p);
  drain_device(p);
  close(p->fd);
  delete p;
  return 0;
}

bool PosixComServices::com_receive_empty(int port) {
  if (port < 0 || port > 1 || ports_[port] == nullptr) return true;
  PortState* p = ports_[port];
  if (p->rx.count > 0) return false;
  // Reads only. Sending here would let a fast peer answer bytes queued just
  // before a purge (an ACK, a NAK) while the purge is still running, and the
  // purge would swallow the answer.
  pump_read(p);
  return p->rx.count == 0;
}

int PosixComServices::com_get_byte(int port) {
  if (port < 0 || port > 1 || ports_[port] == nullptr) return -1;
  Ring& rx = ports_[port]->rx;
  if (rx.count == 0) return -1;
  const int byte = rx.data[rx.tail];
  rx.removed(1);
  return byte;
}

int PosixComServices::com_put_byte(int port, int byte) {
  if (port < 0 || port > 1 || ports_[port] == nullptr) return -1;
  PortState* p = ports_[port];
  if (p->tx.room() == 0) pump_write(p);
  if (p->tx.room() == 0) return -1;
  p->tx.data[p->tx.head] = static_cast<uint8_t>(byte & 0xFF);
  p->tx.added(1);
  return 0;
}

int PosixComServices::com_status(int port) {
  if (port < 0 || port > 1 || ports_[port] == nullptr) return -1;
  PortState* p = ports_[port];
  refresh_modem(p, false);
  return line_status(p) * 256 + modem_status(p);
}

bool PosixComServices::com_transmit_idle(int port) {
  if (port < 0 || port > 1 || ports_[port] == nullptr) return true;
  PortState* p = ports_[port];
  pump(p);
  return p->tx.count == 0 && device_output_queue(p) == 0;
}

void PosixComServices::com_idle(int port, int max_us) {
  PortState* p = port >= 0 && port <= 1 ? ports_[port] : nullptr;
  if (p != nullptr) pump_write(p);
  if (max_us <= 0) {
    if (p != nullptr) pump_read(p);
    return;
  }
  timespec wait{static_cast<time_t>(max_us / 1000000), static_cast<long>(max_us % 1000000) * 1000};
  if (p == nullptr || p->hung_up) {
    // Nothing can wake us (a hung-up device polls ready for good).
    nanosleep(&wait, nullptr);
    if (p != nullptr) pump_read(p);
    return;
  }
  // One system call while the line is quiet: ppoll reports what is already
  // there as well as what comes.
  short events = 0;
  if (p->rx.room() > 0) events |= POLLIN;
  if (p->tx.count > 0) events |= POLLOUT;
  pollfd pfd{p->fd, events, 0};
  if (ppoll(&pfd, 1, &wait, nullptr) <= 0) return;
  note_poll_events(p, pfd.revents);
  if ((pfd.revents & POLLOUT) != 0) pump_write(p);
  if ((pfd.revents & (POLLIN | POLLHUP | POLLERR)) != 0) pump_read(p);
}

}  // namespace morva
