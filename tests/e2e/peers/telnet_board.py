#!/usr/bin/env python3
"""A telnet board's port for one caller, for the tests with a real terminal.

Usage: telnet_board.py COMMAND [ARG...]

Takes one connection on the listening socket it inherits as descriptor 3
and negotiates as a board's menu does: it offers BINARY, ECHO and
SUPPRESS-GO-AHEAD, asks for BINARY, refuses what the caller offers besides,
and waits (at most 5 s) until the caller agreed to BINARY both ways. Then it
says so on the line, runs COMMAND with the connection as the command's
descriptor 3 (a handed-over telnet connection), says goodbye on the line,
closes it, and exits with the command's status. It prints on stderr
whether BINARY was agreed.
"""
import select
import socket
import subprocess
import sys
import time

IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240
BINARY, ECHO, SGA = 0, 1, 3
OFFERED = {BINARY, ECHO, SGA}


def negotiate(conn):
    """Returns True once the caller agreed to BINARY both ways."""
    conn.sendall(bytes([IAC, WILL, BINARY, IAC, DO, BINARY, IAC, WILL, ECHO, IAC, WILL, SGA]))
    do_binary = will_binary = False
    state, verb = "data", 0
    deadline = time.monotonic() + 5
    while not (do_binary and will_binary) and time.monotonic() < deadline:
        readable, _, _ = select.select([conn], [], [], 0.1)
        if not readable:
            continue
        data = conn.recv(4096)
        if not data:
            return False
        for byte in data:
            if state == "data":
                state = "iac" if byte == IAC else "data"
            elif state == "iac":
                if byte in (WILL, WONT, DO, DONT):
                    verb, state = byte, "option"
                else:
                    state = "sub" if byte == SB else "data"
            elif state == "option":
                state = "data"
                if verb == DO and byte == BINARY:
                    do_binary = True
                elif verb == WILL and byte == BINARY:
                    will_binary = True
                elif verb == WILL:
                    conn.sendall(bytes([IAC, DONT, byte]))
                elif verb == DO and byte not in OFFERED:
                    conn.sendall(bytes([IAC, WONT, byte]))
            elif state == "sub":
                state = "subiac" if byte == IAC else "sub"
            elif state == "subiac":
                state = "data" if byte == SE else "sub"
    return do_binary and will_binary


def main():
    listener = socket.socket(fileno=3)
    conn, _ = listener.accept()
    listener.close()
    agreed = negotiate(conn)
    sys.stderr.write("binary agreed\n" if agreed else "binary not agreed\n")
    conn.sendall(b"\r\nStarting the transfer\r\n")
    fd = conn.fileno()
    status = subprocess.call(["sh", "-c", 'exec "$0" "$@" 3<&%d' % fd] + sys.argv[1:],
                             pass_fds=[fd], stdin=subprocess.DEVNULL)
    try:
        conn.sendall(b"\r\nBack at the board\r\n")
        time.sleep(0.5)
    except OSError:
        pass
    conn.close()
    sys.exit(status)


if __name__ == "__main__":
    main()
