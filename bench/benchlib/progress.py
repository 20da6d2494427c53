"""What the bench tells on standard error while it runs: one line a step,
a run's time or why it failed, and the folder name made from a pair's label."""

import sys


def say(text):
    print(text, file=sys.stderr, flush=True)


def describe(run):
    """A run's seconds, or FAILED and why."""
    return "%.2f s" % run.seconds if run.ok else "FAILED (%s)" % run.failure


def slug(label):
    """`label` with every character but letters and digits made "_"."""
    return "".join(c if c.isalnum() else "_" for c in label)
