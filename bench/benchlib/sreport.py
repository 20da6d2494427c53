"""The Markdown of the floors, the small work and the noisy cable, and the
targets that set ours against lrzsz and against the floors of the lines."""

import statistics

from . import fastlines, report
from . import smallwork as sw

MIB = 1 << 20


def _median(outcomes):
    return sw.median_seconds(outcomes or [])


def _s(x):
    return "n/a" if x is None else "%.4f" % x


def _each(outcomes):
    return ", ".join("%.3f" % o.seconds if o.seconds is not None else "failed"
                     for o in outcomes or [])


def _floor_payload(r, kind, frame, mode):
    """MiB/s of the data the floor's frames carry (1024 bytes a frame)."""
    f = r["floors"].get((kind, frame, mode))
    return None if f is None else f * 1024 / frame


def _beside_payload(runs, frame):
    """The median of the floors measured beside a pair's runs, as MiB/s of
    the data their frames carry; None when there are none."""
    good = [f for f in (runs[2] if runs is not None and len(runs) > 2 else []) if f is not None]
    return None if not good else statistics.median(good) * 1024 / frame


def _over(a, b):
    return None if a is None or b is None or b <= 0 else a / b


def _flowing(runs):
    """(MiB/s while the data flowed, MiB/s beyond the 1 KiB run) of a pair's
    ([Run], [Run of the tiny file])."""
    if runs is None:
        return None, None
    return fastlines.data_rate(runs[0]), fastlines.rate_and_cpu(runs[0], runs[1])[0]


