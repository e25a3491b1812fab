#!/usr/bin/python3
"""Whole-program runs on capture files, timed against peers in the same run.

  dump      wiretune --hex on a large capture against `tcpdump -x` and `cat`
            on the same file; peak memory of that run against a tiny one
  render    music time / run time of --midi-file and --wav, and of a
            one-hour capture played at its capture times to --midi-file
  show      wiretune --show (a line per packet) on a large capture against
            `tcpdump -nn` on the same file
  sflow     wiretune -r --sflow decoding a capture of sFlow datagrams, per
            sample, beside the capture read loop on the same packets'
            headers, per packet

Every program writes to /dev/null and reads a file already in the page
cache. Each figure is the best of several runs (the machine is shared: the
best run is the least disturbed one); peak memory comes from the child's own
rusage (os.wait4).

The throughput goals are judged on CPU time (user + system) with each
program's start-up (the same command on a 10-packet file) taken off: all
three programs are single-threaded and never wait for the disk, so on an idle
machine that is their wall time, while on a busy one wall time also counts
the wait for a free core, which a 30 ms cat often escapes and a 150 ms run
does not. Wall-time ratios are shown next to them; start-up is shown on its
own row.

Rows go to standard output (see rows.py).
"""

import argparse
import os
import subprocess
import sys
import time

import rows

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                os.pardir, "tests", "harness"))
from wiretune_harness import read_summary, run_command

MIB = 1 << 20


