"""A morva-line cable as a driver starts it: the command line, and the wait
until its ends are there.

On ptys the cable makes a symbolic link for each end, and once both are in
place it writes its start line ("morva-line: A ...") on standard error unless
--quiet. A cable that hangs up at once may remove its links before a look
finds them, so a driver that keeps the cable's standard error in a file also
takes the start line as the sign."""

import os
import time

START_LINE = b"morva-line: A "


def cable_command(line_program, ends, options=()):
    """The argv of a cable between `ends` (two paths, or fd:N) with `options`."""
    return [line_program] + list(options) + ["--"] + list(ends)


def wait_for_ends(paths, limit, ended=None, report=None):
    """Waits up to `limit` seconds for the cable's ends: True once every path
    of `paths` is a link, or once the file `report` (the cable's standard
    error, if kept) opens with the start line. False when `limit` passes or
    `ended()` says the cable has ended."""
    deadline = time.monotonic() + limit
    while True:
        if all(os.path.islink(p) for p in paths):
            return True
        if report is not None:
            with open(report, "rb") as f:
                if f.read(len(START_LINE)) == START_LINE:
                    return True
        if (ended is not None and ended()) or time.monotonic() > deadline:
            return False
        time.sleep(0.01)
