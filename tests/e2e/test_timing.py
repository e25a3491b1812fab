"""End-to-end tests of time: a capture played at its own rhythm (--timing
capture, --speed, --max-gap), heard through a real JACK server and written
to MIDI files, and a live capture that stays current when packets come
faster than notes can play (--max-lag), with what -v says of it.

A rendered MIDI file's clock is exact, so its times are checked to the
millisecond; the JACK receiver's are as a loaded machine delivers them,
JACK's 2.7 ms cycles included, and one now and then late by tens of
milliseconds, so they are checked as such a machine keeps them: none before
its time, their median on time, none later than half a second, which
ignoring the capture times, --speed or --max-gap would miss by seconds
(bench/run shows the accuracy). The live tests flood a veth pair into a
network namespace the test makes, bounded in count and time.

Run through CTest (ctest -L e2e), which sets $WIRETUNE and $JACK_RECEIVER.
"""

import os
import re
import signal
import socket
import statistics
import sys
import time
import unittest

import mido

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                os.pardir, "harness"))
from wiretune_harness import (DEFAULT_FIRST_TS, INTERRUPT_TIMEOUT, OPENING,
                              PAUSE_TOLERANCE_MS, RUN_TIMEOUT, JackTestCase,
                              NetworkNamespace, Packet, WiretuneTestCase,
                              H, read_summary, run_command, run_wiretune,
                              schedule_errors, start_wiretune, udp_frame,
                              uniform_payload, unused_server_env,
                              wait_until_capturing)

# When the packets of the capture were captured, in milliseconds from the
# first.
CAPTURED_MS = [0, 10, 100, 350, 1000, 5000]
# How early a note-on heard at the JACK receiver may come, and how far
# their median may lie from their times.
JACK_TOLERANCE_MS = PAUSE_TOLERANCE_MS
# How late one note-on may come, alone: a busy machine makes one late by tens
# of milliseconds now and then; ignoring --speed or --max-gap makes the
# capture's last note 2500 or 3000 ms late.
NOTE_LATE_MS = 500
# How much later than --max-lag a note may be heard: the program judges a
# packet's lag at its turn, and the note then goes through JACK's cycle and
# the scheduler of a busy machine (slower still under the sanitizers). A
# program that ignores --max-lag is seconds behind by the flood's end.
LAG_SLACK_S = 0.25
# How many notes of a live run JACK may lose on their way to the receiver on
# a busy machine: what a client moves to its port in a cycle it finished
# late never reaches the receiver.
JACK_LOST_NOTES = 2


def paced_capture(case):
    return case.pcap("paced.pcap", [
        Packet(udp_frame(9, uniform_payload(0x10)),
               ts=DEFAULT_FIRST_TS + ms / 1000.0) for ms in CAPTURED_MS])


def note_on_offsets_ms(times):
    return [t - times[0] for t in times]


class CaptureTimingTest(JackTestCase):

    def note_on_offsets(self, capture, options):
        """Plays `capture` at its capture times; when each note-on came, in
        ms from the first, as the receiver heard them."""
        rx = self.receiver()
        run = self.play_file(capture, "--delay", "0", "--timing", "capture",
                             *options)
        self.assertEqual(run.returncode, 0, run)
        messages = self.received(rx, len(OPENING) + 2 * len(CAPTURED_MS) + 2)
        ons = [t / 1000.0 for t, m in messages[len(OPENING):]
               if m[0] == 0x90]
        self.assertEqual(len(ons), len(CAPTURED_MS), messages)
        return note_on_offsets_ms(ons)

    def test_note_ons_at_the_capture_times(self):
        capture = paced_capture(self)
        # (options, when each note-on comes, in ms from the first)
        cases = [
            ([], CAPTURED_MS),
            (["--speed", "2"], [ms / 2 for ms in CAPTURED_MS]),
            (["--max-gap", "1000"], [0, 10, 100, 350, 1000, 2000]),
        ]
        for options, want in cases:
            with self.subTest(options=options):
                got = self.note_on_offsets(capture, options)
                shown = "note-ons at %s ms, want %s" % (
                    ", ".join("%.1f" % g for g in got),
                    ", ".join("%g" % w for w in want))
                # None before its time (playing the packets as they come
                # puts them all at once); most on time; none so late that
                # --speed or --max-gap could have been ignored.
                late = schedule_errors(got, want)
                self.assertGreaterEqual(min(late), -JACK_TOLERANCE_MS, shown)
                self.assertLessEqual(abs(statistics.median(late)),
                                     JACK_TOLERANCE_MS, shown)
                self.assertLessEqual(max(late), NOTE_LATE_MS, shown)


