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

#include "platform/line_address.h"
#include "platform/line_descriptors.h"
#include "platform/telnet.h"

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
// Bytes a second assumed for the close's budget on a line without a speed.
constexpr long kNoLineSpeed = 1000000;
// Line bytes read ahead of the telnet decoder, at most.
constexpr int kPendingSize = 1024;
// Ring bytes encoded for the line at a time.
constexpr int kEncodeRun = 512;
// How much waiting input a flush reads and drops at most.
constexpr int kDropLimit = 1 << 20;
// How long data waits for the answer to our WILL BINARY.
constexpr int64_t kTelnetAnswerWaitMs = 1000;
constexpr uint8_t kCr = 13;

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
  LineDescriptors line;
  int io_address = 0;
  Ring rx, tx;
  // The line is a terminal device: it has modes, and tcflush works on it.
  bool terminal = false;
  // Modes to put back at the close (a terminal shared with the parent).
  bool restore_read_modes = false, restore_write_modes = false;
  termios read_modes{}, write_modes{};
  // TIOCMGET works: the carrier comes from the modem lines.
  bool modem_lines = false;
  // Sticky: a hang-up, end of file or EIO was seen.
  bool hung_up = false;
  int modem_bits = 0;  // TIOCM_* as last read
  int64_t modem_read_ns = 0;
  bool modem_read_once = false;
  uint32_t status_calls = 0;  // com_status calls, for its cheap path
  long line_bytes_per_second = kNoLineSpeed;

  // Telnet framing (telnet false: the ring bytes are the line bytes).
  bool telnet = false;
  TelnetCodec codec;
  // Line bytes read but not decoded yet, because the receive ring was full.
  uint8_t pending[kPendingSize];
  int pending_pos = 0, pending_len = 0;
  // Line bytes being written: a run of replies, or of encoded ring bytes
  // (wire_data), encoded with CR NUL unless wire_binary.
  std::string wire;
  size_t wire_pos = 0;
  bool wire_data = false, wire_binary = false;
  // When data may go although our WILL BINARY is unanswered.
  int64_t hold_deadline_ms = 0;
};

