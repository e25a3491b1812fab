"""End-to-end tests of beds and beats heard as they happen: traffic that
thickens and thins, sent between network namespaces of the test's own,
heard live through real libpcap on a veth pair, and through sFlow from Open
vSwitch as a real agent (tests/harness/ovs_sflow.py).

A bed begins with its traffic's first packet, swells while it thickens,
and ends its length after the traffic's last packet; a beat strikes at its
first packet, quickens with its traffic, and stops within its slowest tick
of the last. What the run sends a real JACK receiver, what the MIDI file
holds (read back by mido), what --show prints and what -v counts all tell
the same story.

Traffic goes only into the namespaces the tests make, each schedule bounded
in count and time. Needs root (namespaces, Open vSwitch); skipped
otherwise.

Run through CTest (ctest -L e2e), which sets $WIRETUNE and $JACK_RECEIVER.
"""

import os
import re
import signal
import sys
import time
import unittest

import mido

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, os.pardir, "harness"))
from ovs_sflow import OvsSflow  # noqa: E402
from wiretune_harness import (COMMAND_TIMEOUT, INTERRUPT_TIMEOUT,  # noqa: E402
                              JACK_LOST_MESSAGES, JackTestCase, NetworkNamespace, free_udp_port,
                              run_command, start_wiretune,
                              wait_until_capturing, wait_until_listening)

PYTHON = "/usr/bin/python3"
BED_PORT, BEAT_PORT = 47100, 47200
# The bed ends this long after its traffic's last packet: longer than an
# sFlow agent waits between datagrams (Open vSwitch, about a second), so
# that samples coming in batches hold one bed.
BED_LENGTH = 1.5
# A beat goes on while its packets come within its slowest tick (2 s) of
# each other.
SLOWEST_BEAT = 2.0
# The opening cue, which every run plays before it hears anything, and a
# little more.
CUE_SECONDS = 2.3
VOICES = [
    "cello name=bulk form=bed ceiling=150 length=%d scale=minor-pentatonic "
    "key=A range=A2-A4: udp dst port %d" % (BED_LENGTH * 1000, BED_PORT),
    "marimba name=tick form=beat ceiling=40 max-rate=8 "
    "scale=minor-pentatonic key=A range=A3-A5: udp dst port %d" % BEAT_PORT,
]
# Their channels (0-15): the default voice's is 0.
BED_CHANNEL, BEAT_CHANNEL = 1, 2


def schedule():
    """(seconds from the start, port) of each datagram: over two seconds a
    trickle (10 a second to the bed, 3 to the beat), then over two more a
    flood (150 and 40 a second), then nothing: 444 datagrams in 4 s."""
    sends = []
    for rate, port, start in [(10, BED_PORT, 0.0), (150, BED_PORT, 2.0),
                              (3, BEAT_PORT, 0.0), (40, BEAT_PORT, 2.0)]:
        sends += [(start + i / rate, port) for i in range(int(2 * rate))]
    return sorted(sends)


# Run inside a namespace: sends a datagram to ADDRESS at each line's time
# (seconds from the start, then a port) of standard input, and prints how
# many it sent; never longer than LIMIT seconds.
_SENDER = """
import socket, sys, time
address, limit = sys.argv[1], float(sys.argv[2])
plan = [line.split() for line in sys.stdin if line.strip()]
out = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
start = time.monotonic()
sent = 0
for at, port in plan:
    wait = start + float(at) - time.monotonic()
    if time.monotonic() - start > limit:
        break
    if wait > 0:
        time.sleep(wait)
    out.sendto(bytes([0x40 + sent % 32]) * 64, (address, int(port)))
    sent += 1
print(sent)
"""


def send(command_prefix, address):
    """Sends the schedule from inside a namespace (`command_prefix` runs a
    command there); returns how many datagrams went."""
    plan = "".join("%.4f %d\n" % send for send in schedule())
    limit = 10.0
    run = run_command([*command_prefix, PYTHON, "-c", _SENDER, address,
                       str(limit)], input=plan.encode(),
                      timeout=limit + COMMAND_TIMEOUT)
    return int(run.stdout.split()[-1])


def seconds_of(clock):
    """HH:MM:SS.ffffff as seconds of the day."""
    hours, minutes, seconds = clock.split(":")
    return int(hours) * 3600 + int(minutes) * 60 + float(seconds)