def midi_note_on_ms(path):
    """The times of a MIDI file's note-ons, in ms from the start."""
    times = []
    now = 0.0
    for message in mido.MidiFile(path):
        now += message.time
        if message.type == "note_on" and message.velocity > 0:
            times.append(round(now * 1000, 3))
    return times


class RenderedTimingTest(WiretuneTestCase):

    def test_midi_file_times_are_exact(self):
        capture = paced_capture(self)
        env = unused_server_env()
        lost = (r"wiretune: lost (\d+) packets: 0 dropped by the kernel, "
                r"0 by our queue, (\d+) skipped for lag; the worst lag of "
                r"a played packet: (\d+) ms")
        # (name, options, when each note-on comes in ms from the first, the
        #  -v summary's packets skipped and worst lag)
        cases = [
            ("as captured", ["--delay", "0"], CAPTURED_MS, (0, 0)),
            ("twice as fast", ["--delay", "0", "--speed", "2"],
             [0, 5, 50, 175, 500, 2500], (0, 0)),
            ("gaps shortened", ["--delay", "0", "--max-gap", "1000"],
             [0, 10, 100, 350, 1000, 2000], (0, 0)),
            # Slowed before the gaps are shortened: 650 ms become 1300,
            # then 1000.
            ("half as fast, gaps shortened",
             ["--delay", "0", "--speed", "0.5", "--max-gap", "1000"],
             [0, 20, 200, 700, 1700, 2700], (0, 0)),
            # Each note holds the next packet 200 ms: the second's turn
            # comes 190 ms after it was due, the third's 300, the fourth's
            # 250, and the later ones wait for their time.
            ("late packets played", ["--delay", "200"],
             [0, 200, 400, 600, 1000, 5000], (0, 300)),
            ("late packets skipped", ["--delay", "200", "--max-lag", "150"],
             [0, 200, 400, 1000, 5000], (1, 100)),
        ]
        for name, options, want, (skipped, worst) in cases:
            with self.subTest(case=name):
                midi_path = self.path("paced.mid")
                run = run_wiretune(
                    ["-r", capture, "--instrument", "1", "--timing",
                     "capture", "--midi-file", midi_path, "-v", *options],
                    env=env, timeout=RUN_TIMEOUT)
                self.assertEqual(run.returncode, 0, run)
                # The cue's four notes, then the packets'.
                got = note_on_offsets_ms(midi_note_on_ms(midi_path)[4:])
                self.assertEqual(got, want)
                summary = re.search(lost.encode(), run.stderr)
                self.assertIsNotNone(summary, run)
                self.assertEqual(
                    (int(summary.group(2)), int(summary.group(3))),
                    (skipped, worst), run)
                self.assertEqual(int(summary.group(1)), skipped, run)

    def test_stamps_out_of_order_add_no_silence(self):
        """A packet stamped earlier than the latest played (here one with
        no stamp at all, 0) plays at once and moves the timeline nowhere:
        the next packet is due a second after the one before it, not 54
        years later. (A WAV file of that run grew by 70 MB a second.) A
        jump of more than a day is said in one line."""
        first = 1700000000.0
        stamps = [first, first + 1, 0.0, first + 2]
        capture = self.pcap("stray.pcap", [Packet(H("10203040"), ts=ts)
                                           for ts in stamps])
        wav_path, midi_path = self.path("stray.wav"), self.path("stray.mid")
        run = run_wiretune(["-r", capture, "--instrument", "1", "--delay",
                            "0", "--timing", "capture", "--wav", wav_path,
                            "--midi-file", midi_path],
                           env=unused_server_env(), timeout=RUN_TIMEOUT)
        self.assertEqual(run.returncode, 0, run)
        self.assertEqual(run.stderr, b"", run)
        self.assertEqual(note_on_offsets_ms(midi_note_on_ms(midi_path)[4:]),
                         [0, 1000, 1000, 2000])
        # The cue, two seconds of packets, the tail: well under 10 s.
        seconds = float(run_command(["sox", "--i", "-D", wav_path],
                                    timeout=30).stdout)
        self.assertLess(seconds, 10)
        # A day and more between two packets: said, and played.
        capture = self.pcap("jump.pcap", [Packet(H("10203040"), ts=ts)
                                          for ts in (first, first + 90000)])
        run = run_wiretune(["-r", capture, "--instrument", "1", "--delay",
                            "0", "--timing", "capture", "--midi-file",
                            midi_path], env=unused_server_env(),
                           timeout=RUN_TIMEOUT)
        self.assertEqual(run.returncode, 0, run)
        self.assertEqual(run.stderr, b"wiretune: the capture's time stamps "
                         b"jump 1.0 days ahead, a silence that plays at its "
                         b"length; --max-gap MS shortens it\n", run)

    def test_silence_too_long_for_a_midi_file(self):
        """A silence slowed past what a MIDI file holds (49.7 days) fails
        the file in one line, and leaves none; the other outputs keep the
        run. (It used to be bridged with 82 KB of empty events a packet.)"""
        capture = paced_capture(self)
        for speed in ("1e-300", "1e-8"):
            with self.subTest(speed=speed):
                run = run_wiretune(
                    ["-r", capture, "--instrument", "1", "--timing",
                     "capture", "--speed", speed, "--midi-file",
                     self.path("slow.mid"), "--picture",
                     self.path("slow.svg")],
                    env=unused_server_env(), timeout=RUN_TIMEOUT)
                self.assertEqual(run.returncode, 1, run)
                self.assert_one_error_line(run)
                self.assertIn(b"longer than a MIDI file holds between two "
                              b"events (49.7 days); shorten silences with "
                              b"--max-gap", run.stderr)
                self.assert_directory_holds("paced.pcap", "slow.svg")
                os.unlink(self.path("slow.svg"))


