"""End-to-end tests of wiretune's command line as it is used for real:
capture filters, choosing the MIDI port, a virtual port, a capture on
standard input, the positional arguments, and -v.

Each class runs its own JACK server (dummy driver); the receivers' ports are
the server's only MIDI inputs, so their names are the program's port list.
`--midi-api jack` is given throughout: the library's default back end is
ALSA, which has no sequencer on a machine without sound hardware.

Run through CTest (ctest -L e2e), which sets $WIRETUNE and $JACK_RECEIVER.
"""

import os
import re
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                os.pardir, "harness"))
from wiretune_harness import (LIST_HEADER, OPEN_FAILURE, OPENING, PROMPT,
                              RUN_TIMEOUT, H, JackTestCase,
                              LoopbackUdp, WiretuneTestCase, ending, hexes,
                              note_pairs, read_summary, run_wiretune,
                              start_wiretune,
                              udp_frame, uniform_payload, unused_server_env,
                              wait_until_capturing)

# Payloads and the pentatonic notes they play (see uniform_payload).
PAYLOAD_A, NOTE_A = uniform_payload(0x10), 0x28
PAYLOAD_B, NOTE_B = uniform_payload(0x20), 0x4b


class FilterTest(JackTestCase):

    def test_live_filter_keeps_one_port(self):
        rx = self.receiver()
        with LoopbackUdp() as kept, LoopbackUdp() as dropped:
            with start_wiretune(
                    ["--midi-api", "jack", "-i", "lo", "-f",
                     "udp dst port %d" % kept.port, "--instrument", "1",
                     "--delay", "0", "-c", "3"], env=self.server.env) as proc:
                wait_until_capturing(proc)
                # Each kept datagram follows a dropped one: had the dropped
                # ones passed, they would have played before it.
                for _ in range(3):
                    dropped.send(PAYLOAD_B)
                    kept.send(PAYLOAD_A)
                run = proc.wait(timeout=RUN_TIMEOUT)
        self.assertEqual(run.returncode, 0, run)
        self.assert_received(
            rx, OPENING + note_pairs([NOTE_A] * 3) + ending(NOTE_A), run)

    def test_filter_on_a_capture_file(self):
        path = self.pcap("two-ports.pcap", [
            udp_frame(5000, PAYLOAD_A), udp_frame(5001, PAYLOAD_B),
            udp_frame(5001, PAYLOAD_B), udp_frame(5000, PAYLOAD_A)])
        cases = [
            ([], [NOTE_A, NOTE_B, NOTE_B, NOTE_A]),
            (["-f", "udp dst port 5001"], [NOTE_B, NOTE_B]),
            (["-f", "udp port 5000 and not tcp"], [NOTE_A, NOTE_A]),
        ]
        for options, notes in cases:
            with self.subTest(options=options):
                rx = self.receiver()
                run = self.play_file(path, "--delay", "0", *options)
                self.assertEqual(run.returncode, 0, run)
                self.assert_received(
                    rx, OPENING + note_pairs(notes) + ending(notes[-1]), run)

    def test_invalid_filter(self):
        # A capture file is opened and the filter compiled for it, a live
        # adapter's filter checked for its syntax, before anything is sent:
        # a mistake costs nothing, not even the port's newline.
        path = self.pcap("one.pcap", [udp_frame(5000, PAYLOAD_A)])
        for source in (["-r", path], ["-i", "lo"]):
            with self.subTest(source=source[0]):
                rx = self.receiver()
                run = run_wiretune(["--midi-api", "jack", *source,
                                    "--instrument", "1", "--delay", "0",
                                    "-f", "udp prot 53"],
                                   env=self.server.env, timeout=RUN_TIMEOUT)
                self.assertEqual(run.returncode, 1, run)
                self.assertEqual(run.stdout, b"", run)
                self.assert_one_error_line(run)
                self.assertIn(b"'udp prot 53'", run.stderr, run)
                self.assertEqual(self.received(rx, 0), [])


