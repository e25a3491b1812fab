"""The figures the bench scripts hand to report.py: one JSON object a line.

Each row is one figure: its section, what it is, its value as text, and, for
a figure with a goal, the goal as text and whether it was met.
"""

import json
import sys


def emit(section, name, value, goal="", met=None, out=None):
    """Writes one row. `met` is True, False or None (no goal)."""
    row = {"section": section, "name": name, "value": value, "goal": goal,
           "met": met}
    print(json.dumps(row), file=out or sys.stdout, flush=True)


def read(path):
    with open(path) as rows:
        return [json.loads(line) for line in rows if line.strip()]
