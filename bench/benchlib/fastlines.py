"""Fast lines: a socket pair (what a telnet server hands over), TCP over
loopback and a morva-line cable without --speed, each pair of programs on
each kind of line in turn, with a large file and a 1 KiB file, so that the
rate beyond the fixed cost of start and end can be told apart. Also a line
with a long delay, paced and unpaced."""

import os
import socket
import statistics
import time

from .cable import Cable
from .progress import describe as _describe
from .progress import say as _say
from .progress import slug
from .sides import FILE_NAME, OURS, RB, RX_C, SB, SB_K, SX, SX_K, End, verify
from .transfer import SENDER_HEAD_START, Pair, Run, place_data, run_together, start_moment

MIB = 1 << 20

# (pair, 1K blocks): the 128-byte pairs send a quarter of the large file.
FAST_PAIRS = [
    (Pair("ours G -> ours G", OURS["G"], OURS["G"], None, "ours"), True),
    (Pair("ours Y -> ours Y", OURS["Y"], OURS["Y"], None, "ours"), True),
    (Pair("ours C -> ours C", OURS["C"], OURS["C"], None, "ours"), False),
    (Pair("sb -k -> rb", SB_K, RB, None, "lrzsz"), True),
    (Pair("sx -k -> rx -c", SX_K, RX_C, None, "lrzsz"), True),
    (Pair("sb -> rb", SB, RB, None, "lrzsz"), False),
    (Pair("sx -> rx -c", SX, RX_C, None, "lrzsz"), False),
    (Pair("ours Y -> rb", OURS["Y"], RB, None, "mixed"), True),
    (Pair("sb -k -> ours Y", SB_K, OURS["Y"], None, "mixed"), True),
]

LINE_KINDS = [
    ("socket", "socket pair: ours on fd:N, lrzsz on its standard input and output"),
    ("tcp", "TCP over loopback: ours dials with tcp:127.0.0.1:PORT, the other side (and "
            "lrzsz always) has the accepted socket as fd:N or as its standard input and output"),
    ("cable", "a morva-line cable without --speed: every side opens its end of the cable"),
]

ACCEPT_SECONDS = 10


class _Line:
    """The line of one transfer, and the ends it gives each side. For TCP the
    side of ours dials and the other end is accepted once it has."""

    def __init__(self, kind, programs, folder):
        self.kind = kind
        self.cable = None
        self.listener = None
        self.sockets = []
        if kind == "socket":
            a, b = socket.socketpair()
            self.sockets = [a, b]
        elif kind == "tcp":
            self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            self.listener.bind(("127.0.0.1", 0))
            self.listener.listen(2)
            self.listener.settimeout(ACCEPT_SECONDS)
        else:
            self.cable = Cable(programs.line, folder)

    def fixed_ends(self):
        """(sender end, receiver end) of a line that needs no dialling."""
        if self.kind == "socket":
            return End(fd=self.sockets[0].fileno()), End(fd=self.sockets[1].fileno())
        if self.kind == "cable":
            return End(path=self.cable.a), End(path=self.cable.b)
        client = socket.create_connection(self.listener.getsockname())
        accepted, _ = self.listener.accept()
        self.sockets += [client, accepted]
        return End(fd=client.fileno()), End(fd=accepted.fileno())

    def dial(self):
        return End(dial=self.listener.getsockname())

    def accept(self):
        accepted, _ = self.listener.accept()
        self.sockets.append(accepted)
        return End(fd=accepted.fileno())

    def handed_over(self):
        """The children have their ends: the bench lets go of its copies."""
        for s in self.sockets:
            s.close()
        self.sockets = []
        if self.listener is not None:
            self.listener.close()
            self.listener = None

    def stop(self):
        self.handed_over()
        return self.cable.stop() if self.cable is not None else 0.0


