#!/usr/bin/python3
"""A python3-xmodem peer on a terminal device, for the end-to-end tests.

usage: xmodem_peer.py send|recv DEVICE FILE [crc|checksum] [xmodem|xmodem1k]
Exit status 0 when the library reports success, 1 otherwise.
"""
import os
import select
import sys
import termios
import time
import tty

from xmodem import XMODEM


def main():
    action, device, path = sys.argv[1:4]
    check = sys.argv[4] if len(sys.argv) > 4 else "crc"
    mode = sys.argv[5] if len(sys.argv) > 5 else "xmodem"
    fd = os.open(device, os.O_RDWR | os.O_NOCTTY)
    attrs = termios.tcgetattr(fd)
    tty.setraw(fd, termios.TCSANOW)

    def getc(size, timeout=1):
        # Exactly `size` bytes, or None when the time runs out first.
        data = b""
        end = time.monotonic() + timeout
        while len(data) < size:
            left = end - time.monotonic()
            if left <= 0:
                return None
            ready, _, _ = select.select([fd], [], [], left)
            if not ready:
                return None
            try:
                chunk = os.read(fd, size - len(data))
            except OSError:
                return None
            if not chunk:
                return None
            data += chunk
        return data

    def putc(data, timeout=1):
        os.write(fd, data)
        return len(data)

    modem = XMODEM(getc, putc, mode=mode)
    if action == "send":
        with open(path, "rb") as stream:
            ok = modem.send(stream, retry=16, timeout=60)
    else:
        with open(path, "wb") as stream:
            ok = modem.recv(stream, crc_mode=1 if check == "crc" else 0, retry=16, timeout=60)
        ok = ok is not None
    # Give the last answer time to leave before the device closes.
    time.sleep(0.5)
    termios.tcsetattr(fd, termios.TCSANOW, attrs)
    os.close(fd)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
