"""Zmodem side by side with lrzsz's sz and rz: every pair on a socket pair,
TCP over loopback and a morva-line cable (as the fast lines run them), our
two sides also with telnet framing over TCP (as a board over TCP runs
them: lrzsz has no telnet mode); then, all at once on cables, the line
efficiency at 9600 bit/s against the ceiling of the format for the data
sent, a line of 50 ms one way paced to 9600 bit/s, and a line of 250 ms
one way at full speed.

rz takes the sender's name for the file in its working folder (the
receiver's dst/), so it gets no argument; without -y it would skip a file
that exists, and dst/ is empty."""

import binascii
import os
import zlib

from . import fastlines, tcplines
from .progress import describe as _describe
from .progress import say as _say
from .progress import slug
from .sides import Side
from .transfer import Pair, run_together

MIB = 1 << 20

OURS_Z = Side("ours Z", ours=True, protocol="Z", exact=True)
# sz with the options it has for speed; "" is its default.
SZ_OPTIONS = ["", "-8", "--start-8k", "-e"]
SZ = {o: Side(("sz " + o).strip(), argv=["sz"] + o.split()) for o in SZ_OPTIONS}
RZ = Side("rz", argv=["rz"])
RZ_E = Side("rz -e", argv=["rz", "-e"])  # asks its sender to escape every control character

FASTEST = "sz --start-8k -> rz"  # lrzsz's fastest pair on a fast line
DEFAULT = "sz -> rz"

# The pairs of the fast lines; the options of a mixed pair are those of its
# lrzsz side, and it is judged against sz -> rz with the same options.
FAST_PAIRS = ([Pair("ours Z -> ours Z", OURS_Z, OURS_Z, None, "ours"),
               Pair("ours Z -> rz", OURS_Z, RZ, None, "mixed"),
               Pair("ours Z -> rz -e", OURS_Z, RZ_E, None, "mixed")]
              + [Pair("%s -> rz" % SZ[o].label, SZ[o], RZ, None, "lrzsz") for o in SZ_OPTIONS]
              + [Pair("%s -> ours Z" % SZ[o].label, SZ[o], OURS_Z, None, "mixed")
                 for o in SZ_OPTIONS])
PAIRS = {p.label: p for p in FAST_PAIRS}
# Line kinds of the fast lines, and telnet over TCP (ours only).
LINE_KINDS = [kind for kind, _ in fastlines.LINE_KINDS] + ["telnet"]
LINE_TEXT = dict(fastlines.LINE_KINDS)
LINE_TEXT["telnet"] = ("telnet over TCP: our sender is the board side with the accepted "
                       "socket as its standard input and output (MORVA_COM1=telnet:stdio), our "
                       "receiver dials with telnet:tcp:127.0.0.1:PORT; lrzsz has no telnet mode")


def fast_zmodem(programs, work, large_path, tiny_path, runs, timeout=240):
    """Every pair on every kind of line, `runs` rounds (the lines and pairs
    take turns), each with the large file and the tiny one. Returns
    {kind: {label: ([Run], [Run of the tiny file])}}."""
    contents = {}
    for path in (large_path, tiny_path):
        with open(path, "rb") as f:
            contents[path] = f.read()
    pairs = {kind: [p for p in FAST_PAIRS if kind != "telnet" or p.group == "ours"]
             for kind in LINE_KINDS}
    results = {kind: {p.label: ([], []) for p in pairs[kind]} for kind in LINE_KINDS}
    for i in range(runs):
        for kind in LINE_KINDS:
            for pair in pairs[kind]:
                folder = os.path.join(work, "zmodem-%s-%d-%s" % (kind, i, slug(pair.label)))
                got = []
                for path, name, limit in ((large_path, "", timeout), (tiny_path, "-tiny", 60)):
                    if kind == "telnet":
                        got.append(tcplines.run_one(programs, True, pair, path, folder + name,
                                                    contents[path], limit))
                    else:
                        got.append(fastlines.run_one(programs, kind, pair, path, folder + name,
                                                     contents[path], limit))
                results[kind][pair.label][0].append(got[0])
                results[kind][pair.label][1].append(got[1])
                _say("  %-6s %-24s run %d: %s, 1 KiB %s" % (kind, pair.label, i + 1,
                                                          _describe(got[0]), _describe(got[1])))
    return results


# --- the ceiling of the format ---

ZDLE = 0x18
# Escaped always: ZDLE, DLE, XON, XOFF and the last three with the high
# bit (a byte that a modem or network reading seven bits would act on).
ALWAYS_ESCAPED = {0x18, 0x10, 0x11, 0x13, 0x90, 0x91, 0x93}
ZCRCG = 0x69
SUBPACKET = 1024