def markdown(r, out, targets):
    """The section; adds its rows to `targets`."""
    runs = r["small_runs"]
    out += ["## Small files, noisy lines and the floors", "",
            "Median of %d run(s), ours and lrzsz taking turns. Seconds from the start of the "
            "first side (the receiver) until both sides ended. The 1 KiB run and the batch of "
            "%d files of 1 KiB go over a socket pair into `rz` (ours in the options form, "
            "`--send --protocol zmodem --line fd:N @LIST`); the noisy cable is morva-line at "
            "full speed with `%s` (per byte, one random bit flips) and the seed of the run. "
            "The floors are morva-floor's frames (%d bytes: a 1K block with its CRC-16; %d: a "
            "Zmodem subpacket of 1 KiB with its end, CRC-32 and escapes) written as fast as "
            "each line takes them, streamed or with a one-byte answer per "
            "frame that the writer waits for (both sides spinning); streamed frames go as many "
            "whole ones a write as 16 KiB holds (a stream's ring, \"runs\") or one a write "
            "(\"single\", the floor of a sender that writes each frame on its own), answered "
            "ones one a write; "
            "%s a run, given as MiB/s of the 1 KiB of data a frame carries. Our transfers are "
            "set against them by MiB/s beyond the 1 KiB run, each against its floor measured "
            "again right before each of its runs." % (
                runs, sw.BATCH_FILES, " ".join(sw.NOISE), sw.BLOCK_FRAME, sw.ZMODEM_FRAME,
                report._size(r["floor_size"])), ""]
    rows = []
    for kind in sw.FLOOR_LINES:
        for frame in (sw.BLOCK_FRAME, sw.ZMODEM_FRAME):
            rows.append([kind, str(frame)] + [report._mib(_floor_payload(r, kind, frame, m))
                                              for m in sw.FLOOR_MODES])
    out += ["### Floors", "", report._table(["line", "frame bytes", "streamed in runs MiB/s",
                                             "streamed, single MiB/s", "answered MiB/s"],
                                            rows), ""]
    small = r["small"]
    rows = []
    for name, what in (("tiny", "1 KiB, socket pair"),
                       ("batch", "%d x 1 KiB, socket pair" % sw.BATCH_FILES),
                       ("noisy", "%s, noisy cable" % report._size(r["noisy_sizes"][0]))):
        for label, outcomes in small[name].items():
            ok = sum(o.seconds is not None for o in outcomes)
            rows.append([what, label, _s(_median(outcomes)), "%d/%d" % (ok, len(outcomes)),
                         _each(outcomes)])
    for label, outcomes in small["noisy_into_rz"].items():
        ok = sum(o.seconds is not None for o in outcomes)
        rows.append(["%s into rz, noisy cable, seeds %d-%d" % (
            report._size(r["noisy_sizes"][1]), sw.NOISE_SEEDS[0], sw.NOISE_SEEDS[-1]), label,
            _s(_median(outcomes)), "%d/%d" % (ok, len(outcomes)), _each(outcomes)])
    out += ["### Small files and the noisy cable", "",
            report._table(["work", "pair", "median s", "complete", "each run s"], rows), ""]

    def row(text, measured, met):
        targets.append([text, measured, report._yes(met)])

    def ratio_row(text, ours, base, goal, fmt="%.2fx"):
        x = _over(ours, base)
        row(text, "n/a" if x is None else fmt % x, None if x is None else x >= goal)

    # Times: the ratio is lrzsz's seconds over ours (1 or more: ours no slower).
    t = small["tiny"]
    ratio_row("1 KiB Zmodem run into rz no slower than sz -> rz (sz s / ours s)",
              _median(t.get("sz -> rz")), _median(t.get("ours Z -> rz")), 1.0)
    b = small["batch"]

    def files_per_second(label):
        """The files beyond the first over the time beyond the 1 KiB run's,
        so that the start and end of a session cancel out."""
        whole, one = _median(b.get(label)), _median(t.get(label))
        if whole is None or one is None or whole <= one:
            return None
        return (sw.BATCH_FILES - 1) / (whole - one)

    for ours in ("ours Z -> ours Z", "ours Z -> rz"):
        ours_b, sz_b = files_per_second(ours), files_per_second("sz -> rz")
        row("%d files of 1 KiB in one batch: files/s of %s (beyond the 1 KiB run) at least "
            "sz -> rz's" % (sw.BATCH_FILES, ours),
            "n/a" if None in (ours_b, sz_b) else "%.0f vs %.0f files/s" % (ours_b, sz_b),
            None if None in (ours_b, sz_b) else ours_b >= sz_b)
    n = small["noisy"]
    for ours in ("ours Z -> ours Z", "ours Z -> rz"):
        ratio_row("noisy cable: %s no slower than sz -w 16384 -> rz (sz s / ours s)" % ours,
                  _median(n.get("sz -w 16384 -> rz")), _median(n.get(ours)), 1.0)
    seeds = small["noisy_into_rz"]
    done = {label: sum(o.seconds is not None for o in v) for label, v in seeds.items()}
    ours_n, sz_n = done.get("ours Z -> rz"), done.get("sz -w 16384 -> rz")
    row("noisy cable, into rz: ours complete at least as often as sz -w 16384",
        "%s vs %s of %d" % (ours_n, sz_n, len(sw.NOISE_SEEDS)),
        None if None in (ours_n, sz_n) else ours_n >= sz_n)

    # Fractions of the floors, from the section's own runs.
    mine = r.get("against_floors") or {}
    for (kind, label), (frame, mode) in sw.JUDGING_FLOORS.items():
        floor = "stop-and-wait" if mode == "answer" else "streaming"
        pair_runs = mine.get((kind, label))
        _, beyond = _flowing(pair_runs)
        section_base = _floor_payload(r, kind, frame, mode)
        base = _beside_payload(pair_runs, frame)
        if base is None:
            base = section_base
        x = _over(beyond, base)
        runs_x = _over(beyond, _floor_payload(r, kind, frame, "runs"))
        row("%s: %s at least 0.8x the %s floor of %d-byte frames, one a write, measured beside "
            "its runs (%s vs %s MiB/s beyond the 1 KiB run; the floors' section: %s%s)" % (
                kind, label, floor, frame, report._mib(beyond), report._mib(base),
                report._mib(section_base),
                "" if mode == "answer" else "; of the floor in 16 KiB runs %s" %
                report._times(runs_x)),
            report._times(x), None if x is None else x >= 0.8)
    zfast = (r.get("zmodem") or {}).get("fast") or {}
    sock = zfast.get("socket", {})
    ours_z = fastlines.rate_and_cpu(*sock["ours Z -> ours Z"])[0] if sock else None
    sz8 = fastlines.rate_and_cpu(*sock["sz --start-8k -> rz"])[0] if sock else None
    ratio_row("socket: ours Z -> ours Z at least 2.5x sz --start-8k -> rz (MiB/s beyond 1 KiB)",
              ours_z, sz8, 2.5)
    slow = (r.get("zmodem") or {}).get("slow")
    if slow:
        from . import zmodem as z
        ours_e = z.paced_efficiency(*slow[("line", "ours Z -> ours Z")])
        sz_e = z.paced_efficiency(*slow[("line", z.DEFAULT)])
        row("9600 bit/s: ours Z -> ours Z's share of the line no lower than sz -> rz's",
            "n/a" if None in (ours_e, sz_e) else "%.2f %% vs %.2f %%" % (100 * ours_e,
                                                                       100 * sz_e),
            None if None in (ours_e, sz_e) else ours_e >= sz_e - 0.001)
