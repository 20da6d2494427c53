"""A morva-line cable for one transfer: started on two fresh symbolic links,
ended with SIGTERM once the transfer is over."""

import os
import signal
import subprocess
import time

from .child import Child


class Cable:
    """A null-modem cable; `a` and `b` are the paths of its two ends."""

    def __init__(self, line_program, folder, speed=None, delay_ms=None):
        self.a = os.path.join(folder, "end-a")
        self.b = os.path.join(folder, "end-b")
        argv = [line_program, "--quiet"]
        if speed:
            argv += ["--speed", str(speed)]
        if delay_ms:
            argv += ["--delay", str(delay_ms)]
        self._child = Child(argv + [self.a, self.b], stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 5
        while not (os.path.exists(self.a) and os.path.exists(self.b)):
            if self._child.poll() or time.monotonic() > deadline:
                raise RuntimeError("morva-line did not start (%s)" % " ".join(argv))
            time.sleep(0.005)

    def stop(self):
        """Hangs up and ends the cable; returns its CPU seconds."""
        if self._child.ended is None:
            os.kill(self._child.pid, signal.SIGTERM)
            self._child.wait(5)  # killed if it does not end in time
        return self._child.used_cpu
