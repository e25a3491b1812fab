#!/usr/bin/python3
"""Real-time figures, measured at a JACK MIDI receiver.

  latency   live capture on lo at --delay 0: from a UDP datagram's send
            (time.monotonic() just before sendto to 127.0.0.1) to its note-on
            at the receiver; the same on a veth link (MTU 1500) into a
            network namespace the bench makes, the datagrams sent from
            inside it; and, for contrast, tcpdump's line for the same
            traffic on lo with and without immediate mode
  bursts    on that veth link, 100,000 datagrams sent from the namespace in
            bursts of 5,000, captured by wiretune (-c 100000, --delay 0,
            into a MIDI file) and by tcpdump at the same time: how many
            each kept, as the machine is, with both processors busy with
            ordinary work, and with both captures stopped (SIGSTOP) for the
            first 50 ms of each burst, so that the kernel's buffer must hold
            what comes meanwhile
  pauses    the start-up cue's 250/100/1000 ms pauses and a --delay 50 stream
            of 200 notes from a capture file, against their targets; then
            the same stream with wiretune stopped once for 30 ms half-way
            (SIGSTOP/SIGCONT, as a busy machine might), to show that the
            time lost does not carry over to the later notes
  capture   a capture file of irregularly spaced packets played with
            --timing capture --delay 0: each note against its packet's
            capture time, counted from the first note

This script starts a private JACK server (dummy driver) and the receiver
(tests/e2e's jack_receiver), whose `in` is then the server's only MIDI input
and so the port 0 that `wiretune --midi-api jack` opens. The receiver stamps
each event with CLOCK_MONOTONIC in the JACK cycle that delivers it, the clock
of time.monotonic(), so send and arrival times compare directly. A JACK cycle
is 128 frames at 48 kHz (2.67 ms): a message waits for the next cycle, so
every arrival is late by 0 to 2.67 ms, which these figures include.

On a virtual machine an idle processor is handed back to the host, and
getting it back can take the host 10-25 ms now and then: a delay of the
platform, which every process that sleeps meets (the "wake-up lateness"
rows show it). The goals are therefore judged with the processors kept from
idling by one busy loop each at SCHED_IDLE, the policy that runs only when
nothing else wants the processor, so it takes no time from wiretune, the
JACK server or the receiver (tests/harness's ProcessorsAwake); the latency
is also shown as the machine is.

All traffic goes to 127.0.0.1 or across the veth pair, at most --packets
datagrams for each latency and 100,000 for each burst run, and every wait is
bounded; the namespace and its veth pair are removed at the end, on failure
too. Rows go to standard output (see rows.py).
"""

import argparse
import os
import re
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time

import rows

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                os.pardir, "tests", "harness"))
from wiretune_harness import (CLOSING, CUE, CUE_PAUSES_MS, JackServer,
                              LoopbackUdp, NetworkNamespace, Process,
                              ProcessorsAwake, ProcessorsBusy, Receiver,
                              free_udp_port, read_summary,
                              wait_until_capturing)

CUE_END = CUE[-1]
# The stream's note after which wiretune is stalled once.
STALL_AFTER = 100
RUN_TIMEOUT = 60.0
# After a capture opens, its filter follows at once.
CAPTURE_SETTLE = 0.1
# The burst runs on the veth link: datagrams in all, in bursts of, a burst
# every so many seconds; and how long the captures are stopped as a burst
# begins, where they are.
BURST_TOTAL, BURST_SIZE, BURST_GAP = 100_000, 5_000, 0.25
BURST_HOLD = 0.05


def in_seconds(events):
    """Receiver events (t_us, bytes) with their times in seconds."""
    return None if events is None else [(t / 1e6, m) for t, m in events]


def next_events(receiver, message, timeout, count=1):
    """The receiver's events up to and including the `count`th that is
    `message` (bytes) or that `message` (a predicate) accepts, in seconds;
    None on time-out."""
    accepts = message if callable(message) else message.__eq__
    return in_seconds(receiver.next_events(accepts, timeout, count))


def start(command, env):
    """`command` in the background, reading nothing."""
    return Process(command, env=env, stdin=subprocess.DEVNULL)


