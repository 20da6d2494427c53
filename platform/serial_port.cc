#include "platform/serial_port.h"

#include <poll.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/byte_ring.h"
#include "platform/clock.h"
#include "platform/line_address.h"
#include "platform/line_descriptors.h"
#include "platform/line_framing.h"
#include "platform/line_io.h"
#include "platform/stop_signals.h"

namespace morva {

namespace {

// Bits of the UART's line status that com_status reports.
constexpr int kDataReady = 0x01;
constexpr int kTransmitterEmpty = 0x60;
// How long a close waits at a time for room.
constexpr int64_t kDrainLookMs = 10;
// A wait for room on a line that has refused bytes (a socket, pipe or pty
// that is full), and the longest wait on a serial port's queue. Such a
// line is meant to wake the wait when it takes bytes again, but a pty does
// not always: room that comes back after the other side's read (the
// terminal layer frees its buffers a little later) wakes nobody, and the
// writer sleeps out its whole wait. So the wait looks again after
// kTransmitLookFirstUs, twice as long after every wait that moved nothing,
// up to kTransmitLookUs: a fast line is back at work within a few tens of
// microseconds, a paced or stalled one costs a look every 10 ms.
constexpr int kTransmitLookFirstUs = 50;
// What a line that keeps up takes at least in one write, when it does not
// take all that waits.
constexpr int kTransmitFastRun = 1024;
constexpr int kTransmitLookUs = 10000;
constexpr int64_t kTransmitWaitCapUs = 100000;
// A wait for input on a line whose other side answered the last wait
// within this time looks again and again for this long before it sleeps:
// on a fast line the answer is usually there sooner than a sleep and a
// wake-up take. A line slower than that (a modem, a paced cable, a quiet
// caller) never sees it.
constexpr int64_t kFastAnswerUs = 60;
// A read that found the line drained tells what a look this soon after it
// would find: the engine tests for a byte several times on its way from one
// answer to the next (a purge, the test before a wait), and on a fast line
// each test is a system call that finds nothing. Within this time of such a
// read, a test answers from the ring alone. A byte that comes meanwhile
// waits in the kernel as if it had come a little later: the wait that
// follows (ppoll) and every look of the fast-answer loop read the line.
constexpr int64_t kDrainedLookUs = 50;

}  // namespace

// One open port. The members go in reverse order: the framing, then the
// control (which gives back shared terminal modes), then the line itself.
struct PosixComServices::Port {
  std::unique_ptr<LineIo> io;
  std::unique_ptr<LineControl> control;
  std::unique_ptr<LineFraming> framing;
  int io_address = 0;
  std::string name;  // what names the line, as the open was given it
  ByteRing rx, tx;
  // The last wait for input ended with bytes within kFastAnswerUs.
  bool answers_fast = false;
  // When the last read found the line drained, or -1.
  int64_t drained_us = -1;
  // The next wait for room on a line other than a serial port.
  int transmit_look_us = kTransmitLookFirstUs;
  uint32_t status_calls = 0;  // com_status calls, for its cheap path

  // Bytes the framing has taken from the ring since the port opened.
  int64_t taken = 0;

  void pump_write() {
    const int queued = tx.count();
    framing->write(tx);
    const int moved = queued - tx.count();
    if (moved <= 0) return;
    taken += moved;
    // A line that took all that waited, or a good run of it, keeps up:
    // its next wait for room looks again soon. One that takes a few bytes
    // at a time is slow (paced, or a far end that reads little at a
    // time), and its waits go on growing up to kTransmitLookUs, which its
    // buffers hold many times over.
    if (moved == queued || moved >= kTransmitFastRun) transmit_look_us = kTransmitLookFirstUs;
  }
  // Reads what the line holds, unless a read found it drained just now.
  void pump_read() {
    if (drained_us >= 0 && monotonic_us() - drained_us < kDrainedLookUs) return;
    look();
  }
  // Reads what the line holds.
  void look() { drained_us = framing->read(rx) ? monotonic_us() : -1; }

  int line_status() const {
    int status = 0;
    if (!rx.empty()) status |= kDataReady;
    if (tx.empty() && !framing->writing_run()) status |= kTransmitterEmpty;
    return status;
  }

