"""The two ends of a run's line, of the kinds a board hands over:
  pty     the two ends of morva-line's pseudo-terminal cable (MORVA_COM1 is
          the device);
  socket  a socket pair per program, whose other ends morva-line relays
          (MORVA_COM1=fd:N), raw;
  telnet  the same with telnet framing (MORVA_COM1=telnet:fd:N)."""

import os
import socket


class Line:
    """The two ends of the run's line: what each program's MORVA_COM1 says,
    the descriptor it inherits (sockets), and morva-line's command."""

    def __init__(self, kind, folder):
        self.kind = kind
        self.sockets = []  # the programs' ends, closed here once handed over
        self.cable_sockets = []
        if kind == "pty":
            self.ends = [os.path.join(folder, "com-a"), os.path.join(folder, "com-b")]
            self.devices = list(self.ends)
            self.cable_fds = ()
            return
        pairs = [socket.socketpair(), socket.socketpair()]
        self.sockets = [p[0] for p in pairs]
        self.cable_sockets = [p[1] for p in pairs]
        self.cable_fds = tuple(s.fileno() for s in self.cable_sockets)
        self.ends = ["fd:%d" % fd for fd in self.cable_fds]
        prefix = "telnet:" if kind == "telnet" else ""
        self.devices = ["%sfd:%d" % (prefix, s.fileno()) for s in self.sockets]

    def program_fds(self, index):
        return (self.sockets[index].fileno(),) if self.sockets else ()

    def cable_started(self):
        # The cable has its ends now; only the programs may hold the others.
        for s in self.cable_sockets:
            s.close()

    def program_started(self, index):
        if self.sockets:
            self.sockets[index].close()

    def close(self):
        for s in self.sockets + self.cable_sockets:
            s.close()
