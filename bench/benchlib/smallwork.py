"""The work that is not one big clean file, and the floors of the lines:
a 1 KiB Zmodem run and a batch of 1000 files of 1 KiB into rz on a socket
pair, a full-speed cable with bit errors, and morva-floor's frames written
as fast as each line takes them (with and without a one-byte answer per
frame). Ours and lrzsz take turns, so that each ratio is measured side by
side in one run."""

import os
import random
import socket
import statistics
import subprocess
import time

from . import fastlines, tcplines
from .cable import Cable
from .child import Child
from .progress import describe, say, slug

ZMODEM_TINY = 1024
BATCH_FILES = 1000
NOISE = ["--bit-errors", "1e-5"]  # per byte: one random bit flips
NOISE_SEEDS = range(1, 7)
# Frames of the protocols: a 1K block with its CRC-16, and a Zmodem data
# subpacket of 1 KiB with its end, CRC-32 and the escapes random data need.
BLOCK_FRAME = 1029
ZMODEM_FRAME = 1058
FLOOR_LINES = ["socket", "tcp", "telnet", "cable"]


class Outcome:
    """One run: seconds from the start of its first side until both ended,
    None when it failed (`failure` says why)."""

    def __init__(self, seconds=None, failure=None):
        self.seconds = seconds
        self.failure = failure


def _files(folder, count, size, seed):
    """`count` random files of `size` bytes in folder/src; their names."""
    src = os.path.join(folder, "src")
    os.makedirs(src)
    os.makedirs(os.path.join(folder, "dst"))
    names = []
    rnd = random.Random(seed)
    for i in range(count):
        name = "f%04d.bin" % i
        with open(os.path.join(src, name), "wb") as f:
            f.write(rnd.randbytes(size))
        names.append(name)
    return names


def _same(folder, names):
    for name in names:
        try:
            with open(os.path.join(folder, "src", name), "rb") as a, \
                    open(os.path.join(folder, "dst", name), "rb") as b:
                if a.read() != b.read():
                    return False
        except OSError:
            return False
    return True


def _ours_send(programs, names, folder, line, log):
    """Our sender in the options form, on `line` (what MORVA_COM1 may name)."""
    src = os.path.join(folder, "src")
    listing = os.path.join(folder, "list.txt")
    with open(listing, "w") as f:
        f.write("".join(os.path.join(src, n) + "\n" for n in names))
    return [programs.xfer, "--send", "--quiet", "--protocol", "zmodem", "--line", line,
            "@" + listing]


def _run_pair(programs, sender, names, folder, kind, timeout, faults=(), receiver="rz"):
    """One Zmodem transfer of folder/src's `names` into folder/dst. `sender`
    is "ours" or sz's argv, `receiver` "rz" or "ours"; `kind` "socket" or
    "cable". Returns an Outcome."""
    log = open(os.path.join(folder, "log.txt"), "wb")
    cable = None
    children = []
    keep = dict(os.environ, LD_PRELOAD=programs.keep_output)
    try:
        if kind == "socket":
            a, b = socket.socketpair()
            ends = (a.fileno(), b.fileno())
        else:
            cable = Cable(programs.line, folder, faults=faults)
            ends = tuple(os.open(p, os.O_RDWR | os.O_NOCTTY) for p in (cable.a, cable.b))
        t0 = time.monotonic()
        dst = os.path.join(folder, "dst")
        if receiver == "ours":
            line = "fd:%d" % ends[1] if kind == "socket" else cable.b
            children.append(Child([programs.xfer, "--receive", "--quiet", "--protocol", "zmodem",
                                   "--line", line, "--dir", dst],
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                  stderr=log, pass_fds=(ends[1],) if kind == "socket" else ()))
        else:
            children.append(Child(["rz"], cwd=dst, env=keep, stdin=ends[1], stdout=ends[1],
                                  stderr=log))
        if sender == "ours":
            line = "fd:%d" % ends[0] if kind == "socket" else cable.a
            children.append(Child(_ours_send(programs, names, folder, line, log),
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                  stderr=log, pass_fds=(ends[0],) if kind == "socket" else ()))
        else:
            children.append(Child(list(sender) + names, cwd=os.path.join(folder, "src"),
                                  env=keep, stdin=ends[0], stdout=ends[0], stderr=log))
        if kind == "socket":
            a.close()
            b.close()
        else:
            for fd in ends:
                os.close(fd)
        deadline = t0 + timeout
        for child in children:
            child.wait_exactly(max(0.1, deadline - time.monotonic()))
        seconds = max(c.ended for c in children) - t0
        status = [c.status for c in children]
        if any(s != 0 for s in status):
            return Outcome(failure="exit status %s" % status)
        if not _same(folder, names):
            return Outcome(failure="received files differ")
        return Outcome(seconds)
    except (OSError, RuntimeError) as e:
        return Outcome(failure=str(e))
    finally:
        for child in children:
            child.kill()
        if cable is not None:
            cable.stop()
        log.close()


