"""The parameter file our program reads, and the result line it puts in its
place when a transfer completes.

A parameter file here is one line: direction (s or r), the file, the port
COM1 (MORVA_COM1 names the line), 9600 bit/s, no parity, 0 (8 data bits),
31 and 0. The result line is "0 FILE   COUNT -" and a carriage return:
status 0, the file, the byte count right-aligned in seven places."""


def parameter_line(sending, path, end="\n"):
    """The parameter line that sends `path` (`sending`) or receives into it,
    ended by `end`, as bytes."""
    return ("%s %s COM1 9600 none 0 31 0%s" % ("s" if sending else "r", path, end)).encode()


def write_parameter_file(par, sending, path, end="\n"):
    """Writes the parameter line of `sending` and `path` into the file `par`;
    returns the bytes written."""
    line = parameter_line(sending, path, end)
    with open(par, "wb") as f:
        f.write(line)
    return line


def result_line(path, count):
    """The result line of a completed transfer of `count` bytes of `path`."""
    return ("0 %s %7d -\r" % (path, count)).encode()


def is_result_line(text):
    """True when `text` (bytes) has the form of a completed transfer's result
    line, whatever its file and count."""
    return text.startswith(b"0 ") and text.endswith(b" -\r")


def read_bytes(path):
    """The whole file `path` as bytes."""
    with open(path, "rb") as f:
        return f.read()
