"""End-to-end tests of wiretune's opening sequence through a real JACK server.

The tests share a JACK server (dummy driver); each starts a jack_receiver,
whose `in` is the server's only MIDI input, so it is the port 0 that
`wiretune --midi-api jack` opens. The opening sequence:

  1. stdout gets one newline; port 0 is opened; the instrument prompt is
     printed (no newline) and a decimal integer read: n in 1..128 gives
     program n-1, above 128 gives 127, negative gives 0, 0 prints a 64-line
     list and a second prompt and reads again;
  2. program change c0 pp, control change b0 pp 64 (for programs 64, 66
     and 69, whose controller is a pedal, b0 pp 00 at once releases it),
     then the cue: three times 90 40 7f, 250 ms, 80 40 28, 100 ms; then
     90 3c 7f, 1000 ms, 80 3c 28;
  3. with -r FILE the file is played (an empty capture: nothing), the
     closing system-exclusive message f0 43 04 03 02 f7 is sent, exit 0.
  4. no JACK server, or a server with no MIDI input to play to: nothing on
     stdout, one `wiretune: ` line saying so and what plays instead,
     exit status 1;
  5. end of input at a prompt: one `wiretune: ` line on stderr, exit 1,
     nothing sent.

Run through CTest (ctest -L e2e), which sets $WIRETUNE and $JACK_RECEIVER.
"""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                os.pardir, "harness"))
from wiretune_harness import (CLOSING, CUE, CUE_PAUSES_MS, PROMPT,
                              RUN_TIMEOUT, JackTestCase, WiretuneTestCase,
                              hexes, jack_connections, opening, run_wiretune,
                              start_wiretune, unused_server_env)

LIST_PROMPT = b"Enter the instrument number (1-127):"
LIST_LINES = 64


