"""One run of the soak: a fresh folder with the file to send (and, for some
runs, the file already there to receive over), the two parameter files, the
cable with the plan's faults, the two programs started in the plan's order
and waited for up to the cap, the cable ended with SIGTERM; then judge()
holds what is left against the invariants. Every wait is bounded: the
programs by the cap, the cable's start and end by 10 s each."""

import os
import signal
import subprocess
import time

from morva_testing.cable import cable_command, wait_for_ends
from morva_testing.parameters import write_parameter_file
from morva_testing.scratch import Scratch

from .children import reap, spawn
from .judge import Outcome, RunFiles, judge
from .lines import Line

CABLE_SECONDS = 10


def run_one(plan, tools, cap, keep):
    """Runs `plan` with `tools` (morva-xfer, morva-line); returns its Outcome.
    The folder goes unless the run failed and `keep` is set."""
    out = Outcome(plan)
    scratch = Scratch("morva-soak-")
    try:
        check_run(plan, tools, cap, scratch.path, out)
    except Exception as error:  # a broken run is a failed run, not a crash
        out.violations.append("soak error: %r" % (error,))
    if out.violations and keep:
        scratch.keep = True
        out.violations.append("files kept in " + scratch.path)
    scratch.remove()
    return out


def start_program(xfer, param, letter, device, folder, keep_fds=()):
    argv = [xfer, param] + ([letter] if letter else [])
    env = dict(os.environ)
    env["MORVA_COM1"] = device
    return spawn(argv, env=env, cwd=folder, stdin=subprocess.DEVNULL,
                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, pass_fds=keep_fds)


def check_run(plan, tools, cap, folder, out):
    xfer, line_tool = tools
    files = RunFiles(folder)
    data = plan.data()
    with open(files.source, "wb") as f:
        f.write(data)
    old = plan.old_data()
    if old is not None:
        with open(files.target, "wb") as f:
            f.write(old)
    files.send_line = write_parameter_file(files.send_param, True, files.source, "\r\n")
    files.receive_line = write_parameter_file(files.receive_param, False, files.target, "\r\n")

    line = Line(plan.line, folder)
    cable_err = open(files.cable_report, "wb")
    try:
        cable = spawn(cable_command(line_tool, line.ends,
                                    ["--seed", str(plan.line_seed)] + plan.options),
                      stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=cable_err,
                      pass_fds=line.cable_fds)
    except BaseException:
        line.close()
        cable_err.close()
        raise
    line.cable_started()
    programs = {}
    try:
        if plan.line == "pty" and not wait_for_ends(line.ends, CABLE_SECONDS,
                                                    report=files.cable_report):
            out.violations.append("the cable did not come up")
            return
        start = time.monotonic()
        order = [("sender", files.send_param, 0), ("receiver", files.receive_param, 1)]
        if not plan.sender_first:
            order.reverse()
        for i, (who, param, end) in enumerate(order):
            if i == 1:
                time.sleep(plan.start_delay)
            programs[who] = start_program(xfer, param, plan.mode, line.devices[end], folder,
                                          line.program_fds(end))
            line.program_started(end)
        deadline = start + cap
        for who, process in programs.items():
            try:
                process.wait(timeout=max(0.0, deadline - time.monotonic()))
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
                out.violations.append("%s still running after the cap of %d s" % (who, cap))
                continue
            if process.returncode != 0:
                out.violations.append("%s ended with status %d" % (who, process.returncode))
        out.seconds = time.monotonic() - start
    finally:
        line.close()
        for process in programs.values():
            if process.poll() is None:
                process.kill()
            reap(process)
        cable.send_signal(signal.SIGTERM)
        try:
            cable.wait(timeout=CABLE_SECONDS)
        except subprocess.TimeoutExpired:
            cable.kill()
            out.violations.append("the cable did not end on SIGTERM")
        reap(cable)
        cable_err.close()
        with open(files.cable_report, "rb") as f:
            out.cable_summary = f.read().decode(errors="replace").strip()

    judge(plan, files, data, old, out)
