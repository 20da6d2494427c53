"""A child process whose end is collected with wait4, so that every run also
yields the CPU time and the peak resident memory of that very process."""

import os
import signal
import subprocess
import threading
import time


class Child:
    """One started program. `end()` reaps it once and keeps its status and
    resource use; `cpu_seconds()` reads the running process's CPU time."""

    def __init__(self, argv, cwd=None, env=None, stdin=None, stdout=None, stderr=None,
                 pass_fds=(), new_session=False):
        self.argv = argv
        self.started = time.monotonic()
        self.ended = None
        self.status = None  # exit code, or -signal
        self.rusage = None
        self.hwm_kib = None  # VmHWM last seen by sample_memory()
        self._proc = subprocess.Popen(argv, cwd=cwd, env=env, stdin=stdin, stdout=stdout,
                                      stderr=stderr, close_fds=True, pass_fds=pass_fds,
                                      start_new_session=new_session)
        self.pid = self._proc.pid

    def poll(self):
        """Reaps the process if it has ended; returns True once it has."""
        if self.ended is not None:
            return True
        pid, status, rusage = os.wait4(self.pid, os.WNOHANG)
        if pid == 0:
            return False
        self._record(status, rusage)
        return True

    def wait(self, timeout):
        """Waits up to `timeout` seconds; kills the process if it is still running
        then. Returns True when it ended by itself."""
        deadline = time.monotonic() + timeout
        while not self.poll():
            if time.monotonic() >= deadline:
                self.kill()
                return False
            time.sleep(0.002)
        return True

    def wait_exactly(self, timeout):
        """wait(), but blocked in wait4 instead of looking every 2 ms, so that
        the end is seen the moment it comes (for runs of milliseconds). A
        timer kills the process after `timeout` seconds. Returns True when it
        ended by itself."""
        if self.ended is not None:
            return True
        killed = []

        def kill():
            killed.append(True)
            try:
                os.kill(self.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass

        timer = threading.Timer(max(0.0, timeout), kill)
        timer.start()
        try:
            _, status, rusage = os.wait4(self.pid, 0)
        finally:
            timer.cancel()
        self._record(status, rusage)
        return not killed

    def kill(self, sig=signal.SIGKILL):
        """Ends the process (by its pid) and reaps it."""
        if self.ended is not None:
            return
        try:
            os.kill(self.pid, sig)
        except ProcessLookupError:
            pass
        _, status, rusage = os.wait4(self.pid, 0)
        self._record(status, rusage)

    def cpu_seconds(self):
        """user + system CPU seconds of the running process, from /proc."""
        with open("/proc/%d/stat" % self.pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        ticks = os.sysconf("SC_CLK_TCK")
        return (int(fields[11]) + int(fields[12])) / ticks

    def sample_memory(self):
        """Reads the peak resident memory (VmHWM) of the running process. The
        peak only grows, so the last sample before the end is the program's
        peak (ru_maxrss of wait4 would not do: it keeps the peak of the forked
        parent image from before exec)."""
        if self.ended is not None:
            return
        try:
            with open("/proc/%d/status" % self.pid) as f:
                for line in f:
                    if line.startswith("VmHWM:"):
                        self.hwm_kib = int(line.split()[1])
                        return
        except OSError:
            pass

    @property
    def used_cpu(self):
        """CPU seconds of the ended process."""
        return self.rusage.ru_utime + self.rusage.ru_stime

    def _record(self, status, rusage):
        self.ended = time.monotonic()
        self.status = os.waitstatus_to_exitcode(status) if hasattr(os, "waitstatus_to_exitcode") \
            else (os.WEXITSTATUS(status) if os.WIFEXITED(status) else -os.WTERMSIG(status))
        self.rusage = rusage
        self._proc.returncode = self.status