class OpeningTest(JackTestCase):

    def setUp(self):
        super().setUp()
        self.rx = self.receiver()
        self.empty_pcap = self.pcap("empty.pcap", [])

    # -- helpers -----------------------------------------------------------

    def args(self, *more):
        return ["--midi-api", "jack", "--delay", "0", "-r", self.empty_pcap,
                *more]

    def assert_cue_pauses(self, messages):
        """`messages` start with the cue (received with times): checks the
        pauses between its messages."""
        self.assert_pauses([t for t, _ in messages[:len(CUE)]], CUE_PAUSES_MS,
                           "the cue")

    def check_instrument_reply(self, reply, program):
        run = run_wiretune(self.args(), env=self.server.env,
                           input=reply + "\n", timeout=RUN_TIMEOUT)
        self.assertEqual(run.returncode, 0, run)
        self.assertTrue(run.stdout.startswith(b"\n" + PROMPT), run)
        self.assertNotIn(LIST_PROMPT, run.stdout, run)
        messages = self.received(self.rx, len(opening(program)) + 1)
        self.assertEqual(hexes(messages), hexes(opening(program) + [CLOSING]),
                         run)
        return messages

    # -- instrument replies --------------------------------------------------

    def test_instrument_1_sends_program_0_and_the_cue(self):
        messages = self.check_instrument_reply("1", 0)
        self.assert_cue_pauses(messages[2:])
        # The program and control changes come no later than the cue.
        self.assertLessEqual(messages[0][0], messages[1][0])
        self.assertLessEqual(messages[1][0], messages[2][0])

    def test_instrument_replies_give_their_programs(self):
        # (reply, program): the last instrument, a number above it, a
        # negative one, and 64, whose controller (63) lies just below the
        # first pedal's.
        cases = [("128", 127), ("200", 127), ("-5", 0), ("64", 63)]
        for reply, program in cases:
            with self.subTest(reply=reply):
                self.rx.stop()
                self.rx = self.receiver()
                messages = self.check_instrument_reply(reply, program)
                self.assert_cue_pauses(messages[2:])

    def test_pedal_pressed_by_the_opening_is_released(self):
        # (instrument, the control changes between c0 pp and the cue)
        cases = [
            (65, ["b0 40 64", "b0 40 00"]),  # sustain
            (67, ["b0 42 64", "b0 42 00"]),  # sostenuto
            (70, ["b0 45 64", "b0 45 00"]),  # hold 2
            (66, ["b0 41 64"]),  # portamento on/off: left as it was
        ]
        for instrument, controls in cases:
            with self.subTest(instrument=instrument):
                self.rx.stop()
                self.rx = self.receiver()
                run = run_wiretune(self.args("--instrument", str(instrument)),
                                   env=self.server.env, timeout=RUN_TIMEOUT)
                self.assertEqual(run.returncode, 0, run)
                expected = (["c0 %02x" % (instrument - 1)] + controls +
                            hexes(CUE) + hexes([CLOSING]))
                self.assertEqual(
                    hexes(self.received(self.rx, len(expected))), expected)

    # -- the prompt, the list ------------------------------------------------

    def test_port_is_open_when_the_prompt_appears(self):
        with start_wiretune(self.args(), env=self.server.env) as proc:
            stdout = proc.read_until(PROMPT, timeout=RUN_TIMEOUT)
            self.assertEqual(stdout, b"\n" + PROMPT)
            sources = jack_connections(self.server).get(self.rx.port, [])
            self.assertEqual(len(sources), 1,
                             "ports connected to %s at the prompt: %s" %
                             (self.rx.port, sources))
            self.assertEqual(self.rx.messages(), [])
            proc.send("1\n")
            proc.close_stdin()
            run = proc.wait(timeout=RUN_TIMEOUT)
        self.assertEqual(run.returncode, 0, run)
        # Every ending path closes the port.
        self.assertEqual(jack_connections(self.server).get(self.rx.port), [])
        self.assertEqual([d for _, d in self.received(self.rx, 11)],
                         opening(0) + [CLOSING])

    def test_zero_lists_instruments_then_asks_again(self):
        with start_wiretune(self.args(), env=self.server.env) as proc:
            proc.read_until(PROMPT, timeout=RUN_TIMEOUT)
            proc.send("0\n")
            stdout = proc.read_until(LIST_PROMPT, timeout=RUN_TIMEOUT)
            self.assertTrue(stdout.startswith(b"\n" + PROMPT), stdout)
            self.assertTrue(stdout.endswith(LIST_PROMPT), stdout)
            listing = stdout[len(b"\n" + PROMPT):-len(LIST_PROMPT)]
            self.assertEqual(listing.count(b"\n"), LIST_LINES, listing)
            self.assertTrue(listing.endswith(b"\n"), listing)
            self.assertEqual(self.rx.messages(), [])
            proc.send("5\n")
            proc.close_stdin()
            run = proc.wait(timeout=RUN_TIMEOUT)
        self.assertEqual(run.returncode, 0, run)
        self.assertEqual(run.stdout.count(LIST_PROMPT), 1, run)
        self.assertEqual([d for _, d in self.received(self.rx, 11)],
                         opening(4) + [CLOSING])

    # -- end of input --------------------------------------------------------

    def test_end_of_input_at_the_prompt(self):
        run = run_wiretune(self.args(), env=self.server.env, input="",
                           timeout=RUN_TIMEOUT)
        self.assertEqual(run.returncode, 1, run)
        self.assertEqual(run.stdout, b"\n" + PROMPT, run)
        self.assert_one_error_line(run)
        self.assertEqual(self.received(self.rx, 0), [])

    def test_end_of_input_after_the_list(self):
        run = run_wiretune(self.args(), env=self.server.env, input="0\n",
                           timeout=RUN_TIMEOUT)
        self.assertEqual(run.returncode, 1, run)
        self.assertTrue(run.stdout.startswith(b"\n" + PROMPT), run)
        self.assertTrue(run.stdout.endswith(LIST_PROMPT), run)
        listing = run.stdout[len(b"\n" + PROMPT):-len(LIST_PROMPT)]
        self.assertEqual(listing.count(b"\n"), LIST_LINES, run)
        self.assert_one_error_line(run)
        self.assertEqual(self.received(self.rx, 0), [])

    def test_end_of_input_closes_the_port(self):
        with start_wiretune(self.args(), env=self.server.env) as proc:
            proc.read_until(PROMPT, timeout=RUN_TIMEOUT)
            self.assertEqual(
                len(jack_connections(self.server).get(self.rx.port, [])), 1)
            proc.close_stdin()
            run = proc.wait(timeout=RUN_TIMEOUT)
        self.assertEqual(run.returncode, 1, run)
        self.assert_one_error_line(run)
        self.assertEqual(jack_connections(self.server).get(self.rx.port), [])
        self.assertEqual(self.received(self.rx, 0), [])