# A --show line names the datagram's port (after the peer's address), which
# tells which it was.
SHOWN_PORT = r" > %s\.(\d+): UDP, length "
FIRST_PORT = 10000


@unittest.skipUnless(os.geteuid() == 0, "needs root for network namespaces")
class LiveLagTest(JackTestCase):
    """Datagrams into a namespace of the test's own, each to a port of its
    own, so that the --show line before each note tells which one plays."""

    def flood(self, net, proc, count, seconds):
        """Sends `count` datagrams to the peer, evenly over `seconds`, the
        i-th to port FIRST_PORT + i; returns when each was sent (monotonic).
        Bounded in count and time: the loop ends after 2 * `seconds` even
        if the machine fell behind."""
        sent = []
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sender:
            sender.bind((net.OUTSIDE_ADDRESS, 0))
            start = time.monotonic()
            for index in range(count):
                due = start + index * seconds / count
                now = time.monotonic()
                if now - start > 2 * seconds:
                    break
                if due > now:
                    time.sleep(due - now)
                sent.append(time.monotonic())
                sender.sendto(uniform_payload(0x10),
                              (net.INSIDE_ADDRESS, FIRST_PORT + index))
        self.assertIsNone(proc.poll(), proc.stderr())
        return sent

    def play_flood(self, count, seconds, *options, end=None):
        """Plays a flood captured live on the veth pair; returns the run,
        when each datagram was sent, and (send time, note-on time) of every
        note heard, paired through the --show lines."""
        midi_path = self.path("flood.mid")
        with NetworkNamespace() as net:
            rx = self.receiver()
            with start_wiretune(
                    ["--midi-api", "jack", "-i", net.outside, "-f",
                     "udp and dst host " + net.INSIDE_ADDRESS,
                     "--instrument", "1", "--show", "-v", "--midi-file",
                     midi_path, *options],
                    env=self.server.env) as proc:
                wait_until_capturing(proc)
                sent = self.flood(net, proc, count, seconds)
                if end is None:
                    run = proc.wait(timeout=RUN_TIMEOUT)
                else:
                    end(proc)
                    run = proc.wait(timeout=INTERRUPT_TIMEOUT)
        messages = self.received(rx, 0)
        ons = [t / 1e6 for t, m in messages[len(OPENING):]
               if m[0] == 0x90 and m[2] > 0]
        ports = [int(m.group(1)) for m in
                 re.finditer(SHOWN_PORT % re.escape(net.INSIDE_ADDRESS),
                             run.stdout.decode())]
        # Every note played is shown, counted and in the MIDI file (after the
        # cue's four). The receiver hears them all but those JACK lost:
        # paired in order, the notes heard after a lost one count from an
        # earlier packet, so their lags come out longer, never shorter.
        self.assertEqual(self.told(run).notes, len(ports), run)
        self.assertEqual(len(midi_note_on_ms(midi_path)) - 4, len(ports), run)
        self.assertLessEqual(len(ons), len(ports), run)
        self.assertGreaterEqual(len(ons), len(ports) - JACK_LOST_NOTES, run)
        pairs = [(sent[port - FIRST_PORT], on)
                 for port, on in zip(ports, ons)]
        return run, sent, pairs

    def told(self, run):
        """The run's -v summary, which a live run's always has, with its
        losses."""
        try:
            told = read_summary(run.stderr)
        except ValueError as error:
            self.fail("%s: %r" % (error, run))
        self.assertIsNotNone(told.lost, run)
        return told

    def summary(self, run):
        """The numbers of a live run's -v summary: (packets read, notes),
        and (lost, by the kernel, by our queue, skipped, the worst lag)."""
        told = self.told(run)
        return ([told.read, told.notes],
                [told.lost, told.kernel, told.queue, told.lagged,
                 told.worst_lag_ms])

    def test_flood_stays_within_max_lag(self):
        def settle_then_interrupt(proc):
            # What is left of the backlog is skipped or played within the
            # allowed lag: 0.5 s, and a note.
            time.sleep(1.5)
            proc.signal(signal.SIGINT)

        run, sent, pairs = self.play_flood(
            3000, 3.0, "--delay", "50", "--max-lag", "500",
            end=settle_then_interrupt)
        self.assertEqual(run.returncode, -signal.SIGINT, run)
        (packets, notes), (lost, kernel, queue, skipped, worst) = \
            self.summary(run)
        print("flood: %d sent, %d captured, %d played, %d skipped, %d "
              "dropped by the kernel, %d by the queue; worst lag %d ms" %
              (len(sent), packets, notes, skipped, kernel, queue, worst))
        self.assertGreater(notes, 0, run)
        self.assertGreater(skipped, 0, run)
        self.assertEqual(notes + skipped, packets, run)
        self.assertEqual(packets + kernel + queue, len(sent), run)
        self.assertEqual(lost, kernel + queue + skipped, run)
        self.assertLessEqual(worst, 500, run)
        self.assertRegex(run.stderr, rb"wiretune: playing \d+ ms behind: "
                         rb"skipping packets to stay within --max-lag 500")
        lags = [on - at for at, on in pairs]
        self.assertGreaterEqual(min(lags), 0.0)
        self.assertLessEqual(max(lags), 0.5 + LAG_SLACK_S,
                             "lags from %.3f to %.3f s" % (min(lags),
                                                           max(lags)))

    def test_without_max_lag_the_summary_tells_the_lag(self):
        # 100 datagrams in half a second, 20 ms a note: the last plays about
        # 1.5 s after it came, and every one plays.
        run, sent, pairs = self.play_flood(100, 0.5, "--delay", "20",
                                           "-c", "100")
        self.assertEqual(run.returncode, 0, run)
        (packets, notes), (lost, kernel, queue, skipped, worst) = \
            self.summary(run)
        self.assertEqual((packets, notes, lost, skipped), (100, 100, 0, 0),
                         run)
        measured = max(on - at for at, on in pairs) * 1000
        self.assertGreater(measured, 1000)
        # The program's own measure, from capture to the packet's turn,
        # against the receiver's, from sending to the note heard: it lies
        # within the receiver's (whole milliseconds, and a slewing clock of
        # the day's, aside), short of it by the note's way to the receiver,
        # which a busy machine may make long.
        shown = "worst lag %d ms, measured %.1f ms" % (worst, measured)
        self.assertLessEqual(worst, measured + 2, shown)
        self.assertGreaterEqual(worst, measured - LAG_SLACK_S * 1000, shown)


if __name__ == "__main__":
    unittest.main()
