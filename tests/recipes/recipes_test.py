#!/usr/bin/python3
"""The README's recipes for wiring a board, run from the files in contrib/.

Each recipe is run as the README shows it, with only the installed paths, the
file sent and the port put in the test's place: a telnet node behind a
systemd socket unit with Accept=yes (run by systemd-socket-activate with the
unit's environment and command, which needs no running systemd), and the same
node behind socat. Two callers at once, each our own morva-xfer receiving
over telnet:tcp:, must each get the whole file, and the node must say so. A
node stopped with SIGTERM must leave no parameter file behind. The board's
door, contrib/board/morva-door, sends a batch list over the connection it is
handed as descriptor 3 to lrzsz's rz (and, in its telnet form, to our own
receiver speaking telnet), and tells the board per file what became of it,
from the DSZLOG lines, with morva-xfer's exit status; with --telnet it does
the same over a telnet session whose caller (lrzsz behind a telnet peer of
the tests') is in BINARY already and never answers the door's requests for
it.

Usage: recipes_test.py --source DIR --build DIR systemd|socat|stop|door
"""
import argparse
import os
import pty
import random
import shlex
import signal
import socket
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
RELAY = os.path.join(os.path.dirname(HERE), "e2e", "peers", "telnet_relay.py")
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(HERE)), "testing", "py"))

from morva_testing.parameters import read_bytes as read, result_line  # noqa: E402
from morva_testing.parameters import write_parameter_file  # noqa: E402
from morva_testing.ports import free_port, listening  # noqa: E402
from morva_testing.processes import end_session, signal_group, start_session  # noqa: E402
from morva_testing.received import expected  # noqa: E402
from morva_testing.scratch import Scratch as ScratchFolder  # noqa: E402

NODE = "/usr/lib/morva/morva-node"
SENT = "/srv/board/files/welcome.txt"
PORT = "2323"
CALLERS = 2
SIZE = 40000


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def check_readme_shows(source, recipe_files):
    """The README must show each recipe file whole, as it is."""
    readme = read(os.path.join(source, "README.md")).decode()
    for name in recipe_files:
        text = read(os.path.join(source, name)).decode()
        if text not in readme:
            fail(f"README.md does not show {name} as it is")


def unit_settings(path):
    """The settings of a unit file: (section, key) -> list of values."""
    settings, section = {}, None
    for line in read(path).decode().splitlines():
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        if line.startswith("["):
            section = line.strip("[]")
            continue
        key, value = line.split("=", 1)
        settings.setdefault((section, key), []).append(value)
    return settings


def in_place(text, scratch, port):
    # The port first, so that no path put in below can be changed by it.
    return (text.replace(PORT, str(port))
            .replace(NODE, os.path.join(scratch.source, "contrib", "morva-node"))
            .replace(SENT, scratch.sent))


class Scratch(ScratchFolder):
    """The test's folder, with the file the node sends and node-tmp, the
    node's TMPDIR, where it makes its parameter files."""

    def __init__(self, source):
        super().__init__("morva-recipe-")
        self.source = source
        self.dir = self.path
        self.sent = os.path.join(self.dir, "welcome.txt")
        self.node_tmp = os.path.join(self.dir, "node-tmp")
        os.mkdir(self.node_tmp)
        with open(self.sent, "wb") as f:
            f.write(random.Random(7).randbytes(SIZE))