def run_one(programs, kind, pair, data_path, folder, data, timeout):
    """One transfer of `data_path` on a fresh line of `kind`; returns a Run
    timed from the receiver's start until both sides ended."""
    run = Run(os.path.getsize(data_path))
    place_data(data_path, folder)
    log = open(os.path.join(folder, "log.txt"), "wb")
    line = None
    try:
        line = _Line(kind, programs, folder)
        if kind == "tcp" and pair.receiver.ours and not pair.sender.ours:
            # Our receiver dials, so it starts first; the sender follows as
            # soon as its socket is accepted.
            t0 = start_moment(time.monotonic())
            run.receiver = pair.receiver.start(programs, False, line.dial(), folder, log)
            run.sender = pair.sender.start(programs, True, line.accept(), folder, log)
        else:
            if kind == "tcp" and pair.sender.ours:
                run.sender = pair.sender.start(programs, True, line.dial(), folder, log)
                to_receiver = line.accept()
            else:
                to_sender, to_receiver = line.fixed_ends()
                run.sender = pair.sender.start(programs, True, to_sender, folder, log)
            t0 = start_moment(time.monotonic() + SENDER_HEAD_START)
            run.receiver = pair.receiver.start(programs, False, to_receiver, folder, log)
        line.handed_over()
    except (OSError, RuntimeError) as e:
        run.failure = "could not start: %s" % e
        for child in (run.sender, run.receiver):
            if child is not None:
                child.kill()
        if line is not None:
            line.stop()
        log.close()
        return run
    return watch(run, pair, folder, data, t0, timeout, line.stop, log)


def watch(run, pair, folder, data, t0, timeout, stop_line, log):
    """Waits until both sides of `run` have ended (at most `timeout` s after
    `t0`), noting when the received file first held data and when it had its
    full size; then kills what still runs, calls `stop_line()` (which returns
    the CPU seconds of the line, if any), closes `log` and judges the run:
    both sides must report completion and the file must match `data`. The
    run is timed from `t0` until both sides ended."""
    run.t0 = t0
    deadline = t0 + timeout
    received = os.path.join(folder, "dst", FILE_NAME)
    run.first_data = None  # when the received file first held data
    while time.monotonic() < deadline and not (run.sender.poll() and run.receiver.poll()):
        if run.data_seconds is None:
            try:
                got = os.path.getsize(received)
            except OSError:
                got = 0
            now = time.monotonic() - t0
            if got > 0 and run.first_data is None:
                run.first_data = now
            if got >= run.size:
                run.data_seconds = now
        time.sleep(0.002)
    hung = [name for name, c in (("sender", run.sender), ("receiver", run.receiver))
            if c.ended is None]
    run.sender.kill()
    run.receiver.kill()
    run.cable_cpu = stop_line()
    log.close()
    if hung:
        run.failure = "%s timed out" % " and ".join(hung)
        return run
    run.failure = (pair.sender.outcome(run.sender, folder, True)
                   or pair.receiver.outcome(run.receiver, folder, False)
                   or verify(received, data, pair.receiver.exact))
    if run.ok:
        run.seconds = max(run.sender.ended, run.receiver.ended) - t0
    return run


def fast_lines(programs, work, large_path, small_block_path, tiny_path, runs, timeout=240):
    """Every pair on every kind of line, `runs` rounds (the lines and pairs
    take turns), each with its large file and the tiny one. Returns
    {kind: {label: ([Run], [Run of the tiny file])}}."""
    contents = {}
    for path in (large_path, small_block_path, tiny_path):
        with open(path, "rb") as f:
            contents[path] = f.read()
    results = {kind: {pair.label: ([], []) for pair, _ in FAST_PAIRS} for kind, _ in LINE_KINDS}
    for i in range(runs):
        for kind, _ in LINE_KINDS:
            for pair, large_blocks in FAST_PAIRS:
                path = large_path if large_blocks else small_block_path
                folder = os.path.join(work, "fast-%s-%d-%s" % (kind, i, slug(pair.label)))
                big = run_one(programs, kind, pair, path, folder, contents[path], timeout)
                tiny = run_one(programs, kind, pair, tiny_path, folder + "-tiny",
                               contents[tiny_path], 60)
                results[kind][pair.label][0].append(big)
                results[kind][pair.label][1].append(tiny)
                _say("  %-6s %-18s run %d: %s, 1 KiB %s" % (kind, pair.label, i + 1,
                                                          _describe(big), _describe(tiny)))
    return results


