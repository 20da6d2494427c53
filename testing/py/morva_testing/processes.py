"""Children that run in a session of their own, as a service manager runs a
service: started with start_session, ended with end_session, which signals
the whole group (the child and whatever it started) and reaps the child.
Every wait here has a bound in time."""

import os
import signal
import subprocess


def start_session(argv, **kwargs):
    """Starts `argv` as the leader of a new session (subprocess.Popen keywords
    pass through); returns the Popen."""
    return subprocess.Popen(argv, start_new_session=True, **kwargs)


def signal_group(process, number):
    """Sends `number` to the process group of `process`; False when the group
    is gone already."""
    try:
        os.killpg(process.pid, number)
        return True
    except ProcessLookupError:
        return False


def end_session(process, grace=10.0, number=signal.SIGTERM):
    """Ends the session of `process`: `number` to its group (also when the
    child has ended, for what it started), then, if the child is still there
    after `grace` seconds, SIGKILL to the group. Reaps the child; returns
    True when it ended within the grace."""
    signal_group(process, number)
    try:
        process.wait(timeout=grace)
        return True
    except subprocess.TimeoutExpired:
        signal_group(process, signal.SIGKILL)
        process.wait()
        return False
