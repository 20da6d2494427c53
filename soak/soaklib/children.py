"""The programs and cables running now, so that an interrupted soak ends
them all (and then removes their folders) before it exits. spawn and reap
are called from the worker threads, on_stop_signal is the handler of
SIGINT, SIGTERM and SIGHUP."""

import subprocess
import threading

STOP = threading.Event()
_CHILDREN = set()
_LOCK = threading.Lock()


def spawn(argv, **kwargs):
    """Starts `argv` (Popen keywords pass through) and keeps it in the set;
    a child started after a stop signal is killed at once."""
    process = subprocess.Popen(argv, **kwargs)
    with _LOCK:
        _CHILDREN.add(process)
        if STOP.is_set():
            process.kill()
    return process


def reap(process):
    """Waits for `process`, which has ended or been killed, and drops it."""
    process.wait()
    with _LOCK:
        _CHILDREN.discard(process)


def on_stop_signal(number, frame):
    STOP.set()
    with _LOCK:
        for process in _CHILDREN:
            if process.poll() is None:
                process.kill()