def _escaped_length(data, previous=0):
    """Bytes on the wire for `data` escaped as every Zmodem sender must
    (a CR, either form, is escaped after an "@", either form); returns
    (length, last byte sent)."""
    n = 0
    for b in data:
        if b in ALWAYS_ESCAPED or (b & 0x7F == 0x0D and previous & 0x7F == 0x40):
            n += 2
        else:
            n += 1
        previous = b
    return n, previous


def wire_bytes(data, subpacket=SUBPACKET, crc32=True):
    """Bytes a stream of ZCRCG subpackets of `subpacket` bytes carrying
    `data` takes on the line: each subpacket's escaped data, ZDLE and its
    end, and its CRC (CRC-32 over the data and the end, sent low byte first,
    escaped like the data; CRC-16 sent high byte first). The ZDATA header
    before them and what ends the file are the same for every size, and
    cancel out between two files."""
    total = 0
    last = 0
    for start in range(0, len(data), subpacket):
        part = data[start:start + subpacket]
        n, last = _escaped_length(part, last)
        if crc32:
            crc = zlib.crc32(part + bytes([ZCRCG])) & 0xFFFFFFFF
            check = crc.to_bytes(4, "little")
        else:
            check = _crc16(part + bytes([ZCRCG])).to_bytes(2, "big")
        c, last = _escaped_length(check, ZCRCG)
        total += n + 2 + c
    return total


def _crc16(data):
    """The CRC-16 of Zmodem's frames (polynomial 0x1021, start 0)."""
    return binascii.crc_hqx(data, 0)


def ceiling(small_path, large_path):
    """The best line efficiency the format allows for the data of the large
    file beyond the small one: their data over the bytes the format must
    send for them, with 1 KiB subpackets and the CRC-32."""
    sizes, wires = [], []
    for path in (small_path, large_path):
        with open(path, "rb") as f:
            data = f.read()
        sizes.append(len(data))
        wires.append(wire_bytes(data))
    return (sizes[1] - sizes[0]) / (wires[1] - wires[0])


# --- slow and delayed lines, all at once ---

SPEED = 9600
BYTES_PER_SECOND = SPEED / 10
SLOW_PAIRS = [PAIRS[label] for label in ("ours Z -> ours Z", DEFAULT, "ours Z -> rz",
                                         "sz -> ours Z")]
DELAY_PAIRS = [PAIRS[label] for label in ("ours Z -> ours Z", DEFAULT)]
PACED_DELAY_MS = 50
LONG_DELAY_MS = 250


def slow_lines(programs, work, sizes):
    """All at once, each transfer on its own cable: SLOW_PAIRS at 9600 bit/s
    with the two line files, DELAY_PAIRS at 9600 bit/s with PACED_DELAY_MS
    one way with the two delay files, and DELAY_PAIRS at full speed with
    LONG_DELAY_MS one way with the long-delay file. `sizes` has the paths
    under "line", "delay" (each a small and a large file) and "long".
    Returns {(section, label): [Run, ...]} with the runs in the order of the
    files."""
    jobs, keys = [], []
    plan = ([("line", p, SPEED, None, sizes["line"]) for p in SLOW_PAIRS]
            + [("delay", p, SPEED, PACED_DELAY_MS, sizes["delay"]) for p in DELAY_PAIRS]
            + [("long", p, None, LONG_DELAY_MS, sizes["long"]) for p in DELAY_PAIRS])
    for section, pair, speed, delay, paths in plan:
        for n, path in enumerate(paths):
            folder = os.path.join(work, "zslow-%s-%d-%s" % (section, n, slug(pair.label)))
            jobs.append((pair, path, folder, speed, False, True, delay))
        keys.append(((section, pair.label), len(paths)))
    longest = max(os.path.getsize(p) for p in sizes["line"] + sizes["delay"])
    timeout = longest / BYTES_PER_SECOND * 1.5 + 90
    got = run_together(programs, jobs, timeout)
    results = {}
    k = 0
    for key, count in keys:
        results[key] = got[k:k + count]
        k += count
        _say("  %-5s %-18s %s" % (key[0], key[1], " / ".join(
            _time_to_data(r) for r in results[key])))
    return results


def _time_to_data(run):
    if run.delivered and run.data_seconds is not None:
        return "%.2f s" % run.data_seconds + ("" if run.ok else " (file complete, but %s)" %
                                               run.failure)
    return "FAILED (%s)" % run.failure


def paced_efficiency(small, large):
    """Data bytes a second of the large file beyond the small one, timed
    until each received file first had its full size, over the line's 960;
    None unless both were delivered."""
    if not (small.delivered and large.delivered) or None in (small.data_seconds,
                                                              large.data_seconds):
        return None
    if large.data_seconds <= small.data_seconds:
        return None
    return (large.size - small.size) / (large.data_seconds - small.data_seconds) \
        / BYTES_PER_SECOND
