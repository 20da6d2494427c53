#include "tools/line/cable.h"

#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "tools/line/byte_queue.h"
#include "tools/line/delay.h"
#include "tools/line/pacer.h"
#include "tools/line/pty_end.h"
#include "tools/line/socket_end.h"

namespace morva {
namespace line {
namespace {

constexpr size_t kChunk = 64 * 1024;      // the most moved per read or write call
constexpr int kProbeIntervalMs = 20;      // looking at closed sides without inotify
constexpr int64_t kSettleNs = 300000000;  // for programs to read their last bytes

int64_t now_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Milliseconds for poll(2), rounded up so that a wait never ends early.
int ms_from_ns(int64_t ns) {
  if (ns <= 0) return 0;
  return static_cast<int>(std::min<int64_t>((ns + 999999) / 1000000, 1000000));
}

uint64_t mix(uint64_t seed, uint64_t salt) {
  FaultRandom random(seed ^ salt);
  return random.next();
}

struct Side {
  char name = 0;
  std::unique_ptr<End> end;
  bool open = false;          // a program is on it
  bool input_left = false;    // closed, but what it wrote may not all be read yet
  bool ever_opened = false;   // a program was seen on it
  bool output_ended = false;  // told that nothing more comes (a socket's far side went)
  int watch = -1;             // its inotify watch
};

std::unique_ptr<End> make_end(const std::string& path, std::string* error) {
  int fd = -1;
  if (parse_socket_path(path, &fd)) return SocketEnd::create(fd, error);
  return PtyEnd::create(path, error);
}

struct Direction {
  Direction(Side* sender, Side* receiver, const LineOptions& options, bool faulty, uint64_t seed,
            int64_t start_ns)
      : from(sender),
        to(receiver),
        queue(options.hold_bytes),
        pacer(options.speed_bps, start_ns),
        delay(static_cast<int64_t>(options.delay_ms) * 1000000) {
    if (faulty && options.faults.any()) faults.reset(new FaultInjector(options.faults, seed));
    if (faulty && options.faults.telnet_rate > 0.0) {
      noise.reset(new TelnetNoise(options.faults.telnet_rate, mix(seed, 0x7E1E)));
    }
  }

  // Takes `n` bytes just read into queue.tail() (and spoilt there by the
  // faults) into the cable at `now`, with the telnet commands put in among
  // them: as many as fit into the queue, the rest into `pending`. The delay
  // of them all counts from now.
  void take(size_t n, int64_t now) {
    if (!noise) {
      queue.commit(n);
      delay.entered(n, now);
      return;
    }
    pending.clear();
    noise->apply(queue.tail(), n, &pending);
    pending_at = 0;
    delay.entered(pending.size(), now);
    move_pending();
  }

  // Moves what waits in `pending` into the queue as far as it fits.
  void move_pending() {
    while (pending_at < pending.size() && queue.tail_length() > 0) {
      const size_t n = std::min(queue.tail_length(), pending.size() - pending_at);
      std::memcpy(queue.tail(), pending.data() + pending_at, n);
      queue.commit(n);
      pending_at += n;
    }
  }

  bool all_queued() const { return pending_at == pending.size(); }
  bool empty() const { return queue.empty() && all_queued(); }

  Side* from;
  Side* to;
  ByteQueue queue;
  Pacer pacer;
  DelayLine delay;
  std::unique_ptr<FaultInjector> faults;
  std::unique_ptr<TelnetNoise> noise;
  std::vector<uint8_t> pending;  // with the commands put in, waiting for queue space
  size_t pending_at = 0;         // the first byte of `pending` not yet queued
  DirectionStats stats;
};

}  // namespace

struct Cable::State {
  LineOptions options;
  uint64_t seed = 0;
  int64_t start_ns = 0;
  Side a;
  Side b;
  std::unique_ptr<Direction> a_to_b;
  std::unique_ptr<Direction> b_to_a;
  int inotify_fd = -1;
  uint64_t total_in = 0;
  bool finishing = false;  // reading has stopped; ends once the queues are handed on
  EndReason reason = EndReason::kStopped;
  char closed_side = 0;
  std::string error;

  ~State() {
    if (inotify_fd >= 0) close(inotify_fd);
  }

  Direction& sent_by(Side& s) { return &s == &a ? *a_to_b : *b_to_a; }
  Direction& sent_to(Side& s) { return &s == &a ? *b_to_a : *a_to_b; }

  size_t bytes_left() const {
    if (!options.hangup_after_bytes) return SIZE_MAX;
    const uint64_t limit = *options.hangup_after_bytes;
    return total_in >= limit ? 0
                             : static_cast<size_t>(std::min<uint64_t>(limit - total_in, kChunk));
  }

