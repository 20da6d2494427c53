"""The Markdown report and the throughput plot."""

import statistics

from .sections import LINE_PAIRS, THROUGHPUT_PAIRS, efficiency, line_describe, median_seconds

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


def _size(n):
    return "%d MiB" % (n // MIB) if n % MIB == 0 and n >= MIB else "%d KiB" % (n // 1024)


def ratio(medians, ours, base):
    """How many times faster `ours` was than `base`, or None."""
    if medians.get(ours) is None or medians.get(base) is None:
        return None
    return medians[base] / medians[ours]


def markdown(r):
    """The whole report; `r` is the dict the run script collects."""
    out = ["# morva-xfer benchmark", "",
           "%s, commit %s, %d CPUs%s." % (r["date"], r["commit"], r["cpus"],
                                          ", **quick run**" if r["quick"] else ""), ""]
    targets = []

    speed, tiny = r["throughput"]
    medians = {label: median_seconds(runs) for label, runs in speed.items()}
    out += ["## Throughput at full speed", "",
            "%s of random data through morva-line without --speed, median of %d run(s); "
            "seconds from the receiver's start until both sides ended. The %s column is "
            "the median time of a %s file: the fixed cost of start and end, which the "
            "large file's time includes." % (_size(r["size"]), r["runs"], _size(r["tiny_size"]),
                                              _size(r["tiny_size"])), ""]
    rows = []
    for pair in THROUGHPUT_PAIRS:
        runs = speed[pair.label]
        m = medians[pair.label]
        every = ", ".join("%.2f" % x.seconds if x.ok else "FAILED (%s)" % x.failure for x in runs)
        cpu = [x.sender.used_cpu + x.receiver.used_cpu for x in runs if x.ok]
        t = median_seconds(tiny[pair.label])
        rows.append([pair.label, "n/a" if m is None else "%.2f" % m,
                     "n/a" if m is None else "%.2f" % (r["size"] / MIB / m),
                     "n/a" if not cpu else "%.2f" % statistics.median(cpu),
                     "n/a" if t is None else "%.2f" % t,
                     "%d/%d" % (sum(x.ok for x in runs), len(runs)), every])
    out += [_table(["pair", "median s", "MiB/s", "CPU s (both sides)",
                    "%s s" % _size(r["tiny_size"]), "runs ok",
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
        rows.append([ours, base, "n/a" if x is None else "%.2fx" % x,
                     "" if goal is None else ">= %gx" % goal, "" if goal is None else _yes(met)])
        if goal is not None:
            targets.append(["%s at least %gx as fast as %s" % (ours.split(" ->")[0], goal, base),
                            "n/a" if x is None else "%.2fx" % x, _yes(met)])
    out += ["Speed of ours over lrzsz (lrzsz's seconds / ours):", "",
            _table(["ours", "lrzsz", "ratio", "target", "met"], rows), ""]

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

    out += ["## Targets", "", _table(["target", "measured", "met"], targets), ""]
    return "\n".join(out)


def plot(r, path):
    """Bar chart of the median MiB/s of every pair, the spread of the runs as
    whiskers; failed pairs are drawn empty."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    colours = {"ours": "#2b6cb0", "lrzsz": "#a0a0a0", "mixed": "#8fb3d9"}
    labels, heights, lows, highs, cols = [], [], [], [], []
    for pair in THROUGHPUT_PAIRS:
        rates = [r["size"] / MIB / x.seconds for x in r["throughput"][0][pair.label] if x.ok]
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
    ax.set_ylabel("MiB/s (median; whiskers: fastest and slowest run)")
    ax.set_title("Full-speed throughput over morva-line, %s random file, %d run(s)%s" % (
        _size(r["size"]), r["runs"], " (quick)" if r["quick"] else ""))
    from matplotlib.patches import Patch
    ax.legend(handles=[Patch(color=colours["ours"], label="ours to ours"),
                       Patch(color=colours["mixed"], label="ours with lrzsz"),
                       Patch(color=colours["lrzsz"], label="lrzsz to lrzsz")], loc="upper right")
    ax.grid(axis="y", alpha=0.3)
    fig.tight_layout()
    fig.savefig(path, dpi=100)
    plt.close(fig)
