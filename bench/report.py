#!/usr/bin/python3
"""Prints the rows of a bench run (see rows.py) as one table.

Usage: report.py ROWS_FILE
Exits 1 when any goal was missed, 0 otherwise.
"""

import sys

import rows


def verdict(met):
    return {True: "PASS", False: "FAIL", None: ""}[met]


def goal_number(row):
    """The number a row's section starts with (as numbers sort: 2 before
    10); a section without one goes last."""
    first = row["section"].split()[0]
    return int(first) if first.isdigit() else float("inf")


def main():
    table = rows.read(sys.argv[1])
    table.sort(key=goal_number)  # stable
    headers = ("figure", "value", "goal", "")
    cells = [(row["name"], row["value"], row["goal"], verdict(row["met"]))
             for row in table]
    widths = [max([len(h)] + [len(c[i]) for c in cells])
              for i, h in enumerate(headers)]

    def line(values):
        return "  ".join(v.ljust(w) for v, w in zip(values, widths)).rstrip()

    print(line(headers))
    print("  ".join("-" * w for w in widths))
    section = None
    for row, cell in zip(table, cells):
        if row["section"] != section:
            section = row["section"]
            print("[%s]" % section)
        print(line(cell))
    met = sum(1 for row in table if row["met"] is True)
    missed = [row["name"] for row in table if row["met"] is False]
    print()
    print("goals: %d met, %d missed" % (met, len(missed)))
    for name in missed:
        print("  missed: %s" % name)
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
