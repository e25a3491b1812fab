#!/usr/bin/python3
"""Real-time figures, measured at a JACK MIDI receiver.

  latency   live capture on lo at --delay 0: from a UDP datagram's send
            (time.monotonic() just before sendto to 127.0.0.1) to its note-on
            at the receiver; and, for contrast, tcpdump's line for the same
            traffic with and without immediate mode
  pauses    the start-up cue's 250/100/1000 ms pauses and a --delay 50 stream
            of 200 notes from a capture file, against their targets; then
            the same stream with wiretune stopped once for 30 ms half-way
            (SIGSTOP/SIGCONT, as a busy machine might), to show that the
            time lost does not carry over to the later notes

The JACK server must already run (bench/run starts a private one and sets
JACK_DEFAULT_SERVER); this script starts the receiver (tests/e2e's
jack_receiver), whose `in` is then the server's only MIDI input and so the
port 0 that `wiretune --midi-api jack` opens. The receiver stamps each event
with CLOCK_MONOTONIC in the JACK cycle that delivers it, the clock of
time.monotonic(), so send and arrival times compare directly. A JACK cycle is
128 frames at 48 kHz (2.67 ms): a message waits for the next cycle, so every
arrival is late by 0 to 2.67 ms, which these figures include.

On a virtual machine an idle processor is handed back to the host, and
getting it back can take the host 10-25 ms now and then: a delay of the
platform, which every process that sleeps meets (the "wake-up lateness"
rows show it). The goals are therefore judged with the processors kept from
idling by one busy loop each at SCHED_IDLE, the policy that runs only when
nothing else wants the processor, so it takes no time from wiretune, the
JACK server or the receiver; the latency is also shown as the machine is.

All traffic goes to 127.0.0.1, at most --packets datagrams, and every wait is
bounded. Rows go to standard output (see rows.py).
"""

import contextlib

import argparse
import os
import queue
import signal
import socket
import subprocess
import sys
import threading
import time

import rows

CUE_END = bytes.fromhex("803c28")
# The cue's messages (after program and control change) and the pause before
# each one after the first, in milliseconds.
CUE = [bytes.fromhex(h) for h in ("90407f", "804028", "90407f", "804028",
                                  "90407f", "804028", "903c7f", "803c28")]
CUE_PAUSES_MS = [250, 100, 250, 100, 250, 100, 1000]
CLOSING = bytes.fromhex("f043040302f7")
# The stream's note after which wiretune is stalled once.
STALL_AFTER = 100
RUN_TIMEOUT = 60.0


class Receiver:
    """jack_receiver, its events collected as (monotonic seconds, bytes)."""

    def __init__(self, path, name):
        self._proc = subprocess.Popen([path, name], stdin=subprocess.PIPE,
                                      stdout=subprocess.PIPE,
                                      stderr=subprocess.PIPE)
        self._events = queue.Queue()
        ready = self._proc.stdout.readline()
        if ready.strip() != b"ready":
            self.stop()
            raise RuntimeError("jack_receiver did not start: %r %r" %
                               (ready, self._proc.stderr.read()))
        self._thread = threading.Thread(target=self._read, daemon=True)
        self._thread.start()

    def _read(self):
        for line in self._proc.stdout:
            fields = line.split()
            self._events.put((int(fields[0]) / 1e6,
                              bytes.fromhex("".join(f.decode()
                                                    for f in fields[1:]))))

    def wait_for(self, message, timeout, count=1):
        """Collects events up to and including the `count`th that is
        `message` (bytes) or that `message` (a predicate) accepts; None on
        time-out."""
        accepts = message if callable(message) else message.__eq__
        got = []
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            try:
                event = self._events.get(timeout=left)
            except queue.Empty:
                return None
            got.append(event)
            if accepts(event[1]):
                count -= 1
                if count == 0:
                    return got

    def take(self, settle=0.3):
        """Every event received so far, after `settle` seconds of quiet."""
        time.sleep(settle)
        got = []
        while True:
            try:
                got.append(self._events.get_nowait())
            except queue.Empty:
                return got

    def stop(self):
        if self._proc.poll() is None:
            self._proc.send_signal(signal.SIGTERM)
            try:
                self._proc.wait(5)
            except subprocess.TimeoutExpired:
                self._proc.kill()
                self._proc.wait()