def percentile(values, share):
    ordered = sorted(values)
    index = min(len(ordered) - 1, max(0, round(share * (len(ordered) - 1))))
    return ordered[index]


def datagrams(count):
    """The payloads sent to lo: 64 bytes each, every one different."""
    return [i.to_bytes(4, "big") * 16 for i in range(count)]


def wiretune_latency(args, server, receiver, awake, net=None):
    """With `awake`, the processors are kept from idling and the goal is
    judged; without, the figures are shown as the machine gives them. With
    `net` (a NetworkNamespace), the datagrams come from inside it over its
    veth link instead of to lo."""
    section = "3 latency"
    condition = "processors kept awake" if awake else "machine as it is"
    with LoopbackUdp(max_datagrams=args.packets) as udp:
        if net is None:
            link, adapter, port = "lo", "lo", udp.port
        else:
            adapter, port = net.outside, free_udp_port()
            link = "a veth link (MTU %d)" % mtu(adapter)
        with start([args.wiretune, "-i", adapter, "-f", "udp port %d" % port,
                    "-c", str(args.packets), "--delay", "0", "--instrument",
                    "1", "--midi-api", "jack"], server.env) as proc:
            if next_events(receiver, CUE_END, 15) is None:
                raise RuntimeError("no start-up cue from wiretune: %s" %
                                   proc.stderr().decode())
            wait_until_capturing(proc, settle=CAPTURE_SETTLE)
            lateness = []
            noise = threading.Thread(
                target=wake_lateness,
                args=(int(args.packets * 2), 0.5 / args.rate, lateness),
                daemon=True)
            noise.start()
            if net is None:
                sent = udp.send_paced(datagrams(args.packets), args.rate)
            else:
                sent = net.send_bursts(port, datagrams(1)[0], args.packets,
                                       gap=1.0 / args.rate,
                                       limit=2.0 * args.packets / args.rate)
            status = proc.stop(signal.SIGINT, grace=5)
            noise.join(RUN_TIMEOUT)
    events = in_seconds(receiver.take())
    note_ons = [t for t, message in events
                if len(message) == 3 and message[0] == 0x90]
    latencies, missing = match_sends(sent, note_ons)
    rows.emit(section, "%s: note-ons received for %d datagrams "
              "(wiretune exit %s)" % (condition, len(sent), status), "%d%s" %
              (len(latencies), missing_text(missing)), "all",
              not missing and len(note_ons) == len(sent))
    if not latencies:
        return
    p50 = percentile(latencies, 0.5)
    p99 = percentile(latencies, 0.99)
    rows.emit(section, "%s: wiretune on %s, %d datagrams at %g/s: "
              "p50 / p99 / max" % (condition, link, len(sent), args.rate),
              "%.2f / %.2f / %.2f ms" % (p50, p99, max(latencies)))
    rows.emit(section, "%s: packet-to-note p99 on %s" % (condition, link),
              "%.2f ms" % p99, "<= 5 ms" if awake else "(info)",
              p99 <= 5.0 if awake else None)
    if lateness:
        rows.emit(section, "%s: this machine's wake-up lateness meanwhile"
                  " (p50 / p99 / max)" % condition, "%.2f / %.2f / %.2f ms" %
                  (percentile(lateness, 0.5), percentile(lateness, 0.99),
                   max(lateness)))


def mtu(adapter):
    with open("/sys/class/net/%s/mtu" % adapter) as value:
        return int(value.read())


def count(pattern, text, what):
    """The numbers `pattern` finds in `text`; RuntimeError naming `what`
    when it finds none."""
    found = re.search(pattern, text)
    if found is None:
        raise RuntimeError("no %s in: %s" % (what, text[-2000:]))
    return [int(number) for number in found.groups()]