namespace {

using PortState = PosixComServices::PortState;

bool lost_error(int error) {
  return error != EAGAIN && error != EWOULDBLOCK && error != EINTR;
}

void write_raw(PortState* p) {
  while (p->tx.count > 0 && !p->hung_up) {
    const int run = p->tx.used_run();
    const ssize_t n = line_write(p->line, p->tx.data + p->tx.tail, static_cast<size_t>(run));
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

// Writes the rest of the wire run; true when all of it went.
bool write_wire(PortState* p) {
  while (p->wire_pos < p->wire.size() && !p->hung_up) {
    const uint8_t* from = reinterpret_cast<const uint8_t*>(p->wire.data()) + p->wire_pos;
    const ssize_t n = line_write(p->line, from, p->wire.size() - p->wire_pos);
    if (n > 0) {
      p->wire_pos += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      if (n < 0 && lost_error(errno)) p->hung_up = true;
      return false;
    }
  }
  if (p->wire_pos < p->wire.size()) return false;
  p->wire.clear();
  p->wire_pos = 0;
  p->wire_data = false;
  return true;
}

bool data_held(PortState* p) {
  if (p->codec.output_held() && monotonic_ms() >= p->hold_deadline_ms) p->codec.stop_waiting();
  return p->codec.output_held();
}

// Starts the next wire run: the waiting replies, else encoded ring bytes.
void fill_wire(PortState* p) {
  if (!p->codec.replies().empty()) {
    p->wire.swap(p->codec.replies());
    return;
  }
  if (p->tx.count == 0 || data_held(p)) return;
  p->wire_data = true;
  p->wire_binary = p->codec.binary_out();
  const int n = std::min(p->tx.count, kEncodeRun);
  for (int i = 0; i < n; ++i) {
    p->codec.encode(p->tx.data[p->tx.tail], &p->wire);
    p->tx.removed(1);
  }
}

void write_telnet(PortState* p) {
  while (!p->hung_up && write_wire(p)) {
    fill_wire(p);
    if (p->wire.empty()) return;
  }
}

void pump_write(PortState* p) {
  if (p->telnet) {
    write_telnet(p);
  } else {
    write_raw(p);
  }
}

bool has_output(PortState* p) {
  if (!p->telnet) return p->tx.count > 0;
  return p->tx.count > 0 || !p->wire.empty() || !p->codec.replies().empty();
}

// Something to write now (held data waits for its deadline instead).
bool wants_write(PortState* p) {
  if (!p->telnet) return p->tx.count > 0;
  return !p->wire.empty() || !p->codec.replies().empty() ||
         (p->tx.count > 0 && !p->codec.output_held());
}

// Reads one run of line bytes into `buffer`; false when none came.
bool read_run(PortState* p, uint8_t* buffer, int size, int* got) {
  for (;;) {
    const ssize_t n = line_read(p->line, buffer, static_cast<size_t>(size));
    if (n > 0) {
      *got = static_cast<int>(n);
      return true;
    }
    if (n == 0) {
      p->hung_up = true;  // end of file: the line hung up
      return false;
    }
    if (errno == EINTR) continue;
    if (lost_error(errno)) p->hung_up = true;
    return false;
  }
}

void read_raw(PortState* p) {
  while (p->rx.room() > 0) {
    const int run = p->rx.free_run();
    int got = 0;
    if (!read_run(p, p->rx.data + p->rx.head, run, &got)) return;
    p->rx.added(got);
    if (got < run) return;  // nothing more waits
  }
}

// Decodes pending bytes into the ring as far as it has room; commands are
// taken even when it has none.
void decode_pending(PortState* p) {
  while (p->pending_pos < p->pending_len) {
    size_t made = 0;
    const size_t used = p->codec.decode(
        p->pending + p->pending_pos, static_cast<size_t>(p->pending_len - p->pending_pos),
        p->rx.data + p->rx.head, static_cast<size_t>(p->rx.free_run()), &made);
    p->rx.added(static_cast<int>(made));
    p->pending_pos += static_cast<int>(used);
    if (used == 0) break;  // the ring is full
  }
  if (p->pending_pos == p->pending_len) p->pending_pos = p->pending_len = 0;
}

void read_telnet(PortState* p) {
  for (;;) {
    decode_pending(p);
    if (p->pending_len > 0 || p->rx.room() == 0) return;
    if (!read_run(p, p->pending, kPendingSize, &p->pending_len)) return;
  }
}

void pump_read(PortState* p) {
  if (p->telnet) {
    read_telnet(p);
  } else {
    read_raw(p);
  }
}

void pump(PortState* p) {
  pump_write(p);
  pump_read(p);
}

void note_poll_events(PortState* p, short revents) {
  if ((revents & (POLLHUP | POLLERR | POLLNVAL | POLLRDHUP)) != 0) p->hung_up = true;
}

// Events that tell a hang-up on the read side: a socket's peer may shut
// down its sending side without a POLLHUP.
short hangup_events(const PortState* p) {
  return p->line.read_type == DescriptorType::kSocket ? POLLRDHUP : 0;
}

// Reads the modem lines, or on a line without them looks for a hang-up,
// unless that was done less than a millisecond ago (or `force`).
void refresh_modem(PortState* p, bool force) {
  const int64_t now = monotonic_ns();
  if (!force && p->modem_read_once && now - p->modem_read_ns < kModemRefreshNanos) return;
  p->modem_read_ns = now;
  p->modem_read_once = true;
  if (p->hung_up) return;
  if (p->modem_lines) {
    int bits = 0;
    if (ioctl(p->line.read_fd, TIOCMGET, &bits) == 0) {
      p->modem_bits = bits;
    } else if (errno == EIO || errno == ENODEV) {
      p->hung_up = true;
    }
    return;
  }
  pollfd pfd[2] = {{p->line.read_fd, hangup_events(p), 0}, {p->line.write_fd, 0, 0}};
  const nfds_t count = p->line.write_fd == p->line.read_fd ? 1 : 2;
  if (poll(pfd, count, 0) > 0) {
    for (nfds_t i = 0; i < count; ++i) note_poll_events(p, pfd[i].revents);
  }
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
  if (p->tx.count == 0 && p->wire.empty()) status |= kTransmitterEmpty;
  return status;
}

void sleep_ms(int64_t ms) {
  timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * kNanosPerMilli};
  nanosleep(&ts, nullptr);
}

void sleep_us(int64_t us) {
  timespec ts{static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000) * 1000};
  nanosleep(&ts, nullptr);
}

int64_t close_budget_ms(const PortState* p, int bytes) {
  const int64_t line_ms = static_cast<int64_t>(bytes) * 1000 / p->line_bytes_per_second;
  return std::min(line_ms + kCloseMarginMs, kCloseCapMs);
}

// Hands the queued bytes to the line, waiting for room until the budget
// is spent or the line is gone.
void drain_ring(PortState* p) {
  const int64_t deadline = monotonic_ms() + close_budget_ms(p, p->tx.count);
  pump_write(p);
  while (has_output(p) && !p->hung_up) {
    const int64_t left = deadline - monotonic_ms();
    if (left <= 0) return;
    // Held data waits for the answer to our WILL BINARY: look again soon.
    const int64_t wait = wants_write(p) ? left : std::min<int64_t>(left, 10);
    pollfd pfd{p->line.write_fd, static_cast<short>(wants_write(p) ? POLLOUT : 0), 0};
    const int ready = poll(&pfd, 1, static_cast<int>(wait));
    if (ready > 0) note_poll_events(p, pfd.revents);
    if (p->telnet) read_telnet(p);  // the answer may be waiting
    pump_write(p);
  }
}

// On a real line, waits until the device has sent what it holds. A pty's
// queue empties only when the other side reads, so it is not waited for.
void drain_device(PortState* p) {
  if (!p->modem_lines || p->hung_up) return;
  int queued = line_output_queue(p->line);
  const int64_t deadline = monotonic_ms() + close_budget_ms(p, queued);
  while (queued > 0 && monotonic_ms() < deadline) {
    sleep_ms(5);
    queued = line_output_queue(p->line);
  }
}

// Drops what the line holds for us. Telnet commands among it are still
// taken, so that no negotiation is lost.
void drop_input(PortState* p) {
  uint8_t scratch[kPendingSize];
  if (p->terminal && !p->telnet) {
    tcflush(p->line.read_fd, TCIFLUSH);
    return;
  }
  for (int dropped = 0; dropped < kDropLimit;) {
    if (p->pending_len == 0) {
      if (!read_run(p, p->pending, kPendingSize, &p->pending_len)) return;
      dropped += p->pending_len;
    }
    while (p->telnet && p->pending_pos < p->pending_len) {
      size_t made = 0;
      p->pending_pos += static_cast<int>(p->codec.decode(
          p->pending + p->pending_pos, static_cast<size_t>(p->pending_len - p->pending_pos),
          scratch, sizeof scratch, &made));
    }
    p->pending_pos = p->pending_len = 0;
  }
}

// Drops the encoded data not yet written, except the end of a byte's pair
// of which the first half went (a lone IAC would start a command).
void drop_wire_data(PortState* p) {
  if (!p->wire_data) return;
  size_t end = 0;
  while (end < p->wire_pos) {
    const uint8_t byte = static_cast<uint8_t>(p->wire[end]);
    end += byte == kTelnetIac || (byte == kCr && !p->wire_binary) ? 2 : 1;
  }
  p->wire = p->wire.substr(p->wire_pos, end - p->wire_pos);
  p->wire_pos = 0;
}

// Raw modes on the line's terminal descriptors; the modes found are kept
// for the close when the terminal is shared with the parent.
bool set_terminal_modes(PortState* p, bool shared) {
  termios settings{};
  const int fd = p->line.read_fd;
  if (tcgetattr(fd, &settings) != 0) return false;
  p->read_modes = settings;
  make_raw(&settings);
  if (tcsetattr(fd, TCSANOW, &settings) != 0) return false;
  p->restore_read_modes = shared;
  p->line_bytes_per_second = bytes_per_second(cfgetospeed(&settings));
  const int out = p->line.write_fd;
  if (out != fd && p->line.write_type == DescriptorType::kTerminal &&
      tcgetattr(out, &p->write_modes) == 0) {
    termios out_settings = p->write_modes;
    make_raw(&out_settings);
    p->restore_write_modes = tcsetattr(out, TCSANOW, &out_settings) == 0 && shared;
  }
  return true;
}

void restore_terminal_modes(PortState* p) {
  if (p->restore_write_modes) tcsetattr(p->line.write_fd, TCSANOW, &p->write_modes);
  if (p->restore_read_modes) tcsetattr(p->line.read_fd, TCSANOW, &p->read_modes);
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

bool com_line_is_stdio(int port) {
  LineAddress address;
  return parse_line_address(com_device_path(port), &address) && address.kind == LineKind::kStdio;
}

bool is_controlling_terminal(int fd) {
  return isatty(fd) == 1 && tcgetsid(fd) == getsid(0);
}

PosixComServices::PosixComServices() : ports_{nullptr, nullptr} {}

PosixComServices::~PosixComServices() {
  for (int port = 0; port < 2; ++port) {
    if (ports_[port] != nullptr) PosixComServices::com_close(port);
  }
}

int PosixComServices::com_open(int port, int /*rx_mode*/, int /*tx_mode*/, uint8_t* rx_ring,
                               int rx_size, uint8_t* tx_ring, int tx_size) {
  if (port < 0 || port > 1 || ports_[port] != nullptr) return -1;
  if (rx_ring == nullptr || tx_ring == nullptr || rx_size <= 0 || tx_size <= 0) return -1;
  LineAddress address;
  if (!parse_line_address(com_device_path(port), &address)) return -1;
  auto* p = new PortState;
  if (!open_line_descriptors(address, &p->line)) {
    delete p;
    return -1;
  }
  p->terminal = p->line.read_type == DescriptorType::kTerminal;
  // A device path must be a terminal; the other kinds may be one.
  const bool usable = p->terminal ? set_terminal_modes(p, address.kind != LineKind::kDevice)
                                  : address.kind != LineKind::kDevice;
  if (!usable) {
    restore_terminal_modes(p);
    close_line_descriptors(&p->line);
    delete p;
    return -1;
  }
  p->io_address = port == 0 ? kCom1Address : kCom2Address;
  p->rx.data = rx_ring;
  p->rx.size = rx_size;
  p->tx.data = tx_ring;
  p->tx.size = tx_size;
  p->modem_lines = p->terminal && ioctl(p->line.read_fd, TIOCMGET, &p->modem_bits) == 0;
  p->modem_read_ns = monotonic_ns();
  p->modem_read_once = true;
  if (address.telnet) {
    p->telnet = true;
    p->codec.start();
    p->hold_deadline_ms = monotonic_ms() + kTelnetAnswerWaitMs;
  }
  ports_[port] = p;
  return 0;
}

static int set_modem_line(PosixComServices::PortState* p, int line, int on) {
  if (p == nullptr) return -1;
  if (!p->terminal) return 0;  // a socket or pipe has no modem lines
  int bits = line;
  if (ioctl(p->line.read_fd, on != 0 ? TIOCMBIS : TIOCMBIC, &bits) != 0) {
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
  if (p->terminal) {
    termios settings{};
    if (tcgetattr(p->line.read_fd, &settings) != 0) return -1;
    if (!encode_line_termios(divisor, line_control & 0x3F, &settings)) return -1;
    if (tcsetattr(p->line.read_fd, TCSANOW, &settings) != 0) return -1;
    p->line_bytes_per_second = bytes_per_second(cfgetospeed(&settings));
  } else if (divisor <= 0) {
    return -1;  // no such speed, whatever the line
  }
  refresh_modem(p, true);
  return line_status(p) * 256 + modem_status(p);
}

int PosixComServices::com_enable(int port, int /*mode*/) {
  if (port < 0 || port > 1 || ports_[port] == nullptr) return -1;
  return 0;
}

int PosixComServices::com_set_option(int port, int option, int value) {
  if (port < 0 || port > 1 || ports_[port] == nullptr) return -1;
  PortState* p = ports_[port];
  if (option != 1 || !p->terminal) return 0;
  termios settings{};
  if (tcgetattr(p->line.read_fd, &settings) != 0) return 0;
  if (value != 0) {
    settings.c_cflag |= CRTSCTS;
  } else {
    settings.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
  }
  // A device without flow control lines keeps its setting; no failure.
  tcsetattr(p->line.read_fd, TCSANOW, &settings);
  return 0;
}

int PosixComServices::com_flush(int port, int which) {
  if (port < 0 || port > 1 || ports_[port] == nullptr) return -1;
  PortState* p = ports_[port];
  int result = 0;
  if ((which & 1) != 0) {
    p->rx.clear();
    drop_input(p);
  }
  if ((which & 2) != 0) {
    p->tx.clear();
    drop_wire_data(p);
    if (p->terminal && tcflush(p->line.write_fd, TCOFLUSH) != 0) result = -1;
  }
  return result;
}

int PosixComServices::com_close(int port) {
  if (port < 0 || port > 1 || ports_[port] == nullptr) return -1;
  PortState* p = ports_[port];
  ports_[port] = nullptr;
  drain_ring(p);
  drain_device(p);
  restore_terminal_modes(p);
  close_line_descriptors(&p->line);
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
  // The engine asks for the status with every byte it moves; the modem lines
  // (or the hang-up test) are looked at on every 64th call at most once a
  // millisecond, and on every wait (com_idle), so a change is seen within a
  // millisecond of busy work or of one wait.
  if ((++p->status_calls & 63) == 0) refresh_modem(p, false);
  return line_status(p) * 256 + modem_status(p);
}

bool PosixComServices::com_transmit_idle(int port) {
  if (port < 0 || port > 1 || ports_[port] == nullptr) return true;
  PortState* p = ports_[port];
  pump(p);
  return !has_output(p) && line_output_queue(p->line) == 0;
}

void PosixComServices::com_idle(int port, int max_us) {
  PortState* p = port >= 0 && port <= 1 ? ports_[port] : nullptr;
  if (p != nullptr) pump_write(p);
  // Carrier detect of a modem line wakes nothing: look at it on every wait.
  if (p != nullptr && p->modem_lines) refresh_modem(p, false);
  if (max_us <= 0) {
    if (p != nullptr) pump_read(p);
    return;
  }
  int64_t wait_us = max_us;
  if (p == nullptr || p->hung_up) {
    // Nothing can wake us (a hung-up device polls ready for good).
    sleep_us(wait_us);
    if (p != nullptr) pump_read(p);
    return;
  }
  if (p->pending_len > 0 && p->rx.room() > 0) {
    pump_read(p);  // room came for bytes already read: nothing to wait for
    return;
  }
  if (p->telnet && p->tx.count > 0 && p->codec.output_held()) {
    // Held data may go at the deadline.
    wait_us =
        std::max<int64_t>(0, std::min(wait_us, (p->hold_deadline_ms - monotonic_ms()) * 1000));
  }
  // One system call while the line is quiet: ppoll reports what is already
  // there as well as what comes.
  short in_events = hangup_events(p);
  if (p->rx.room() > 0) in_events |= POLLIN;
  const short out_events = wants_write(p) ? POLLOUT : 0;
  pollfd pfd[2] = {{p->line.read_fd, in_events, 0}, {p->line.write_fd, out_events, 0}};
  nfds_t count = 2;
  if (p->line.write_fd == p->line.read_fd) {
    pfd[0].events = static_cast<short>(in_events | out_events);
    count = 1;
  }
  timespec wait{static_cast<time_t>(wait_us / 1000000),
                static_cast<long>(wait_us % 1000000) * 1000};
  if (ppoll(pfd, count, &wait, nullptr) <= 0) {
    if (p->telnet) pump_write(p);  // a hold may have ended
    return;
  }
  short revents = 0;
  for (nfds_t i = 0; i < count; ++i) {
    note_poll_events(p, pfd[i].revents);
    revents = static_cast<short>(revents | pfd[i].revents);
  }
  if ((revents & POLLOUT) != 0) pump_write(p);
  if ((revents & (POLLIN | POLLHUP | POLLERR | POLLRDHUP)) != 0) pump_read(p);
  if (p->telnet && !p->codec.replies().empty()) pump_write(p);  // answers go at once
}

}  // namespace morva
