"""The two sides of a transfer: our program (a parameter file and the
protocol letter, the line named by MORVA_COM1) or an lrzsz program (its
standard input and output on the line, run in the folder of the file, the
flush-at-exit library preloaded)."""

import os
import subprocess

from morva_testing.parameters import is_result_line, read_bytes, write_parameter_file
from morva_testing.received import is_padded

from .child import Child

FILE_NAME = "data.bin"


class Programs:
    """Where the programs are: our binaries (the program, the cable, the
    floor) and the preload library."""

    def __init__(self, xfer, line, keep_output, floor=None):
        self.xfer = xfer
        self.line = line
        self.keep_output = keep_output
        self.floor = floor


class End:
    """How a side reaches its line: a device `path` (a cable end), an open
    socket `fd` it inherits, or (ours only) a TCP address `dial` to connect
    to. A plain string is taken as a path. With `stdio` the socket `fd` is
    the side's standard input and output, as a socket-activated service has
    it (ours then has MORVA_COM1=stdio, and runs in a session of its own,
    without a controlling terminal); `telnet` puts telnet framing on our
    side's line."""

    def __init__(self, path=None, fd=None, dial=None, stdio=False, telnet=False):
        self.path = path
        self.fd = fd
        self.dial = dial
        self.stdio = stdio
        self.telnet = telnet

    def line_name(self):
        """What MORVA_COM1 says for this end."""
        if self.stdio:
            name = "stdio"
        elif self.fd is not None:
            name = "fd:%d" % self.fd
        elif self.dial is not None:
            name = "tcp:%s:%d" % self.dial
        else:
            name = self.path
        return "telnet:" + name if self.telnet else name


class Side:
    """One side of a pair. `kind` is "ours" or the lrzsz program name with its
    options; `protocol` is our letter (C, Y, G, or None for none: Xmodem
    with the 8-bit checksum) for our program. Receivers
    with `exact` cut the file to its size, the others keep Xmodem padding."""

    def __init__(self, label, ours=False, protocol=None, argv=None, exact=True):
        self.label = label
        self.ours = ours
        self.protocol = protocol
        self.argv = argv or []
        self.exact = exact

    def start(self, programs, sending, end, folder, log):
        """Starts this side on the line end `end`: a sender sends folder/src/data.bin,
        a receiver writes folder/dst/data.bin. Returns the Child."""
        sub = os.path.join(folder, "src" if sending else "dst")
        path = os.path.join(sub, FILE_NAME)
        if not isinstance(end, End):
            end = End(path=end)
        if self.ours:
            par = self.parameter_file(folder, sending)
            write_parameter_file(par, sending, path)
            env = dict(os.environ, MORVA_COM1=end.line_name())
            argv = [programs.xfer, par] + ([self.protocol] if self.protocol else [])
            if end.stdio:
                return Child(argv, env=env, stdin=end.fd, stdout=end.fd, stderr=log,
                             new_session=True)
            return Child(argv, env=env, stdin=subprocess.DEVNULL,
                         stdout=subprocess.DEVNULL, stderr=log,
                         pass_fds=() if end.fd is None else (end.fd,))
        env = dict(os.environ, LD_PRELOAD=programs.keep_output)
        argv = list(self.argv)
        if sending or argv[0] == "rx":
            argv.append(FILE_NAME)  # relative: rx and rb refuse absolute paths
        if end.fd is not None:
            return Child(argv, cwd=sub, env=env, stdin=end.fd, stdout=end.fd, stderr=log)
        fd = os.open(end.path, os.O_RDWR | os.O_NOCTTY)
        try:
            return Child(argv, cwd=sub, env=env, stdin=fd, stdout=fd, stderr=log)
        finally:
            os.close(fd)

    @staticmethod
    def parameter_file(folder, sending):
        return os.path.join(folder, "send.par" if sending else "receive.par")

    def outcome(self, child, folder, sending):
        """None when this side reports a completed transfer, else why not."""
        if child.ended is None:
            return "still running"
        if self.ours:
            if not is_result_line(read_bytes(self.parameter_file(folder, sending))):
                return "%s (%s): no result line" % (self.label, "sender" if sending else "receiver")
            return None
        if child.status != 0:
            return "%s: exit status %d" % (self.label, child.status)
        return None


def verify(received_path, data, exact):
    """None when the received file holds `data` (for an Xmodem receiver
    followed by at most one block of 0x1A padding), else what is wrong."""
    try:
        got = read_bytes(received_path)
    except OSError:
        return "no received file"
    if (got == data) if exact else is_padded(got, data):
        return None
    return "received file differs (%d of %d bytes)" % (len(got), len(data))


# Senders and receivers by the label used in the tables.
OURS = {p: Side("ours %s" % p, ours=True, protocol=p, exact=(p != "C")) for p in "CYG"}
OURS["none"] = Side("ours none", ours=True, protocol=None, exact=False)
SX_K = Side("sx -k", argv=["sx", "-k"])
SX = Side("sx", argv=["sx"])
SB_K = Side("sb -k", argv=["sb", "-k"])
SB = Side("sb", argv=["sb"])
RX_C = Side("rx -c", argv=["rx", "-c"], exact=False)
RX = Side("rx", argv=["rx"], exact=False)  # Xmodem with the 8-bit checksum
RB = Side("rb", argv=["rb"])
