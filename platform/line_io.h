// The read and write machinery of one open line, shared by every kind of
// line and by both framings: nonblocking reads and writes on the line's
// descriptors, and the line's hang-up.
//
// How it works. A LineIo owns the descriptors that open_line_descriptors
// gave it and gives them back when it is destroyed. A hang-up is sticky:
// end of file, a reset, EIO or a poll that reports POLLHUP, POLLERR,
// POLLNVAL or POLLRDHUP marks the line lost for as long as it is open (a
// pty slave whose master has gone reads EIO for good, and a real line that
// dropped has to be redialled). Once lost, nothing more is written.
#ifndef MORVA_PLATFORM_LINE_IO_H_
#define MORVA_PLATFORM_LINE_IO_H_

#include <cstdint>

#include "platform/line_descriptors.h"

namespace morva {

class LineIo {
 public:
  explicit LineIo(const LineDescriptors& descriptors) : line_(descriptors) {}
  ~LineIo() { close_line_descriptors(&line_); }
  LineIo(const LineIo&) = delete;
  LineIo& operator=(const LineIo&) = delete;

  const LineDescriptors& descriptors() const { return line_; }
  int read_fd() const { return line_.read_fd; }
  int write_fd() const { return line_.write_fd; }
  // One descriptor both ways (all but stdio).
  bool one_descriptor() const { return line_.read_fd == line_.write_fd; }

  bool hung_up() const { return hung_up_; }
  void set_hung_up() { hung_up_ = true; }

  // Reads one run of at most `size` bytes into `buffer`: true with `*got`
  // set when bytes came; false when none wait (or the line is lost).
  bool read_run(uint8_t* buffer, int size, int* got);

  // Writes at most `size` bytes: how many the line took, 0 when it takes
  // none for now (or is lost). Retries an interrupted write.
  int write_run(const uint8_t* bytes, int size);

  // The same for two runs, the first filled (or sent) before the second,
  // in one system call; `second_size` may be 0.
  bool read_runs(uint8_t* first, int first_size, uint8_t* second, int second_size, int* got);
  int write_runs(const uint8_t* first, int first_size, const uint8_t* second, int second_size);

  // Notes what a poll reported on one of the line's descriptors.
  void note_poll_events(short revents);

  // Poll events beyond POLLHUP that tell a hang-up on the read side: a
  // socket's peer may shut down its sending side without a POLLHUP.
  short hangup_events() const;

  // Looks for a hang-up now, without waiting.
  void poll_hangup();

  // Bytes handed to the line that have not left it yet (see
  // line_output_queue); 0 when unknown.
  int output_queue() const { return line_output_queue(line_); }

 private:
  LineDescriptors line_;
  bool hung_up_ = false;
};

}  // namespace morva

#endif  // MORVA_PLATFORM_LINE_IO_H_
