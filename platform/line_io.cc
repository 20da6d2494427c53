/*
 * Turns each system call on the line into one of three results: bytes moved, nothing for now, or
 * line lost. The one-run calls go through the two-run ones, so the retry and loss rules stand once
 * for each direction. Reads, writes and polls set one shared flag that nothing here clears; writes
 * stop on it, while reads still try the descriptor, so bytes left behind by a hang-up can be
 * fetched.
 */
#include "platform/line_io.h"

#include <errno.h>
#include <poll.h>

namespace morva {

namespace {

// EAGAIN means not now and EINTR a signal; the line outlives both.
bool lost_error(int error) {
  return error != EAGAIN && error != EWOULDBLOCK && error != EINTR;
}

}  // namespace

bool LineIo::read_run(uint8_t* buffer, int size, int* got) {
  return read_runs(buffer, size, nullptr, 0, got);
}

bool LineIo::read_runs(uint8_t* first, int first_size, uint8_t* second, int second_size, int* got) {
  for (;;) {
    const ssize_t n = second_size > 0 ? line_read2(line_, first, static_cast<size_t>(first_size),
                                                   second, static_cast<size_t>(second_size))
                                      : line_read(line_, first, static_cast<size_t>(first_size));
    if (n > 0) {
      *got = static_cast<int>(n);
      return true;
    }
    // `first_size` must be above 0: a read of no bytes can return 0 too, and would pass for end of
    // file.
    if (n == 0) {
      hung_up_ = true;  // end of file: the line hung up
      return false;
    }
    if (errno == EINTR) continue;
    if (lost_error(errno)) hung_up_ = true;
    return false;
  }
}

int LineIo::write_run(const uint8_t* bytes, int size) {
  return write_runs(bytes, size, nullptr, 0);
}

int LineIo::write_runs(const uint8_t* first, int first_size, const uint8_t* second,
                       int second_size) {
  while (!hung_up_) {
    const ssize_t n = second_size > 0 ? line_write2(line_, first, static_cast<size_t>(first_size),
                                                    second, static_cast<size_t>(second_size))
                                      : line_write(line_, first, static_cast<size_t>(first_size));
    if (n > 0) return static_cast<int>(n);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && lost_error(errno)) hung_up_ = true;
    return 0;
  }
  return 0;
}

void LineIo::note_poll_events(short revents) {
  if ((revents & (POLLHUP | POLLERR | POLLNVAL | POLLRDHUP)) != 0) hung_up_ = true;
}

short LineIo::hangup_events() const {
  return line_.read_type == DescriptorType::kSocket ? POLLRDHUP : 0;
}

void LineIo::poll_hangup() {
  // The write entry asks for no events, since poll reports POLLHUP, POLLERR and POLLNVAL unasked.
  pollfd pfd[2] = {{line_.read_fd, hangup_events(), 0}, {line_.write_fd, 0, 0}};
  const nfds_t count = one_descriptor() ? 1 : 2;
  if (poll(pfd, count, 0) > 0) {
    for (nfds_t i = 0; i < count; ++i) note_poll_events(pfd[i].revents);
  }
}

}  // namespace morva