def data_rate(big_runs):
    """Median MiB/s while the data flowed: from the first data in the
    received file until it had its full size (start and end left out)."""
    rates = [r.size / MIB / (r.data_seconds - r.first_data) for r in big_runs
             if r.ok and r.data_seconds is not None and getattr(r, "first_data", None) is not None
             and r.data_seconds > r.first_data]
    return statistics.median(rates) if rates else None


def rate_and_cpu(big_runs, tiny_runs):
    """(MiB/s of the data beyond the tiny file, CPU seconds per MiB of both
    sides beyond the tiny file's, median large s, median tiny s) from the
    medians of the runs that succeeded; None where a side is missing."""
    big = [r for r in big_runs if r.ok]
    tiny = [r for r in tiny_runs if r.ok]
    if not big or not tiny:
        return None, None, None, None
    size = big[0].size - tiny[0].size
    t_big = statistics.median(r.seconds for r in big)
    t_tiny = statistics.median(r.seconds for r in tiny)
    cpu_big = statistics.median(r.sender.used_cpu + r.receiver.used_cpu for r in big)
    cpu_tiny = statistics.median(r.sender.used_cpu + r.receiver.used_cpu for r in tiny)
    rate = size / MIB / (t_big - t_tiny) if t_big > t_tiny else None
    cpu = max(0.0, cpu_big - cpu_tiny) / (size / MIB)
    return rate, cpu, t_big, t_tiny


# --- a line with a long delay ---

DELAY_MS = 50
DELAY_RESOLUTION = 0.1  # seconds; the received file is looked at every 2 ms
DELAY_PAIRS = [p for p, _ in FAST_PAIRS
               if p.label in ("ours Y -> ours Y", "ours G -> ours G", "sb -k -> rb")]


def delayed(programs, work, paced_sizes, unpaced_sizes, speed=9600):
    """Ymodem, Gmodem and sb -k -> rb through cables with DELAY_MS one way,
    paced to `speed` and unpaced, a small and a large file each, all at once.
    Returns {(label, paced): (small Run, large Run)}."""
    from .sections import make_data
    jobs, keys = [], []
    for paced, sizes in ((True, paced_sizes), (False, unpaced_sizes)):
        paths = [make_data(os.path.join(work, "delay-%s-%d.bin" % ("paced" if paced else "free",
                                                                    n)), n) for n in sizes]
        for pair in DELAY_PAIRS:
            for name, path in zip(("small", "large"), paths):
                folder = os.path.join(work, "delay-%s-%s-%s" % ("paced" if paced else "free",
                                                                name, slug(pair.label)))
                jobs.append((pair, path, folder, speed if paced else None, False, True, DELAY_MS))
            keys.append((pair.label, paced))
    timeout = paced_sizes[1] / (speed / 10) * 1.6 + 90
    got = run_together(programs, jobs, timeout)
    results = {}
    for k, key in enumerate(keys):
        results[key] = (got[2 * k], got[2 * k + 1])
        _say("  %-18s %-8s %s / %s" % (key[0], "paced" if key[1] else "unpaced",
                                        _describe(got[2 * k]), _describe(got[2 * k + 1])))
    return results


def delayed_rate(small, large):
    """Bytes a second of the large file beyond the small one, timed until the
    received file was complete; None unless both were delivered."""
    if not (small.delivered and large.delivered) or None in (small.data_seconds,
                                                              large.data_seconds):
        return None
    if large.data_seconds - small.data_seconds < DELAY_RESOLUTION:
        return None  # a few looks at the file apart: no rate can be told
    return (large.size - small.size) / (large.data_seconds - small.data_seconds)
