"""The parts of the fault soak (soak/run is its entry point):

  plan      a run drawn from its seed: line, mode, file, faults, start order
  children  the programs and cables running now, ended on a stop signal
  lines     the two ends of a run's line: pty, socket pair, telnet
  run       one run: its folder, files, cable and programs, then the judging
  judge     what a run left, held against the invariants: its violations
  table     the report table over all runs
"""