  int status() const { return line_status() * 256 + control->modem_status(); }

  // Hands the queued bytes to the line, waiting for room until the budget
  // is spent (kStopDrainMs once a stop signal came) or the line is gone.
  void drain() {
    const int64_t budget_end = monotonic_ms() + control->close_budget_ms(tx.count());
    int64_t stop_seen = -1;
    pump_write();
    while (framing->has_output(tx) && !io->hung_up()) {
      const int64_t now = monotonic_ms();
      const int64_t left = stop_bounded_deadline(budget_end, now, &stop_seen) - now;
      if (left <= 0) return;
      // Room on a pty may come back without a wake-up: look again soon.
      const bool wants = framing->wants_write(tx);
      const int64_t wait = std::min(left, kDrainLookMs);
      pollfd pfd{io->write_fd(), static_cast<short>(wants ? POLLOUT : 0), 0};
      const int ready = poll(&pfd, 1, static_cast<int>(wait));
      if (ready > 0) io->note_poll_events(pfd.revents);
      pump_write();
    }
  }
};

std::string com_device_path(int port) {
  const char* name = port == 0 ? "MORVA_COM1" : "MORVA_COM2";
  const char* value = std::getenv(name);
  if (value != nullptr && value[0] != '\0') return value;
  return port == 0 ? "/dev/ttyS0" : "/dev/ttyS1";
}

PosixComServices::PosixComServices() = default;

PosixComServices::~PosixComServices() {
  for (int port = 0; port < 2; ++port) {
    if (ports_[port] != nullptr) PosixComServices::com_close(port);
  }
}

PosixComServices::Port* PosixComServices::open_port(int port) const {
  return port >= 0 && port <= 1 ? ports_[port].get() : nullptr;
}

int PosixComServices::com_open(int port, int rx_mode, int tx_mode, uint8_t* rx_ring, int rx_size,
                               uint8_t* tx_ring, int tx_size) {
  return com_open_line(port, std::string(), rx_mode, tx_mode, rx_ring, rx_size, tx_ring, tx_size);
}

int PosixComServices::com_open_line(int port, const std::string& address_text, int /*rx_mode*/,
                                    int /*tx_mode*/, uint8_t* rx_ring, int rx_size,
                                    uint8_t* tx_ring, int tx_size) {
  if (port < 0 || port > 1 || ports_[port] != nullptr) return -1;
  if (rx_ring == nullptr || tx_ring == nullptr || rx_size <= 0 || tx_size <= 0) return -1;
  const std::string name = address_text.empty() ? com_device_path(port) : address_text;
  std::string& error = open_errors_[port];
  error.clear();
  LineAddress address;
  if (!parse_line_address(name, &address)) {
    error = name + ": not a line name";
    return -1;
  }
  LineDescriptors descriptors;
  std::string why;
  if (!open_line_descriptors(address, &descriptors, &why)) {
    error = name + ": " + why;
    return -1;
  }
  auto p = std::make_unique<Port>();
  p->io = std::make_unique<LineIo>(descriptors);
  p->control = std::make_unique<LineControl>(*p->io);
  // A device path must be a terminal; the other kinds may be one, shared
  // with the board.
  const bool shared = address.kind != LineKind::kDevice;
  const bool usable = p->control->is_terminal() ? p->control->set_raw(shared) : shared;
  if (!usable) {  // the port's parts give back what they took
    error = name + (p->control->is_terminal() ? ": its terminal modes cannot be set"
                                              : ": not a terminal device");
    return -1;
  }
  p->io_address = port == 0 ? kCom1Address : kCom2Address;
  p->name = name;
  p->rx.attach(rx_ring, rx_size);
  p->tx.attach(tx_ring, tx_size);
  p->framing = make_framing(address.framing, *p->io, *p->control);
  ports_[port] = std::move(p);
  return 0;
}

std::string PosixComServices::com_open_error(int port) const {
  return port >= 0 && port <= 1 ? open_errors_[port] : std::string();
}

int PosixComServices::com_set_dtr(int port, int on) {
  Port* p = open_port(port);
  return p == nullptr ? -1 : p->control->set_dtr(on != 0);
}

int PosixComServices::com_set_rts(int port, int on) {
  Port* p = open_port(port);
  return p == nullptr ? -1 : p->control->set_rts(on != 0);
}

int PosixComServices::com_set_line(int io_address, int64_t bits_per_second, int line_control) {
  Port* p = nullptr;
  int port = 0;
  for (int candidate = 0; candidate < 2; ++candidate) {
    if (ports_[candidate] != nullptr && ports_[candidate]->io_address == io_address) {
      p = ports_[candidate].get();
      port = candidate;
    }
  }
  if (p == nullptr) return -1;
  if (!p->control->set_line(bits_per_second, line_control & 0x3F)) {
    open_errors_[port] = p->name + ": the line does not take " + std::to_string(bits_per_second) +
                         " bits a second with this framing";
    return -1;
  }
  p->control->refresh(true);
  return p->status();
}

int PosixComServices::com_enable(int port, int /*mode*/) {
  return open_port(port) == nullptr ? -1 : 0;
}

int PosixComServices::com_set_option(int port, int option, int value) {
  Port* p = open_port(port);
  if (p == nullptr) return -1;
  if (option == kOptionCtsFlow) p->control->set_hardware_flow(value != 0);
  return 0;
}

int PosixComServices::com_flush(int port, int which) {
  Port* p = open_port(port);
  if (p == nullptr) return -1;
  int result = 0;
  if ((which & kFlushReceive) != 0) {
    p->rx.clear();
    p->framing->drop_input();
  }
  if ((which & kFlushTransmit) != 0) {
    p->tx.clear();
    p->framing->drop_output();
    if (!p->control->flush_output()) result = -1;
  }
  return result;
}

int PosixComServices::com_close(int port) {
  if (open_port(port) == nullptr) return -1;
  const std::unique_ptr<Port> p = std::move(ports_[port]);
  p->drain();
  p->control->drain();
  return 0;
}

bool PosixComServices::com_receive_empty(int port) {
  Port* p = open_port(port);
  if (p == nullptr) return true;
  if (!p->rx.empty()) return false;
  // Reads only. Sending here would let a fast peer answer bytes queued just
  // before a purge (an ACK, a NAK) while the purge is still running, and the
  // purge would swallow the answer.
  p->pump_read();
  return p->rx.empty();
}

void PosixComServices::com_push(int port) {
  Port* p = open_port(port);
  if (p != nullptr) p->pump_write();
}

int PosixComServices::com_get_byte(int port) {
  Port* p = open_port(port);
  if (p == nullptr || p->rx.empty()) return -1;
  return p->rx.pop();
}

int PosixComServices::com_put_byte(int port, int byte) {
  Port* p = open_port(port);
  if (p == nullptr) return -1;
  if (p->tx.room() == 0) p->pump_write();
  if (p->tx.room() == 0) return -1;
  p->tx.push(static_cast<uint8_t>(byte & 0xFF));
  return 0;
}

int PosixComServices::com_get_bytes(int port, uint8_t* out, int max) {
  Port* p = open_port(port);
  if (p == nullptr) return 0;
  int n = 0;
  while (n < max) {
    if (p->rx.empty()) {
      p->pump_read();
      if (p->rx.empty()) break;
    }
    const int run = std::min(max - n, p->rx.used_run());
    memcpy(out + n, p->rx.used_start(), static_cast<size_t>(run));
    p->rx.removed(run);
    n += run;
  }
  return n;
}

int PosixComServices::com_put_bytes(int port, const uint8_t* bytes, int count) {
  Port* p = open_port(port);
  if (p == nullptr) return 0;
  int n = 0;
  while (n < count) {
    if (p->tx.room() == 0) {
      p->pump_write();
      if (p->tx.room() == 0) break;
    }
    const int run = std::min(count - n, p->tx.free_run());
    memcpy(p->tx.free_start(), bytes + n, static_cast<size_t>(run));
    p->tx.added(run);
    n += run;
  }
  return n;
}

int PosixComServices::com_status(int port) {
  Port* p = open_port(port);
  if (p == nullptr) return -1;
  // The engine asks for the status with every byte it moves; the modem lines
  // (or the hang-up test) are looked at on every 64th call at most once a
  // millisecond, and on every wait (com_idle), so a change is seen within a
  // millisecond of busy work or of one wait.
  if ((++p->status_calls & 63) == 0) p->control->refresh(false);
  return p->status();
}

bool PosixComServices::com_transmit_idle(int port) {
  Port* p = open_port(port);
  if (p == nullptr) return true;
  p->pump_write();
  if (!p->framing->has_output(p->tx)) {
    // Only a real serial port's driver sends on its own, at the line's
    // speed; any other line took the bytes when its kernel accepted them.
    return p->control->medium() != LineMedium::kSerialDevice || p->io->output_queue() == 0;
  }
  return false;
}

int64_t PosixComServices::com_transmit_taken(int port) {
  Port* p = open_port(port);
  if (p == nullptr) return -1;
  p->pump_write();
  // A serial port's driver sends on its own: what it still holds has not
  // been taken by the line yet.
  if (p->control->medium() != LineMedium::kSerialDevice) return p->taken;
  return p->taken - p->io->output_queue();
}

int PosixComServices::com_transmit_wait_us(int port) {
  Port* p = open_port(port);
  if (p == nullptr || com_transmit_idle(port)) return 0;
  if (p->control->medium() != LineMedium::kSerialDevice) {
    const int us = p->transmit_look_us;
    p->transmit_look_us = std::min(2 * us, kTransmitLookUs);
    return us;
  }
  // The driver's queue and what the ring still holds, at the line's speed,
  // and one character more, so that the look after the wait finds it empty.
  const int64_t bytes = static_cast<int64_t>(p->io->output_queue()) + p->tx.count() + 1;
  const int64_t us = line_time_us(bytes, p->control->line_bytes_per_second());
  return static_cast<int>(std::min(us, kTransmitWaitCapUs));
}

void PosixComServices::com_idle(int port, int max_us) {
  Port* p = open_port(port);
  if (p != nullptr) p->pump_write();
  // Carrier detect of a modem line wakes nothing: look at it on every wait.
  if (p != nullptr && p->control->has_modem_lines()) p->control->refresh(false);
  if (max_us <= 0) {
    if (p != nullptr) p->pump_read();
    return;
  }
  if (p == nullptr || p->io->hung_up()) {
    // Nothing can wake us (a hung-up device polls ready for good).
    sleep_us(max_us);
    if (p != nullptr) p->look();
    return;
  }
  const bool input_only = !p->framing->has_output(p->tx) && p->rx.room() > 0;
  const int64_t began_us = input_only ? monotonic_us() : 0;
  if (input_only && p->answers_fast && p->control->medium() != LineMedium::kSerialDevice) {
    const int64_t end_us = began_us + std::min<int64_t>(kFastAnswerUs, max_us);
    do {
      p->look();
      if (!p->rx.empty() || p->io->hung_up()) return;
    } while (monotonic_us() < end_us);
  }
  // One system call while the line is quiet: ppoll reports what is already
  // there as well as what comes.
  short in_events = p->io->hangup_events();
  if (p->framing->wants_read(p->rx)) in_events |= POLLIN;
  const short out_events = p->framing->wants_write(p->tx) ? POLLOUT : 0;
  pollfd pfd[2] = {{p->io->read_fd(), in_events, 0}, {p->io->write_fd(), out_events, 0}};
  nfds_t count = 2;
  if (p->io->one_descriptor()) {
    pfd[0].events = static_cast<short>(in_events | out_events);
    count = 1;
  }
  timespec wait{static_cast<time_t>(max_us / 1000000), static_cast<long>(max_us % 1000000) * 1000};
  // A stop signal wakes it, so the engine's next ESC test sees it at once.
  if (wait_for_events(pfd, count, &wait) <= 0) {
    if (input_only) p->answers_fast = false;
    return;
  }
  short revents = 0;
  for (nfds_t i = 0; i < count; ++i) {
    p->io->note_poll_events(pfd[i].revents);
    revents = static_cast<short>(revents | pfd[i].revents);
  }
  if ((revents & POLLOUT) != 0) p->pump_write();
  if ((revents & (POLLIN | POLLHUP | POLLERR | POLLRDHUP)) != 0) p->look();
  p->framing->after_wait(p->tx);
  if (input_only) p->answers_fast = !p->rx.empty() && monotonic_us() - began_us <= kFastAnswerUs;
}

}  // namespace morva