def start(command):
    return subprocess.Popen(command, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def finish(proc, timeout):
    """Waits for `proc`; interrupts, then kills it past `timeout`."""
    try:
        return proc.wait(timeout)
    except subprocess.TimeoutExpired:
        proc.send_signal(signal.SIGINT)
        try:
            return proc.wait(3)
        except subprocess.TimeoutExpired:
            proc.kill()
            return proc.wait()


@contextlib.contextmanager
def processors_kept_awake():
    """Keeps every processor from idling while the block runs (see the top
    of this file)."""
    spin = ("import os\n"
            "os.sched_setscheduler(0, os.SCHED_IDLE, os.sched_param(0))\n"
            "while True: pass\n")
    spinners = [subprocess.Popen([sys.executable, "-c", spin],
                                 stdin=subprocess.DEVNULL)
                for _ in range(os.cpu_count() or 1)]
    try:
        yield
    finally:
        for spinner in spinners:
            spinner.kill()
            spinner.wait()


def percentile(values, share):
    ordered = sorted(values)
    index = min(len(ordered) - 1, max(0, round(share * (len(ordered) - 1))))
    return ordered[index]


def has_packet_socket(pid):
    """Whether process `pid` holds a packet socket: its capture is open."""
    try:
        with open("/proc/net/packet") as table:
            inodes = {line.split()[-1] for line in list(table)[1:]}
        for fd in os.listdir("/proc/%d/fd" % pid):
            try:
                target = os.readlink("/proc/%d/fd/%s" % (pid, fd))
            except OSError:
                continue
            if target.startswith("socket:[") and target[8:-1] in inodes:
                return True
    except OSError:
        pass
    return False


def send_datagrams(port, count, rate):
    """Sends `count` datagrams to 127.0.0.1:`port`, `rate` a second.

    Returns each one's time.monotonic() just before its sendto."""
    sink = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sink.bind(("127.0.0.1", port))  # no ICMP "port unreachable" replies
    sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sent = []
    start_at = time.monotonic() + 0.05
    try:
        for i in range(count):
            due = start_at + i / rate
            time.sleep(max(0.0, due - time.monotonic()))
            payload = i.to_bytes(4, "big") * 16
            sent.append(time.monotonic())
            sender.sendto(payload, ("127.0.0.1", port))
    finally:
        sender.close()
        sink.close()
    return sent


def free_udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def wiretune_latency(args, receiver, awake):
    """With `awake`, the processors are kept from idling and the goal is
    judged; without, the figures are shown as the machine gives them."""
    section = "3 latency"
    condition = "processors kept awake" if awake else "machine as it is"
    port = free_udp_port()
    proc = start([args.wiretune, "-i", "lo", "-f", "udp port %d" % port,
                  "-c", str(args.packets), "--delay", "0", "--instrument",
                  "1", "--midi-api", "jack"])
    try:
        if receiver.wait_for(CUE_END, 15) is None:
            raise RuntimeError("no start-up cue from wiretune: %s" %
                               proc.stderr.read1().decode())
        deadline = time.monotonic() + 10
        while not has_packet_socket(proc.pid):
            if proc.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("wiretune did not open lo: %s" %
                                   proc.stderr.read().decode())
            time.sleep(0.01)
        time.sleep(0.1)  # the filter goes in right after the capture opens
        lateness = []
        noise = threading.Thread(
            target=wake_lateness,
            args=(int(args.packets * 2), 0.5 / args.rate, lateness),
            daemon=True)
        noise.start()
        sent = send_datagrams(port, args.packets, args.rate)
        status = finish(proc, 5)
        noise.join(RUN_TIMEOUT)
    finally:
        finish(proc, 0)
    events = receiver.take()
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
    rows.emit(section, "%s: wiretune -i lo, %d datagrams at %g/s: "
              "p50 / p99 / max" % (condition, len(sent), args.rate),
              "%.2f / %.2f / %.2f ms" % (p50, p99, max(latencies)))
    rows.emit(section, "%s: packet-to-note p99 (immediate mode)" % condition,
              "%.2f ms" % p99, "<= 5 ms" if awake else "(info)",
              p99 <= 5.0 if awake else None)
    if lateness:
        rows.emit(section, "%s: this machine's wake-up lateness meanwhile"
                  " (p50 / p99 / max)" % condition, "%.2f / %.2f / %.2f ms" %
                  (percentile(lateness, 0.5), percentile(lateness, 0.99),
                   max(lateness)))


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
    port = free_udp_port()
    command = ["tcpdump", "-i", "lo", "-l", "-n", "-q", "-c", str(count),
               "udp port %d" % port]
    if immediate:
        command.insert(1, "--immediate-mode")
    proc = subprocess.Popen(command, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    lines = []

    def read():
        for _ in proc.stdout:
            lines.append(time.monotonic())

    reader = threading.Thread(target=read, daemon=True)
    reader.start()
    try:
        deadline = time.monotonic() + 10
        while not has_packet_socket(proc.pid):
            if proc.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("tcpdump did not open lo")
            time.sleep(0.01)
        time.sleep(0.1)
        sent = send_datagrams(port, count, args.rate)
        finish(proc, 3)
    finally:
        finish(proc, 0)
    reader.join(2)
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


def play_stream(args, receiver, stall_after=None):
    """Plays the --delay 50 stream to the receiver; returns its events and
    this process's wake-up lateness meanwhile.

    With `stall_after`, wiretune is stopped once, as a busy machine might
    stop it: from 12 ms before the pause after that stream note ends, for
    30 ms, so that it wakes about 18 ms late."""
    proc = start([args.wiretune, "-r", args.stream, "--delay", "50",
                  "--instrument", "1", "--midi-api", "jack"])
    lateness = []
    events = []
    try:
        # The cue's four note-ons, then the stream's first.
        got = receiver.wait_for(is_note_on, 15, count=5)
        if got is None:
            raise RuntimeError("no cue and first note from wiretune")
        events += got
        noise = threading.Thread(target=wake_lateness,
                                 args=(args.notes, 0.050, lateness),
                                 daemon=True)
        noise.start()
        if stall_after:
            got = receiver.wait_for(is_note_on, 15, count=stall_after - 1)
            if got is None:
                raise RuntimeError("the stream stopped before note %d" %
                                   stall_after)
            events += got
            stall(proc.pid, got[-1][0] + 0.050 - 0.012, 0.030)
        status = finish(proc, RUN_TIMEOUT)
        noise.join(RUN_TIMEOUT)
    finally:
        finish(proc, 0)
    if status != 0:
        raise RuntimeError("wiretune -r %s exited with %s: %s" %
                           (args.stream, status, proc.stderr.read().decode()))
    return events + receiver.take(), lateness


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


def pauses(args, receiver):
    section = "4 pauses"
    events, lateness = play_stream(args, receiver)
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
    if lateness:
        rows.emit(section, "processors kept awake: this machine's wake-up "
                  "lateness meanwhile (p50 / p99 / max)",
                  "%.2f / %.2f / %.2f ms" %
                  (percentile(lateness, 0.5), percentile(lateness, 0.99),
                   max(lateness)))

    # Once more, stalled half-way: the time lost must not carry over. The
    # delay may pass half a grid step, so notes are placed by their order.
    events, _ = play_stream(args, receiver, stall_after=STALL_AFTER)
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


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--wiretune", required=True)
    parser.add_argument("--receiver", required=True)
    parser.add_argument("--stream", required=True,
                        help="capture file with --notes packets")
    parser.add_argument("--notes", type=int, default=200)
    parser.add_argument("--packets", type=int, default=200)
    parser.add_argument("--rate", type=float, default=20.0)
    args = parser.parse_args()
    if "JACK_DEFAULT_SERVER" not in os.environ:
        parser.error("JACK_DEFAULT_SERVER must name a running JACK server")

    receiver = Receiver(args.receiver, "wiretune-bench-%d" % os.getpid())
    try:
        wiretune_latency(args, receiver, awake=False)
        with processors_kept_awake():
            wiretune_latency(args, receiver, awake=True)
            pauses(args, receiver)
    finally:
        receiver.stop()
    tcpdump_latency(args, immediate=True)
    tcpdump_latency(args, immediate=False)


if __name__ == "__main__":
    sys.exit(main())