def systemd_command(scratch, port):
    unit_dir = os.path.join(scratch.source, "contrib", "systemd")
    socket_unit = unit_settings(os.path.join(unit_dir, "morva-node.socket"))
    service = unit_settings(os.path.join(unit_dir, "morva-node@.service"))
    if socket_unit.get(("Socket", "Accept")) != ["yes"]:
        fail("the socket unit does not say Accept=yes")
    if socket_unit.get(("Socket", "ListenStream")) != [PORT]:
        fail("the socket unit does not listen on " + PORT)
    for key in ("StandardInput", "StandardOutput"):
        if service.get(("Service", key)) != ["socket"]:
            fail(f"the service does not say {key}=socket")
    command = ["systemd-socket-activate", "--inetd", "--accept", "-l", f"127.0.0.1:{port}"]
    # Only what -E names reaches the node; TMPDIR, where it makes its
    # parameter files, is the test's.
    command += ["-E", "TMPDIR"]
    for assignment in service.get(("Service", "Environment"), []):
        command += ["-E", assignment]
    exec_start = service.get(("Service", "ExecStart"))
    if not exec_start or len(exec_start) != 1:
        fail("the service has no single ExecStart")
    command += shlex.split(in_place(exec_start[0], scratch, port))
    return command, "Y"


def socat_command(scratch, port):
    script = in_place(read(os.path.join(scratch.source, "contrib", "socat", "morva-listen")).decode(),
                      scratch, port)
    path = os.path.join(scratch.dir, "morva-listen")
    with open(path, "w") as f:
        f.write(script)
    return ["sh", path], "G"


