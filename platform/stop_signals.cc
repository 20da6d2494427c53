#include "platform/stop_signals.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

namespace morva {

namespace {

constexpr int kStopSignals[] = {SIGTERM, SIGHUP, SIGINT};

// Written by the handler only.
volatile sig_atomic_t g_first_signal = 0;  // the first stop signal, 0 none
volatile sig_atomic_t g_signals = 0;       // stop signals that came
// g_signals when the last wait_for_events() returned.
sig_atomic_t g_signals_at_last_wait = 0;

// The wake-up pipe: the handler writes a byte to [1], every wait polls [0]
// as well, so a signal that came since the last wait, or comes during
// this one, ends it without a change of the signal mask around each wait.
// -1 when it could not be made; the waits then hold the signals back
// around their test of g_signals and let ppoll() unblock them.
int g_wake[2] = {-1, -1};
// The most descriptors a wait takes besides the pipe.
constexpr unsigned long kMaxWaitFds = 8;
// The pipe's ends are moved to this number or above, out of the way of
// the low numbers a board hands its line over on (fd:N).
constexpr int kWakeFdFloor = 100;

// The depth of StopSignalsHeld and the mask before the outermost one.
int g_hold_depth = 0;
sigset_t g_mask_before_hold;

// Async-signal-safe: two stores and a write (a full pipe wakes the wait
// all the same). The handler's mask holds the other stop signals back, so
// it never runs inside itself.
void note_stop_signal(int signal_number) {
  const int saved = errno;
  if (g_first_signal == 0) g_first_signal = signal_number;
  g_signals = g_signals + 1;
  if (g_wake[1] >= 0) {
    const char byte = 0;
    const ssize_t ignored = write(g_wake[1], &byte, 1);
    static_cast<void>(ignored);
  }
  errno = saved;
}

// Makes the wake-up pipe, its ends moved high where the limit allows.
void make_wake_pipe() {
  if (pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    g_wake[0] = g_wake[1] = -1;
    return;
  }
  for (int& end : g_wake) {
    const int high = fcntl(end, F_DUPFD_CLOEXEC, kWakeFdFloor);
    if (high >= 0) {
      close(end);
      end = high;
    }
  }
}

// Takes the bytes of signals that have woken a wait.
void empty_wake_pipe() {
  char scratch[64];
  while (read(g_wake[0], scratch, sizeof scratch) > 0) {
  }
}

sigset_t stop_set() {
  sigset_t set;
  sigemptyset(&set);
  for (const int s : kStopSignals) sigaddset(&set, s);
  return set;
}

// The wait with signals held around the test, for a process whose pipe
// could not be made.
int wait_holding_signals(pollfd* fds, unsigned long count, const timespec* timeout) {
  const sigset_t stop = stop_set();
  sigset_t before;
  if (pthread_sigmask(SIG_BLOCK, &stop, &before) != 0) {
    return ppoll(fds, static_cast<nfds_t>(count), timeout, nullptr);
  }
  // With the signals held, a signal that came since the last wait cannot
  // slip in between this test and the block: ppoll lets them in (the mask
  // from before) only while it waits.
  int ready;
  int error;
  if (g_signals != g_signals_at_last_wait) {
    ready = -1;
    error = EINTR;
  } else {
    ready = ppoll(fds, static_cast<nfds_t>(count), timeout, &before);
    error = errno;
  }
  g_signals_at_last_wait = g_signals;
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  errno = error;
  return ready;
}

}  // namespace

void install_stop_signals() {
  if (g_wake[0] < 0) make_wake_pipe();
  struct sigaction action {};
  action.sa_handler = note_stop_signal;
  action.sa_mask = stop_set();
  // No SA_RESTART: a blocking call the signal comes into returns EINTR.
  action.sa_flags = 0;
  for (const int s : kStopSignals) sigaction(s, &action, nullptr);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
  // A write past the file size limit fails with EFBIG instead, like one to
  // a full disk.
  sigaction(SIGXFSZ, &ignore, nullptr);
}

bool stop_requested() {
  return g_first_signal != 0;
}

int64_t stop_bounded_deadline(int64_t deadline_ms, int64_t now_ms, int64_t* stop_seen_ms) {
  if (*stop_seen_ms < 0 && stop_requested()) *stop_seen_ms = now_ms;
  if (*stop_seen_ms < 0) return deadline_ms;
  const int64_t stop_deadline = *stop_seen_ms + kStopDrainMs;
  return stop_deadline < deadline_ms ? stop_deadline : deadline_ms;
}

const char* stop_signal_name() {
  switch (g_first_signal) {
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    case SIGINT:
      return "SIGINT";
    default:
      return nullptr;
  }
}

StopSignalsHeld::StopSignalsHeld() {
  if (g_hold_depth++ > 0) return;
  const sigset_t stop = stop_set();
  pthread_sigmask(SIG_BLOCK, &stop, &g_mask_before_hold);
}

StopSignalsHeld::~StopSignalsHeld() {
  if (--g_hold_depth > 0) return;
  // A signal held back is handled here, before this returns.
  pthread_sigmask(SIG_SETMASK, &g_mask_before_hold, nullptr);
}

int wait_for_events(pollfd* fds, unsigned long count, const timespec* timeout) {
  if (g_wake[0] < 0 || count > kMaxWaitFds) return wait_holding_signals(fds, count, timeout);
  pollfd all[kMaxWaitFds + 1];
  for (unsigned long i = 0; i < count; ++i) all[i] = fds[i];
  all[count] = {g_wake[0], POLLIN, 0};
  const int ready = ppoll(all, static_cast<nfds_t>(count + 1), timeout, nullptr);
  const int error = errno;
  for (unsigned long i = 0; i < count; ++i) fds[i].revents = all[i].revents;
  const bool woken = ready > 0 && all[count].revents != 0;
  if (woken || (ready < 0 && error == EINTR)) {
    empty_wake_pipe();  // this wait has answered the signals so far
    errno = EINTR;
    return -1;
  }
  errno = error;
  return ready;
}

}  // namespace morva
