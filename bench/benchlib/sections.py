"""The parts of the benchmark. Each returns plain data for the report."""

import os
import statistics
import time

from .cable import Cable
from .progress import describe as _describe
from .progress import say
from .progress import slug as _slug
from .sides import OURS, RB, RX_C, SB, SB_K, SX, SX_K
from .transfer import Pair, run_together

XMODEM_CEILING = 128 / 133  # SOH, block number, complement, 128 bytes, CRC-16
KBLOCK_CEILING = 1024 / 1029  # STX, block number, complement, 1024 bytes, CRC-16

THROUGHPUT_PAIRS = [
    Pair("ours C -> ours C", OURS["C"], OURS["C"], XMODEM_CEILING, "ours"),
    Pair("ours Y -> ours Y", OURS["Y"], OURS["Y"], KBLOCK_CEILING, "ours"),
    Pair("ours G -> ours G", OURS["G"], OURS["G"], KBLOCK_CEILING, "ours"),
    Pair("sx -k -> rx -c", SX_K, RX_C, KBLOCK_CEILING, "lrzsz"),
    Pair("sx -> rx -c", SX, RX_C, XMODEM_CEILING, "lrzsz"),
    Pair("sb -k -> rb", SB_K, RB, KBLOCK_CEILING, "lrzsz"),
    Pair("sb -> rb", SB, RB, XMODEM_CEILING, "lrzsz"),
    Pair("ours Y -> rb", OURS["Y"], RB, KBLOCK_CEILING, "mixed"),
    Pair("sb -k -> ours Y", SB_K, OURS["Y"], KBLOCK_CEILING, "mixed"),
]

LINE_PAIRS = [p for p in THROUGHPUT_PAIRS
              if p.label in ("ours C -> ours C", "ours Y -> ours Y", "ours G -> ours G",
                             "sx -k -> rx -c", "sx -> rx -c", "sb -k -> rb")]

LINE_SPEED = 9600
LINE_BYTES_PER_SECOND = LINE_SPEED / 10


def make_data(path, size):
    """A file of `size` random bytes."""
    with open(path, "wb") as f:
        f.write(os.urandom(size))
    return path


def throughput(programs, work, data_path, tiny_path, runs, timeout=180):
    """Full-speed runs of every pair, `runs` rounds with the pairs in turn so
    that a busy moment of the machine does not fall on one pair only; each
    round also sends the tiny file, whose time is the fixed cost of start and
    end. Returns ({label: [Run]}, {label: [Run of the tiny file]})."""
    results = {p.label: [] for p in THROUGHPUT_PAIRS}
    tiny = {p.label: [] for p in THROUGHPUT_PAIRS}
    for i in range(runs):
        for pair in THROUGHPUT_PAIRS:
            folder = os.path.join(work, "speed-%d-%s" % (i, _slug(pair.label)))
            run, = run_together(programs, [(pair, data_path, folder, None)], timeout)
            results[pair.label].append(run)
            run, = run_together(programs, [(pair, tiny_path, folder + "-tiny", None)], 60)
            tiny[pair.label].append(run)
            say("  %-18s run %d: %s, tiny file %s" % (pair.label, i + 1,
                                                       _describe(results[pair.label][-1]),
                                                       _describe(run)))
    return results, tiny


def median_seconds(runs):
    """Median time of the runs that succeeded, or None."""
    times = [r.seconds for r in runs if r.ok]
    return statistics.median(times) if times else None


def line_efficiency(programs, work, small_path, large_path):
    """Every line pair with both file sizes at once, each transfer on its own
    cable paced to 9600 bit/s. Returns {label: (small Run, large Run)}."""
    jobs = []
    for pair in LINE_PAIRS:
        for name, path in (("small", small_path), ("large", large_path)):
            folder = os.path.join(work, "line-%s-%s" % (name, _slug(pair.label)))
            jobs.append((pair, path, folder, LINE_SPEED, False, True))
    timeout = os.path.getsize(large_path) / LINE_BYTES_PER_SECOND * 1.5 + 60
    runs = run_together(programs, jobs, timeout)
    results = {}
    for k, pair in enumerate(LINE_PAIRS):
        small, large = runs[2 * k], runs[2 * k + 1]
        results[pair.label] = (small, large)
        say("  %-18s %s / %s" % (pair.label, line_describe(small), line_describe(large)))
    return results


