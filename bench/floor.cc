// morva-floor: how fast a line moves frames of a protocol's size when
// nothing else is done with them, the floor that the benchmark sets our
// transfers against.
//
//   morva-floor LINE FRAME BYTES [single|answer]
//
// LINE is socket (a socket pair), tcp (a connection over loopback), telnet
// (the same, with every 0xFF doubled by the writer and undoubled by the
// reader, as the telnet framing does it) or cable:A:B (two device paths,
// the ends of a morva-line cable, put in raw mode). A writer process
// writes BYTES of random data in frames of FRAME bytes as fast as the line
// takes them, as many whole frames a write as 16 KiB holds (the ring of a
// stream), and a reader process reads them in large reads. With "single"
// each frame goes in a write of its own. With "answer" so does each frame,
// and the reader sends one byte after
// each whole frame and the writer waits for it before the next frame (stop
// and wait); both sides spin on non-blocking reads, so that no sleep costs
// a wake-up.
// Prints one line: "MiB/s FRAMES/s SECONDS" of the data (the frame's bytes
// as they were before any doubling), timed from the first write until the
// reader had every byte.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint8_t kIac = 0xFF;
// Most bytes a streamed write carries: whole frames up to this.
constexpr size_t kRunBytes = 16 * 1024;
// Most seconds a run may take: a line that stops moving ends the run.
constexpr int64_t kMostSeconds = 120;

int64_t now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "morva-floor: %s: %s\n", what, std::strerror(errno));
  std::exit(1);
}

void make_raw(int fd) {
  termios t{};
  if (tcgetattr(fd, &t) != 0) return;  // no terminal: nothing to set
  cfmakeraw(&t);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  tcsetattr(fd, TCSANOW, &t);
}

void set_nonblocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) fail("fcntl");
}

// The two ends of the line: the writer's and the reader's.
struct Ends {
  int writer = -1;
  int reader = -1;
};

