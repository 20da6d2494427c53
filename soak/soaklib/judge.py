"""What a run left, held against the soak's invariants:
  - each parameter file holds either its old line or exactly the result line
    (the sender's count is the file's size, the receiver's the size of the
    file it kept);
  - nothing is left in the folder beside the run's own files, but for the
    part a failed Zmodem receive keeps for a resume: one at most, named for
    the size offered, holding a prefix of the data;
  - a run on a clean line (no faults, no hang-up; telnet commands allowed)
    completes on both sides;
  - an existing target is afterwards either whole and old (the receive did
    not complete) or whole and new;
  - what the receiver stored is the data sent, up to the fill bytes of the
    last block: Xmodem keeps whole 128-byte blocks, Ymodem and Gmodem cut
    the file (in checksum mode one that passes the 8-bit sum may leave the
    padding, which is counted, not failed), Zmodem stores exactly the data;
  - an abandoned receive leaves a prefix of the padded data;
  - in CRC mode no data is ever wrong; in checksum mode wrong data is counted.
judge() only reads the folder and fills in the Outcome."""

import os
import re

from morva_testing.parameters import read_bytes, result_line
from morva_testing.received import is_padded, is_prefix_of_padded, padded

# What a run's folder holds by itself; anything else is left over.
RUN_FILES = {"source.bin", "target.bin", "send.par", "receive.par", "cable.txt", "com-a",
             "com-b"}

# The part a failed Zmodem receive keeps beside its target: a hash of the
# target's name, the size and the time the sender offered.
PART_NAME = re.compile(r"\.morva-part-[0-9a-f]{16}-(\d+)-(\d+)$")


class Outcome:
    def __init__(self, plan):
        self.plan = plan
        self.seconds = 0.0
        self.sent_completed = False
        self.received_completed = False
        self.wrong_data = False
        self.padding_kept = False
        self.old_kept = False  # an existing target left as it was
        self.violations = []
        self.cable_summary = ""


class RunFiles:
    """The files of a run in `folder`, and the parameter lines written
    before it."""

    def __init__(self, folder):
        self.folder = folder
        self.source = os.path.join(folder, "source.bin")
        self.target = os.path.join(folder, "target.bin")
        self.send_param = os.path.join(folder, "send.par")
        self.receive_param = os.path.join(folder, "receive.par")
        self.cable_report = os.path.join(folder, "cable.txt")
        self.send_line = None
        self.receive_line = None


def judge(plan, files, data, old, out):
    """Checks what the run of `plan` left in `files` (`data` was sent, `old`
    was the existing target or None) and notes in `out` what completed and
    every violation."""
    # The sender's parameter file: the old line or the exact result line.
    sent_param = read_bytes(files.send_param)
    if sent_param == result_line(files.source, plan.size):
        out.sent_completed = True
    elif sent_param != files.send_line:
        out.violations.append("sender's parameter file holds %r" % sent_param)

    got = read_bytes(files.target) if os.path.exists(files.target) else b""
    received_param = read_bytes(files.receive_param)
    if received_param == result_line(files.target, len(got)):
        out.received_completed = True
    elif received_param != files.receive_line:
        out.violations.append("receiver's parameter file holds %r (file of %d bytes)" %
                              (received_param, len(got)))

    leftovers = set(os.listdir(files.folder)) - RUN_FILES
    parts = sorted(n for n in leftovers if PART_NAME.match(n))
    if plan.mode == "Z" and not out.received_completed and len(parts) == 1:
        # Kept for the next receive of the same offer to go on from.
        part = parts[0]
        leftovers.discard(part)
        kept = read_bytes(os.path.join(files.folder, part))
        if int(PART_NAME.match(part).group(1)) != len(data) or data[:len(kept)] != kept:
            out.violations.append("the part kept for a resume (%s, %d bytes) is not a prefix "
                                  "of the data offered" % (part, len(kept)))
    if leftovers:
        out.violations.append("left in the folder: %s" % " ".join(sorted(leftovers)))
    if plan.clean and not (out.sent_completed and out.received_completed):
        out.violations.append("a clean line, but the %s did not complete" %
                              ("sender" if not out.sent_completed else "receiver"))

    if old is not None and not out.received_completed:
        out.old_kept = got == old
        if not out.old_kept:
            out.violations.append("an abandoned receive changed the existing file "
                                  "(%d bytes before, %d after)" % (len(old), len(got)))
    elif out.received_completed:
        if plan.mode == "Z":
            # Zmodem carries the file's size and ends with the position
            # past its last byte: exactly the data, with no fill.
            out.wrong_data = got != data
        elif plan.mode in ("Y", "G"):
            exact = got == data
            out.padding_kept = not exact and is_padded(got, data, whole_blocks=True)
            out.wrong_data = not exact and not out.padding_kept
            if out.padding_kept and plan.crc():
                out.violations.append("completed in CRC mode with the padding of the last "
                                      "block kept (%d bytes)" % len(got))
        else:
            out.wrong_data = got != padded(data)
        if out.wrong_data and (plan.crc() or plan.clean):
            out.violations.append("completed %s with wrong data (%d bytes kept)" % (
                "on a clean line" if plan.clean else "in CRC mode", len(got)))
    elif not is_prefix_of_padded(got, data):
        if plan.crc():
            out.violations.append("abandoned in CRC mode with wrong data in the file")
        else:
            out.wrong_data = True
