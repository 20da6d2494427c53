"""The Markdown of the Zmodem section and its targets."""

from . import report
from . import zmodem as z
from .transfer import START_PHASE

FAST_GOAL = {"socket": 1.5, "tcp": 1.5, "telnet": 1.5, "cable": 1.2}
EFFICIENCY_GOAL = 0.995  # of the ceiling, at 9600 bit/s
BUSY_GOAL = 0.95  # at 50 ms one way, paced
LRZSZ_PAIRS = ["%s -> rz" % z.SZ[o].label for o in z.SZ_OPTIONS]


def _against(kind):
    """The line lrzsz ran on for a comparison on `kind` (it has no telnet)."""
    return "tcp" if kind == "telnet" else kind


def markdown(r, out, targets):
    """The Zmodem section of the report; adds its targets to `targets`."""
    zr = r["zmodem"]
    big, tiny = r["zmodem_sizes"]
    size = report._size
    out += ["## Zmodem", "",
            "Each pair on each kind of line, %s of random data and a %s file, median of %d "
            "run(s) (the lines and pairs take turns); seconds from the receiver's start (%.2f s "
            "past a whole second) until both sides ended. The socket pair, TCP and the cable "
            "run as on the fast lines; telnet over TCP runs as the board over TCP does, ours "
            "only. MiB/s is the data beyond the %s file over the time beyond its time, so that "
            "start and end cancel out; CPU s/MiB is the user + system time of both sides (from "
            "wait4) beyond the %s file's, per MiB. The options of a mixed pair are those of its "
            "lrzsz side; `rz -e` asks its sender to escape every control character. rz writes "
            "the file only as it closes it, so \"while data flowed\" is n/a into rz." % (
                size(big), size(tiny), r["zmodem_runs"], START_PHASE, size(tiny), size(tiny)),
            ""]
    if r["quick"]:
        out += ["**Quick run**: one run of %s. A Zmodem transfer of that on a fast line takes "
                "hundredths of a second, no more than the noise of the start, so these rates "
                "are a smoke test of every pair, not a measurement." % size(big), ""]
    figures = {}
    for kind in z.LINE_KINDS:
        text = z.LINE_TEXT[kind]
        out += ["### Zmodem: %s" % kind, "", text[0].upper() + text[1:] + ".", ""]
        pairs = [p for p in z.FAST_PAIRS if p.label in zr["fast"][kind]]
        out += [report._runs_table(zr["fast"][kind], pairs, kind, figures), ""]

    def fig(kind, label):
        return figures.get((kind, label), (None, None))

    def over(a, b):
        return None if a is None or b is None or b <= 0 else a / b

    rows = []

    def judge(kind, ours, base, goal, base_kind=None):
        x = over(fig(kind, ours)[0], fig(base_kind or kind, base)[0])
        met = None if goal is None or x is None else x >= goal
        where = "" if (base_kind or kind) == kind else " (%s)" % base_kind
        rows.append([kind, ours, base + where, report._times(x),
                     "" if goal is None else ">= %gx" % goal,
                     "" if goal is None else report._yes(met)])
        if goal is not None:
            targets.append(["Zmodem %s: %s at least %gx %s%s" % (kind, ours, goal, base, where),
                            report._times(x), report._yes(met)])

    for kind in z.LINE_KINDS:
        lr = _against(kind)
        judge(kind, "ours Z -> ours Z", z.FASTEST, FAST_GOAL[kind], lr)
        judge(kind, "ours Z -> ours Z", z.DEFAULT, None, lr)
        if kind == "telnet":
            judge(kind, "ours Z -> ours Z", "ours Z -> ours Z", None, "tcp")
            continue
        judge(kind, "ours Z -> rz", z.DEFAULT, 1.0)
        judge(kind, "ours Z -> rz -e", "sz -e -> rz", 1.0)
        for o in z.SZ_OPTIONS:
            sz = z.SZ[o].label
            judge(kind, "%s -> ours Z" % sz, "%s -> rz" % sz, 1.0)
        judge(kind, "ours Z -> rz", z.FASTEST, None)
    out += ["Zmodem speed ratios (of MiB/s beyond the 1 KiB run); lrzsz has no telnet mode, "
            "so telnet is held against lrzsz on raw TCP:", "",
            report._table(["line", "pair", "against", "ratio", "target", "met"], rows), ""]

    rows = []
    for kind in z.LINE_KINDS:
        lr = _against(kind)
        cpu = fig(kind, "ours Z -> ours Z")[1]
        theirs = {label: fig(lr, label)[1] for label in LRZSZ_PAIRS}
        known = [v for v in theirs.values() if v is not None]
        best = min(known) if known else None
        met = None if cpu is None or best is None else cpu <= best
        rows.append([kind, "n/a" if cpu is None else "%.4f" % cpu] +
                    ["n/a" if theirs[label] is None else "%.4f" % theirs[label]
                     for label in LRZSZ_PAIRS] + [report._yes(met)])
        targets.append(["Zmodem %s: CPU s/MiB of ours Z -> ours Z no more than the least of "
                        "lrzsz's pairs%s" % (kind, " (tcp)" if kind != lr else ""),
                        "n/a" if cpu is None or best is None else "%.4f vs %.4f" % (cpu, best),
                        report._yes(met)])
    out += ["CPU seconds per MiB, both sides together: ours Z -> ours Z against every sz -> rz "
            "pair (telnet: against lrzsz on raw TCP); the target is the least of them:", "",
            report._table(["line", "ours Z -> ours Z"] + LRZSZ_PAIRS + ["no more"], rows), ""]

    slow = zr.get("slow")
    if slow is None:
        out += ["### Zmodem on slow and delayed lines", "", "Left out (--skip-line).", ""]
        return
    _slow_markdown(r, slow, out, targets)


