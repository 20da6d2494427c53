#include "platform/stop_signals.h"

#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>

namespace morva {

namespace {

constexpr int kStopSignals[] = {SIGTERM, SIGHUP, SIGINT};

// Written by the handler only.
volatile sig_atomic_t g_first_signal = 0;  // the first stop signal, 0 none
volatile sig_atomic_t g_signals = 0;       // stop signals that came
// g_signals when the last wait_for_events() returned.
sig_atomic_t g_signals_at_last_wait = 0;

// The depth of StopSignalsHeld and the mask before the outermost one.
int g_hold_depth = 0;
sigset_t g_mask_before_hold;

// Async-signal-safe: two stores. The handler's mask holds the other stop
// signals back, so it never runs inside itself.
void note_stop_signal(int signal_number) {
  if (g_first_signal == 0) g_first_signal = signal_number;
  g_signals = g_signals + 1;
}

sigset_t stop_set() {
  sigset_t set;
  sigemptyset(&set);
  for (const int s : kStopSignals) sigaddset(&set, s);
  return set;
}

}  // namespace

void install_stop_signals() {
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
}

bool stop_requested() {
  return g_first_signal != 0;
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

}  // namespace morva
