"""End-to-end tests of wiretune's opening sequence through a real JACK server.

Each test starts its own JACK server (dummy driver) and a jack_receiver, whose
`in` is the server's only MIDI input, so it is the port 0 that
`wiretune --midi-api jack` opens. The opening sequence:

  1. stdout gets one newline; port 0 is opened; the instrument prompt is
     printed (no newline) and a decimal integer read: n in 1..128 gives
     program n-1, above 128 gives 127, negative gives 0, 0 prints a 64-line
     list and a second prompt and reads again;
  2. program change c0 pp, control change b0 pp 64, then the cue: three
     times 90 40 7f, 250 ms, 80 40 28, 100 ms; then 90 3c 7f, 1000 ms,
     80 3c 28;
  3. with -r FILE the file is played (an empty capture: nothing), the
     closing system-exclusive message f0 43 04 03 02 f7 is sent, exit 0.
  4. no JACK server: stdout is one newline, the library's error is on
     stderr, exit status 0;
  5. end of input at a prompt: one `wiretune: ` line on stderr, exit 1,
     nothing sent.

Run through CTest (ctest -L e2e), which sets $WIRETUNE and $JACK_RECEIVER.
"""

import os
import tempfile
import unittest

from harness import (JackServer, Receiver, jack_connections, run_wiretune,
                     start_wiretune, unused_server_env, write_pcap)

PROMPT = b"Enter the instrument number (1-128) (Hit 0 for list):"
LIST_PROMPT = b"Enter the instrument number (1-127):"
LIST_LINES = 64

CUE = [
    bytes.fromhex("90407f"), bytes.fromhex("804028"),
    bytes.fromhex("90407f"), bytes.fromhex("804028"),
    bytes.fromhex("90407f"), bytes.fromhex("804028"),
    bytes.fromhex("903c7f"), bytes.fromhex("803c28"),
]
# The pause before each cue message after the first, in milliseconds.
CUE_PAUSES_MS = [250, 100, 250, 100, 250, 100, 1000]
CLOSING = bytes.fromhex("f043040302f7")

# The pauses are checked for correctness, not measured for performance:
# JACK delivers in 128-frame cycles (2.7 ms) and a loaded machine is late.
PAUSE_TOLERANCE_MS = 30

RUN_TIMEOUT = 30.0


def opening(program):
    """The messages of the opening sequence for a program number."""
    return [bytes([0xC0, program]), bytes([0xB0, program, 0x64])] + CUE