def median_seconds(outcomes):
    good = [o.seconds for o in outcomes if o.seconds is not None]
    return statistics.median(good) if len(good) == len(outcomes) and good else None


def _pairs(sz_argv, ours_into="rz"):
    """(label, sender, receiver) of ours and of sz with `sz_argv`, into rz."""
    ours = "ours Z -> " + ("ours Z" if ours_into == "ours" else "rz")
    return [(ours, "ours", ours_into), (" ".join(sz_argv) + " -> rz", sz_argv, "rz")]


def small_work(programs, work, runs, large_noisy, small_noisy):
    """The rows: {"tiny": {label: [Outcome]}, "batch": {...}, "noisy": {...},
    "noisy_into_rz": {label: [Outcome per seed]}}."""
    r = {"tiny": {}, "batch": {}, "noisy": {}, "noisy_into_rz": {}}
    # The batch into our receiver too: there its syncs and records count.
    plans = [("tiny", _pairs(["sz"], "ours")[:1] + _pairs(["sz"]), 1, ZMODEM_TINY, "socket", 30,
              ()),
             ("batch", _pairs(["sz"], "ours")[:1] + _pairs(["sz"]), BATCH_FILES, ZMODEM_TINY,
              "socket", 120, ())]
    for name, pairs, count, size, kind, timeout, faults in plans:
        for i in range(runs):
            for label, sender, receiver in pairs:
                folder = os.path.join(work, "small-%s-%d-%s" % (name, i, slug(label)))
                names = _files(folder, count, size, i)
                got = _run_pair(programs, sender, names, folder, kind, timeout, faults, receiver)
                r[name].setdefault(label, []).append(got)
                say("  %-6s %-24s run %d: %s" % (name, label, i + 1, _text(got)))
    for i in range(runs):
        # Ours into our receiver and into rz, beside sz -w 16384 into rz.
        noisy = _pairs(["sz", "-w", "16384"], "ours")[:1] + _pairs(["sz", "-w", "16384"])
        for label, sender, receiver in noisy:
            folder = os.path.join(work, "small-noisy-%d-%s" % (i, slug(label)))
            names = _files(folder, 1, large_noisy, i)
            got = _run_pair(programs, sender, names, folder, "cable", 240,
                            NOISE + ["--seed", str(i + 1)], receiver)
            r["noisy"].setdefault(label, []).append(got)
            say("  noisy  %-24s run %d: %s" % (label, i + 1, _text(got)))
    for seed in NOISE_SEEDS:
        for label, sender, _ in _pairs(["sz", "-w", "16384"]):
            folder = os.path.join(work, "small-seed-%d-%s" % (seed, slug(label)))
            names = _files(folder, 1, small_noisy, seed)
            got = _run_pair(programs, sender, names, folder, "cable", 120,
                            NOISE + ["--seed", str(seed)])
            r["noisy_into_rz"].setdefault(label, []).append(got)
            say("  seed %d %-24s %s" % (seed, label, _text(got)))
    return r


def _text(outcome):
    return "%.3f s" % outcome.seconds if outcome.seconds is not None else \
        "FAILED (%s)" % outcome.failure


# How morva-floor writes: frames in 16 KiB runs, one frame a write, or one
# frame a write with a one-byte answer awaited after each.
FLOOR_MODES = ["runs", "single", "answer"]


