"""A board over TCP as a socket-activated service runs it: the board side
(the sender) has the accepted TCP socket as its standard input and output,
ours with MORVA_COM1=stdio or telnet:stdio; the caller (the receiver)
dials 127.0.0.1, ours with MORVA_COM1=tcp:127.0.0.1:PORT or
telnet:tcp:127.0.0.1:PORT. Our four modes (protocol letter none, C, Y, G)
run raw and with telnet framing; lrzsz runs raw, through socat on the same
kind of connection: `socat TCP-LISTEN:PORT EXEC:"sb -k data.bin",nofork` on
the board side and `socat TCP:127.0.0.1:PORT EXEC:rb,nofork` on the
caller's, so that after the accept or the connect socat becomes the lrzsz
program with the TCP socket itself as its standard input and output, with
no relay in between. Each pair sends a large file and a 1 KiB file, the
kinds and pairs taking turns, as on the fast lines."""

import os
import socket
import subprocess
import time

from morva_testing.ports import free_port, listening

from .child import Child
from .fastlines import ACCEPT_SECONDS, watch
from .progress import describe as _describe
from .progress import say as _say
from .progress import slug
from .sides import FILE_NAME, OURS, RB, RX, RX_C, SB_K, SX, SX_K, End
from .transfer import Pair, Run, place_data, start_moment

LISTEN_SECONDS = 5

# (pair, 1K blocks): the 128-byte pairs send the smaller of the large files.
OUR_PAIRS = [
    (Pair("ours G -> ours G", OURS["G"], OURS["G"], None, "ours"), True),
    (Pair("ours Y -> ours Y", OURS["Y"], OURS["Y"], None, "ours"), True),
    (Pair("ours C -> ours C", OURS["C"], OURS["C"], None, "ours"), False),
    (Pair("ours none -> ours none", OURS["none"], OURS["none"], None, "ours"), False),
]
LRZSZ_PAIRS = [
    (Pair("sb -k -> rb", SB_K, RB, None, "lrzsz"), True),
    (Pair("sx -k -> rx -c", SX_K, RX_C, None, "lrzsz"), True),
    (Pair("sx -> rx -c", SX, RX_C, None, "lrzsz"), False),
    (Pair("sx -> rx", SX, RX, None, "lrzsz"), False),
    (Pair("ours Y -> rb", OURS["Y"], RB, None, "mixed"), True),
    (Pair("sb -k -> ours Y", SB_K, OURS["Y"], None, "mixed"), True),
]

# (kind, telnet framing, description, pairs)
KINDS = [
    ("tcp", False, "raw TCP: the board side has MORVA_COM1=stdio, the caller dials with "
     "tcp:127.0.0.1:PORT; lrzsz through socat with the socket as its standard input and "
     "output", OUR_PAIRS + LRZSZ_PAIRS),
    ("telnet", True, "telnet over TCP: the board side has MORVA_COM1=telnet:stdio, the caller "
     "dials with telnet:tcp:127.0.0.1:PORT (lrzsz has no telnet mode)", OUR_PAIRS),
]


def _socat(side, sending, folder, log, port):
    """Starts the lrzsz program of `side` through socat: listening on `port`
    as the board side, dialling it as the caller. socat execs the program on
    the socket (nofork), so the Child is the lrzsz program itself. lrzsz needs
    no flush library here: a socket has no queues to flush."""
    sub = os.path.join(folder, "src" if sending else "dst")
    argv = list(side.argv)
    if sending or argv[0] == "rx":
        argv.append(FILE_NAME)
    address = ("TCP-LISTEN:%d,bind=127.0.0.1,reuseaddr" % port if sending
               else "TCP:127.0.0.1:%d" % port)
    return Child(["socat", address, "EXEC:%s,nofork" % " ".join(argv)], cwd=sub,
                 stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=log)


def run_one(programs, telnet, pair, data_path, folder, data, timeout):
    """One transfer of `data_path` over a fresh TCP connection; returns a Run
    timed from the caller's start until both sides ended. The caller is
    started 0.05 s past a whole second; the board side is either listening
    already (socat) or started as soon as the bench has accepted the
    caller's connection (ours, as a socket-activated service is)."""
    run = Run(os.path.getsize(data_path))
    place_data(data_path, folder)
    log = open(os.path.join(folder, "log.txt"), "wb")
    listener = None
    try:
        if pair.sender.ours:
            listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            listener.bind(("127.0.0.1", 0))
            listener.listen(1)
            listener.settimeout(ACCEPT_SECONDS)
            port = listener.getsockname()[1]
        else:
            port = free_port()
            run.sender = _socat(pair.sender, True, folder, log, port)
            deadline = time.monotonic() + LISTEN_SECONDS
            while not listening(port):
                if run.sender.poll() or time.monotonic() > deadline:
                    raise RuntimeError("socat does not listen on port %d" % port)
                time.sleep(0.005)
        t0 = start_moment(time.monotonic())
        if pair.receiver.ours:
            end = End(dial=("127.0.0.1", port), telnet=telnet)
            run.receiver = pair.receiver.start(programs, False, end, folder, log)
        else:
            run.receiver = _socat(pair.receiver, False, folder, log, port)
        if listener is not None:
            accepted, _ = listener.accept()
            listener.close()
            listener = None
            with accepted:
                run.sender = pair.sender.start(programs, True,
                                               End(fd=accepted.fileno(), stdio=True,
                                                   telnet=telnet), folder, log)
    except (OSError, RuntimeError) as e:
        run.failure = "could not start: %s" % e
        for child in (run.sender, run.receiver):
            if child is not None:
                child.kill()
        if listener is not None:
            listener.close()
        log.close()
        return run
    return watch(run, pair, folder, data, t0, timeout, lambda: 0.0, log)


def tcp_lines(programs, work, large_path, small_block_path, tiny_path, runs, timeout=240):
    """Every pair of every kind, `runs` rounds (kinds and pairs take turns),
    each with its large file and the tiny one. Returns
    {kind: {label: ([Run], [Run of the tiny file])}}."""
    contents = {}
    for path in (large_path, small_block_path, tiny_path):
        with open(path, "rb") as f:
            contents[path] = f.read()
    results = {kind: {pair.label: ([], []) for pair, _ in pairs}
               for kind, _, _, pairs in KINDS}
    for i in range(runs):
        for kind, telnet, _, pairs in KINDS:
            for pair, large_blocks in pairs:
                path = large_path if large_blocks else small_block_path
                folder = os.path.join(work, "board-%s-%d-%s" % (kind, i, slug(pair.label)))
                big = run_one(programs, telnet, pair, path, folder, contents[path], timeout)
                tiny = run_one(programs, telnet, pair, tiny_path, folder + "-tiny",
                               contents[tiny_path], 60)
                results[kind][pair.label][0].append(big)
                results[kind][pair.label][1].append(tiny)
                _say("  %-6s %-22s run %d: %s, 1 KiB %s" % (kind, pair.label, i + 1,
                                                          _describe(big), _describe(tiny)))
    return results
