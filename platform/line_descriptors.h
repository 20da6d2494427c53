// The descriptors behind one line: how each kind of line is opened, read,
// written and given back, below the rings of the serial port services.
//
// Every descriptor is used without blocking: O_NONBLOCK is set on it, and
// for descriptors shared with the parent (stdio, fd:N) the flags found are
// put back at the end. A line is read from `read_fd` and written to
// `write_fd`; they are one descriptor except for stdio (0 and 1). Writes to
// a socket never raise SIGPIPE.
//
// Terminal modes are no business of this file: the serial port services set
// them on a line whose read descriptor is a terminal.
#ifndef MORVA_PLATFORM_LINE_DESCRIPTORS_H_
#define MORVA_PLATFORM_LINE_DESCRIPTORS_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/line_address.h"

namespace morva {

// What a descriptor is, as far as the line cares.
enum class DescriptorType { kTerminal, kSocket, kStream };

struct LineDescriptors {
  int read_fd = -1;
  int write_fd = -1;
  DescriptorType read_type = DescriptorType::kStream;
  DescriptorType write_type = DescriptorType::kStream;
  bool owned = false;         // closed by close_line_descriptors (device, fd:N, tcp:)
  int saved_read_flags = -1;  // file status flags to put back, -1: none
  int saved_write_flags = -1;
};

// How long a tcp: connection may take to be made.
constexpr int kConnectTimeoutMs = 10000;

// Opens the line `address` names. A device path is opened read-write,
// without becoming the controlling terminal; stdio takes descriptors 0 and
// 1; fd:N takes N, which must be open for reading and writing; tcp:
// connects (within kConnectTimeoutMs). Every TCP socket of a line, made or
// handed over (stdio: both descriptors), has Nagle's delay off, and keeps
// it off after the close. True on
// success; false leaves nothing open and no flag changed.
// `error`, when given, gets why not: the system's error text ("No such
// file or directory", "Connection refused"), the resolver's for a host not
// found, or "not open for reading and writing" for an fd: of one way.
bool open_line_descriptors(const LineAddress& address, LineDescriptors* line,
                           std::string* error = nullptr);

// True when descriptor `fd` is, or may be, the line that `address` names,
// so that what is written to it would go to the other side: stdio when fd
// is the same open file as standard input or output; fd:N when fd is N or
// the same open file; a device when fd is open on it; never a tcp: line,
// a connection of its own. Nothing is opened.
bool descriptor_may_be_line(int fd, const LineAddress& address);

// Puts back the saved flags and closes owned descriptors. Input still
// waiting on a socket is read and dropped first, so that the close ends the
// connection in order instead of resetting it.
void close_line_descriptors(LineDescriptors* line);

// read(2) / write(2) on the line's descriptors.
ssize_t line_read(const LineDescriptors& line, uint8_t* buffer, size_t size);
ssize_t line_write(const LineDescriptors& line, const uint8_t* bytes, size_t size);
// The same for two pieces at once (readv(2) / writev(2)): the two runs of a
// ring that wraps, in one system call.
ssize_t line_read2(const LineDescriptors& line, uint8_t* first, size_t first_size, uint8_t* second,
                   size_t second_size);
ssize_t line_write2(const LineDescriptors& line, const uint8_t* first, size_t first_size,
                    const uint8_t* second, size_t second_size);

// Bytes handed to the line that have not left it yet: the terminal's output
// queue, a socket's unsent bytes, what a pipe holds unread; 0 when unknown.
int line_output_queue(const LineDescriptors& line);

}  // namespace morva

#endif  // MORVA_PLATFORM_LINE_DESCRIPTORS_H_
