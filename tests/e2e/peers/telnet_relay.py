#!/usr/bin/env python3
"""A telnet-speaking relay for the line tests.

Usage: telnet_relay.py [answers|binary-silent|refuses]

Takes one telnet connection on the socket it inherits as descriptor 4 (a
listening socket: the first connection to it; a connected one: itself) and
passes the data between it and the raw stream socket it inherits as
descriptor 3, until either side ends.

On the telnet side it puts NOP, GA and a subnegotiation among the data it
sends, and it behaves as one of three peers:
  answers        (the default) asks for BINARY both ways, offers ECHO and
                 SUPPRESS-GO-AHEAD and asks for TERMINAL-TYPE (all of which
                 the other side should refuse), answers requests for BINARY,
                 and uses CR NUL until BINARY is in force for a direction.
  binary-silent  a caller that a board put in BINARY before it handed the
                 connection over: binary both ways from the first byte, and
                 it never sends or answers an option command (a request for
                 a mode in effect is not acknowledged).
  refuses        a network virtual terminal that refuses BINARY (WILL
                 BINARY gets DONT, DO BINARY gets WONT) and every other
                 option, and uses CR NUL both ways for good.
At the end it prints one line per option command it received, in order, on
stderr.
"""
import os
import select
import socket
import sys

IAC, DONT, DO, WONT, WILL, SB, GA, NOP, SE = 255, 254, 253, 252, 251, 250, 249, 241, 240
BINARY, ECHO, SGA, TTYPE = 0, 1, 3, 24
NAMES = {DONT: "DONT", DO: "DO", WONT: "WONT", WILL: "WILL"}
EXTRA_EVERY = 700  # data bytes between inserted commands


class Telnet:
    def __init__(self, mode):
        self.mode = mode
        silent = mode == "binary-silent"
        self.send_binary = silent  # DO BINARY received (or in force already)
        self.recv_binary = silent  # WILL BINARY received (or in force already)
        asking = mode == "answers"
        self.asked_do = {BINARY, TTYPE} if asking else set()  # options we sent DO for
        self.asked_will = {BINARY, ECHO, SGA} if asking else set()  # options we sent WILL for
        self.state = "data"
        self.verb = 0
        self.after_cr = False
        self.log = []
        self.replies = bytearray()
        self.since_extra = 0
        self.sent_sub = False

    def opening(self):
        out = bytearray()
        for option in sorted(self.asked_do):
            out += bytes([IAC, DO, option])
        for option in sorted(self.asked_will):
            out += bytes([IAC, WILL, option])
        return bytes(out)

    def command(self, verb, option):
        self.log.append("%s %d" % (NAMES[verb], option))
        if self.mode == "binary-silent":
            return
        if self.mode == "refuses":
            if verb == WILL:
                self.replies += bytes([IAC, DONT, option])
            elif verb == DO:
                self.replies += bytes([IAC, WONT, option])
            return
        if verb in (WILL, WONT):
            asked = option in self.asked_do
            self.asked_do.discard(option)
            if option == BINARY:
                if verb == WILL and not asked and not self.recv_binary:
                    self.replies += bytes([IAC, DO, BINARY])
                self.recv_binary = verb == WILL
            elif verb == WILL and not asked:
                self.replies += bytes([IAC, DONT, option])
        else:
            asked = option in self.asked_will
            self.asked_will.discard(option)
            if option == BINARY:
                if verb == DO and not asked and not self.send_binary:
                    self.replies += bytes([IAC, WILL, BINARY])
                self.send_binary = verb == DO
            elif verb == DO and not asked:
                self.replies += bytes([IAC, WONT, option])

    def decode(self, data):
        out = bytearray()
        for byte in data:
            if self.state == "data":
                if byte == IAC:
                    self.state = "iac"
                elif self.after_cr and byte == 0:
                    self.after_cr = False
                else:
                    out.append(byte)
                    self.after_cr = byte == 13 and not self.recv_binary
            elif self.state == "iac":
                if byte == IAC:
                    out.append(IAC)
                    self.after_cr = False
                    self.state = "data"
                elif byte in NAMES:
                    self.verb = byte
                    self.state = "option"
                elif byte == SB:
                    self.state = "sub"
                else:
                    self.state = "data"
            elif self.state == "option":
                self.command(self.verb, byte)
                self.state = "data"
            elif self.state == "sub":
                if byte == IAC:
                    self.state = "subiac"
            elif self.state == "subiac":
                self.state = "data" if byte == SE else "sub"
        return bytes(out)

    def encode(self, data):
        out = bytearray()
        for byte in data:
            out.append(byte)
            if byte == IAC:
                out.append(IAC)
            elif byte == 13 and not self.send_binary:
                out.append(0)
            self.since_extra += 1
            if self.since_extra >= EXTRA_EVERY:
                self.since_extra = 0
                if not self.sent_sub:
                    out += bytes([IAC, SB, TTYPE, 1, IAC, IAC, IAC, SE])
                    self.sent_sub = True
                else:
                    out += bytes([IAC, NOP, IAC, GA])
        return bytes(out)


def main():
    mode = sys.argv[1] if len(sys.argv) > 1 else "answers"
    if mode not in ("answers", "binary-silent", "refuses"):
        sys.exit("telnet_relay.py: unknown mode " + mode)
    raw = socket.socket(fileno=3)
    conn = socket.socket(fileno=4)
    if conn.getsockopt(socket.SOL_SOCKET, socket.SO_ACCEPTCONN):
        listener = conn
        conn, _ = listener.accept()
        listener.close()
    telnet = Telnet(mode)
    to_telnet = bytearray(telnet.opening())
    to_raw = bytearray()
    telnet_open = raw_open = True
    while (telnet_open and raw_open) or to_telnet or to_raw:
        to_telnet += telnet.replies
        telnet.replies.clear()
        readers = []
        if telnet_open and raw_open:
            readers = [conn, raw]
        writers = []
        if to_telnet:
            writers.append(conn)
        if to_raw:
            writers.append(raw)
        if not readers and not writers:
            break
        readable, writable, _ = select.select(readers, writers, [], 5.0)
        if not readable and not writable:
            continue
        if conn in readable:
            data = conn.recv(65536)
            if data:
                to_raw += telnet.decode(data)
            else:
                telnet_open = False
        if raw in readable:
            data = raw.recv(65536)
            if data:
                to_telnet += telnet.encode(data)
            else:
                raw_open = False
        try:
            if conn in writable:
                del to_telnet[: conn.send(to_telnet)]
            if raw in writable:
                del to_raw[: raw.send(to_raw)]
        except OSError:
            break
    conn.close()
    raw.close()
    for line in telnet.log:
        sys.stderr.write(line + "\n")


if __name__ == "__main__":
    main()
