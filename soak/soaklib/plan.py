"""A run of the soak drawn from its seed. The seed decides everything about
the run (line, mode, file, faults, start delay, the cable's own fault seed),
so that `soak/run --replay SEED` runs it again."""

import math
import random

MODES = ["", "C", "Y", "G", "Z"]  # no letter: Xmodem checksum; Z: Zmodem
LINES = ["pty", "socket", "telnet"]


def mode_name(mode):
    return mode if mode else "none"


def log_uniform(rng, low, high):
    return math.exp(rng.uniform(math.log(low), math.log(high)))


class RunPlan:
    """Everything about one run, drawn from its seed."""

    def __init__(self, seed, quick, existing_targets):
        rng = random.Random(seed)
        self.seed = seed
        self.mode = rng.choice(MODES)
        top = 4096 if quick else 16384
        self.size = rng.choice([0, 1, 127, 128, 129, 1024, 1025]) if rng.random() < 0.15 \
            else rng.randint(1, top)
        self.data_seed = rng.randrange(1 << 30)
        self.line_seed = rng.randrange(1 << 31)
        self.line = rng.choice(LINES)
        # Some receives go into a file that is there already, of any size
        # (drawn either way, so that a seed means the same run with or
        # without --no-existing-targets, but for that file).
        wants_old = rng.random() < 0.3
        old_size = rng.choice([0, 1, 1024, self.size, self.size + 1]) \
            if rng.random() < 0.3 else rng.randint(1, 2 * top)
        self.old_size = old_size if existing_targets and wants_old else None
        self.options = []
        if self.line == "telnet" and rng.random() < 0.8:
            self.options += ["--telnet-commands", "%.3g" % log_uniform(rng, 1e-4, 1e-2)]
        # A clean line now and then: the transfer must then go through.
        self.clean = rng.random() < 0.1
        if self.clean:
            if quick:
                self.options += ["--hangup-after-seconds", "40"]
        elif rng.random() < 0.9:
            self.options += ["--bit-errors", "%.3g" % log_uniform(rng, 1e-5, 1e-3)]
        if not self.clean and rng.random() < 0.4:
            self.options += ["--drop", "%.3g" % log_uniform(rng, 1e-5, 1e-3)]
        if not self.clean and rng.random() < 0.3:
            self.options += ["--bursts", "%.3g:%d" % (log_uniform(rng, 1e-5, 3e-4),
                                                      rng.randint(1, 24))]
        if rng.random() < 0.1:
            self.options += ["--faults", rng.choice(["a-to-b", "b-to-a"])]
        hangup = 1.0 if self.clean else rng.random()
        if hangup < 0.15:
            # Anywhere from the handshake to just past the end of the data.
            self.options += ["--hangup-after-bytes",
                             str(rng.randint(0, int(self.size * 1.1) + 300))]
        elif hangup < 0.25:
            self.options += ["--hangup-after-seconds", "%.1f" % rng.uniform(0.0, 8.0)]
        elif not self.clean:
            # A backstop: whatever still runs then sees the carrier go, which
            # it must notice. It keeps the short version short, and in the
            # full one it ends, before the cap, a run that still moves but
            # has lost so many bytes that it cannot finish in time (each lost
            # byte costs the receiver its 10 s wait for it).
            self.options += ["--hangup-after-seconds", "40" if quick else "240"]
        # Who starts first, and how much later the other one follows. The
        # delay stays well inside the receiver's four "C" (16 s), so a run in
        # C, Y or G mode is always in CRC mode (Zmodem always checks with a
        # CRC, and both sides keep calling for 10 s and more).
        self.sender_first = rng.random() < 0.3
        self.start_delay = rng.uniform(0.0, 3.0)

    def crc(self):
        return self.mode != ""

    def data(self):
        """The file the run sends."""
        return random.Random(self.data_seed).randbytes(self.size)

    def old_data(self):
        """The file already there before the receive, or None."""
        if self.old_size is None:
            return None
        return random.Random(self.data_seed + 1).randbytes(self.old_size)

    def describe(self):
        return "seed %d: %s line, mode %s, %d bytes%s, %s first after %.2f s, " \
            "morva-line --seed %d %s" % (
                self.seed, self.line, mode_name(self.mode), self.size,
                "" if self.old_size is None else " over an existing file of %d" % self.old_size,
                "sender" if self.sender_first else "receiver", self.start_delay,
                self.line_seed, " ".join(self.options))


def plans(master, quick, existing_targets, lines, modes=None):
    """The plans of a soak with the master seed `master`, one after another
    without end, only those on one of `lines` and in one of `modes` (all
    when None; the other seeds are skipped, so that a seed means the same
    run whatever --lines and --modes say)."""
    seeds = random.Random(master)
    while True:
        plan = RunPlan(seeds.randrange(1 << 31), quick, existing_targets)
        if plan.line in lines and (modes is None or plan.mode in modes):
            yield plan