def _floor_once(programs, folder, kind, frame, size, mode):
    """MiB/s of frame bytes that morva-floor moved, or None."""
    cable = None
    line = kind
    try:
        if kind == "cable":
            os.makedirs(folder, exist_ok=True)
            cable = Cable(programs.line, folder)
            line = "cable:%s:%s" % (cable.a, cable.b)
        argv = [programs.floor, line, str(frame), str(size)] + ([] if mode == "runs" else [mode])
        out = subprocess.run(argv, capture_output=True, text=True, timeout=150)
        if out.returncode != 0:
            return None
        return float(out.stdout.split()[0])
    except (OSError, RuntimeError, subprocess.TimeoutExpired, ValueError, IndexError):
        return None
    finally:
        if cable is not None:
            cable.stop()


def floors(programs, work, runs, size):
    """{(kind, frame, mode): median MiB/s of frame bytes} for each line kind,
    frame size and way of writing."""
    got = {}
    for i in range(runs):
        for kind in FLOOR_LINES:
            for frame in (BLOCK_FRAME, ZMODEM_FRAME):
                for mode in FLOOR_MODES:
                    n = size if mode != "answer" else size // 4
                    folder = os.path.join(work, "floor-%s-%d-%s-%d" % (kind, frame, mode, i))
                    got.setdefault((kind, frame, mode), []).append(
                        _floor_once(programs, folder, kind, frame, n, mode))
    result = {}
    for key, values in got.items():
        good = [v for v in values if v is not None]
        result[key] = statistics.median(good) if good else None
        say("  floor %-6s %4d bytes %-7s %s" % (key[0], key[1], key[2],
                                                "%.1f MiB/s" % result[key] if good else "failed"))
    return result


# The transfers set against the floors, each on its line: Gmodem streams
# and Ymodem waits for each block's answer on the socket pair; Zmodem
# streams over TCP and telnet. The floor that judges each: its frame and
# its way of writing.
JUDGING_FLOORS = {
    ("socket", "ours G -> ours G"): (BLOCK_FRAME, "single"),
    ("socket", "ours Y -> ours Y"): (BLOCK_FRAME, "answer"),
    ("tcp", "ours Z -> ours Z"): (ZMODEM_FRAME, "single"),
    ("telnet", "ours Z -> ours Z"): (ZMODEM_FRAME, "single"),
}


def _floor_pairs():
    from . import zmodem  # it imports this package's line modules
    fast = {p.label: p for p, _ in fastlines.FAST_PAIRS}
    z = zmodem.PAIRS["ours Z -> ours Z"]
    return [("socket", fast["ours G -> ours G"]), ("socket", fast["ours Y -> ours Y"]),
            ("tcp", z), ("telnet", z)]


def against_floors(programs, work, runs, large_path, tiny_path, floor_size, timeout=240):
    """{(kind, label): ([Run], [Run of the tiny file], [MiB/s of the floor])}
    of the pairs that the floors judge, the pairs taking turns. Before each
    pair's runs its judging floor runs once more (`floor_size` bytes, a
    quarter of them answered), so that the pair and its floor are measured
    minutes apart at most: the floors swing with the machine."""
    contents = {}
    for path in (large_path, tiny_path):
        with open(path, "rb") as f:
            contents[path] = f.read()
    results = {}
    for i in range(runs):
        for kind, pair in _floor_pairs():
            frame, mode = JUDGING_FLOORS[(kind, pair.label)]
            beside = _floor_once(programs, os.path.join(work, "beside-%s-%d" % (kind, i)), kind,
                                 frame, floor_size if mode != "answer" else floor_size // 4, mode)
            got = []
            for path, name, limit in ((large_path, "", timeout), (tiny_path, "-tiny", 60)):
                folder = os.path.join(work, "small-rate-%s-%d-%s%s" % (kind, i, slug(pair.label),
                                                                        name))
                if kind == "telnet":
                    got.append(tcplines.run_one(programs, True, pair, path, folder,
                                                contents[path], limit))
                else:
                    got.append(fastlines.run_one(programs, kind, pair, path, folder,
                                                 contents[path], limit))
            entry = results.setdefault((kind, pair.label), ([], [], []))
            entry[0].append(got[0])
            entry[1].append(got[1])
            entry[2].append(beside)
            say("  %-6s %-18s run %d: %s, 1 KiB %s" % (kind, pair.label, i + 1,
                                                      describe(got[0]), describe(got[1])))
    return results