  bool wants_read(Side& s, int64_t now) {
    Direction& d = sent_by(s);
    return !finishing && d.all_queued() && d.queue.space() > 0 && bytes_left() > 0 &&
           d.pacer.allowance(now) > 0;
  }

  // Whether every queue is empty or has nobody to go to.
  bool handed_on() const { return (a_to_b->empty() || !b.open) && (b_to_a->empty() || !a.open); }

  void fail(const std::string& what) {
    if (error.empty()) error = what + ": " + std::strerror(errno);
    finishing = true;
    reason = EndReason::kError;
  }

  // Looks at a pty side without blocking: open if the master reports no
  // hang-up. A socket side stays open until its program goes.
  void probe(Side& s) {
    if (!s.end->reopens()) return;
    pollfd p = {s.end->fd(), POLLIN, 0};
    if (poll(&p, 1, 0) < 0) return;
    s.open = (p.revents & POLLHUP) == 0;
    s.ever_opened = s.ever_opened || s.open;
    // Bytes a program wrote just before it closed may not show as POLLIN yet;
    // a read of a closed side delivers them, or EIO when there are none.
    s.input_left = !s.open;
  }

  // The side's program is gone and everything it wrote has been read.
  void closed_and_drained(Side& s) {
    s.open = false;
    s.input_left = false;
    if (options.exit_on_hangup && s.ever_opened && !finishing) {
      finishing = true;
      reason = EndReason::kSideClosed;
      closed_side = s.name;
    }
  }

  void read_side(Side& s, int64_t now) {
    Direction& d = sent_by(s);
    size_t budget = kChunk;
    while (budget > 0) {
      const size_t n =
          std::min({budget, d.queue.tail_length(), d.pacer.allowance(now), bytes_left()});
      if (n == 0) return;
      const ssize_t r = read(s.end->fd(), d.queue.tail(), n);
      if (r > 0) {
        const size_t got = static_cast<size_t>(r);
        s.ever_opened = true;
        d.stats.bytes_in += got;
        total_in += got;
        d.pacer.consume(got);
        d.take(d.faults ? d.faults->apply(d.queue.tail(), got) : got, now);
        budget -= got;
        if (!d.all_queued()) return;
      } else if (r == 0 || errno == EIO || errno == ECONNRESET) {
        closed_and_drained(s);
        return;
      } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (!s.open) probe(s);  // a program has opened it again
        return;
      } else if (errno != EINTR) {
        fail("read from side " + std::string(1, s.name));
        return;
      }
    }
  }

  // Bytes toward `s` that may leave now: queued, and past their delay.
  size_t due_to(Side& s, int64_t now) {
    Direction& d = sent_to(s);
    return std::min(d.queue.size(), d.delay.ready(now));
  }

  void write_side(Side& s) {
    Direction& d = sent_to(s);
    size_t budget = kChunk;
    const int64_t now = now_ns();
    while (budget > 0 && !d.queue.empty()) {
      const size_t n = std::min({budget, d.queue.head_length(), d.delay.ready(now)});
      if (n == 0) return;
      // A socket whose program has gone must not raise SIGPIPE.
      const ssize_t r = s.end->reopens() ? write(s.end->fd(), d.queue.head(), n)
                                         : send(s.end->fd(), d.queue.head(), n, MSG_NOSIGNAL);
      if (r > 0) {
        d.queue.consume(static_cast<size_t>(r));
        d.delay.left(static_cast<size_t>(r));
        d.stats.bytes_out += static_cast<uint64_t>(r);
        budget -= static_cast<size_t>(r);
        d.move_pending();
      } else if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return;
      } else if (r < 0 && errno == EIO) {
        probe(s);
        return;
      } else if (r < 0 && (errno == EPIPE || errno == ECONNRESET)) {
        // The program has gone; what it wrote before is read until the end.
        s.open = false;
        s.input_left = true;
        return;
      } else if (r < 0 && errno != EINTR) {
        fail("write to side " + std::string(1, s.name));
        return;
      }
    }
  }

  // Once the program of a socket side has gone and everything it wrote has
  // been handed on, the other side, if a socket, hears the end of the stream
  // (as a connection whose far end hangs up).
  void pass_on_ends() {
    for (Direction* d : {a_to_b.get(), b_to_a.get()}) {
      Side& from = *d->from;
      Side& to = *d->to;
      if (from.end->reopens() || from.open || from.input_left || !d->empty()) continue;
      if (to.open && !to.output_ended) {
        to.end->end_output();
        to.output_ended = true;
      }
    }
  }