class PortTest(JackTestCase):

    # "synth:in" is part of "bigsynth:in" too: an exact name comes first.
    NAMES = ("synth", "bigsynth")

    def setUp(self):
        super().setUp()
        self.rx = {name: self.receiver(name=name) for name in self.NAMES}
        self.capture = self.pcap("one.pcap", [H("10203040")])

    def port_list(self):
        run = run_wiretune(["--midi-api", "jack", "--list-ports"],
                           env=self.server.env, timeout=RUN_TIMEOUT)
        self.assertEqual(run.returncode, 0, run)
        self.assertEqual(run.stderr, b"", run)
        self.assertTrue(run.stdout.endswith(b"\n"), run)
        names = []
        for number, line in enumerate(run.stdout.decode().splitlines()):
            self.assertTrue(line.startswith("%d: " % number), run)
            names.append(line[len("%d: " % number):])
        return names

    def test_list_ports(self):
        self.assertEqual(sorted(self.port_list()),
                         sorted(name + ":in" for name in self.NAMES))

    def test_port_choice(self):
        ports = self.port_list()
        cases = [
            (str(ports.index("bigsynth:in")), "bigsynth"),
            (str(ports.index("synth:in")), "synth"),
            ("synth:in", "synth"),
            ("big", "bigsynth"),
        ]
        for choice, chosen in cases:
            with self.subTest(port=choice):
                for rx in self.rx.values():
                    rx.stop()
                self.rx = {name: self.receiver(name=name)
                           for name in self.NAMES}
                run = self.play_file(self.capture, "--delay", "0", "-v",
                                     "--port", choice)
                self.assertEqual(run.returncode, 0, run)
                port = "%s:in" % chosen
                self.assertIn(("wiretune: playing on JACK port %d (%s)\n" %
                               (ports.index(port), port)).encode(),
                              run.stderr, run)
                self.assert_received(
                    self.rx[chosen],
                    OPENING + note_pairs([0x4b]) + ending(0x4b), run)
                for name in self.NAMES:
                    if name != chosen:
                        self.assertEqual(self.received(self.rx[name], 0), [])

    def test_port_that_names_no_single_port(self):
        ports = self.port_list()
        listing = "".join("\n  %d: %s" % (i, p) for i, p in enumerate(ports))
        cases = [
            ("synth", "several MIDI output ports are named like 'synth'"),
            ("nosuch", "no MIDI output port is named like 'nosuch'"),
            ("7", "there is no MIDI output port 7"),
        ]
        for choice, problem in cases:
            with self.subTest(port=choice):
                run = self.play_file(self.capture, "--delay", "0",
                                     "--port", choice)
                self.assertEqual(run.returncode, 1, run)
                self.assertEqual(run.stdout, b"", run)
                self.assertEqual(
                    run.stderr.decode(),
                    "wiretune: %s; the output ports are:%s\n" %
                    (problem, listing))
        for rx in self.rx.values():
            self.assertEqual(self.received(rx, 0), [])

    def test_list_interfaces_needs_no_midi(self):
        run = run_wiretune(["-D"], env=unused_server_env(),
                           timeout=RUN_TIMEOUT)
        self.assertEqual(run.returncode, 0, run)
        self.assertEqual(run.stderr, b"", run)
        self.assertTrue(run.stdout.startswith(LIST_HEADER), run)
        entries = re.findall(rb"(\d+)\. (\S+)\n     \(([^\n]*)\)\n",
                             run.stdout)
        self.assertEqual(
            LIST_HEADER + b"".join(b"%s. %s\n     (%s)\n" % e
                                   for e in entries),
            run.stdout)
        self.assertEqual([int(e[0]) for e in entries],
                         list(range(1, len(entries) + 1)))
        self.assertIn(b"lo", [e[1] for e in entries])


class VirtualPortTest(JackTestCase):

    def test_receiver_connected_to_the_virtual_port(self):
        path = self.pcap("two.pcap", [H("10203040"), H("002cff")])
        with start_wiretune(["--midi-api", "jack", "--virtual", "tune",
                             "-r", path, "--delay", "0", "-v"],
                            env=self.server.env) as proc:
            # The port exists while the instrument is asked for: connect
            # the receiver before anything is sent.
            self.assertEqual(proc.read_until(PROMPT, timeout=RUN_TIMEOUT),
                             b"\n" + PROMPT)
            self.assertIn("wiretune:tune", self.server.ports())
            rx = self.receiver(connect=["wiretune:tune"])
            proc.send("1\n")
            proc.close_stdin()
            run = proc.wait(timeout=RUN_TIMEOUT)
        self.assertEqual(run.returncode, 0, run)
        self.assertIn(b"wiretune: playing on JACK virtual port tune\n",
                      run.stderr, run)
        self.assert_received(
            rx, OPENING + note_pairs([0x4b, 0x04]) + ending(0x04), run)