def _slow_markdown(r, slow, out, targets):
    size = report._size
    sizes = r["zmodem_slow_sizes"]
    ceiling, delay_ceiling = r["zmodem_ceiling"], r["zmodem_delay_ceiling"]
    out += ["### Zmodem at 9600 bit/s", "",
            "Each pair sent %s and %s, each transfer on its own morva-line cable with --speed "
            "9600 (960 bytes/s), all at once with the delayed lines below; seconds from the "
            "receiver's start until the received file first had its full size. Efficiency = "
            "(%s - %s) / (time difference) / 960. The ceiling is the most the format allows "
            "for these very data: their bytes over the bytes a stream of 1 KiB subpackets must "
            "send for them (each byte escaped as every sender must: ZDLE, DLE, XON and XOFF, "
            "the last three also with the high bit, a CR after \"@\"; ZDLE and the end of each subpacket; its "
            "CRC-32, escaped likewise), the file of %s beyond that of %s. \"of ceiling\" is the "
            "efficiency over the ceiling." % (
                size(sizes["line"][0]), size(sizes["line"][1]), size(sizes["line"][1]),
                size(sizes["line"][0]), size(sizes["line"][1]), size(sizes["line"][0])), ""]
    rows, eff = [], {}
    for pair in z.SLOW_PAIRS:
        small, large = slow[("line", pair.label)]
        e = eff[pair.label] = z.paced_efficiency(small, large)
        rows.append([pair.label, z._time_to_data(small), z._time_to_data(large),
                     report._pct(e), report._pct(ceiling),
                     report._pct(None if e is None else e / ceiling)])
    out += [report._table(["pair", "%s s" % size(sizes["line"][0]),
                           "%s s" % size(sizes["line"][1]), "efficiency", "ceiling",
                           "of ceiling"], rows), ""]
    e, b = eff["ours Z -> ours Z"], eff[z.DEFAULT]
    targets.append(["Zmodem at 9600 bit/s: ours Z -> ours Z within 0.5 %% of the ceiling "
                    "(%s)" % report._pct(ceiling),
                    report._pct(e), report._yes(None if e is None else
                                                e >= EFFICIENCY_GOAL * ceiling)])
    if e is not None and b is not None and abs(e - b) < report.TIE:
        verdict = "tie (within %.1f points)" % (100 * report.TIE)
    else:
        verdict = report._yes(None if e is None or b is None else e > b)
    targets.append(["Zmodem at 9600 bit/s: ours Z -> ours Z no lower than %s" % z.DEFAULT,
                    "%s vs %s" % (report._pct(e), report._pct(b)), verdict])

    out += ["### Zmodem on delayed lines", "",
            "Paced: morva-line --delay %d --speed 9600 (%s and %s), efficiency as at 9600 bit/s; "
            "\"line busy\" is the efficiency over the ceiling of the format for these data "
            "(%s): the share of the line's time spent sending what the format must send. Long "
            "delay: --delay %d at full speed, one file of %s: it must complete (an answer comes "
            "%.1f s after its question)." % (
                z.PACED_DELAY_MS, size(sizes["delay"][0]), size(sizes["delay"][1]),
                report._pct(delay_ceiling), z.LONG_DELAY_MS, size(sizes["long"][0]),
                2 * z.LONG_DELAY_MS / 1000), ""]
    rows = []
    for pair in z.DELAY_PAIRS:
        small, large = slow[("delay", pair.label)]
        e = z.paced_efficiency(small, large)
        busy = None if e is None else e / delay_ceiling
        rows.append([pair.label, "%d ms, 9600 bit/s" % z.PACED_DELAY_MS,
                     z._time_to_data(small) + " / " + z._time_to_data(large),
                     report._pct(e), report._pct(busy)])
        if pair.label == "ours Z -> ours Z":
            targets.append(["Zmodem at %d ms one way, 9600 bit/s: line busy at least %d %%" % (
                z.PACED_DELAY_MS, round(100 * BUSY_GOAL)), report._pct(busy),
                report._yes(None if busy is None else busy >= BUSY_GOAL)])
    for pair in z.DELAY_PAIRS:
        run, = slow[("long", pair.label)]
        rows.append([pair.label, "%d ms, full speed" % z.LONG_DELAY_MS,
                     "%.2f s until both ended" % run.seconds if run.ok
                     else "FAILED (%s)" % run.failure, "", ""])
        if pair.label == "ours Z -> ours Z":
            targets.append(["Zmodem at %d ms one way completes" % z.LONG_DELAY_MS,
                            "%.2f s" % run.seconds if run.ok else "failed: %s" % run.failure,
                            report._yes(run.ok)])
    out += [report._table(["pair", "line", "s", "efficiency", "line busy"], rows), ""]

