"""End-to-end tests of what wiretune plays from capture files and live
capture, heard through a real JACK server by jack_receiver.

Every run here opens port 0 of a private JACK server (dummy driver) whose
only MIDI input is the receiver's, chooses instrument 1 (program 0), plays
the cue, then the packets: for each note the previous one is switched off
(80 nn 28) and the new one on (90 nn vv), then the delay passes. A capture
that ends well stops the note still sounding and sends f0 43 04 03 02 f7; a
failure or an interrupt sends no such message.

Live capture listens on `lo` for UDP datagrams the tests send to a port of
127.0.0.1, or on a veth pair into a network namespace of the test's own for
datagrams sent from inside it. Their payloads repeat one byte, which then is
the middle byte that chooses the note (see uniform_payload).

Run through CTest (ctest -L e2e), which sets $WIRETUNE and $JACK_RECEIVER.
"""

import os
import re
import signal
import sys
import time
import unittest

import mido

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                os.pardir, "harness"))
from wiretune_harness import (CLOSING, INTERRUPT_TIMEOUT, LIST_HEADER,
                              OPEN_FAILURE, OPENING, RUN_TIMEOUT, H,
                              JackTestCase, LoopbackUdp, NetworkNamespace,
                              ending, free_udp_port, hexes, note_pairs,
                              read_summary, run_wiretune, sounding_faults,
                              start_wiretune, uniform_payload,
                              wait_until_capturing)

PAYLOAD = uniform_payload(0x10)
PAYLOAD_NOTE = 0x28  # pentatonic, from 0x10

def summary(run):
    """The numbers of a live run's -v summary: (packets played, notes), and
    (lost, by the kernel, by our queue, skipped)."""
    try:
        told = read_summary(run.stderr)
    except ValueError as error:
        raise AssertionError("%s: %r" % (error, run))
    if told.lost is None:
        raise AssertionError("no losses in the summary of the run: %r" % run)
    return ([told.played, told.notes],
            [told.lost, told.kernel, told.queue, told.lagged])