def veth_bursts(args, net, condition, hold=False):
    """BURST_TOTAL datagrams from inside `net` in bursts, captured on its
    veth link by wiretune (-c, so it ends once it has them all) and by
    tcpdump at the same time. With `hold`, both are stopped for the first
    BURST_HOLD seconds of each burst, so that what comes meanwhile must wait
    in the kernel's buffer."""
    port = free_udp_port()
    capture_filter = "udp dst port %d" % port
    with tempfile.TemporaryDirectory(prefix="wiretune-bench-") as tmp, \
            start(["tcpdump", "-i", net.outside, "-n", "-w", "/dev/null",
                   "-c", str(BURST_TOTAL), capture_filter], None) as dump, \
            start([args.wiretune, "-i", net.outside, "-f", capture_filter,
                   "--instrument", "1", "--delay", "0", "-c",
                   str(BURST_TOTAL), "--midi-file",
                   os.path.join(tmp, "bursts.mid"), "-v"], None) as proc:
        wait_until_capturing(dump, settle=CAPTURE_SETTLE)
        wait_until_capturing(proc, settle=CAPTURE_SETTLE)
        seconds = BURST_GAP * BURST_TOTAL / BURST_SIZE
        net.send_bursts(port, datagrams(1)[0], BURST_TOTAL, burst=BURST_SIZE,
                        gap=BURST_GAP, limit=4 * seconds,
                        held=(proc.pid, dump.pid) if hold else (),
                        hold=BURST_HOLD)
        # Each ends by its count once it has every datagram (tcpdump's last
        # block waits for its 1 s time-out); one that lost some is
        # interrupted, and says so.
        ended = proc.stop(signal.SIGINT, grace=10) == 0
        dump.stop(signal.SIGINT, grace=3)
    # Read as the end-to-end tests read it (tests/harness).
    told = read_summary(proc.stderr())
    if told.lost is None:
        raise RuntimeError("no count of losses in: %s" %
                           proc.stderr().decode("utf-8", "replace")[-2000:])
    played, lost, kernel, queue = told.played, told.lost, told.kernel, \
        told.queue
    dumped = dump.stderr().decode("utf-8", "replace")
    captured, = count(r"(\d+) packets? captured", dumped, "tcpdump count")
    dropped, = count(r"(\d+) packets? dropped by kernel", dumped,
                     "tcpdump count of drops")
    rows.emit("3 bursts", "%s: %d datagrams from a namespace in bursts of "
              "%d, %g s apart, on its veth link (MTU %d): wiretune -c %d "
              "played / tcpdump captured" %
              (condition, BURST_TOTAL, BURST_SIZE, BURST_GAP,
               mtu(net.outside), BURST_TOTAL),
              "%d%s / %d%s" % (
                  played, "" if ended else " (no end by its count)",
                  captured,
                  " (%d dropped)" % dropped if dropped else ""),
              "wiretune loses none", lost == 0 and played == BURST_TOTAL)
    rows.emit("3 bursts", "%s: wiretune's losses: in the kernel / in its "
              "queue" % condition, "%d / %d" % (kernel, queue))


def match_sends(sent, arrivals):
    """Pairs each send with the first arrival after it and before the next
    send; returns the latencies in ms and the (1-based) sends with none."""
    latencies, missing = [], []
    for i, sent_at in enumerate(sent):
        until = sent[i + 1] if i + 1 < len(sent) else sent_at + 1.0
        mine = [t for t in arrivals if sent_at <= t < until]
        if mine:
            latencies.append((mine[0] - sent_at) * 1e3)
        else:
            missing.append(i + 1)
    return latencies, missing


def missing_text(missing):
    if not missing:
        return ""
    shown = ", ".join("#%d" % i for i in missing[:5])
    return " (none for %s%s)" % (shown, ", ..." if len(missing) > 5 else "")


def tcpdump_latency(args, immediate):
    """Send-to-line latency of tcpdump -l on the same kind of traffic."""
    count = 20
    with LoopbackUdp(max_datagrams=count) as udp:
        command = ["tcpdump", "-i", "lo", "-l", "-n", "-q", "-c", str(count),
                   "udp port %d" % udp.port]
        if immediate:
            command.insert(1, "--immediate-mode")
        with start(command, None) as proc:
            wait_until_capturing(proc, settle=CAPTURE_SETTLE)
            sent = udp.send_paced(datagrams(count), args.rate)
            proc.stop(signal.SIGINT, grace=3)
    lines = proc.stdout_line_times()
    latencies = [(line - sent_at) * 1e3 for sent_at, line in zip(sent, lines)]
    if len(latencies) != count:
        raise RuntimeError("tcpdump printed %d of %d lines" %
                           (len(latencies), count))
    rows.emit("3 latency", "contrast: tcpdump -l %s immediate mode: p50 / p99"
              % ("with" if immediate else "without"), "%.1f / %.1f ms" %
              (percentile(latencies, 0.5), percentile(latencies, 0.99)))


