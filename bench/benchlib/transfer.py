"""One transfer of one file over its own cable: the sender starts first and
waits on the silent line, the receiver starts a moment later and the clock
runs from the receiver's start until both have ended. Several transfers can
run at once, each on its own cable."""

import math
import os
import time

from .cable import Cable
from .sides import FILE_NAME, verify

SENDER_HEAD_START = 0.3  # seconds for the sender to open its end and wait

# Our receiver counts whole seconds of CLOCK_MONOTONIC (the clock that
# time.monotonic() reads on Linux): it sends its first start character once
# the whole second has gone up by two since it began to wait, 1 to 2 s after
# its start depending on where in a second it started. Every receiver, ours
# and lrzsz's alike, is started this far past a whole second of that clock,
# so that this start is the same in every run of a pair and cancels out
# between its large file and its small one.
START_PHASE = 0.05


def place_data(data_path, folder):
    """Makes `folder` with src/ and dst/ and links the file to send into src/
    as data.bin."""
    for sub in ("src", "dst"):
        os.makedirs(os.path.join(folder, sub))
    os.link(data_path, os.path.join(folder, "src", FILE_NAME))


def start_moment(earliest):
    """Sleeps until the first moment at or after `earliest` (time.monotonic())
    that lies START_PHASE past a whole second; returns the time then."""
    at = math.floor(earliest) + START_PHASE
    if at < earliest:
        at += 1
    while True:
        now = time.monotonic()
        if now >= at:
            return now
        time.sleep(at - now)


class Pair:
    """A sender and a receiver; `ceiling` is the best line efficiency their
    block format allows."""

    def __init__(self, label, sender, receiver, ceiling, group):
        self.label = label
        self.sender = sender
        self.receiver = receiver
        self.ceiling = ceiling
        self.group = group  # "ours", "lrzsz" or "mixed", for the plot colours


class Run:
    """The result of one transfer: seconds (None when it failed), why it
    failed, and the two ended children. `delivered` tells that the receiver
    completed with the right file, whatever the sender said; `data_seconds`
    is when the received file first reached its full size (only watched
    with watch_file)."""

    def __init__(self, size):
        self.size = size
        self.seconds = None
        self.failure = None
        self.sender = None
        self.receiver = None
        self.cable_cpu = 0.0
        self.t0 = None  # when the receiver was started
        self.delivered = False
        self.data_seconds = None

    @property
    def ok(self):
        return self.failure is None


class Transfer:
    """A transfer in progress; `start()` then `finish()`."""

    def __init__(self, programs, pair, data_path, folder, speed=None, watch_memory=False,
                 watch_file=False, delay_ms=None):
        self.programs = programs
        self.pair = pair
        self.data_path = data_path
        self.folder = folder
        self.speed = speed
        self.run = Run(os.path.getsize(data_path))
        self.t0 = None
        self.watch_memory = watch_memory
        self.watch_file = watch_file
        self.delay_ms = delay_ms

    def start_sender(self):
        """Makes the folder and cable and starts the sender."""
        place_data(self.data_path, self.folder)
        self.cable = Cable(self.programs.line, self.folder, self.speed, self.delay_ms)
        self.log = open(os.path.join(self.folder, "log.txt"), "wb")
        self.run.sender = self.pair.sender.start(self.programs, True, self.cable.a, self.folder,
                                                 self.log)

    def start_receiver(self):
        self.t0 = self.run.t0 = time.monotonic()
        self.run.receiver = self.pair.receiver.start(self.programs, False, self.cable.b,
                                                     self.folder, self.log)

    def poll(self):
        """True once both sides have ended."""
        if self.watch_memory:
            self.run.sender.sample_memory()
            self.run.receiver.sample_memory()
        if self.watch_file and self.run.data_seconds is None:
            try:
                if os.path.getsize(os.path.join(self.folder, "dst", FILE_NAME)) >= self.run.size:
                    self.run.data_seconds = time.monotonic() - self.t0
            except OSError:
                pass
        s = self.run.sender.poll()
        r = self.run.receiver.poll()
        return s and r

    def finish(self, data):
        """Kills what still runs, ends the cable and judges the run."""
        run = self.run
        hung = [name for name, c in (("sender", run.sender), ("receiver", run.receiver))
                if c.ended is None]
        run.sender.kill()
        run.receiver.kill()
        run.cable_cpu = self.cable.stop()
        self.log.close()
        received = None if "receiver" in hung else (
            self.pair.receiver.outcome(run.receiver, self.folder, False)
            or verify(os.path.join(self.folder, "dst", FILE_NAME), data, self.pair.receiver.exact))
        run.delivered = received is None and "receiver" not in hung
        if hung:
            run.failure = "%s timed out" % " and ".join(hung)
        else:
            run.failure = self.pair.sender.outcome(run.sender, self.folder, True) or received
        if run.ok:
            run.seconds = max(run.sender.ended, run.receiver.ended) - self.t0
        return run


def run_together(programs, jobs, timeout):
    """Runs the transfers `jobs` (tuples of the arguments of Transfer after
    `programs`: pair, data_path, folder, speed, watch_memory, watch_file, delay_ms)
    all at once and returns their Runs in the same order."""
    transfers = [Transfer(programs, *job) for job in jobs]
    for t in transfers:
        _start(t, t.start_sender)
    start_moment(time.monotonic() + SENDER_HEAD_START)
    for t in transfers:
        if t.run.failure is None:
            _start(t, t.start_receiver)
    deadline = time.monotonic() + timeout
    pending = [t for t in transfers if t.run.failure is None]
    while pending and time.monotonic() < deadline:
        pending = [t for t in pending if not t.poll()]
        if pending:
            time.sleep(0.002)
    contents = {}
    runs = []
    for t in transfers:
        if t.data_path not in contents:
            with open(t.data_path, "rb") as f:
                contents[t.data_path] = f.read()
        runs.append(t.finish(contents[t.data_path]) if t.run.failure is None else t.run)
    return runs


def _start(transfer, step):
    """Runs a start step; a program that cannot be started fails the run."""
    try:
        step()
    except (OSError, RuntimeError) as e:
        transfer.run.failure = "could not start: %s" % e
        for child in (transfer.run.sender, transfer.run.receiver):
            if child is not None:
                child.kill()
        if hasattr(transfer, "cable"):
            transfer.cable.stop()
            transfer.log.close()