class StandardInputTest(JackTestCase):

    def capture_bytes(self):
        with open(self.pcap("piped.pcap", [H("10203040"), H("002cff")]),
                  "rb") as f:
            return f.read()

    def test_capture_from_a_pipe(self):
        rx = self.receiver()
        run = run_wiretune(["--midi-api", "jack", "-r", "-", "--instrument",
                            "1", "--delay", "0"], env=self.server.env,
                           input=self.capture_bytes(), timeout=RUN_TIMEOUT)
        self.assertEqual(run.returncode, 0, run)
        self.assert_received(
            rx, OPENING + note_pairs([0x4b, 0x04]) + ending(0x04), run)

    def test_no_terminal_for_the_instrument_prompt(self):
        rx = self.receiver()
        run = run_wiretune(["--midi-api", "jack", "-r", "-", "--delay", "0"],
                           env=self.server.env, input=self.capture_bytes(),
                           timeout=RUN_TIMEOUT, new_session=True)
        self.assertEqual(run.returncode, 1, run)
        self.assert_one_error_line(run)
        self.assertIn(b"--instrument", run.stderr, run)
        self.assertEqual(self.received(rx, 0), [])


class PositionalArgumentsTest(JackTestCase):

    def test_second_argument_names_the_adapter(self):
        for args in (["x", "nosuchif0"], ["x", "nosuchif0", "y"]):
            with self.subTest(args=args):
                rx = self.receiver()
                run = run_wiretune(["--midi-api", "jack", "--delay", "0",
                                    *args], env=self.server.env,
                                   input="1\n", timeout=RUN_TIMEOUT)
                self.assertEqual(run.returncode, 255, run)
                # The instrument prompt only: no list, no settings.
                self.assertEqual(run.stdout, b"\n" + PROMPT, run)
                self.assertTrue(run.stderr.startswith(
                    OPEN_FAILURE + b"wiretune: cannot capture on nosuchif0: "),
                    run)
                self.assertEqual(run.stderr.count(b"\n"), 3, run)
                self.assert_received(rx, OPENING, run)

    def test_one_argument_lists_the_adapters(self):
        rx = self.receiver()
        run = run_wiretune(["--midi-api", "jack", "x"], env=self.server.env,
                           input="1\n", timeout=RUN_TIMEOUT)
        # The input ends at the adapter number.
        self.assertEqual(run.returncode, 1, run)
        self.assertTrue(run.stdout.startswith(b"\n" + PROMPT + LIST_HEADER),
                        run)
        self.assertRegex(run.stdout.decode(),
                         r"\n     \([^\n]*\)\nEnter the interface number "
                         r"\(1-\d+\):$")
        self.assert_one_error_line(run)
        self.assert_received(rx, OPENING, run)