  // Every open of a slave is a program arriving: notes it and looks at the
  // closed sides.
  void read_inotify() {
    alignas(inotify_event) char buffer[4096];
    ssize_t n;
    while ((n = read(inotify_fd, buffer, sizeof buffer)) > 0) {
      for (ssize_t at = 0; at < n;) {
        const inotify_event* event = reinterpret_cast<const inotify_event*>(buffer + at);
        for (Side* s : {&a, &b}) {
          if (event->wd == s->watch) s->ever_opened = true;
        }
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    for (Side* s : {&a, &b}) {
      if (!s->open) probe(*s);
    }
  }

  // The poll timeout in ms: the next pacing step, the hang-up time, the next
  // look at closed sides; -1 when only descriptors can bring news.
  int timeout_ms(int64_t now) {
    int64_t wait = -1;
    auto sooner = [&wait](int64_t ns) { wait = wait < 0 ? ns : std::min(wait, ns); };
    for (Direction* d : {a_to_b.get(), b_to_a.get()}) {
      const bool sender_there = d->from->open || d->from->input_left;
      if (finishing || !sender_there || d->queue.space() == 0 || bytes_left() == 0) continue;
      if (d->pacer.allowance(now) == 0) {
        sooner(std::max<int64_t>(
            1000000, d->pacer.ns_until(std::max<size_t>(1, d->pacer.burst() / 2), now)));
      }
    }
    for (Direction* d : {a_to_b.get(), b_to_a.get()}) {
      const int64_t next = d->to->open ? d->delay.ns_until_next(now) : -1;
      if (next >= 0 && d->queue.size() > d->delay.ready(now)) sooner(next);
    }
    if (options.hangup_after_seconds) {
      sooner(start_ns + static_cast<int64_t>(*options.hangup_after_seconds * 1e9) - now);
    }
    if (inotify_fd < 0 && ((!a.open && a.end->reopens()) || (!b.open && b.end->reopens()))) {
      sooner(int64_t{kProbeIntervalMs} * 1000000);
    }
    return wait < 0 ? -1 : ms_from_ns(wait);
  }

  // One wait and the work it brings. False once the cable should end.
  bool step(int stop_fd) {
    const int64_t now = now_ns();
    if (options.hangup_after_seconds &&
        now - start_ns >= static_cast<int64_t>(*options.hangup_after_seconds * 1e9)) {
      reason = EndReason::kHangupSeconds;
      return false;
    }
    if (options.hangup_after_bytes && total_in >= *options.hangup_after_bytes && !finishing) {
      finishing = true;
      reason = EndReason::kHangupBytes;
    }
    if (finishing && (handed_on() || reason == EndReason::kError)) return false;

    pollfd fds[4];
    nfds_t count = 0;
    int side_index[2] = {-1, -1};
    bool reading[2] = {false, false};
    int stop_index = -1;
    int inotify_index = -1;
    if (stop_fd >= 0) {
      stop_index = static_cast<int>(count);
      fds[count++] = {stop_fd, POLLIN, 0};
    }
    if (inotify_fd >= 0) {
      inotify_index = static_cast<int>(count);
      fds[count++] = {inotify_fd, POLLIN, 0};
    }
    Side* sides[2] = {&a, &b};
    for (int i = 0; i < 2; ++i) {
      Side& s = *sides[i];
      reading[i] = wants_read(s, now);
      short events = reading[i] ? POLLIN : 0;
      if (s.open && due_to(s, now) > 0) events = static_cast<short>(events | POLLOUT);
      // An open side stays in the set so that its hang-up is seen; a closed
      // one only while what it wrote is still to be read.
      if (s.open || (s.input_left && reading[i])) {
        side_index[i] = static_cast<int>(count);
        fds[count++] = {s.end->fd(), events, 0};
      }
    }
    const int timeout = timeout_ms(now);
    if (poll(fds, count, timeout) < 0) {
      if (errno != EINTR) fail("poll");
      return true;
    }
    if (stop_index >= 0 && fds[stop_index].revents != 0) {
      reason = EndReason::kStopped;
      return false;
    }
    if (inotify_index >= 0 && fds[inotify_index].revents != 0) read_inotify();
    if (inotify_fd < 0) {
      for (Side* s : sides) {
        if (!s->open) probe(*s);
      }
    }
    const int64_t after = now_ns();
    for (int i = 0; i < 2; ++i) {
      if (side_index[i] < 0) continue;
      Side& s = *sides[i];
      const short revents = fds[side_index[i]].revents;
      if (reading[i] && (revents & (POLLIN | POLLHUP | POLLERR)) != 0) read_side(s, after);
      if (s.open && (revents & POLLOUT) != 0) write_side(s);
      // The poll's hang-up may be older than a program that has opened the
      // side since; only a fresh look decides.
      if (s.open && (revents & POLLHUP) != 0) probe(s);
      // A socket reports its program's going for as long as it stays in the
      // set: from now on it is polled only while what it wrote is read.
      if (s.open && !s.end->reopens() && (revents & (POLLHUP | POLLERR)) != 0) {
        s.open = false;
        s.input_left = true;
      }
    }
    pass_on_ends();
    return true;
  }

  // Hands what is left to the programs still there, and gives them a moment
  // to read it, before the masters close. The terminal layer passes bytes on
  // to the slave's input a little after the master's write, so the slaves
  // count as read only after several looks in a row find nothing unread.
  void settle() {
    const int64_t deadline =
        now_ns() + kSettleNs + static_cast<int64_t>(options.delay_ms) * 1000000;
    int quiet_looks = 0;
    while (quiet_looks < 5 && now_ns() < deadline) {
      bool quiet = true;
      for (Side* s : {&a, &b}) {
        if (!s->open) continue;
        write_side(*s);
        if (!sent_to(*s).empty() || s->end->unread_by_program() > 0) quiet = false;
      }
      quiet_looks = quiet ? quiet_looks + 1 : 0;
      usleep(2000);
    }
  }
};

std::unique_ptr<Cable> Cable::create(const LineOptions& options, std::string* error) {
  std::unique_ptr<State> state(new State());
  state->options = options;
  state->start_ns = now_ns();
  state->seed = options.seed
                    ? *options.seed
                    : mix(static_cast<uint64_t>(state->start_ns), static_cast<uint64_t>(getpid()));
  state->a.name = 'A';
  state->b.name = 'B';
  state->a.end = make_end(options.path_a, error);
  if (!state->a.end) return nullptr;
  state->b.end = make_end(options.path_b, error);
  if (!state->b.end) return nullptr;
  for (Side* s : {&state->a, &state->b}) {
    // A socket's program holds its end from the start.
    s->open = s->ever_opened = !s->end->reopens();
  }
  const bool faulty_ab = options.fault_directions != FaultDirections::kBToA;
  const bool faulty_ba = options.fault_directions != FaultDirections::kAToB;
  state->a_to_b.reset(new Direction(&state->a, &state->b, options, faulty_ab,
                                    mix(state->seed, 0xA7B0), state->start_ns));
  state->b_to_a.reset(new Direction(&state->b, &state->a, options, faulty_ba,
                                    mix(state->seed, 0xB7A0), state->start_ns));
  const bool any_pty = state->a.end->reopens() || state->b.end->reopens();
  state->inotify_fd = any_pty ? inotify_init1(IN_NONBLOCK | IN_CLOEXEC) : -1;
  if (state->inotify_fd >= 0) {
    for (Side* s : {&state->a, &state->b}) {
      if (!s->end->reopens()) continue;
      s->watch = inotify_add_watch(state->inotify_fd, s->end->device().c_str(), IN_OPEN);
      if (s->watch < 0) {
        close(state->inotify_fd);
        state->inotify_fd = -1;
        break;
      }
    }
  }
  return std::unique_ptr<Cable>(new Cable(std::move(state)));
}

Cable::Cable(std::unique_ptr<State> state) : state_(std::move(state)) {}
Cable::~Cable() = default;

const std::string& Cable::slave_path_a() const {
  return state_->a.end->device();
}
const std::string& Cable::slave_path_b() const {
  return state_->b.end->device();
}
uint64_t Cable::seed() const {
  return state_->seed;
}

CableReport Cable::run(int stop_fd) {
  State& s = *state_;
  s.probe(s.a);
  s.probe(s.b);
  while (s.step(stop_fd)) {
  }
  if (s.reason != EndReason::kError) s.settle();
  s.a.end->hang_up();
  s.b.end->hang_up();

  CableReport report;
  auto finish = [](const Direction& d, DirectionStats* stats) {
    *stats = d.stats;
    stats->held = d.queue.size() + (d.pending.size() - d.pending_at);
    if (d.faults) stats->faults = d.faults->counts();
    if (d.noise) stats->faults.telnet_commands = d.noise->commands();
  };
  finish(*s.a_to_b, &report.a_to_b);
  finish(*s.b_to_a, &report.b_to_a);
  report.reason = s.reason;
  report.closed_side = s.closed_side;
  report.hangups =
      s.reason == EndReason::kHangupBytes || s.reason == EndReason::kHangupSeconds ? 1 : 0;
  report.seed = s.seed;
  report.error = s.error;
  return report;
}

}  // namespace line
}  // namespace morva