class CaptureFileTest(JackTestCase):

    # (name, options, packets, messages between the cue and the closing
    #  message, what stdout ends with or None). At the end the last note
    #  still sounds and is stopped before the closing message.
    CASES = [
        ("plain", ["--scale", "plain"], [H("10203040")],
         [H("800028"), H("901164"), H("801128")], None),
        ("plain, three packets, note 0 stopped by name",
         ["--scale", "plain"],
         [H("10203040"), H("6b00000000"), H("01020304")],
         [H("800028"), H("901164"), H("801128"), H("900064"),
          H("800028"), H("900264"), H("800228")], None),
        ("pentatonic by default", [], [H("10203040"), H("002cff")],
         [H("800028"), H("904b64"), H("804b28"), H("900464"), H("800428")],
         None),
        ("every second byte, velocity 127", ["--skip", "2",
                                             "--velocity", "127"],
         [H("0001020304")],
         [H("800128"), H("90027f"), H("800228"), H("90047f"), H("800428")],
         None),
        ("every byte", ["--skip", "1"], [H("0a0b0c")],
         [H("800028"), H("900b64"), H("800b28"), H("900c64"),
          H("800c28"), H("900d64"), H("800d28")], None),
        ("skip longer than the packet", ["--skip", "4"], [H("010203")],
         [], None),
        ("hex dump, no note", ["--hex", "--skip", "100"],
         [H("00ab0f"), H("01")], [], b"00 ab 0f 01 "),
        ("a one-byte packet leaves note 1 to stop", ["--scale", "plain"],
         [H("01"), H("10203040")], [H("800128"), H("901164"), H("801128")],
         None),
    ]

    def test_packets_play_their_notes(self):
        for name, options, packets, notes, stdout_end in self.CASES:
            with self.subTest(case=name):
                path = self.pcap("case.pcap", packets)
                rx = self.receiver()
                run = self.play_file(path, "--delay", "0", *options)
                self.assertEqual(run.returncode, 0, run)
                self.assertEqual(run.stderr, b"", run)
                if stdout_end is not None:
                    self.assertTrue(run.stdout.endswith(stdout_end), run)
                self.assert_received(rx, OPENING + notes + [CLOSING], run)

    def test_delay_between_notes(self):
        packets = [H("10203040")] * 5
        rx = self.receiver()
        run = self.play_file(self.pcap("five.pcap", packets), "--delay", "50",
                             "--scale", "plain")
        self.assertEqual(run.returncode, 0, run)
        expected = OPENING + note_pairs([0x11] * 5) + ending(0x11)
        messages = self.assert_received(rx, expected, run)
        # Each note-on waits out the delay before the next note (or the last
        # note-off and the closing message).
        after_cue = messages[len(OPENING):]
        times = [t for t, d in after_cue if d[0] == 0x90]
        times.append(after_cue[-1][0])
        self.assert_pauses(times, 50, "note-ons and closing message")

    def test_damaged_files_play_the_whole_packets_then_fail(self):
        packets = [H("10203040"), H("01020304")]
        for cut in ("record-header", "packet-data"):
            with self.subTest(cut=cut):
                path = self.pcap("cut.pcap", packets, cut=cut)
                rx = self.receiver()
                run = self.play_file(path, "--delay", "0", "--scale", "plain")
                self.assertEqual(run.returncode, 255, run)
                self.assertIn(b"Error reading the packets: truncated dump "
                              b"file; ", run.stdout, run)
                self.assertTrue(run.stdout.endswith(b"\n"), run)
                # And in one line of ours on standard error, which is seen
                # when standard output is a log.
                self.assert_one_error_line(run)
                self.assertTrue(run.stderr.startswith(
                    b"wiretune: cannot read the packets of %s: truncated "
                    b"dump file; " % path.encode()), run)
                # Only the first packet is whole; its note is stopped, and
                # no closing message follows a failure.
                self.assert_received(
                    rx, OPENING + [H("800028"), H("901164"), H("801128")],
                    run)

    def test_files_that_cannot_be_opened(self):
        # The file is opened before the port: nothing is sent, not even the
        # port's newline, and the one line says which file and why.
        garbage = os.path.join(self.tmp, "garbage.pcap")
        with open(garbage, "wb") as f:
            f.write(b"not a capture file, though long enough for a header\n")
        for name, path in (("absent", os.path.join(self.tmp, "absent.pcap")),
                           ("garbage", garbage)):
            with self.subTest(file=name):
                rx = self.receiver()
                run = self.play_file(path, "--delay", "0")
                self.assertEqual(run.returncode, 255, run)
                self.assertEqual(run.stdout, b"", run)
                self.assert_one_error_line(run)
                self.assertTrue(run.stderr.startswith(
                    b"wiretune: %s: " % path.encode()), run)
                self.assertEqual(self.received(rx, 0), [])

    def test_note_offs_name_the_note_that_sounds(self):
        """Whatever the mode, once a note has started each note-off stops
        the note that sounds, and the capture's end stops the last one
        before the closing message. Byte 0x6b plays note 0 in the plain
        modes, which is stopped by its name too."""
        packets = [bytes((i * 37 + k * 11) % 256 for k in range(24))
                   for i in range(4)]
        packets.insert(1, H("6b6b6b6b"))

        def every(step):
            return [(b + 1) % 108 for p in packets for b in p[step - 1::step]]

        for name, options, note_ons in [
                ("every 2nd byte", ["--skip", "2"], every(2)),
                ("every 3rd byte", ["--skip", "3"], every(3)),
                ("plain", ["--scale", "plain"],
                 [(p[len(p) // 2 - 2] + 1) % 108 for p in packets]),
                ("pentatonic", [], None)]:
            with self.subTest(mode=name):
                rx = self.receiver()
                run = self.play_file(self.pcap("pattern.pcap", packets),
                                     "--delay", "0", *options)
                self.assertEqual(run.returncode, 0, run)
                # One note-off and one note-on a note, and the last note-off
                # with the closing message.
                count = len(OPENING) + 2 * len(note_ons or packets) + 2
                played = self.received(rx, count)[len(OPENING):]
                self.assertEqual(sounding_faults(played), [], hexes(played))
                self.assertEqual(len(played), count - len(OPENING),
                                 hexes(played))
                if note_ons:
                    self.assertEqual([m[1] for _, m in played
                                      if m[0] == 0x90], note_ons)
                self.assertEqual(played[-1][1], CLOSING)


class LiveCaptureTest(JackTestCase):

    def setUp(self):
        super().setUp()
        self.udp = LoopbackUdp()
        self.addCleanup(self.udp.close)

    def capture(self, args, count=5, answers=None):
        """Starts wiretune with `args`, answers its prompts (a callable
        given the process) if any, waits until it captures, then sends
        `count` datagrams of PAYLOAD; returns the finished Run."""
        with start_wiretune(["--midi-api", "jack", *args],
                            env=self.server.env) as proc:
            if answers:
                answers(proc)
            wait_until_capturing(proc)
            self.udp.send(PAYLOAD, count)
            return proc.wait(timeout=RUN_TIMEOUT)

    def assert_five_notes(self, rx, run):
        expected = OPENING + note_pairs([PAYLOAD_NOTE] * 5) + ending(
            PAYLOAD_NOTE)
        return self.assert_received(rx, expected, run)

    def filter_args(self):
        return ["-f", "udp port %d" % self.udp.port]

    def test_interface_option(self):
        rx = self.receiver()
        run = self.capture(["-i", "lo", *self.filter_args(), "--instrument",
                            "1", "--delay", "0", "-c", "5"])
        self.assertEqual(run.returncode, 0, run)
        self.assertEqual(run.stdout, b"\n", run)
        self.assert_five_notes(rx, run)

    def test_adapter_as_second_argument_takes_default_settings(self):
        # Enough notes for their median pause to show the default delay on
        # a busy machine, which makes one now and then late.
        count = 10
        rx = self.receiver()
        run = self.capture(["x", "lo", *self.filter_args(), "--instrument",
                            "1", "-c", str(count)], count=count)
        self.assertEqual(run.returncode, 0, run)
        self.assertNotIn(b"Printing the device list", run.stdout, run)
        messages = self.assert_received(
            rx, OPENING + note_pairs([PAYLOAD_NOTE] * count) +
            ending(PAYLOAD_NOTE), run)
        # The default delay, 100 ms, follows every note: none comes sooner,
        # and the median pause is 100 ms (0 when no delay is applied).
        after_cue = messages[len(OPENING):]
        times = [t for t, d in after_cue if d[0] == 0x90]
        times.append(after_cue[-1][0])
        self.assert_pauses(times, 100, "default delay")

    def test_adapter_by_list_number(self):
        prompts = [b"Enter the delay (0-?):", b"Enter the volume (1-127):",
                   b"Skip every # of chars in packet?",
                   b"Print packets? (0-1):", b"Scale? 0=none 1=pentatonic:"]

        def answer(proc):
            match = None
            deadline = time.monotonic() + RUN_TIMEOUT
            while match is None and time.monotonic() < deadline:
                stdout = proc.read_until(b"Enter the interface number",
                                         timeout=RUN_TIMEOUT)
                match = re.search(
                    rb"Enter the interface number \(1-(\d+)\):$", stdout)
                time.sleep(0.01)
            self.assertIsNotNone(match, stdout)
            listing = stdout[:match.start()]
            self.assertTrue(listing.startswith(b"\n" + LIST_HEADER), stdout)
            entries = re.findall(rb"^(\d+)\. (\S+)\n     \((.*)\)$",
                                 listing, re.M)
            self.assertEqual(len(entries), int(match.group(1)), listing)
            numbers = [int(n) for n, _, _ in entries]
            self.assertEqual(numbers, list(range(1, len(entries) + 1)))
            lo = [n for n, name, _ in entries if name == b"lo"]
            self.assertEqual(len(lo), 1, listing)
            proc.send(lo[0] + b"\n0\n100\n0\n0\n1\n")
            after = proc.read_until(prompts[-1], timeout=RUN_TIMEOUT)
            for prompt in prompts:
                self.assertIn(prompt, after)

        rx = self.receiver()
        run = self.capture([*self.filter_args(), "--instrument", "1",
                            "-c", "5"], answers=answer)
        self.assertEqual(run.returncode, 0, run)
        self.assertTrue(run.stdout.endswith(b"Scale? 0=none 1=pentatonic:"),
                        run)
        self.assert_five_notes(rx, run)

    def test_unknown_adapter(self):
        for verbose in (False, True):
            with self.subTest(verbose=verbose):
                rx = self.receiver()
                run = run_wiretune(
                    ["--midi-api", "jack", "-i", "nosuchif0", "--instrument",
                     "1", "--delay", "0"] + (["-v"] if verbose else []),
                    env=self.server.env, timeout=RUN_TIMEOUT)
                self.assertEqual(run.returncode, 255, run)
                # The old words, then one line of ours that says why (no
                # advice about rights: it is not a matter of permission).
                failure = (OPEN_FAILURE +
                           b"wiretune: cannot capture on nosuchif0: ")
                if not verbose:
                    self.assertTrue(run.stderr.startswith(failure), run)
                self.assertRegex(run.stderr, re.escape(failure) +
                                 rb"[^\n]*[^\s][^\n]*\n\Z")
                self.assertNotIn(b"setcap", run.stderr, run)
                self.assert_received(rx, OPENING, run)

    def test_losses_are_counted_and_told(self):
        """What lo can promise of a burst: whatever the kernel's buffer (1
        MiB here) cannot hold while wiretune is stopped is lost, and the
        summary counts every datagram lost. The kernel's count is not
        exact on lo: a datagram passes there twice, going out and coming
        in, and libpcap sets the outgoing copy aside only as it reads it,
        so the kernel counts either copy it had no room for. What played
        is what the MIDI file holds."""
        sent = 20_000
        midi_path = self.path("losses.mid")
        with LoopbackUdp(max_datagrams=sent) as udp, start_wiretune(
                ["-i", "lo", "-f", "udp dst port %d" % udp.port, "--delay",
                 "0", "--instrument", "1", "--midi-file", midi_path, "-B",
                 "1024", "--show", "-v"], env=self.server.env) as proc:
            wait_until_capturing(proc)
            proc.signal(signal.SIGSTOP)
            try:
                udp.send(PAYLOAD, sent)
            finally:
                proc.signal(signal.SIGCONT)
            # What the kernel kept plays at once: a --show line each, which
            # leaves before wiretune waits for more. Bounded in time.
            shown, deadline = -1, time.monotonic() + 20
            while time.monotonic() < deadline:
                now_shown = proc.stdout().count(b"\n")
                if now_shown == shown:
                    break
                shown = now_shown
                time.sleep(1.0)
            proc.signal(signal.SIGINT)
            run = proc.wait(timeout=INTERRUPT_TIMEOUT)
        self.assertEqual(run.returncode, -signal.SIGINT, run)
        (played, notes), (lost, kernel, queue, skipped) = summary(run)
        self.assertGreater(kernel, 0, run.stderr)
        self.assertEqual((notes, skipped, lost), (played, 0, kernel + queue),
                         run.stderr)
        # Every datagram lost is told; the count holds at most both copies
        # of each datagram.
        self.assertGreaterEqual(lost, sent - played, run.stderr)
        self.assertLessEqual(lost, 2 * sent - played, run.stderr)
        self.assertEqual(run.stdout.count(b"\n"), played, run.stderr)
        written = [bytes(m.bytes()) for m in mido.MidiFile(midi_path)
                   if not m.is_meta]
        self.assertEqual(hexes(written[len(OPENING):]),
                         hexes(note_pairs([PAYLOAD_NOTE] * played) +
                               [bytes([0x80, PAYLOAD_NOTE, 0x28])]))

    def test_interrupt_completes_the_midi_file(self):
        midi_path = os.path.join(self.tmp, "live.mid")
        rx = self.receiver()
        with start_wiretune(["--midi-api", "jack", "-i", "lo",
                             *self.filter_args(), "--instrument", "1",
                             "--delay", "0", "--midi-file", midi_path],
                            env=self.server.env) as proc:
            wait_until_capturing(proc)
            self.udp.send(PAYLOAD, 3)
            got = rx.wait_for(len(OPENING) + 6, timeout=RUN_TIMEOUT)
            self.assertEqual(len(got), len(OPENING) + 6, proc.stderr())
            proc.signal(signal.SIGINT)
            # No more traffic comes: the interrupt alone must end the wait
            # for the next packet.
            run = proc.wait(timeout=INTERRUPT_TIMEOUT)
        # Ended as killed by the signal, after stopping the note still
        # sounding.
        self.assertEqual(run.returncode, -signal.SIGINT, run)
        expected = (OPENING + note_pairs([PAYLOAD_NOTE] * 3) +
                    [bytes([0x80, PAYLOAD_NOTE, 0x28])])
        self.assert_received(rx, expected, run)
        # The file holds what was played, and no closing message either.
        self.assertTrue(os.path.exists(midi_path), os.listdir(self.tmp))
        written = [bytes(m.bytes()) for m in mido.MidiFile(midi_path)
                   if not m.is_meta]
        self.assertEqual(hexes(written), hexes(expected))


@unittest.skipUnless(os.geteuid() == 0, "needs root for network namespaces")
class VethCaptureTest(JackTestCase):
    """Live capture on a veth pair (MTU 1500) into a namespace of the
    test's own, the datagrams sent from inside it: an Ethernet link with
    segmentation offloads, as most real adapters are."""

    def test_every_datagram_of_a_long_burst_plays(self):
        """50,000 datagrams in bursts of 5,000, bursts that tcpdump keeps
        whole, with wiretune stopped for the first 50 ms of each, as a busy
        machine may stop it: the kernel's buffer holds what comes meanwhile,
        the run keeps every datagram (the count ends it) and the MIDI file
        holds each one's note."""
        total, burst, gap = 50_000, 5_000, 0.5
        midi_path = self.path("burst.mid")
        port = free_udp_port()
        with NetworkNamespace() as net, start_wiretune(
                ["-i", net.outside, "-f", "udp dst port %d" % port,
                 "--delay", "0", "--instrument", "1", "--midi-file",
                 midi_path, "-c", str(total), "-v"],
                env=self.server.env) as proc:
            with open("/sys/class/net/%s/mtu" % net.outside) as mtu:
                self.assertEqual(mtu.read().strip(), "1500")
            wait_until_capturing(proc)
            bursts = net.send_bursts(port, PAYLOAD, total, burst=burst,
                                     gap=gap, limit=60, held=[proc.pid])
            deadline = time.monotonic() + RUN_TIMEOUT
            while proc.poll() is None and time.monotonic() < deadline:
                time.sleep(0.1)
            if proc.poll() is None:
                # Its summary then says how many were lost, and where.
                proc.signal(signal.SIGINT)
            run = proc.wait(timeout=INTERRUPT_TIMEOUT)
        self.assertEqual(len(bursts), total // burst)
        self.assertEqual(run.returncode, 0, run)
        (played, notes), (lost, _, _, _) = summary(run)
        self.assertEqual((played, notes, lost), (total, total, 0), run)
        written = [bytes(m.bytes()) for m in mido.MidiFile(midi_path)
                   if not m.is_meta]
        self.assertEqual(hexes(written[:len(OPENING)]), hexes(OPENING))
        messages = written[len(OPENING):]
        # Two messages a packet, then the last note-off and the closing.
        self.assertEqual(len(messages), 2 * total + 2)
        self.assertTrue(messages == note_pairs([PAYLOAD_NOTE] * total) +
                        ending(PAYLOAD_NOTE),
                        "the file's messages after the cue are not the "
                        "notes of %d packets" % total)


if __name__ == "__main__":
    unittest.main()
