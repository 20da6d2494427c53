"""TCP ports on this machine: one that is free, and whether something
listens on one (read from /proc/net/tcp and tcp6, so that looking does not
take a listener's one connection)."""

import socket

LISTEN = "0A"  # the state column of a listening socket


def free_port():
    """A port on 127.0.0.1 that nobody listens on just now."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def listening(port):
    """True when a socket of any address listens on the TCP `port`."""
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as f:
                rows = f.read().splitlines()[1:]
        except OSError:
            continue
        for row in rows:
            fields = row.split()
            if int(fields[1].rsplit(":", 1)[1], 16) == port and fields[3] == LISTEN:
                return True
    return False
