"""A scratch folder for one run: made fresh under the system's temporary
folder, removed with all it holds when the `with` block ends, unless it is
to be kept (then its path is left for the operator)."""

import shutil
import tempfile


class Scratch:
    """`path` is the folder; set `keep` to leave it in place."""

    def __init__(self, prefix):
        self.path = tempfile.mkdtemp(prefix=prefix)
        self.keep = False

    def remove(self):
        """Removes the folder and all it holds (unless kept)."""
        if not self.keep:
            shutil.rmtree(self.path, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.remove()
        return False