class VerboseTest(JackTestCase):

    def test_port_and_summary(self):
        rx = self.receiver()
        path = self.pcap("two.pcap", [H("0a0b0c"), H("0d0e0f")])
        run = self.play_file(path, "--delay", "0", "--skip", "1", "-v")
        self.assertEqual(run.returncode, 0, run)
        lines = run.stderr.decode().splitlines(keepends=True)
        self.assertEqual(len(lines), 3, run)
        self.assertEqual(lines[0],
                         "wiretune: playing on JACK port 0 (%s)\n" % rx.port)
        self.assertEqual(lines[1],
                         "wiretune: pauses end at real-time priority\n")
        # Skipping 1 plays every byte: 2 packets, 6 notes (12 messages, the
        # last note-off and the closing message).
        self.assertRegex(
            lines[2], r"^wiretune: 2 packets read: 2 played, 0 silenced, 0 "
            r"skipped; 6 notes, and the cue's 4; \d+\.\d s of music\n$")
        messages = self.received(rx, len(OPENING) + 14)
        self.assertEqual(len(messages), len(OPENING) + 14, hexes(messages))

    def test_the_summary_reads_as_the_bench_reads_it(self):
        """Every number of the summary, read by the one reader that the
        bench reads it with too (tests/harness): a change of its wording
        fails here, not in the bench. Three packets a millisecond apart at
        capture time, at most a note a second: one plays, two fold into its
        voice's next note, and a limit of lag brings the line of losses."""
        self.receiver()
        path = self.pcap("three.pcap", [H("0a0b0c"), H("0d0e0f"),
                                        H("101112")])
        run = self.play_file(path, "--delay", "0", "--timing", "capture",
                             "--max-rate", "1", "--max-lag", "60000", "-v")
        self.assertEqual(run.returncode, 0, run)
        told = read_summary(run.stderr)
        self.assertEqual((told.read, told.played, told.silenced, told.skipped,
                          told.folded, told.notes, told.cue_notes),
                         (3, 1, 0, 0, 2, 2, 4), run)
        self.assertGreater(told.seconds, 2.0)
        self.assertEqual((told.lost, told.kernel, told.queue, told.lagged),
                         (0, 0, 0, 0), run)
        self.assertLess(told.worst_lag_ms, 60000)
        # A run without the line of losses has none.
        quiet = read_summary(self.play_file(path, "--delay", "0",
                                            "-v").stderr)
        self.assertEqual((quiet.read, quiet.played, quiet.lost), (3, 3, None))
        with self.assertRaises(ValueError):
            read_summary(b"wiretune: 3 packets, 3 notes, 2.1 s\n")

    def test_pauses_end_at_real_time_priority(self):
        self.receiver()
        path = self.pcap("one.pcap", [H("0a0b0c0d")])
        with start_wiretune(["--midi-api", "jack", "-r", path, "--instrument",
                             "1", "--hex", "--delay", "5000", "-v"],
                            env=self.server.env) as run:
            # The bytes up to the middle one reach stdout as its note
            # sounds, just before the pause.
            run.read_until(b"0a 0b ")
            deadline = time.monotonic() + 2
            policy = os.sched_getscheduler(run.pid)
            while policy == os.SCHED_OTHER and time.monotonic() < deadline:
                time.sleep(0.01)
                policy = os.sched_getscheduler(run.pid)
            self.assertIn(b"wiretune: pauses end at real-time priority\n",
                          run.stderr())
        self.assertEqual(policy & ~os.SCHED_RESET_ON_FORK, os.SCHED_FIFO)
        self.assertTrue(policy & os.SCHED_RESET_ON_FORK)


class MessagesTest(WiretuneTestCase):
    """What the program says when it refuses to start, word for word."""

    def test_refusals(self):
        no_capture = ("wiretune: /nonexistent.pcap: No such file or "
                      "directory\n")
        # (arguments, exit status, standard error)
        cases = [
            (["-r", "/nonexistent.pcap"], 255, no_capture),
            (["-r", "/nonexistent.pcap", "-v"], 255, no_capture),
            (["-c", "0"], 2, "wiretune: --count: '0' must be a positive "
             "whole number (see --help)\n"),
            (["-c", "0x10"], 2, "wiretune: --count: '0x10' must be a "
             "positive whole number (see --help)\n"),
        ]
        for args, status, stderr in cases:
            with self.subTest(args=args):
                run = run_wiretune([*args, "--instrument", "1"],
                                   env=unused_server_env(),
                                   timeout=RUN_TIMEOUT)
                self.assertEqual(run.returncode, status, run)
                self.assertEqual(run.stdout, b"", run)
                self.assertEqual(run.stderr.decode(), stderr)


    def test_no_alsa_sequencer_says_what_works_instead(self):
        # Virtual machines and containers: the default back end is ALSA's,
        # and without its sequencer the library says only that it failed;
        # ours is the only line, what is missing and what works instead.
        if os.path.exists("/dev/snd/seq"):
            self.skipTest("this machine has an ALSA sequencer")
        capture = self.pcap("one.pcap", [udp_frame(53, PAYLOAD_A)])
        for args in (["--list-ports"], ["-r", capture, "--show"]):
            with self.subTest(args=args):
                run = run_wiretune([*args, "--instrument", "1"],
                                   env=unused_server_env(),
                                   timeout=RUN_TIMEOUT)
                self.assertEqual(run.returncode, 1, run)
                lines = run.stderr.decode().splitlines()
                self.assertEqual(len(lines), 1, run)
                self.assertRegex(lines[0], r"^wiretune: no ALSA sequencer here "
                                 r"\(/dev/snd/seq is missing\): --synth .*"
                                 r"--midi-api jack")


if __name__ == "__main__":
    unittest.main()
