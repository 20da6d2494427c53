"""The soak's report: a Markdown table of the runs by line and mode, what
its columns mean, the longest run and the wall time."""

from .plan import LINES

MODES = [("none", ""), ("C", "C"), ("Y", "Y"), ("G", "G"), ("Z", "Z"), ("all", None)]
LONG_RUN = 150  # seconds; longer runs are listed


def rows(outcomes):
    """One row a line (and all lines) and mode (and all modes) with runs."""
    result = []
    for line in LINES + [None]:
        on_line = [o for o in outcomes if line is None or o.plan.line == line]
        if not on_line:
            continue
        for label, mode in MODES:
            group = [o for o in on_line if mode is None or o.plan.mode == mode]
            if not group:
                continue
            completed = sum(o.received_completed for o in group)
            longest = max((o.seconds for o in group), default=0.0)
            result.append((line or "all", label, len(group), completed, len(group) - completed,
                           sum(o.sent_completed for o in group),
                           sum(o.plan.clean for o in group),
                           sum(o.plan.old_size is not None for o in group),
                           sum(o.old_kept for o in group),
                           sum(o.wrong_data for o in group),
                           sum(o.padding_kept for o in group),
                           sum(bool(o.violations) for o in group), longest))
    return result


def print_table(outcomes, wall, cap):
    print()
    print("| line | mode | runs | completed | abandoned | sender completed | clean line | "
          "existing target | old kept | wrong data | padding kept | violations | longest run |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    for r in rows(outcomes):
        print("| %s | %s | %d | %d | %d | %d | %d | %d | %d | %d | %d | %d | %.1f s |" % r)
    print()
    print("completed/abandoned: the receiver's parameter file; clean line: no faults and no "
          "hang-up (telnet commands allowed), must complete; existing target: received over a "
          "file already there; old kept: of those, abandoned with the old file intact; wrong "
          "data: in checksum mode only (a violation in CRC mode); padding kept: Y/G that kept the "
          "fill of the last block (a violation in CRC mode).")
    longest = max(outcomes, key=lambda o: o.seconds, default=None)
    if longest is not None:
        print("longest run: %.1f s, %s" % (longest.seconds, longest.plan.describe()))
    slow = [o for o in outcomes if o.seconds > LONG_RUN]
    for o in slow:
        print("long run (past 150 s): %.1f s, %s" % (o.seconds, o.plan.describe()))
    print("wall time %.0f s, cap %d s" % (wall, cap))
