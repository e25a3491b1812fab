#!/usr/bin/python3
"""Runs a command on a machine busy with other work, as a shared CI machine
is: one busy loop per processor at ordinary priority (ProcessorsBusy) for as
long as the command runs. Says how long it took, and ends with its status.

    tests/harness/busy_machine.py ctest --test-dir build/test -L e2e \\
        --output-on-failure

Tests that measure time or count live packets must pass so; the tight
figures belong to bench/run.
"""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wiretune_harness import ProcessorsBusy


def main(argv):
    if not argv or argv[0] in ("-h", "--help"):
        sys.stderr.write(__doc__)
        return 2
    started = time.monotonic()
    with ProcessorsBusy():
        sys.stderr.write("busy_machine: %d busy loops at ordinary priority "
                         "while %s runs\n" % (os.cpu_count() or 1, argv[0]))
        try:
            status = subprocess.call(argv)
        except KeyboardInterrupt:
            status = 130
    sys.stderr.write("busy_machine: %s ended with status %d after %.0f s\n" %
                     (argv[0], status, time.monotonic() - started))
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
