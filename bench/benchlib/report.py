"""The Markdown report and the throughput plot."""

import statistics

from .fastlines import (DELAY_MS, DELAY_PAIRS, FAST_PAIRS, LINE_KINDS, data_rate, delayed_rate,
                        rate_and_cpu)
from . import tcplines
from .sections import LINE_PAIRS, THROUGHPUT_PAIRS, efficiency, line_describe, median_seconds
from .transfer import START_PHASE

MIB = 1 << 20
BASE_Y = "sb -k -> rb"  # lrzsz with the same 1K blocks as our Ymodem
BASE_C = "sx -> rx -c"  # lrzsz with the same 128-byte CRC blocks as our Xmodem-CRC
# Line efficiencies closer than this are one measurement: a few tens of
# milliseconds of scheduling over about 50 s of transfer.
TIE = 0.001


def _table(head, rows):
    lines = ["| " + " | ".join(head) + " |", "|" + "---|" * len(head)]
    lines += ["| " + " | ".join(str(c) for c in row) + " |" for row in rows]
    return "\n".join(lines)


def _yes(flag):
    return "n/a" if flag is None else ("yes" if flag else "**no**")


def _pct(x):
    return "n/a" if x is None else "%.2f %%" % (100 * x)


def _mib(x):
    """MiB/s with three figures or so: a rate of 0.02 does not show as 0.0."""
    if x is None:
        return "n/a"
    return "%.1f" % x if x >= 10 else "%.2f" % x if x >= 1 else "%.3f" % x


def _times(x):
    """A ratio: 0.0008x does not show as 0.00x."""
    if x is None:
        return "n/a"
    return "%.2fx" % x if x >= 0.1 else "%.2gx" % x