def fit_slope(xs, ys):
    """The median of the slopes between every two points (Theil-Sen): a
    note or two made late by the machine stalling cannot tilt it, as they
    would a least-squares line, while a drift shared by all notes shows."""
    slopes = sorted((ys[j] - ys[i]) / (xs[j] - xs[i])
                    for i in range(len(xs)) for j in range(i + 1, len(xs))
                    if xs[j] != xs[i])
    return slopes[len(slopes) // 2]


def wake_lateness(count, period, out):
    """How late this process wakes from `count` sleeps to a `period` grid.

    The machine's own timing noise, for judging the pause figures: a
    sleeping process (as wiretune is between notes) that wakes late on a
    busy shared machine makes its note late too."""
    start_at = time.monotonic() + period
    for k in range(count):
        due = start_at + k * period
        time.sleep(max(0.0, due - time.monotonic()))
        out.append((time.monotonic() - due) * 1e3)


def emit_lateness(rows, section, lateness):
    """The machine's own wake-up lateness beside a row it may explain."""
    if lateness:
        rows.emit(section, "processors kept awake: this machine's wake-up "
                  "lateness meanwhile (p50 / p99 / max)",
                  "%.2f / %.2f / %.2f ms" %
                  (percentile(lateness, 0.5), percentile(lateness, 0.99),
                   max(lateness)))


def is_note_on(message):
    return len(message) == 3 and message[0] == 0x90


def stall(pid, start_at, seconds):
    """Stops process `pid` from `start_at` (monotonic) for `seconds`."""
    time.sleep(max(0.0, start_at - time.monotonic()))
    os.kill(pid, signal.SIGSTOP)
    try:
        time.sleep(seconds)
    finally:
        os.kill(pid, signal.SIGCONT)


def play_stream(args, server, receiver, stall_after=None):
    """Plays the --delay 50 stream to the receiver; returns its events and
    this process's wake-up lateness meanwhile.

    With `stall_after`, wiretune is stopped once, as a busy machine might
    stop it: from 12 ms before the pause after that stream note ends, for
    30 ms, so that it wakes about 18 ms late."""
    lateness = []
    events = []
    with start([args.wiretune, "-r", args.stream, "--delay", "50",
                "--instrument", "1", "--midi-api", "jack"],
               server.env) as proc:
        # The cue's four note-ons, then the stream's first.
        got = next_events(receiver, is_note_on, 15, count=5)
        if got is None:
            raise RuntimeError("no cue and first note from wiretune")
        events += got
        noise = threading.Thread(target=wake_lateness,
                                 args=(args.notes, 0.050, lateness),
                                 daemon=True)
        noise.start()
        if stall_after:
            got = next_events(receiver, is_note_on, 15,
                              count=stall_after - 1)
            if got is None:
                raise RuntimeError("the stream stopped before note %d" %
                                   stall_after)
            events += got
            stall(proc.pid, got[-1][0] + 0.050 - 0.012, 0.030)
        status = proc.stop(signal.SIGINT, grace=RUN_TIMEOUT)
        noise.join(RUN_TIMEOUT)
    if status != 0:
        raise RuntimeError("wiretune -r %s exited with %s: %s" %
                           (args.stream, status, proc.stderr().decode()))
    return events + in_seconds(receiver.take()), lateness


def grid_errors(ons):
    """Places note-ons (after the stream's first) on the 50 ms grid.

    The grid's phase cannot be seen at the receiver (arrivals wait for a
    JACK cycle), so it goes where the median note is; drift would still show
    as a slope. Each note's place comes from its time, so a lost note leaves
    a gap rather than shifting every later one. Returns the places (s from
    the first) and the errors (ms)."""
    nominal = [round((t - ons[0]) / 0.050) * 0.050 for t in ons]
    anchor = sorted(t - n for t, n in zip(ons, nominal))[len(ons) // 2]
    return nominal, [(t - anchor - n) * 1e3 for t, n in zip(ons, nominal)]


def pauses(args, server, receiver):
    section = "4 pauses"
    events, lateness = play_stream(args, server, receiver)
    notes = [(t, m) for t, m in events if m and m[0] in (0x80, 0x90)]
    cue, stream = notes[:len(CUE)], notes[len(CUE):]
    if [m for _, m in cue] != CUE:
        raise RuntimeError("unexpected cue: %r" % [m.hex() for _, m in cue])
    for target in sorted(set(CUE_PAUSES_MS)):
        errors = [(cue[i + 1][0] - cue[i][0]) * 1e3 - target
                  for i, pause in enumerate(CUE_PAUSES_MS) if pause == target]
        worst = max(errors, key=abs)
        rows.emit(section, "cue's %d ms pauses (%d): worst error" %
                  (target, len(errors)), "%+.2f ms" % worst, "within 3 ms",
                  abs(worst) <= 3.0)

    ons = [t for t, m in stream if m[0] == 0x90]
    closed = any(m == CLOSING for _, m in events)
    rows.emit(section, "messages received: note-ons of %d packets, closing"
              % args.notes, "%d, %s" %
              (len(ons), "yes" if closed else "no"), "all",
              len(ons) == args.notes and closed)
    # The first note plays as soon as the file is open; each later one ends
    # a pause.
    ons = ons[1:]
    if len(ons) < 2:
        return
    nominal, errors = grid_errors(ons)
    sizes = [abs(e) for e in errors]
    p99 = percentile(sizes, 0.99)
    rows.emit(section, "--delay 50, notes 2-%d: |error| p50 / p99 / max" %
              (len(ons) + 1), "%.2f / %.2f / %.2f ms" %
              (percentile(sizes, 0.5), p99, max(sizes)), "p99 within 3 ms",
              p99 <= 3.0)
    drift = fit_slope(nominal, errors) * nominal[-1]
    rows.emit(section, "drift over the %.1f s stream (fitted)" % nominal[-1],
              "%+.2f ms" % drift, "within 1 ms", abs(drift) <= 1.0)
    emit_lateness(rows, section, lateness)

    # Once more, stalled half-way: the time lost must not carry over. The
    # delay may pass half a grid step, so notes are placed by their order.
    events, _ = play_stream(args, server, receiver,
                            stall_after=STALL_AFTER)
    ons = [t for t, m in events if is_note_on(m)][len(CUE) // 2 + 1:]
    if len(ons) != args.notes - 1:
        rows.emit(section, "30 ms stall half-way", "%d of %d notes" %
                  (len(ons) + 1, args.notes), "all notes", False)
        return
    # ons[0] is the stream's note 2; the stall delays note STALL_AFTER + 1.
    delayed = STALL_AFTER - 1
    errors = [(t - ons[0]) * 1e3 - 50 * i for i, t in enumerate(ons)]
    before = sum(errors[:delayed - 1]) / (delayed - 1)
    after = sum(errors[delayed + 1:]) / len(errors[delayed + 1:])
    shift = after - before
    rows.emit(section, "30 ms stall half-way: the note it delayed / the "
              "notes after", "%+.1f / %+.2f ms" %
              (errors[delayed] - before, shift), "after: within 1 ms",
              abs(shift) <= 1.0)


def capture_offsets(path):
    """The capture times of a classic little-endian pcap file's packets
    (microsecond stamps), in seconds from the first."""
    times = []
    with open(path, "rb") as capture:
        capture.seek(24)
        while True:
            header = capture.read(16)
            if len(header) < 16:
                break
            seconds, micros, caplen, _ = struct.unpack("<IIII", header)
            times.append(seconds * 1_000_000 + micros)
            capture.seek(caplen, 1)
    return [(t - times[0]) / 1e6 for t in times]


def capture_timing(args, server, receiver):
    """Each packet's note-on against its capture time: error = arrival -
    (first note's arrival + the packet's capture offset)."""
    section = "8 time"
    offsets = capture_offsets(args.timed)
    lateness = []
    with start([args.wiretune, "-r", args.timed, "--timing", "capture",
                "--delay", "0", "--instrument", "1", "--midi-api", "jack"],
               server.env) as proc:
        # The cue's four note-ons, then the first packet's.
        got = next_events(receiver, is_note_on, 15, count=5)
        if got is None:
            raise RuntimeError("no cue and first note from wiretune")
        noise = threading.Thread(target=wake_lateness,
                                 args=(int(offsets[-1] / 0.020), 0.020,
                                       lateness), daemon=True)
        noise.start()
        status = proc.stop(signal.SIGINT, grace=offsets[-1] + RUN_TIMEOUT)
        noise.join(RUN_TIMEOUT)
    if status != 0:
        raise RuntimeError("wiretune -r %s exited with %s: %s" %
                           (args.timed, status, proc.stderr().decode()))
    events = got + in_seconds(receiver.take())
    ons = [t for t, m in events if is_note_on(m)][len(CUE) // 2:]
    gaps = [b - a for a, b in zip(offsets, offsets[1:])]
    rows.emit(section, "--timing capture: note-ons of %d packets over %.0f "
              "s, %.0f-%.0f ms apart" % (len(offsets), offsets[-1],
                                        min(gaps) * 1e3, max(gaps) * 1e3),
              "%d" % len(ons), "all", len(ons) == len(offsets))
    if len(ons) != len(offsets):
        return
    errors = [(t - ons[0] - offset) * 1e3
              for t, offset in zip(ons[1:], offsets[1:])]
    sizes = [abs(e) for e in errors]
    p99 = percentile(sizes, 0.99)
    rows.emit(section, "error vs first note + capture offset, notes 2-%d: "
              "|error| p50 / p99 / max" % len(ons), "%.2f / %.2f / %.2f ms" %
              (percentile(sizes, 0.5), p99, max(sizes)), "p99 <= 3 ms",
              p99 <= 3.0)
    # The first note's own wait for a JACK cycle (0-2.7 ms) shifts every
    # error above alike; placed on the median note instead, what is left is
    # the spread.
    median = percentile(errors, 0.5)
    spread = [abs(e - median) for e in errors]
    rows.emit(section, "the same placed on the median note (%+.2f ms): "
              "|error| p50 / p99 / max" % median, "%.2f / %.2f / %.2f ms" %
              (percentile(spread, 0.5), percentile(spread, 0.99),
               max(spread)))
    drift = fit_slope(offsets[1:], errors) * offsets[-1]
    rows.emit(section, "drift over the %.0f s capture (fitted)" % offsets[-1],
              "%+.2f ms" % drift, "within 1 ms", abs(drift) <= 1.0)
    emit_lateness(rows, section, lateness)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--wiretune", required=True)
    parser.add_argument("--receiver", required=True)
    parser.add_argument("--stream", required=True,
                        help="capture file with --notes packets")
    parser.add_argument("--timed", help="capture file of irregularly "
                        "spaced packets to play at capture time")
    parser.add_argument("--notes", type=int, default=200)
    parser.add_argument("--packets", type=int, default=200)
    parser.add_argument("--rate", type=float, default=20.0)
    parser.add_argument("--prefix", default="wiretune-bench",
                        help="the start of the JACK server's name")
    args = parser.parse_args()

    # A termination, as an interrupt, leaves through the `with` blocks, which
    # remove the namespace and stop the servers.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(128 + signal.SIGTERM))
    # The processors are kept from idling only where the goals are judged.
    with JackServer(name="%s-%d" % (args.prefix, os.getpid()),
                    keep_processors_awake=False) as server, \
            Receiver(server, path=args.receiver) as receiver:
        wiretune_latency(args, server, receiver, awake=False)
        with ProcessorsAwake():
            wiretune_latency(args, server, receiver, awake=True)
            with NetworkNamespace(prefix=args.prefix) as net:
                wiretune_latency(args, server, receiver, awake=True, net=net)
            pauses(args, server, receiver)
            if args.timed:
                capture_timing(args, server, receiver)
    with NetworkNamespace(prefix=args.prefix) as net:
        veth_bursts(args, net, "machine as it is")
        with ProcessorsBusy():
            veth_bursts(args, net, "both processors busy with ordinary work")
        veth_bursts(args, net, "both captures stopped for the first %d ms of "
                    "each burst" % (BURST_HOLD * 1000), hold=True)
    tcpdump_latency(args, immediate=True)
    tcpdump_latency(args, immediate=False)


if __name__ == "__main__":
    sys.exit(main())