def efficiency(small, large):
    """Payload bytes a second over the line's 960, from the time the larger
    file took beyond the smaller one to be complete in the receiver's folder;
    None unless both were delivered."""
    if not (small.delivered and large.delivered) or None in (small.data_seconds,
                                                              large.data_seconds):
        return None
    if large.data_seconds <= small.data_seconds:
        return None
    rate = (large.size - small.size) / (large.data_seconds - small.data_seconds)
    return rate / LINE_BYTES_PER_SECOND


def idle_cpu(programs, work, data_path, first=1.0, last=11.0):
    """Senders waiting on a silent line for a start character, each on its own
    cable: CPU seconds used between `first` and `last` seconds after start.
    Returns [(label, cpu seconds or None, note)]."""
    senders = [OURS["C"], OURS["Y"], OURS["G"], SX_K, SB_K]
    started = []
    for side in senders:
        folder = os.path.join(work, "idle-%s" % _slug(side.label))
        os.makedirs(os.path.join(folder, "src"))
        os.link(data_path, os.path.join(folder, "src", "data.bin"))
        cable = Cable(programs.line, folder)
        log = open(os.path.join(folder, "log.txt"), "wb")
        try:
            child = side.start(programs, True, cable.a, folder, log)
        except OSError as e:
            child = None
            say("  %s: could not start: %s" % (side.label, e))
        started.append((side, cable, log, child))
    t0 = time.monotonic()
    readings = {}
    for moment in (first, last):
        time.sleep(max(0.0, t0 + moment - time.monotonic()))
        for side, _, _, child in started:
            if child is not None and not child.poll():
                readings.setdefault(side.label, []).append(child.cpu_seconds())
    results = []
    for side, cable, log, child in started:
        got = readings.get(side.label, [])
        if child is not None:
            child.kill()
        cable.stop()
        log.close()
        if len(got) == 2:
            results.append((side.label, got[1] - got[0], ""))
        else:
            results.append((side.label, None, "ended before %g s" % last))
        say("  %-8s %s" % (side.label, results[-1][1]))
    return results, last - first


def peak_memory(programs, work, data_path):
    """One transfer of each of our protocols and of sb -k -> rb with the
    peak resident memory of both sides watched. Returns [(label, Run)]."""
    pairs = [p for p in THROUGHPUT_PAIRS
             if p.label in ("ours C -> ours C", "ours Y -> ours Y", "ours G -> ours G",
                            "sb -k -> rb")]
    results = []
    for pair in pairs:
        folder = os.path.join(work, "memory-%s" % _slug(pair.label))
        run, = run_together(programs, [(pair, data_path, folder, None, True)], 180)
        results.append((pair.label, run))
        say("  %-18s %s, %s / %s KiB" % (pair.label, _describe(run), run.sender and
                                          run.sender.hwm_kib, run.receiver and
                                          run.receiver.hwm_kib))
    return results


def crowd(programs, work, data_path, count, timeout=300):
    """`count` Ymodem transfers of ours at once, each on its own cable.
    Returns (runs, wall seconds)."""
    pair = THROUGHPUT_PAIRS[1]
    jobs = [(pair, data_path, os.path.join(work, "crowd-%02d" % i), None) for i in range(count)]
    runs = run_together(programs, jobs, timeout)
    started = [r for r in runs if r.sender is not None and r.receiver is not None]
    wall = None
    if started:
        wall = (max(max(r.sender.ended, r.receiver.ended) for r in started)
                - min(r.t0 for r in started))
    say("  %d of %d complete, %.2f s" % (sum(r.ok for r in runs), count, wall or 0))
    return runs, wall


def line_describe(run):
    """Seconds until the file was complete, and what went wrong, if anything."""
    if not run.delivered or run.data_seconds is None:
        return "FAILED (%s)" % (run.failure or "file never complete")
    text = "%.2f" % run.data_seconds
    return text if run.ok else text + " (file complete, but %s)" % run.failure