LINE = re.compile(r"^(\d\d:\d\d:\d\d\.\d{6}) (.*?) ?-> (\w+): (.*)$")


def shown(stdout):
    """Each --show line as (seconds, voice, what follows its name); a bed's
    moment's with what it says: ("bed", "begins", N), ("bed", "at", N),
    ("bed", "ends")."""
    lines = []
    for line in stdout.decode().splitlines():
        found = LINE.match(line)
        if not found:
            continue
        clock, _, voice, rest = found.groups()
        bed = re.fullmatch(r"bed A2 E3 (begins at|at|ends) ?(\d*)", rest)
        if bed:
            said = bed.group(1).split()[0]
            rest = ("bed", said) + ((int(bed.group(2)),)
                                    if bed.group(2) else ())
        lines.append((seconds_of(clock), voice, rest))
    return lines


def midi_events(path):
    """(seconds, message) of every channel message of a MIDI file."""
    events, now = [], 0.0
    for message in mido.MidiFile(path):
        now += message.time
        if not message.is_meta and hasattr(message, "channel"):
            events.append((now, message))
    return events


@unittest.skipUnless(os.geteuid() == 0, "needs root for network namespaces")
class FormsTest(JackTestCase):

    def check(self, run, midi, rx):
        """What every run of the schedule must tell, however it heard it."""
        self.assertEqual(run.returncode, -signal.SIGINT, run)
        self.assert_received_by_channel(rx, midi, run)
        lines = shown(run.stdout)
        bed_packets = [t for t, voice, rest in lines
                       if voice == "bulk" and rest[0] != "bed"]
        moments = [(t, rest) for t, voice, rest in lines
                   if voice == "bulk" and rest[0] == "bed"]
        beat_packets = [t for t, voice, _ in lines if voice == "tick"]
        self.assertGreater(len(bed_packets), 200, lines)
        self.assertGreater(len(beat_packets), 50, lines)

        # One bed: begun by its first packet, swelling, ended its length
        # after its last, each moment in the packets' clock.
        self.assertEqual(moments[0][1][:2], ("bed", "begins"), moments)
        self.assertEqual(moments[-1][1], ("bed", "ends"), moments)
        self.assertEqual([m for m in moments[1:-1] if m[1][1] != "at"], [])
        self.assertAlmostEqual(moments[0][0], bed_packets[0], delta=0.002)
        self.assertAlmostEqual(moments[-1][0] - bed_packets[-1], BED_LENGTH,
                               delta=0.002)
        loudness = [rest[2] for _, rest in moments[:-1]]
        self.assertGreater(len(loudness), 3, moments)
        self.assertGreater(max(loudness), loudness[0] + 20, loudness)

        # The file holds the same: the root and fifth sounding from the
        # first packet to the end, the same loudness in the same order.
        events = midi_events(midi)
        bed = [(t, m) for t, m in events if m.channel == BED_CHANNEL]
        ons = [(t, m.note) for t, m in bed
               if m.type == "note_on" and m.velocity > 0]
        offs = [t for t, m in bed if m.type == "note_off" or
                (m.type == "note_on" and m.velocity == 0)]
        self.assertEqual(sorted(note for _, note in ons), [45, 52])
        self.assertEqual(len(offs), 2)
        self.assertEqual([m.value for _, m in bed if m.type ==
                          "control_change" and m.control == 11], loudness)
        # The bed's first moment ties the file's clock to the packets'.
        offset = ons[0][0] - moments[0][0]
        self.assertAlmostEqual(max(offs) - offset, moments[-1][0],
                               delta=0.01)

        # The beat: from its first packet, quicker in the flood, its last
        # strike after its last packet and within its slowest tick of it.
        strikes = [t - offset for t, m in events
                   if m.channel == BEAT_CHANNEL and m.type == "note_on" and
                   m.velocity > 0]
        self.assertGreater(len(strikes), 8, strikes)
        self.assertAlmostEqual(strikes[0], beat_packets[0], delta=0.01)
        gaps = [b - a for a, b in zip(strikes, strikes[1:])]
        self.assertLess(sum(gaps[-4:]) / 4, gaps[0] / 2, gaps)
        self.assertGreaterEqual(strikes[-1], beat_packets[-1] - 0.2)
        self.assertLess(strikes[-1], beat_packets[-1] + SLOWEST_BEAT + 0.01)

        # -v counts what was shown and sent.
        summary = run.stderr.decode()
        found = re.search(r"bulk \(Cello, channel 2\): (\d+) packets played, "
                          r"1 notes \(1 beds, (\d+) swells\)", summary)
        self.assertIsNotNone(found, summary)
        self.assertEqual(int(found.group(1)), len(bed_packets))
        self.assertEqual(int(found.group(2)), len(loudness) - 1)
        found = re.search(r"tick \(Marimba, channel 3\): (\d+) packets "
                          r"played, (\d+) notes \((\d+) beats\)", summary)
        self.assertIsNotNone(found, summary)
        self.assertEqual(int(found.group(1)), len(beat_packets))
        self.assertEqual(int(found.group(3)), len(strikes))

    def assert_received_by_channel(self, rx, midi, run):
        """What JACK's receiver got is what the file holds, channel by
        channel in order (the file's tracks, merged, cannot say which of
        two channels' messages of one millisecond went first). Only where
        the JACK server said a cycle was late may a few be missing."""
        want = [bytes(message.bytes()) for message in mido.MidiFile(midi)
                if not message.is_meta]
        got = [bytes(m) for _, m in self.received(rx, len(want))]

        def by_channel(messages):
            channels = {}
            for message in messages:
                key = message[0] & 0x0F if message[0] < 0xF0 else "system"
                channels.setdefault(key, []).append(message.hex(" "))
            return channels

        got_channels, want_channels = by_channel(got), by_channel(want)
        if got_channels != want_channels and self.late_cycles(rx) and \
                len(want) - len(got) <= JACK_LOST_MESSAGES:
            for channel, messages in want_channels.items():
                heard = iter(messages)
                self.assertTrue(all(m in heard for m in
                                    got_channels.get(channel, [])), run)
            sys.stderr.write("%s: %d of %d messages lost by JACK in late "
                             "cycles\n" % (self.id(), len(want) - len(got),
                                           len(want)))
            return
        self.assertEqual(got_channels, want_channels, run)

    def options(self, midi):
        args = ["--midi-api", "jack", "--instrument", "1", "--delay", "0",
                "--show", "-v", "--midi-file", midi]
        for voice in VOICES:
            args += ["--voice", voice]
        return args

    def test_beds_and_beats_heard_live(self):
        midi = self.path("live.mid")
        rx = self.receiver()
        with NetworkNamespace() as net:
            with start_wiretune(["-i", net.outside, "-f", "udp",
                                 *self.options(midi)],
                                env=self.server.env) as proc:
                wait_until_capturing(proc)
                sent = send(["ip", "netns", "exec", net.name],
                            net.OUTSIDE_ADDRESS)
                # The beat's slowest tick and the bed's length pass.
                time.sleep(SLOWEST_BEAT + 1.0)
                proc.signal(signal.SIGINT)
                run = proc.wait(timeout=INTERRUPT_TIMEOUT)
        self.assertEqual(sent, len(schedule()))
        self.check(run, midi, rx)
        # Live, every datagram was captured and heard.
        self.assertEqual(len([1 for _, voice, rest in shown(run.stdout)
                              if voice in ("bulk", "tick") and
                              rest[0] != "bed"]), sent)

    def test_beds_and_beats_heard_through_sflow(self):
        midi = self.path("sflow.mid")
        rx = self.receiver()
        port = free_udp_port()
        with OvsSflow(port, prefix="wtfo", polling=60) as ovs:
            with start_wiretune(["--sflow", "127.0.0.1:%d" % port,
                                 *self.options(midi)],
                                env=self.server.env) as proc:
                wait_until_listening(proc, port)
                # The socket is open from the start, but what comes during
                # the opening cue waits for its end.
                time.sleep(CUE_SECONDS)
                send(ovs.command(1, []), ovs.address(2))
                # The last samples come within a second or two; then the
                # beat's slowest tick and the bed's length pass.
                time.sleep(2.0 + SLOWEST_BEAT + 1.0)
                proc.signal(signal.SIGINT)
                run = proc.wait(timeout=INTERRUPT_TIMEOUT)
        self.check(run, midi, rx)
        # Each packet sampled (OVS samples every one): heard from its agent.
        self.assertRegex(run.stdout, rb"\d\d:\d\d:\d\d\.\d{6} 127\.0\.0\.1 if "
                                     rb"\S+ .* -> bulk: A2 E3 \(Cello\)")


if __name__ == "__main__":
    unittest.main()