def stopped_node(source, build):
    """A node stopped with SIGTERM, as systemd stops a unit, while its caller
    has not started yet: it ends, and takes its parameter file with it."""
    scratch = Scratch(source)
    node_tmp = scratch.node_tmp
    master, slave = pty.openpty()
    node = None
    try:
        env = dict(os.environ, PATH=build + os.pathsep + os.environ.get("PATH", ""),
                   TMPDIR=node_tmp, MORVA_COM1=os.ttyname(slave))
        node = start_session(["sh", os.path.join(source, "contrib", "morva-node"),
                              scratch.sent], env=env, stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while not os.listdir(node_tmp):
            if node.poll() is not None or time.monotonic() > deadline:
                fail("stop: the node made no parameter file")
            time.sleep(0.02)
        time.sleep(0.3)  # the transfer waits for the caller's start
        signal_group(node, signal.SIGTERM)
        try:
            node.wait(timeout=20)
        except subprocess.TimeoutExpired:
            fail("stop: the node did not end within 20 s of SIGTERM")
        if os.listdir(node_tmp):
            fail(f"stop: the node left {os.listdir(node_tmp)}")
        if node.returncode != 143:
            fail(f"stop: the node's exit status is {node.returncode}, not 143")
        print("stop: the node ended and left nothing behind")
    finally:
        if node is not None:
            end_session(node, 0, signal.SIGKILL)
        os.close(master)
        os.close(slave)
        scratch.remove()


def door_run(source, build, scratch, args, caller_argv, caller_dir, telnet=False):
    """Runs the door with `args`, the connection as its descriptor 3, and
    the caller (`caller_argv`, in `caller_dir`) on the other end as its
    standard input and output; with `telnet`, behind a telnet peer already
    in BINARY that never answers an option request. Returns the door's
    status and standard output; the caller is ended within a bound."""
    if telnet:
        relay_end, caller_end = socket.socketpair()
        board_end, telnet_end = socket.socketpair()
        # The raw side as its descriptor 3, the telnet one as 4 (3 is the lower).
        fds = (relay_end.fileno(), telnet_end.fileno())
        relay = start_session(["sh", "-c", 'exec "$0" "$@" 3<&%d 4<&%d' % fds, "/usr/bin/python3",
                               RELAY, "binary-silent"],
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE, pass_fds=fds)
        relay_end.close()
        telnet_end.close()
        try:
            result = door_run_on(source, build, scratch, args, caller_argv, caller_dir,
                                 board_end, caller_end)
            try:
                _, heard = relay.communicate(timeout=10)
            except subprocess.TimeoutExpired:
                fail("door: the telnet peer did not end within 10 s")
        finally:
            end_session(relay, 10)
        if heard != b"WILL 0\nDO 0\n":
            fail(f"door: the telnet peer heard {heard!r}, not our two requests alone")
        return result
    board_end, caller_end = socket.socketpair()
    return door_run_on(source, build, scratch, args, caller_argv, caller_dir, board_end,
                       caller_end)


def door_run_on(source, build, scratch, args, caller_argv, caller_dir, board_end, caller_end):
    """door_run() on the connection `board_end`, the caller on `caller_end`."""
    env = dict(os.environ, PATH=build + os.pathsep + os.environ.get("PATH", ""),
               TMPDIR=scratch.node_tmp)
    env.pop("MORVA_COM1", None)
    board_fd = board_end.fileno()
    door = caller = None
    try:
        # The board's connection as descriptor 3, as a board hands it over.
        door_path = os.path.join(source, "contrib", "board", "morva-door")
        door = start_session(["sh", "-c", f'exec sh "$0" "$@" 3<&{board_fd}', door_path] + args,
                             env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, pass_fds=(board_fd,))
        caller = start_session(caller_argv, cwd=caller_dir, stdin=caller_end, stdout=caller_end,
                               stderr=subprocess.DEVNULL)
        board_end.close()
        caller_end.close()
        try:
            said, _ = door.communicate(timeout=60)
        except subprocess.TimeoutExpired:
            fail("door: the door did not end within 60 s")
        return door.returncode, said.decode()
    finally:
        for process in (door, caller):
            if process is not None:
                end_session(process, 10)
        board_end.close()
        caller_end.close()


def door(source, build):
    """The door's download of a batch list and its upload into a folder, as
    a board calls it, against lrzsz's rz and sz."""
    check_readme_shows(source, ["contrib/board/morva-door"])
    scratch = Scratch(source)
    try:
        caller_dir = os.path.join(scratch.dir, "caller")
        os.mkdir(caller_dir)
        spaced = os.path.join(scratch.dir, "the welcome file.txt")
        os.rename(scratch.sent, spaced)
        sent = read(spaced)
        listing = os.path.join(scratch.dir, "download.lst")
        with open(listing, "wb") as f:  # as a DOS board writes it
            f.write(spaced.encode() + b"\r\n\r\n")
        status, said = door_run(source, build, scratch, ["download", listing],
                                ["rz", "-q"], caller_dir)
        if status != 0:
            fail(f"door: the download ended with {status}: {said!r}")
        if said != f"ok {len(sent)} {spaced}\n":
            fail(f"door: the download said {said!r}")
        got = os.path.join(caller_dir, "the welcome file.txt")
        if not os.path.exists(got) or read(got) != sent:
            fail("door: the caller did not get the file whole")

        # The telnet form, to a caller of our own that speaks telnet on its
        # end (the file's 0xFF bytes are doubled on the way), of a file with
        # a UTF-8 name, which the door reports as it is.
        accented = os.path.join(scratch.dir, "caf\u00e9 men\u00fc.zip")
        os.rename(spaced, accented)
        with open(listing, "wb") as f:
            f.write(accented.encode() + b"\n")
        telnet_dir = os.path.join(scratch.dir, "telnet-caller")
        os.mkdir(telnet_dir)
        status, said = door_run(source, build, scratch, ["--telnet", "download", listing],
                                [os.path.join(build, "morva-xfer"), "--receive", "-q",
                                 "--line", "telnet:stdio"], telnet_dir)
        if status != 0 or said != f"ok {len(sent)} {accented}\n":
            fail(f"door: the telnet download ended with {status}: {said!r}")
        got = os.path.join(telnet_dir, "caf\u00e9 men\u00fc.zip")
        if not os.path.exists(got) or read(got) != sent:
            fail("door: the telnet caller did not get the file whole")

        missing = os.path.join(scratch.dir, "not there.txt")
        with open(listing, "wb") as f:
            f.write(missing.encode() + b"\n")
        status, said = door_run(source, build, scratch, ["download", listing],
                                ["rz", "-q"], caller_dir)
        if status != 1 or said != f"failed {missing}\n":
            fail(f"door: a list of a missing file ended with {status}: {said!r}")

        status, said = door_run(source, build, scratch, ["download", missing + ".lst"],
                                ["rz", "-q"], caller_dir)
        if status != 2 or said != "":
            fail(f"door: a missing list ended with {status}: {said!r}")
        # The upload: a caller's batch of two into the upload folder, where
        # one of the names is taken already (it is skipped and kept as it was).
        upload = os.path.join(scratch.dir, "upload")
        os.mkdir(upload)
        with open(os.path.join(caller_dir, "one.txt"), "wb") as f:
            f.write(b"first upload\n" * 100)
        with open(os.path.join(caller_dir, "two.txt"), "wb") as f:
            f.write(b"second upload\n" * 100)
        with open(os.path.join(upload, "two.txt"), "wb") as f:
            f.write(b"already here\n")
        status, said = door_run(source, build, scratch, ["upload", upload],
                                ["sz", "-q", "one.txt", "two.txt"], caller_dir)
        if status != 1 or said != f"ok 1300 {upload}/one.txt\nfailed two.txt\n":
            fail(f"door: the upload ended with {status}: {said!r}")
        if read(os.path.join(upload, "one.txt")) != read(os.path.join(caller_dir, "one.txt")):
            fail("door: the uploaded file is not whole")
        if read(os.path.join(upload, "two.txt")) != b"already here\n":
            fail("door: the upload wrote over a file that was there")
        if sorted(os.listdir(upload)) != ["one.txt", "two.txt"]:
            fail(f"door: the upload folder holds {sorted(os.listdir(upload))}")
        if os.listdir(scratch.node_tmp):
            fail(f"door: the door left {os.listdir(scratch.node_tmp)}")
        door_over_telnet(source, build, scratch, caller_dir)
        print(f"door: the caller got {len(sent)} bytes, raw and over telnet; a missing file is 1, "
              "a missing list 2; an upload of two stored one and skipped the taken name; over "
              "telnet a caller in BINARY that never answers got and sent its files whole")
    finally:
        scratch.remove()


def telnet_heavy(size, seed):
    """Bytes in which CR NUL, CR LF and 0xFF are everywhere: a CR NUL sent or
    taken away, or an IAC not doubled, breaks the transfer."""
    rng = random.Random(seed)
    pieces = [b"\r\0", b"\r\n", b"\xff", b"\r\xff", b"\xff\xff", b"\r"]
    out = bytearray()
    while len(out) < size:
        out += rng.choice(pieces) if rng.random() < 0.3 else bytes([rng.randrange(256)])
    return bytes(out[:size])


def door_over_telnet(source, build, scratch, caller_dir):
    """The door with --telnet, as a board that negotiated BINARY with the
    caller calls it: a download of a list and an upload of a batch, with
    lrzsz behind a telnet peer that is in BINARY and answers nothing."""
    sent = os.path.join(scratch.dir, "telnet download.bin")
    with open(sent, "wb") as f:
        f.write(telnet_heavy(SIZE, 3))
    listing = os.path.join(scratch.dir, "telnet.lst")
    with open(listing, "wb") as f:
        f.write(sent.encode() + b"\n")
    status, said = door_run(source, build, scratch, ["--telnet", "download", listing],
                            ["rz", "-q"], caller_dir, telnet=True)
    if status != 0 or said != f"ok {SIZE} {sent}\n":
        fail(f"door: the telnet download ended with {status}: {said!r}")
    got = os.path.join(caller_dir, "telnet download.bin")
    if not os.path.exists(got) or read(got) != read(sent):
        fail("door: the telnet caller did not get the file whole")
    upload = os.path.join(scratch.dir, "telnet-upload")
    os.mkdir(upload)
    names = ["three.bin", "four.bin"]
    for seed, name in enumerate(names, 4):
        with open(os.path.join(caller_dir, name), "wb") as f:
            f.write(telnet_heavy(SIZE // 2, seed))
    status, said = door_run(source, build, scratch, ["--telnet", "upload", upload],
                            ["sz", "-q"] + names, caller_dir, telnet=True)
    if status != 0 or said != "".join(f"ok {SIZE // 2} {upload}/{n}\n" for n in names):
        fail(f"door: the telnet upload ended with {status}: {said!r}")
    for name in names:
        if read(os.path.join(upload, name)) != read(os.path.join(caller_dir, name)):
            fail(f"door: the telnet upload of {name} is not whole")
    if os.listdir(scratch.node_tmp):
        fail(f"door: the door left {os.listdir(scratch.node_tmp)}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("recipe", choices=["systemd", "socat", "stop", "door"])
    args = parser.parse_args()
    source = os.path.abspath(args.source)
    build = os.path.abspath(args.build)
    if args.recipe == "stop":
        stopped_node(source, build)
        return
    if args.recipe == "door":
        door(source, build)
        return
    recipe_files = ["contrib/morva-node"] + (
        ["contrib/systemd/morva-node.socket", "contrib/systemd/morva-node@.service"]
        if args.recipe == "systemd" else ["contrib/socat/morva-listen"])
    check_readme_shows(source, recipe_files)

    scratch = Scratch(source)
    node_tmp = scratch.node_tmp
    env = dict(os.environ)
    env["PATH"] = build + os.pathsep + env.get("PATH", "")
    env["TMPDIR"] = node_tmp  # where the node makes its parameter files
    env.pop("MORVA_COM1", None)
    port = free_port()
    listener = None
    callers = []
    try:
        command, letter = (systemd_command if args.recipe == "systemd" else socat_command)(
            scratch, port)
        listener_err = open(os.path.join(scratch.dir, "listener.err"), "w+")
        listener = start_session(command, env=env, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=listener_err)
        deadline = time.monotonic() + 10
        while not listening(port):
            if listener.poll() is not None or time.monotonic() > deadline:
                listener_err.seek(0)
                fail(f"{args.recipe}: nothing listens on {port}: {listener_err.read()}")
            time.sleep(0.05)

        for i in range(CALLERS):
            folder = os.path.join(scratch.dir, f"caller{i}")
            os.mkdir(folder)
            got = os.path.join(folder, "got.txt")
            par = os.path.join(folder, "xfer.par")
            write_parameter_file(par, False, got)
            caller_env = dict(env, MORVA_COM1=f"telnet:tcp:127.0.0.1:{port}")
            callers.append((subprocess.Popen([os.path.join(build, "morva-xfer"), par, letter],
                                             env=caller_env, stdin=subprocess.DEVNULL,
                                             stdout=subprocess.DEVNULL,
                                             stderr=subprocess.DEVNULL), par, got))
        sent = read(scratch.sent)
        for process, par, got in callers:
            try:
                process.wait(timeout=120)
            except subprocess.TimeoutExpired:
                fail(f"{args.recipe}: a caller did not end within 120 s")
            result = read(par)
            wanted = result_line(got, len(sent))
            if result != wanted:
                fail(f"{args.recipe}: the caller's result is {result!r}, not {wanted!r}")
            if read(got) != expected(sent, letter):
                fail(f"{args.recipe}: the caller received other data than was sent")

        deadline = time.monotonic() + 10
        while True:
            listener_err.seek(0)
            said = listener_err.read()
            if said.count(f"morva-node: sent {scratch.sent}\n") == CALLERS:
                break
            if time.monotonic() > deadline:
                fail(f"{args.recipe}: the node did not tell of {CALLERS} sends: {said}")
            time.sleep(0.05)
        deadline = time.monotonic() + 10
        while os.listdir(node_tmp):
            if time.monotonic() > deadline:
                fail(f"{args.recipe}: the node left {os.listdir(node_tmp)}")
            time.sleep(0.05)
        print(f"{args.recipe}: {CALLERS} callers got {len(sent)} bytes each")
    finally:
        for process, _, _ in callers:
            if process.poll() is None:
                process.kill()
                process.wait()
        if listener is not None:
            end_session(listener, 10)
        scratch.remove()


if __name__ == "__main__":
    main()