def run_once(command):
    """Runs `command`; returns (wall s, CPU s, peak RSS bytes)."""
    start = time.monotonic()
    child = subprocess.Popen(command, stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.monotonic() - start
    child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0:
        raise RuntimeError("%s exited with status %d" %
                           (" ".join(command), child.returncode))
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss * 1024


class Timing:
    """The best wall and CPU time of some runs, and the largest peak RSS."""

    def __init__(self, command, runs):
        results = [run_once(command) for _ in range(runs)]
        self.wall = min(r[0] for r in results)
        self.cpu = min(r[1] for r in results)
        self.peak = max(r[2] for r in results)


def mb_per_s(size, seconds):
    return size / 1e6 / seconds


def dump(args):
    section = "1 hex dump"
    size = os.path.getsize(args.big)
    wiretune = [args.wiretune, "--hex", "--skip", "100000", "--delay", "0",
                "--instrument", "1", "--midi-file",
                os.path.join(args.tmp, "dump.mid"), "-r"]
    peers = {"wiretune": wiretune, "tcpdump": ["tcpdump", "-x", "-nn", "-r"],
             "cat": ["cat"]}
    order = ("wiretune", "tcpdump", "cat")

    Timing(peers["cat"] + [args.big], 1)  # the file into the page cache
    big, tiny = {}, {}
    for name in order:
        # tcpdump takes many seconds: once is plenty to compare with. It
        # also does more than we do, decoding each packet and printing a
        # header line before its bytes, so the ratio is not like for like
        # (tcpdump has no option to dump bytes alone).
        runs = 1 if name == "tcpdump" else args.runs
        big[name] = Timing(peers[name] + [args.big], runs)
        tiny[name] = Timing(peers[name] + [args.tiny], args.runs)

    def each(values, form):
        return " / ".join(form % values[name] for name in order)

    rows.emit(section, "capture file", "%.0f MB, %d-%d-byte frames" %
              (size / 1e6, args.min_frame, args.max_frame))
    rows.emit(section, "wall time: wiretune / tcpdump / cat",
              each({n: big[n].wall for n in order}, "%.3f") + " s")
    rows.emit(section, "CPU time: wiretune / tcpdump / cat",
              each({n: big[n].cpu for n in order}, "%.3f") + " s")
    rows.emit(section, "start-up CPU (10 packets): wiretune / tcpdump / cat",
              each({n: tiny[n].cpu * 1e3 for n in order}, "%.1f") + " ms")

    measures = (
        ("wall", {n: mb_per_s(size, big[n].wall) for n in order}, False),
        ("CPU, start-up excluded",
         {n: mb_per_s(size, max(big[n].cpu - tiny[n].cpu, 1e-3))
          for n in order}, True),
    )
    for kind, rates, judged in measures:
        rows.emit(section, "throughput (%s): wiretune / tcpdump / cat" % kind,
                  each(rates, "%.0f") + " MB/s")
        over_tcpdump = rates["wiretune"] / rates["tcpdump"]
        behind_cat = rates["cat"] / rates["wiretune"]
        rows.emit(section, "wiretune vs tcpdump (%s)" % kind,
                  "%.0fx faster" % over_tcpdump,
                  ">= 50x" if judged else "(info)",
                  over_tcpdump >= 50 if judged else None)
        rows.emit(section, "wiretune vs cat (%s)" % kind,
                  "%.2fx slower" % behind_cat,
                  "<= 3x" if judged else "(info)",
                  behind_cat <= 3 if judged else None)

    # The read loop alone: the same run without the dump.
    packets = count_packets(args.big)
    loop = Timing([a for a in wiretune if a != "--hex"] + [args.big], args.runs)
    per_packet = (loop.cpu - tiny["wiretune"].cpu) / packets * 1e9
    rows.emit(section, "read loop without the dump (%d packets)" % packets,
              "%.0f ns/packet CPU, %.0f MB/s" %
              (per_packet, mb_per_s(size, loop.cpu - tiny["wiretune"].cpu)))

    ours_big, ours_tiny = big["wiretune"].peak, tiny["wiretune"].peak
    growth = ours_big - ours_tiny
    rows.emit("5 memory", "peak RSS: %.0f MB capture / 10 packets" %
              (size / 1e6), "%.1f / %.1f MiB" %
              (ours_big / MIB, ours_tiny / MIB))
    rows.emit("5 memory", "peak RSS growth with the capture's size",
              "%+.2f MiB" % (growth / MIB), "<= 1 MiB", growth <= MIB)


def show(args):
    """--show's lines against tcpdump's, CPU time with start-up excluded.

    wiretune runs with --skip 100000: no position of any packet is a
    multiple of it, so no packet plays a note and the MIDI file (a file
    output is needed; /dev/null cannot be one, as the file is replaced
    whole) gets nothing per packet. What is left is the read loop, a walk
    that visits nothing, and the line, which says "no note"; the same run
    without --show is the rest, so the difference is the line alone. The
    line as most runs print it, with the note it plays, is shown beside."""
    section = "9 show"
    size = os.path.getsize(args.big)
    packets = count_packets(args.big)
    base = [args.wiretune, "--delay", "0", "--instrument", "1",
            "--midi-file", os.path.join(args.tmp, "show.mid")]
    quiet = base + ["--skip", "100000", "-r"]
    commands = {"wiretune": quiet[:1] + ["--show"] + quiet[1:],
                "tcpdump": ["tcpdump", "-nn", "-r"],
                "no --show": quiet,
                "with notes": base[:1] + ["--show"] + base[1:] + ["-r"]}
    Timing(["cat", args.big], 1)  # the file into the page cache
    big, tiny = {}, {}
    for name, command in commands.items():
        big[name] = Timing(command + [args.big], args.runs)
        tiny[name] = Timing(command + [args.tiny], args.runs)

    def cpu(name):
        return max(big[name].cpu - tiny[name].cpu, 1e-3)

    rows.emit(section, "CPU time, %.0f MB capture, %d lines: wiretune --show"
              " / tcpdump -nn" % (size / 1e6, packets), "%.3f / %.3f s" %
              (big["wiretune"].cpu, big["tcpdump"].cpu))
    rows.emit(section, "lines/s (CPU, start-up excluded): wiretune / tcpdump",
              "%.1f M / %.2f M" % (packets / cpu("wiretune") / 1e6,
                                   packets / cpu("tcpdump") / 1e6))
    over = cpu("tcpdump") / cpu("wiretune")
    rows.emit(section, "wiretune --show vs tcpdump -nn (CPU, start-up "
              "excluded)", "%.1fx faster" % over, ">= 5x", over >= 5)
    rows.emit(section, "wiretune --show vs tcpdump -nn (wall)", "%.1fx faster"
              % (big["tcpdump"].wall / big["wiretune"].wall), "(info)")
    line = (big["wiretune"].cpu - big["no --show"].cpu) / packets * 1e9
    rows.emit(section, "the line alone: the run minus the same without "
              "--show", "%.0f ns/line CPU" % line)
    rows.emit(section, "--show with a note per packet (no --skip), to "
              "--midi-file", "%.0f ns/packet CPU" %
              (cpu("with notes") / packets * 1e9))


def sflow(args):
    """-r --sflow on a capture of sFlow datagrams (make_sflow_capture.py),
    its CPU time per sample with start-up taken off, beside the capture
    read loop's per packet on a capture of the same sampled headers: the same
    command (no note plays, a MIDI file is the output) on each. The
    decoding's goal is 2 million samples a second on one core."""
    section = "13 sFlow"
    base = [args.wiretune, "--skip", "100000", "--delay", "0", "--instrument",
            "1", "--midi-file", os.path.join(args.tmp, "sflow.mid")]
    for path in (args.sflow, args.headers):
        Timing(["cat", path], 1)  # into the page cache
    decoding = Timing(base + ["--sflow", "-r", args.sflow], args.runs)
    decoding_start = Timing(base + ["--sflow", "-r", args.sflow_tiny],
                            args.runs)
    reading = Timing(base + ["-r", args.headers], args.runs)
    reading_start = Timing(base + ["-r", args.tiny], args.runs)
    samples = count_packets(args.headers)
    datagrams = count_packets(args.sflow)
    per_sample = max(decoding.cpu - decoding_start.cpu, 1e-6) / samples
    per_packet = max(reading.cpu - reading_start.cpu, 1e-6) / samples
    rate = 1 / per_sample
    rows.emit(section, "-r --sflow, %d samples in %d datagrams: CPU per "
              "sample (samples/s), beside the read loop on their %d headers "
              "as a capture: CPU per packet" % (samples, datagrams, samples),
              "%.0f ns (%.1f M/s) beside %.0f ns (x%.2f)" %
              (per_sample * 1e9, rate / 1e6, per_packet * 1e9,
               per_sample / per_packet),
              ">= 2 M samples/s", rate >= 2e6)


def count_packets(path):
    """The number of records in a classic little-endian pcap file."""
    count = 0
    with open(path, "rb") as capture:
        capture.seek(24)
        while True:
            header = capture.read(16)
            if len(header) < 16:
                return count
            capture.seek(int.from_bytes(header[8:12], "little"), 1)
            count += 1


def music_seconds(command, given=None):
    """Runs `command` (with -v) once, `given` (bytes) on its standard input;
    returns (wall s, music s, packets)."""
    start = time.monotonic()
    done = run_command(command, input=given, timeout=600)
    wall = time.monotonic() - start
    # Read as the end-to-end tests read it (tests/harness).
    summary = read_summary(done.stderr)
    return wall, summary.seconds, summary.read


def render(args):
    section = "6 rendering"
    base = [args.wiretune, "-r", args.music, "--delay", "100", "--instrument",
            "1", "-v"]
    for label, extra, runs, goal in (
            ("--midi-file", ["--midi-file", os.path.join(args.tmp, "r.mid")],
             args.runs, 1000),
            ("--wav", ["--wav", os.path.join(args.tmp, "r.wav")], 2, 100)):
        results = [music_seconds(base + extra) for _ in range(runs)]
        wall, music, packets = min(results)
        speed = music / wall
        rows.emit(section, "%s: %d packets, %.0f s of music" %
                  (label, packets, music), "%.3f s: %.0fx real time" %
                  (wall, speed), ">= %dx" % goal, speed >= goal)
        os.remove(extra[1])
    # The same capture through a pipe (-r -, as from tcpdump -w -) renders
    # as fast as the file: standard input is a recording too.
    with open(args.music, "rb") as f:
        recorded = f.read()
    piped = [arg if arg != args.music else "-" for arg in base]
    out = os.path.join(args.tmp, "piped.mid")
    wall, music, packets = min(
        music_seconds(piped + ["--midi-file", out], recorded)
        for _ in range(args.runs))
    speed = music / wall
    rows.emit(section, "--midi-file from standard input: %d packets, %.0f s "
              "of music" % (packets, music), "%.3f s: %.0fx real time" %
              (wall, speed), ">= 1000x", speed >= 1000)
    os.remove(out)
    if args.hour:
        # At capture time, with no pause of the walk's own: the music is the
        # capture's span, and the run's time what placing the notes costs.
        out = os.path.join(args.tmp, "hour.mid")
        command = [args.wiretune, "-r", args.hour, "--timing", "capture",
                   "--delay", "0", "--instrument", "1", "-v", "--midi-file",
                   out]
        wall, music, packets = min(music_seconds(command)
                                   for _ in range(args.runs))
        speed = music / wall
        rows.emit("8 time", "--timing capture to --midi-file: %d packets, "
                  "%.0f s of music" % (packets, music),
                  "%.3f s: %.0fx real time" % (wall, speed), ">= 1000x",
                  speed >= 1000)
        os.remove(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("what", choices=["dump", "render", "show", "sflow"])
    parser.add_argument("--wiretune", required=True)
    parser.add_argument("--tmp", required=True, help="scratch directory")
    parser.add_argument("--big", help="large capture (dump, show)")
    parser.add_argument("--tiny", help="10-packet capture (dump, show)")
    parser.add_argument("--music", help="capture to render (render)")
    parser.add_argument("--hour", help="capture spanning an hour, to render "
                        "at its capture times (render)")
    parser.add_argument("--sflow", help="capture of sFlow datagrams (sflow)")
    parser.add_argument("--sflow-tiny", help="capture of one sFlow datagram "
                        "(sflow)")
    parser.add_argument("--headers", help="capture of the sFlow capture's "
                        "sampled headers (sflow)")
    parser.add_argument("--min-frame", type=int, default=60)
    parser.add_argument("--max-frame", type=int, default=1514)
    parser.add_argument("--runs", type=int, default=7)
    args = parser.parse_args()
    {"dump": dump, "render": render, "show": show,
     "sflow": sflow}[args.what](args)


if __name__ == "__main__":
    sys.exit(main())