REPEAT = int(os.environ.get("WIRETUNE_E2E_REPEAT", "0") or "0")


@unittest.skipUnless(REPEAT > 0, "set WIRETUNE_E2E_REPEAT=N to run N times")
class RepeatedEndingTest(JackTestCase):
    """Opening and closing the JACK port many times: a crash while closing
    happens in a small share of runs only (e.g. a process callback still
    running while the port's buffers are freed), so one run shows nothing.
    Opt-in: WIRETUNE_E2E_REPEAT=300 ctest -L e2e --output-on-failure"""

    def test_end_of_input_ends_cleanly_every_time(self):
        pcap = self.pcap("empty.pcap", [])
        self.receiver()
        statuses = {}
        for _ in range(REPEAT):
            self.assertTrue(self.server.running, "the JACK server ended "
                            "after runs %s" % statuses)
            run = run_wiretune(
                ["--midi-api", "jack", "--delay", "0", "-r", pcap],
                env=self.server.env, input="", timeout=RUN_TIMEOUT)
            statuses[run.returncode] = statuses.get(run.returncode, 0) + 1
        self.assertEqual(statuses, {1: REPEAT},
                         "exit statuses of %d runs (negative: killed by "
                         "that signal)" % REPEAT)


# What runs that reach no MIDI input are given, each as its own test
# class gives the server: a listing, a capture played at once, one whose
# instrument is asked for, and one that names its port.
NOWHERE_RUNS = (
    ("the port list", ["--list-ports"], ""),
    ("capture file", ["--delay", "0", "-r", "{empty}", "--instrument", "1"],
     ""),
    ("prompt", [], "1\n"),
    ("port named", ["-p", "0", "--delay", "0", "-r", "{empty}",
                    "--instrument", "1"], ""),
)


class NowhereToPlayTestCase:
    """A run whose MIDI path reaches nobody ends at once with status 1 and
    one line of ours that says why and names what plays instead, never as
    if it had played (the MIDI library itself reports success or only a
    warning there)."""

    CAUSE = None

    def check_runs_reach_nobody(self, env):
        empty = self.pcap("empty.pcap", [])
        for name, args, replies in NOWHERE_RUNS:
            with self.subTest(run=name):
                run = run_wiretune(
                    ["--midi-api", "jack",
                     *[arg.format(empty=empty) for arg in args]],
                    env=env, input=replies, timeout=RUN_TIMEOUT)
                self.assertEqual(run.returncode, 1, run)
                self.assertEqual(run.stdout, b"", run)
                lines = run.stderr.decode().splitlines()
                self.assertEqual(len(lines), 1, run)
                self.assertTrue(lines[0].startswith("wiretune: " +
                                                    self.CAUSE), run)
                for instead in ("--synth", "--wav", "--midi-file",
                                "fluidsynth -a jack -m jack"):
                    self.assertIn(instead, lines[0], run)


class NoServerTest(NowhereToPlayTestCase, WiretuneTestCase):

    CAUSE = "no JACK server is running to play to"

    def test_runs_without_a_server_end_with_status_1(self):
        self.check_runs_reach_nobody(unused_server_env())


class NoMidiInputTest(NowhereToPlayTestCase, JackTestCase):
    """A JACK server runs, and no client offers a MIDI input: RtMidi opens
    "port 0" on it all the same, connected to nothing."""

    CAUSE = "the JACK server has no MIDI input port to play to"

    def test_runs_with_no_midi_input_end_with_status_1(self):
        self.check_runs_reach_nobody(self.server.env)
        # A port offered for others to connect to needs no input of theirs.
        run = run_wiretune(["--midi-api", "jack", "--virtual", "wiretune",
                            "--delay", "0", "-r", self.pcap("empty.pcap", []),
                            "--instrument", "1"],
                           env=self.server.env, timeout=RUN_TIMEOUT)
        self.assertEqual(run.returncode, 0, run)


if __name__ == "__main__":
    unittest.main()