class OpeningTest(unittest.TestCase):

    def setUp(self):
        self.server = JackServer()
        self.server.start()
        self.addCleanup(self.server.stop)
        self.addCleanup(self.assert_server_alive)
        self.rx = Receiver(self.server)
        self.rx.start()
        self.addCleanup(self.rx.stop)
        tmp = tempfile.TemporaryDirectory(prefix="wiretune-e2e-")
        self.addCleanup(tmp.cleanup)
        self.empty_pcap = write_pcap(os.path.join(tmp.name, "empty.pcap"), [])

    # -- helpers -----------------------------------------------------------

    def assert_server_alive(self):
        # A server that died (or was killed from outside) mid-test explains
        # failures that would otherwise look like the program's.
        self.assertTrue(self.server.running,
                        "the JACK server %s ended during the test:\n%s" %
                        (self.server.name, self.server.log()[-2000:]))

    def args(self, *more):
        return ["--midi-api", "jack", "--delay", "0", "-r", self.empty_pcap,
                *more]

    def received(self, expected_count):
        """Every message the receiver got, once the program has ended: waits
        for `expected_count` of them, then ends the receiver, which prints
        whatever else it had."""
        self.rx.wait_for(expected_count, timeout=5)
        status = self.rx.stop()
        self.assertEqual(status, 0, "jack_receiver: " + self.rx.stderr())
        self.assertEqual(self.rx.bad_lines(), [])
        return self.rx.messages()

    def assert_cue_pauses(self, messages):
        """`messages` start with the cue (received with times): checks the
        pauses between its messages."""
        times = [t for t, _ in messages[:len(CUE)]]
        pauses = [(b - a) / 1000.0 for a, b in zip(times, times[1:])]
        for index, (got, want) in enumerate(zip(pauses, CUE_PAUSES_MS)):
            self.assertAlmostEqual(
                got, want, delta=PAUSE_TOLERANCE_MS,
                msg="pause %d of the cue (before %s): %.1f ms, want %d ms "
                "(all: %s)" % (index + 1, CUE[index + 1].hex(" "), got, want,
                               ", ".join("%.1f" % p for p in pauses)))

    def assert_one_error_line(self, run):
        self.assertTrue(run.stderr.startswith(b"wiretune: "), run)
        self.assertTrue(run.stderr.endswith(b"\n"), run)
        self.assertEqual(run.stderr.count(b"\n"), 1, run)

    def check_instrument_reply(self, reply, program):
        run = run_wiretune(self.args(), env=self.server.env,
                           input=reply + "\n", timeout=RUN_TIMEOUT)
        self.assertEqual(run.returncode, 0, run)
        self.assertTrue(run.stdout.startswith(b"\n" + PROMPT), run)
        self.assertNotIn(LIST_PROMPT, run.stdout, run)
        messages = self.received(len(opening(program)) + 1)
        self.assertEqual([d.hex(" ") for _, d in messages],
                         [d.hex(" ") for d in opening(program) + [CLOSING]],
                         run)
        return messages

    # -- instrument replies --------------------------------------------------

    def test_instrument_1_sends_program_0_and_the_cue(self):
        messages = self.check_instrument_reply("1", 0)
        self.assert_cue_pauses(messages[2:])
        # The program and control changes come no later than the cue.
        self.assertLessEqual(messages[0][0], messages[1][0])
        self.assertLessEqual(messages[1][0], messages[2][0])

    def test_instrument_128_sends_program_127_and_the_cue(self):
        messages = self.check_instrument_reply("128", 127)
        self.assert_cue_pauses(messages[2:])

    def test_instrument_above_128_gives_program_127(self):
        self.check_instrument_reply("200", 127)

    def test_negative_instrument_gives_program_0(self):
        self.check_instrument_reply("-5", 0)

    def test_instrument_64_gives_program_63(self):
        self.check_instrument_reply("64", 63)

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
        self.assertEqual([d for _, d in self.received(11)],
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
        self.assertEqual([d for _, d in self.received(11)],
                         opening(4) + [CLOSING])

    # -- end of input --------------------------------------------------------

    def test_end_of_input_at_the_prompt(self):
        run = run_wiretune(self.args(), env=self.server.env, input="",
                           timeout=RUN_TIMEOUT)
        self.assertEqual(run.returncode, 1, run)
        self.assertEqual(run.stdout, b"\n" + PROMPT, run)
        self.assert_one_error_line(run)
        self.assertEqual(self.received(0), [])

    def test_end_of_input_after_the_list(self):
        run = run_wiretune(self.args(), env=self.server.env, input="0\n",
                           timeout=RUN_TIMEOUT)
        self.assertEqual(run.returncode, 1, run)
        self.assertTrue(run.stdout.startswith(b"\n" + PROMPT), run)
        self.assertTrue(run.stdout.endswith(LIST_PROMPT), run)
        listing = run.stdout[len(b"\n" + PROMPT):-len(LIST_PROMPT)]
        self.assertEqual(listing.count(b"\n"), LIST_LINES, run)
        self.assert_one_error_line(run)
        self.assertEqual(self.received(0), [])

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
        self.assertEqual(self.received(0), [])


REPEAT = int(os.environ.get("WIRETUNE_E2E_REPEAT", "0") or "0")


@unittest.skipUnless(REPEAT > 0, "set WIRETUNE_E2E_REPEAT=N to run N times")
class RepeatedEndingTest(unittest.TestCase):
    """Opening and closing the JACK port many times: a crash while closing
    happens in a small share of runs only (e.g. a process callback still
    running while the port's buffers are freed), so one run shows nothing.
    Opt-in: WIRETUNE_E2E_REPEAT=300 ctest -L e2e --output-on-failure"""

    def test_end_of_input_ends_cleanly_every_time(self):
        with tempfile.TemporaryDirectory(prefix="wiretune-e2e-") as tmp:
            pcap = write_pcap(os.path.join(tmp, "empty.pcap"), [])
            with JackServer() as server, Receiver(server):
                statuses = {}
                for _ in range(REPEAT):
                    self.assertTrue(server.running, "the JACK server ended "
                                    "after runs %s" % statuses)
                    run = run_wiretune(
                        ["--midi-api", "jack", "--delay", "0", "-r", pcap],
                        env=server.env, input="", timeout=RUN_TIMEOUT)
                    statuses[run.returncode] = statuses.get(
                        run.returncode, 0) + 1
        self.assertEqual(statuses, {1: REPEAT},
                         "exit statuses of %d runs (negative: killed by "
                         "that signal)" % REPEAT)


class NoServerTest(unittest.TestCase):

    def test_no_server_prints_the_library_error_and_exits_0(self):
        env = unused_server_env()
        run = run_wiretune(["--midi-api", "jack"], env=env, input="1\n",
                           timeout=RUN_TIMEOUT)
        self.assertEqual(run.returncode, 0, run)
        self.assertEqual(run.stdout, b"\n", run)
        # RtMidi's JACK back end names itself in its errors.
        self.assertIn(b"MidiOutJack::", run.stderr, run)

    def test_no_server_with_a_capture_file(self):
        with tempfile.TemporaryDirectory(prefix="wiretune-e2e-") as tmp:
            pcap = write_pcap(os.path.join(tmp, "empty.pcap"), [])
            run = run_wiretune(
                ["--midi-api", "jack", "--delay", "0", "-r", pcap],
                env=unused_server_env(), input="1\n", timeout=RUN_TIMEOUT)
        self.assertEqual(run.returncode, 0, run)
        self.assertEqual(run.stdout, b"\n", run)
        self.assertIn(b"MidiOutJack::", run.stderr, run)


if __name__ == "__main__":
    unittest.main()