Ends tcp_pair() {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) fail("socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (bind(listener, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    fail("listen");
  }
  Ends e;
  e.writer = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (e.writer < 0 || connect(e.writer, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
    fail("connect");
  }
  e.reader = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (e.reader < 0) fail("accept");
  close(listener);
  const int one = 1;
  setsockopt(e.writer, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  setsockopt(e.reader, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return e;
}

Ends open_line(const std::string& line) {
  Ends e;
  if (line == "socket") {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) fail("socketpair");
    e.writer = fds[0];
    e.reader = fds[1];
  } else if (line == "tcp" || line == "telnet") {
    e = tcp_pair();
  } else if (line.rfind("cable:", 0) == 0) {
    const size_t colon = line.find(':', 6);
    if (colon == std::string::npos) fail("cable:A:B");
    e.writer = open(line.substr(6, colon - 6).c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    e.reader = open(line.substr(colon + 1).c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (e.writer < 0 || e.reader < 0) fail("open");
    make_raw(e.writer);
    make_raw(e.reader);
  } else {
    errno = EINVAL;
    fail(line.c_str());
  }
  set_nonblocking(e.writer);
  set_nonblocking(e.reader);
  return e;
}

// Writes all of `data`, waiting for room in poll (the line takes it as
// fast as it can); false when the time is up.
bool write_all(int fd, const uint8_t* data, size_t size, int64_t give_up_ns) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n > 0) {
      data += n;
      size -= static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
    if (now_ns() > give_up_ns) return false;
    pollfd pfd{fd, POLLOUT, 0};
    poll(&pfd, 1, 100);
  }
  return true;
}

// Spins until one byte comes; false when the line ended or the time is up.
bool spin_for_byte(int fd, int64_t give_up_ns) {
  uint8_t b = 0;
  for (;;) {
    const ssize_t n = read(fd, &b, 1);
    if (n == 1) return true;
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return false;
    if (now_ns() > give_up_ns) return false;
  }
}

std::vector<uint8_t> doubled(const uint8_t* frame, size_t size) {
  std::vector<uint8_t> out;
  out.reserve(size + size / 64);
  for (size_t i = 0; i < size; ++i) {
    out.push_back(frame[i]);
    if (frame[i] == kIac) out.push_back(kIac);
  }
  return out;
}

// The reader: takes `total` bytes of data (undoubling them on telnet),
// answering each whole frame with one byte when asked; writes the moment it
// had them all (ns) to `report`.
[[noreturn]] void read_side(int fd, int report, size_t frame, int64_t total, bool answer,
                            bool telnet) {
  std::vector<uint8_t> buffer(1 << 16);
  int64_t got = 0;
  int64_t in_frame = 0;
  bool iac = false;
  const int64_t give_up = now_ns() + kMostSeconds * 1000000000;
  while (got < total) {
    const ssize_t n = read(fd, buffer.data(), buffer.size());
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) std::_Exit(2);
    if (n < 0) {
      if (now_ns() > give_up) std::_Exit(3);
      continue;  // spin
    }
    int64_t data = n;
    if (telnet) {
      data = 0;
      for (ssize_t i = 0; i < n; ++i) {
        if (buffer[static_cast<size_t>(i)] == kIac && !iac) {
          iac = true;
          continue;
        }
        iac = false;
        ++data;
      }
    }
    got += data;
    in_frame += data;
    if (answer && in_frame >= static_cast<int64_t>(frame)) {
      in_frame -= static_cast<int64_t>(frame);
      const uint8_t ack = 0x06;
      if (write(fd, &ack, 1) != 1) std::_Exit(4);
    }
  }
  const int64_t done = now_ns();
  if (write(report, &done, sizeof done) != static_cast<ssize_t>(sizeof done)) std::_Exit(5);
  std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: morva-floor socket|tcp|telnet|cable:A:B FRAME BYTES [single|answer]\n");
    return 1;
  }
  const std::string line = argv[1];
  const size_t frame = std::strtoul(argv[2], nullptr, 10);
  const int64_t total_wanted = std::strtoll(argv[3], nullptr, 10);
  const bool answer = argc > 4 && std::strcmp(argv[4], "answer") == 0;
  const bool single = answer || (argc > 4 && std::strcmp(argv[4], "single") == 0);
  const bool telnet = line == "telnet";
  if (frame == 0 || total_wanted <= 0) return 1;
  const int64_t frames =
      (total_wanted + static_cast<int64_t>(frame) - 1) / static_cast<int64_t>(frame);
  const int64_t total = frames * static_cast<int64_t>(frame);

  // Random frames, a few of them used in turn.
  constexpr int kKinds = 16;
  std::vector<std::vector<uint8_t>> kinds;
  uint32_t seed = 12345;
  for (int k = 0; k < kKinds; ++k) {
    std::vector<uint8_t> f(frame);
    for (uint8_t& b : f) {
      seed = seed * 1103515245 + 12345;
      b = static_cast<uint8_t>(seed >> 16);
    }
    kinds.push_back(telnet ? doubled(f.data(), f.size()) : f);
  }

  const Ends ends = open_line(line);
  int report[2];
  if (pipe(report) != 0) fail("pipe");
  const pid_t reader = fork();
  if (reader < 0) fail("fork");
  if (reader == 0) {
    close(ends.writer);
    close(report[0]);
    read_side(ends.reader, report[1], frame, total, answer, telnet);
  }
  close(ends.reader);
  close(report[1]);

  const int64_t start = now_ns();
  const int64_t give_up = start + kMostSeconds * 1000000000;
  bool ok = true;
  const int64_t per_write =
      single ? 1 : std::max<int64_t>(1, static_cast<int64_t>(kRunBytes / frame));
  std::vector<uint8_t> run;
  for (int64_t i = 0; ok && i < frames;) {
    run.clear();
    for (int64_t k = 0; k < per_write && i < frames; ++k, ++i) {
      const std::vector<uint8_t>& f = kinds[static_cast<size_t>(i % kKinds)];
      run.insert(run.end(), f.begin(), f.end());
    }
    ok = write_all(ends.writer, run.data(), run.size(), give_up) &&
         (!answer || spin_for_byte(ends.writer, give_up));
  }
  int64_t done = 0;
  ok = ok && read(report[0], &done, sizeof done) == static_cast<ssize_t>(sizeof done);
  int status = 0;
  waitpid(reader, &status, 0);
  close(ends.writer);
  if (!ok || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "morva-floor: the run failed\n");
    return 1;
  }
  const double seconds = static_cast<double>(done - start) / 1e9;
  std::printf("%.3f %.1f %.6f\n", static_cast<double>(total) / seconds / (1 << 20),
              static_cast<double>(frames) / seconds, seconds);
  return 0;
}
