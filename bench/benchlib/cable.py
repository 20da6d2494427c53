"""A morva-line cable for one transfer: started on two fresh symbolic links,
ended with SIGTERM once the transfer is over."""

import os
import signal
import subprocess

from morva_testing.cable import cable_command, wait_for_ends

from .child import Child

START_SECONDS = 5


class Cable:
    """A null-modem cable; `a` and `b` are the paths of its two ends."""

    def __init__(self, line_program, folder, speed=None, delay_ms=None, faults=()):
        self.a = os.path.join(folder, "end-a")
        self.b = os.path.join(folder, "end-b")
        options = ["--quiet"]
        if speed:
            options += ["--speed", str(speed)]
        if delay_ms:
            options += ["--delay", str(delay_ms)]
        options += list(faults)  # e.g. ["--bit-errors", "1e-5", "--seed", "3"]
        argv = cable_command(line_program, [self.a, self.b], options)
        self._child = Child(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
        if not wait_for_ends([self.a, self.b], START_SECONDS, self._child.poll):
            self._child.kill()
            raise RuntimeError("morva-line did not start (%s)" % " ".join(argv))

    def stop(self):
        """Hangs up and ends the cable; returns its CPU seconds."""
        if self._child.ended is None:
            os.kill(self._child.pid, signal.SIGTERM)
            self._child.wait(5)  # killed if it does not end in time
        return self._child.used_cpu
