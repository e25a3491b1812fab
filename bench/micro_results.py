#!/usr/bin/python3
"""Turns wiretune_bench's JSON output (medians of repetitions) into rows.

The walk's goals are about how its cost grows, so they are checked as
ratios within this one run rather than against fixed times:
  - middle modes: time per packet at 9000 bytes within 2x of that at 64
    bytes (one note per packet whatever its size), so bytes/s grows;
  - every-Nth mode: time per visited position within 2x across packet sizes
    and N (the walk costs caplen / N), over the cases that visit at least
    10 positions: below that the packet's own fixed cost (a few ns) shows.

Usage: micro_results.py BENCH.json > rows
"""

import json
import sys

import rows

SIZES = (64, 256, 1514, 9000)


def medians(path):
    with open(path) as source:
        report = json.load(source)
    found = {}
    for bench in report["benchmarks"]:
        if bench.get("aggregate_name", "median") != "median":
            continue
        if bench.get("error_occurred"):
            continue
        found[bench["run_name"]] = bench
    return found


def ns(bench):
    scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}[bench["time_unit"]]
    return bench["cpu_time"] * scale


def walk(found):
    section = "2 walk (no dump)"
    for mode in ("PlainMiddle", "PentatonicMiddle"):
        per_packet = {size: ns(found["BM_Walk%s/%d" % (mode, size)])
                      for size in SIZES}
        rates = {size: size / per_packet[size] for size in SIZES}  # bytes/ns
        rows.emit(section, "%s: ns/packet at %s bytes" %
                  (mode, "/".join(map(str, SIZES))),
                  " / ".join("%.1f" % per_packet[s] for s in SIZES))
        growth = per_packet[SIZES[-1]] / per_packet[SIZES[0]]
        rows.emit(section, "%s: GB/s at 64 -> 9000 bytes" % mode,
                  "%.1f -> %.0f (time/packet x%.2f)" %
                  (rates[SIZES[0]], rates[SIZES[-1]], growth),
                  "O(1): time/packet x<=2", growth <= 2.0)
    per_position = []
    for step in (1, 10, 100):
        cells = []
        for size in SIZES:
            bench = found["BM_WalkEvery%d/%d" % (step, size)]
            notes = bench["notes_per_packet"]
            if notes >= 1:
                cells.append("%.1f" % (ns(bench) / notes))
            else:
                cells.append("-")
            if notes >= 10:
                per_position.append(ns(bench) / notes)
        rows.emit(section, "every %d byte(s): ns/visited position at %s bytes"
                  % (step, "/".join(map(str, SIZES))), " / ".join(cells))
    spread = max(per_position) / min(per_position)
    rows.emit(section, "every-Nth: spread of ns/visited position (>=10)",
              "x%.2f (%.1f-%.1f ns)" %
              (spread, min(per_position), max(per_position)),
              "O(caplen/N): x<=2", spread <= 2.0)


def messages(found):
    section = "2 message stream"
    for name, label in (("BM_SendNoteOn", "note-on"),
                        ("BM_SendNoteOff", "note-off"),
                        ("BM_SendNoteChange", "note-off + note-on")):
        rows.emit(section, "%s into a null output" % label,
                  "%.2f ns" % ns(found[name]))


def hex_text(found):
    section = "1 hex dump"
    scalar = found["BM_HexText<hex_text::encodeScalar>/1514"]
    cells = ["scalar table %.2f GB/s" % (scalar["bytes_per_second"] / 1e9)]
    for name, label in (("BM_HexTextSsse3/1514", "SSSE3"),
                        ("BM_HexTextAvx2/1514", "AVX2"),
                        ("BM_HexTextAvx512/1514", "AVX-512")):
        if name in found:
            cells.append("%s %.2f GB/s" %
                         (label, found[name]["bytes_per_second"] / 1e9))
    dump = found["BM_HexDumpWrite/1514"]
    cells.append("HexDump::write %.2f GB/s" % (dump["bytes_per_second"] / 1e9))
    rows.emit(section, "text conversion, 1514-byte frames in cache",
              ", ".join(cells))


def main():
    found = medians(sys.argv[1])
    hex_text(found)
    walk(found)
    messages(found)


if __name__ == "__main__":
    main()