def _size(n):
    return "%d MiB" % (n // MIB) if n % MIB == 0 and n >= MIB else "%d KiB" % (n // 1024)


def ratio(medians, ours, base):
    """How many times faster `ours` was than `base`, or None."""
    if medians.get(ours) is None or medians.get(base) is None:
        return None
    return medians[base] / medians[ours]


def markdown(r):
    """The whole report; `r` is the dict the run script collects."""
    load = ""
    if r.get("load") and r.get("load_end"):
        load = ", load average %s at the start and %s at the end" % (
            " ".join("%.2f" % x for x in r["load"]), " ".join("%.2f" % x for x in r["load_end"]))
    out = ["# morva-xfer benchmark", "",
           "%s, commit %s, %d CPUs%s%s." % (r["date"], r["commit"], r["cpus"], load,
                                            ", **quick run**" if r["quick"] else ""), ""]
    targets = []

    if r.get("fast") is not None:
        fast_markdown(r, out, targets)
    if r.get("tcp") is not None:
        tcp_markdown(r, out, targets)
    if r.get("delay") is not None:
        delay_markdown(r, out, targets)
    if r.get("throughput") is not None:
        _classic(r, out, targets)
    if r.get("zmodem") is not None:
        from . import zreport  # it uses this module's helpers
        zreport.markdown(r, out, targets)
    if r.get("small") is not None:
        from . import sreport  # it uses this module's helpers
        sreport.markdown(r, out, targets)
    out += ["## Targets", "", _table(["target", "measured", "met"], targets), ""]
    return "\n".join(out)


def beyond_rate(r, seconds, tiny_seconds):
    """MiB/s of the throughput file beyond the tiny one, from a large run's
    seconds and the tiny file's median; None when either is missing or the
    large run was no longer."""
    if seconds is None or tiny_seconds is None or seconds <= tiny_seconds:
        return None
    return (r["size"] - r["tiny_size"]) / MIB / (seconds - tiny_seconds)


def _classic(r, out, targets):
    """The sections through a morva-line cable: full speed, 9600 bit/s, idle,
    memory, many at once."""
    speed, tiny = r["throughput"]
    medians = {label: median_seconds(runs) for label, runs in speed.items()}
    out += ["## Throughput at full speed", "",
            "%s of random data through morva-line without --speed, median of %d run(s); "
            "seconds from the receiver's start until both sides ended. The %s column is "
            "the median time of a %s file: the fixed cost of start and end, which the "
            "large file's time includes. \"MiB/s beyond %s\" is the data beyond the %s file "
            "over the time beyond its time, so that each side's start and end cancel out: "
            "the rate the plot shows." % (_size(r["size"]), r["runs"], _size(r["tiny_size"]),
                                          _size(r["tiny_size"]), _size(r["tiny_size"]),
                                          _size(r["tiny_size"])), ""]
    if r["quick"]:
        out += ["**Quick run**: one run of a %s file. Whole seconds and \"MiB/s\" are mostly "
                "start and end here (the %s column: about 2 s for ours, whose receiver sends its "
                "first start character 1.95 s after its start, 1 s for rx, 3 s for rb), and the "
                "data itself takes a few tenths of a second or less, so only the rate beyond "
                "%s compares the protocols, and that only roughly: a smoke test, not a "
                "measurement." % (
                    _size(r["size"]), _size(r["tiny_size"]), _size(r["tiny_size"])), ""]
    rows = []
    beyond = {}
    for pair in THROUGHPUT_PAIRS:
        runs = speed[pair.label]
        m = medians[pair.label]
        every = ", ".join("%.2f" % x.seconds if x.ok else "FAILED (%s)" % x.failure for x in runs)
        cpu = [x.sender.used_cpu + x.receiver.used_cpu for x in runs if x.ok]
        t = median_seconds(tiny[pair.label])
        beyond[pair.label] = beyond_rate(r, m, t)
        rows.append([pair.label, "n/a" if m is None else "%.2f" % m,
                     "n/a" if m is None else "%.2f" % (r["size"] / MIB / m),
                     _mib(beyond[pair.label]),
                     "n/a" if not cpu else "%.2f" % statistics.median(cpu),
                     "n/a" if t is None else "%.2f" % t,
                     "%d/%d" % (sum(x.ok for x in runs), len(runs)), every])
    out += [_table(["pair", "median s", "MiB/s", "MiB/s beyond %s" % _size(r["tiny_size"]),
                    "CPU s (both sides)", "%s s" % _size(r["tiny_size"]), "runs ok",
                    "each run s"], rows), ""]
    rows = []
    for ours, base, goal in (("ours Y -> ours Y", "sb -> rb", 2.0),
                             ("ours G -> ours G", "sb -> rb", 5.0),
                             ("ours Y -> ours Y", BASE_Y, None),
                             ("ours G -> ours G", BASE_Y, None),
                             ("ours C -> ours C", BASE_C, None),
                             ("ours C -> ours C", "sx -k -> rx -c", None)):
        x = ratio(medians, ours, base)
        met = None if goal is None or x is None else x >= goal
        a, b = beyond[ours], beyond[base]
        rows.append([ours, base, "n/a" if x is None else "%.2fx" % x,
                     "n/a" if a is None or b is None else "%.2fx" % (a / b),
                     "" if goal is None else ">= %gx" % goal, "" if goal is None else _yes(met)])
        if goal is not None:
            targets.append(["%s at least %gx as fast as %s" % (ours.split(" ->")[0], goal, base),
                            "n/a" if x is None else "%.2fx" % x, _yes(met)])
    out += ["Speed of ours over lrzsz (lrzsz's seconds / ours; the targets are judged on "
            "these), and the ratio of the rates beyond %s:" % _size(r["tiny_size"]), "",
            _table(["ours", "lrzsz", "ratio", "ratio beyond %s" % _size(r["tiny_size"]),
                    "target", "met"], rows), ""]

    line = r.get("line")
    if line is None:
        out += ["## Line efficiency at 9600 bit/s", "", "Left out (--skip-line).", ""]
    else:
        small, large = r["line_sizes"]
        out += ["## Line efficiency at 9600 bit/s", "",
                "Each pair sent %s and %s at once, each transfer on its own cable paced to "
                "9600 bit/s (960 bytes/s); seconds from the receiver's start until the received "
                "file first had its full size. Efficiency = (%s) / (time difference) / 960, so "
                "the handshake and the end of file cancel out." % (
                    _size(small), _size(large), "%s - %s" % (_size(large), _size(small))), "",
                "A figure a few hundredths of a point above its ceiling is the timing "
                "noise of the method; differences under %.1f points count as a tie." % (
                    100 * TIE), ""]
        rows = []
        eff = {}
        for pair in LINE_PAIRS:
            a, b = line[pair.label]
            eff[pair.label] = efficiency(a, b)
            rows.append([pair.label, line_describe(a), line_describe(b),
                         _pct(eff[pair.label]), _pct(pair.ceiling)])
        out += [_table(["pair", "%s s" % _size(small), "%s s" % _size(large), "efficiency",
                        "ceiling"], rows), ""]
        for label, name, goal in (("ours G -> ours G", "Gmodem", 0.985),
                                  ("ours Y -> ours Y", "Ymodem", 0.98)):
            e = eff[label]
            targets.append(["%s line efficiency at least %.1f %%" % (name, 100 * goal), _pct(e),
                            _yes(None if e is None else e >= goal)])
            for base in ("sb -k -> rb", "sx -k -> rx -c"):
                b = eff[base]
                met = None if e is None or b is None else e > b
                if met is not None and abs(e - b) < TIE:
                    verdict = "tie (within %.1f points)" % (100 * TIE)
                else:
                    verdict = _yes(met)
                targets.append(["%s line efficiency ahead of %s" % (name, base),
                                "%s vs %s" % (_pct(e), _pct(b)), verdict])

    idle, window = r["idle"]
    out += ["## Idle wait for a start character", "",
            "A sender on a silent line (nobody on the other end of its cable): CPU seconds "
            "(user + system, from /proc/PID/stat) used from 1 s to %g s after its start." % (
                1 + window), ""]
    rows = [[label, "n/a (%s)" % note if cpu is None else "%.3f" % cpu] for label, cpu, note in idle]
    out += [_table(["sender", "CPU s in %g s" % window], rows), ""]
    worst = [cpu for label, cpu, _ in idle if label.startswith("ours")]
    worst = None if not worst or None in worst else max(worst)
    targets.append(["our idle sender under 0.1 CPU s in %g s" % window,
                    "n/a" if worst is None else "%.3f s (worst of C, Y, G)" % worst,
                    _yes(None if worst is None else worst < 0.1)])

    out += ["## Peak resident memory", "",
            "VmHWM of each side (from /proc/PID/status, last seen before it ended) during one "
            "%s transfer at full speed." % _size(r["size"]), ""]
    rows = []
    for label, run in r["memory"]:
        rows.append([label, run.sender.hwm_kib if run.sender else "n/a",
                     run.receiver.hwm_kib if run.receiver else "n/a",
                     "ok" if run.ok else "FAILED (%s)" % run.failure])
    out += [_table(["pair", "sender KiB", "receiver KiB", "transfer"], rows), ""]

    runs, wall = r["crowd"]
    ok = sum(x.ok for x in runs)
    started = [x for x in runs if x.sender is not None and x.receiver is not None]
    cpu = sum(x.sender.used_cpu + x.receiver.used_cpu for x in started)
    cable_cpu = sum(x.cable_cpu for x in started)
    failures = sorted(set(x.failure for x in runs if not x.ok))
    out += ["## %d transfers at once" % len(runs), "",
            "%d Ymodem transfers of ours (%s each) at the same time, each on its own cable." % (
                len(runs), _size(r["crowd_size"])), ""]
    out += [_table(["complete and verified", "wall s", "CPU s of our programs (all)",
                    "CPU s of the cables", "total MiB/s"],
                   [["%d/%d" % (ok, len(runs)), "n/a" if wall is None else "%.2f" % wall,
                     "%.2f" % cpu, "%.2f" % cable_cpu,
                     "n/a" if not wall else "%.2f" % (ok * r["crowd_size"] / MIB / wall)]]), ""]
    if failures:
        out += ["Failures: " + "; ".join(failures), ""]
    targets.append(["%d transfers at once all complete" % len(runs), "%d/%d" % (ok, len(runs)),
                    _yes(ok == len(runs))])



FAST_1K_BASE = "sb -k -> rb"
FAST_1K_OTHER = "sx -k -> rx -c"
FAST_128_BASE = "sx -> rx -c"
# (ours, lrzsz, {line: goal}; "*" for every line), goals for the ratio of
# MiB/s beyond the 1 KiB run.
FAST_GOALS = [
    ("ours G -> ours G", "fastest 1K", {"socket": 3.0, "cable": 3.0}),
    ("ours Y -> ours Y", FAST_1K_BASE, {"socket": 1.5, "cable": 1.2}),
    ("ours C -> ours C", FAST_128_BASE, {"*": 1.2}),
    ("ours Y -> rb", FAST_1K_BASE, {"*": 1.0}),
    ("sb -k -> ours Y", FAST_1K_BASE, {"*": 1.0}),
]
# The plain pairs shown beside: (ours, lrzsz's default configuration).
FAST_PLAIN = [("ours G -> ours G", "sb -> rb"), ("ours Y -> ours Y", "sb -> rb"),
              ("ours C -> ours C", "sx -> rx -c")]
# CPU per MiB: (ours, lrzsz pair of the same block size).
FAST_CPU = [("ours G -> ours G", FAST_1K_BASE), ("ours Y -> ours Y", FAST_1K_BASE),
            ("ours C -> ours C", FAST_128_BASE)]


RUNS_HEAD = ["pair", "MiB/s beyond 1 KiB", "MiB/s while data flowed", "CPU s/MiB (both)",
             "large s", "1 KiB s", "runs ok", "each large run s"]


def _runs_table(results, pairs, kind, figures):
    """The table of `pairs` on one kind of line from `results` ({label:
    ([Run], [Run of the 1 KiB file])}); notes (MiB/s, CPU s/MiB) of each
    pair in `figures` under (kind, label)."""
    rows = []
    for pair in pairs:
        bigs, tinies = results[pair.label]
        rate, cpu, t_big, t_tiny = rate_and_cpu(bigs, tinies)
        figures[(kind, pair.label)] = (rate, cpu)
        every = ", ".join("%.2f" % x.seconds if x.ok else "FAILED (%s)" % x.failure
                          for x in bigs)
        failed_tiny = [x.failure for x in tinies if not x.ok]
        flow = data_rate(bigs)
        rows.append([pair.label, _mib(rate), _mib(flow),
                     "n/a" if cpu is None else "%.4f" % cpu,
                     "n/a" if t_big is None else "%.2f" % t_big,
                     "n/a" if t_tiny is None else "%.2f" % t_tiny,
                     "%d/%d" % (sum(x.ok for x in bigs), len(bigs)),
                     every + ("; 1 KiB failed: " + "; ".join(failed_tiny) if failed_tiny
                              else "")])
    return _table(RUNS_HEAD, rows)


def fast_markdown(r, out, targets):
    """The fast-lines section and its targets."""
    fast = r["fast"]
    big, small_blocks, tiny = r["fast_sizes"]
    out += ["## Fast lines", "",
            "Each pair on each kind of line, %s of random data (%s for the pairs with "
            "128-byte blocks) and a %s file, median of %d run(s) (the lines and pairs take "
            "turns); seconds from the receiver's start until both sides ended. Every receiver "
            "is started %.2f s past a whole second of the monotonic clock, so that a start "
            "that counts whole seconds (our receiver's first start character) takes the same "
            "time in each run. MiB/s is the "
            "data beyond the %s file over the time beyond its time, so that start and end "
            "cancel out; CPU s/MiB is the user + system time of both sides (from wait4) beyond "
            "the %s file's, per MiB. \"While data flowed\" is the large file's size over the "
            "time from the first data in the received file until it had its full size (a check "
            "on the first figure)." % (_size(big), _size(small_blocks), _size(tiny), r["runs"],
                                        START_PHASE, _size(tiny), _size(tiny)), ""]
    figures = {}
    for kind, description in LINE_KINDS:
        out += ["### %s" % kind, "", description[0].upper() + description[1:] + ".", ""]
        out += [_runs_table(fast[kind], [pair for pair, _ in FAST_PAIRS], kind, figures), ""]

    def rate(kind, label):
        if label == "fastest 1K":
            got = [figures[(kind, x)][0] for x in (FAST_1K_BASE, FAST_1K_OTHER)]
            got = [x for x in got if x is not None]
            return max(got) if got else None
        return figures[(kind, label)][0]

    rows = []
    for kind, _ in LINE_KINDS:
        for ours, base, goals in FAST_GOALS:
            goal = goals.get(kind, goals.get("*"))
            a, b = rate(kind, ours), rate(kind, base)
            x = None if a is None or b is None or b <= 0 else a / b
            met = None if goal is None or x is None else x >= goal
            base_text = base if base != "fastest 1K" else "fastest of %s, %s" % (
                FAST_1K_BASE, FAST_1K_OTHER)
            rows.append([kind, ours, base_text, "n/a" if x is None else "%.2fx" % x,
                         "" if goal is None else ">= %gx" % goal,
                         "" if goal is None else _yes(met)])
            if goal is not None:
                targets.append(["%s: %s at least %gx %s" % (kind, ours, goal, base_text),
                                "n/a" if x is None else "%.2fx" % x, _yes(met)])
        for ours, base in FAST_PLAIN:
            a, b = rate(kind, ours), rate(kind, base)
            x = None if a is None or b is None or b <= 0 else a / b
            rows.append([kind, ours, base + " (plain)", "n/a" if x is None else "%.2fx" % x,
                         "", ""])
        if kind == "socket":
            g = rate(kind, "ours G -> ours G")
            targets.append(["socket: ours G aims at 100 MiB/s",
                            "n/a" if g is None else "%.1f MiB/s" % g,
                            _yes(None if g is None else g >= 100)])
    out += ["Speed of ours over lrzsz (ratio of MiB/s beyond the 1 KiB run):", "",
            _table(["line", "ours", "lrzsz", "ratio", "target", "met"], rows), ""]

    rows = []
    for kind, _ in LINE_KINDS:
        for ours, base in FAST_CPU:
            a, b = figures[(kind, ours)][1], figures[(kind, base)][1]
            met = None if a is None or b is None else a <= b
            rows.append([kind, ours, base, "n/a" if a is None else "%.4f" % a,
                         "n/a" if b is None else "%.4f" % b, _yes(met)])
            targets.append(["%s: CPU s/MiB of %s no more than %s" % (kind, ours, base),
                            "n/a" if a is None or b is None else "%.4f vs %.4f" % (a, b),
                            _yes(met)])
    out += ["CPU seconds per MiB, both sides together, against lrzsz with the same block size:",
            "", _table(["line", "ours", "lrzsz", "ours CPU s/MiB", "lrzsz CPU s/MiB",
                        "no more"], rows), ""]


# Our modes: (pair, lrzsz pair of the same block format, over raw TCP).
TCP_MODES = [("ours G -> ours G", "fastest 1K"), ("ours Y -> ours Y", FAST_1K_BASE),
             ("ours C -> ours C", FAST_128_BASE), ("ours none -> ours none", "sx -> rx")]
TELNET_GOAL = 0.9  # telnet over TCP within 10 % of raw TCP
TCP_GOALS = {"ours Y -> ours Y": 1.5}  # over its lrzsz pair on raw TCP
TCP_MIXED = [("ours Y -> rb", FAST_1K_BASE), ("sb -k -> ours Y", FAST_1K_BASE)]
TCP_CPU_BASE = {"ours G -> ours G": FAST_1K_BASE, "ours Y -> ours Y": FAST_1K_BASE,
                "ours C -> ours C": FAST_128_BASE, "ours none -> ours none": "sx -> rx"}


def tcp_markdown(r, out, targets):
    """The board over TCP, raw and with telnet framing, and its targets."""
    tcp = r["tcp"]
    big, small_blocks, tiny = r["tcp_sizes"]
    out += ["## A board over TCP", "",
            "The board side (the sender) has the accepted TCP socket as its standard input "
            "and output, as a socket-activated service (systemd with Accept=yes) has it, and "
            "no controlling terminal; the caller (the receiver) dials 127.0.0.1. lrzsz runs "
            "through socat with EXEC:...,nofork, so that it has the TCP socket itself as its "
            "standard input and output. %s of random data (%s for the pairs with 128-byte "
            "blocks) and a %s file, median of %d run(s) (the kinds and pairs take turns); "
            "seconds from the caller's start until both sides ended, the caller started %.2f s "
            "past a whole second. MiB/s and CPU s/MiB as on the fast lines. \"ours none\" is "
            "our program without a protocol letter: Xmodem, 128-byte blocks, the 8-bit "
            "checksum (`sx -> rx` is lrzsz's pair of that format)." % (
                _size(big), _size(small_blocks), _size(tiny), r["runs"], START_PHASE), ""]
    figures = {}
    for kind, _, description, pairs in tcplines.KINDS:
        out += ["### %s" % kind, "", description[0].upper() + description[1:] + ".", ""]
        out += [_runs_table(tcp[kind], [pair for pair, _ in pairs], kind, figures), ""]

    def rate(kind, label):
        if label == "fastest 1K":
            got = [figures[("tcp", x)][0] for x in (FAST_1K_BASE, FAST_1K_OTHER)]
            got = [x for x in got if x is not None]
            return max(got) if got else None
        got = figures.get((kind, label))
        return None if got is None else got[0]

    def over(a, b):
        return None if a is None or b is None or b <= 0 else a / b

    def row(line, ours, base, x, goal):
        met = None if goal is None or x is None else x >= goal
        return [line, ours, base, _times(x),
                "" if goal is None else ">= %gx" % goal, "" if goal is None else _yes(met)]

    def base_text(base):
        return base if base != "fastest 1K" else "fastest of %s, %s" % (FAST_1K_BASE,
                                                                           FAST_1K_OTHER)

    rows = []
    for ours, _ in TCP_MODES:
        x = over(rate("telnet", ours), rate("tcp", ours))
        rows.append(row("telnet / tcp", ours, "the same over raw TCP", x, TELNET_GOAL))
        targets.append(["telnet: %s within %d %% of raw TCP" % (
                            ours, round(100 * (1 - TELNET_GOAL))), _times(x),
                        _yes(None if x is None else x >= TELNET_GOAL)])
    for kind in ("tcp", "telnet"):
        for ours, base in TCP_MODES:
            goal = TCP_GOALS.get(ours) if kind == "tcp" else None
            x = over(rate(kind, ours), rate("tcp", base))
            rows.append(row(kind, ours, base_text(base) + " (raw TCP)", x, goal))
            if goal is not None:
                targets.append(["tcp: %s at least %gx %s" % (ours, goal, base), _times(x),
                                _yes(None if x is None else x >= goal)])
    for ours, base in TCP_MIXED:
        rows.append(row("tcp", ours, base, over(rate("tcp", ours), rate("tcp", base)), None))
    out += ["Speed ratios (of MiB/s beyond the 1 KiB run); lrzsz runs on raw TCP only:", "",
            _table(["line", "ours", "against", "ratio", "target", "met"], rows), ""]

    rows = []
    for kind in ("tcp", "telnet"):
        for ours, _ in TCP_MODES:
            base = TCP_CPU_BASE[ours]
            a = figures.get((kind, ours), (None, None))[1]
            b = figures.get(("tcp", base), (None, None))[1]
            rows.append([kind, ours, base, "n/a" if a is None else "%.4f" % a,
                         "n/a" if b is None else "%.4f" % b,
                         _yes(None if a is None or b is None else a <= b)])
    out += ["CPU seconds per MiB, both sides together, against lrzsz with the same block "
            "format on raw TCP:", "",
            _table(["line", "ours", "lrzsz", "ours CPU s/MiB", "lrzsz CPU s/MiB", "no more"],
                   rows), ""]


def delay_markdown(r, out, targets):
    """The delayed line: Ymodem, Gmodem and sb -k -> rb at DELAY_MS one way."""
    d = r["delay"]
    paced_sizes, unpaced_sizes = r["delay_sizes"]
    out += ["## A line with %d ms delay each way" % DELAY_MS, "",
            "morva-line --delay %d: every byte arrives %d ms after it entered the cable, so an "
            "answer comes %d ms after the end of its block. Paced: --speed 9600 as well (%s and "
            "%s); unpaced: full speed (%s and %s). All transfers at once, each on its own cable, "
            "one run; rate = (large - small) / (time difference), timed until the received file "
            "first had its full size. Efficiency is the paced rate over the line's 960 bytes/s." % (
                DELAY_MS, DELAY_MS, 2 * DELAY_MS, _size(paced_sizes[0]), _size(paced_sizes[1]),
                _size(unpaced_sizes[0]), _size(unpaced_sizes[1])), ""]
    rows = []
    for pair in DELAY_PAIRS:
        for paced in (True, False):
            small, large = d[(pair.label, paced)]
            x = delayed_rate(small, large)
            times = []
            for run in (small, large):
                t = run.data_seconds if run.delivered else None
                times.append("FAILED (%s)" % run.failure if t is None else "%.2f" % t)
            if x is None:
                rate, eff = "n/a (too close to tell)" if None not in (
                    small.data_seconds, large.data_seconds) else "n/a", ""
            else:
                rate = "%.0f B/s" % x if paced else "%.1f KiB/s" % (x / 1024)
                eff = _pct(x / 960) if paced else ""
            rows.append([pair.label, "9600 bit/s" if paced else "full speed"] + times +
                        [rate, eff])
    out += [_table(["pair", "pace", "small file s", "large file s", "rate", "efficiency"],
                   rows), ""]


def plot(r, path):
    """Bar chart of the median MiB/s beyond the tiny file of every pair (each
    run's seconds beyond the tiny file's median), the spread of the runs as
    whiskers; failed pairs are drawn empty."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    colours = {"ours": "#2b6cb0", "lrzsz": "#a0a0a0", "mixed": "#8fb3d9"}
    labels, heights, lows, highs, cols = [], [], [], [], []
    for pair in THROUGHPUT_PAIRS:
        t = median_seconds(r["throughput"][1][pair.label])
        rates = [beyond_rate(r, x.seconds, t) for x in r["throughput"][0][pair.label] if x.ok]
        rates = [x for x in rates if x is not None]
        labels.append(pair.label)
        cols.append(colours[pair.group])
        if rates:
            m = statistics.median(rates)
            heights.append(m)
            lows.append(m - min(rates))
            highs.append(max(rates) - m)
        else:
            heights.append(0)
            lows.append(0)
            highs.append(0)
    fig, ax = plt.subplots(figsize=(10, 5.5))
    xs = range(len(labels))
    bars = ax.bar(xs, heights, color=cols, yerr=[lows, highs], capsize=4)
    for bar, h, up in zip(bars, heights, highs):
        ax.text(bar.get_x() + bar.get_width() / 2, h + up, "%.2f" % h if h else "failed",
                ha="center", va="bottom", fontsize=8)
    ax.set_xticks(list(xs))
    ax.set_xticklabels(labels, rotation=30, ha="right", fontsize=9)
    ax.set_ylabel("MiB/s beyond %s (median; whiskers: fastest and slowest run)" % _size(
        r["tiny_size"]), fontsize=9)
    ax.set_title("Full-speed throughput over morva-line, %s random file beyond a %s one, "
                 "%d run(s)%s" % (_size(r["size"]), _size(r["tiny_size"]), r["runs"],
                                  " (quick: a smoke test)" if r["quick"] else ""),
                 fontsize=10)
    from matplotlib.patches import Patch
    ax.legend(handles=[Patch(color=colours["ours"], label="ours to ours"),
                       Patch(color=colours["mixed"], label="ours with lrzsz"),
                       Patch(color=colours["lrzsz"], label="lrzsz to lrzsz")],
              loc="upper left", bbox_to_anchor=(1.0, 1.0), fontsize=9)
    ax.grid(axis="y", alpha=0.3)
    fig.tight_layout()
    fig.savefig(path, dpi=100)
    plt.close(fig)
