"""End-to-end tests of how wiretune ends when it is interrupted or its MIDI
output dies under it: no note left hanging, no closing message, and never a
process that hangs.

Run through CTest (ctest -L e2e), which sets $WIRETUNE and $JACK_RECEIVER.
"""

import os
import signal
import tempfile
import unittest

from harness import (RUN_TIMEOUT, JackServer, JackTestCase, Packet, Receiver,
                     opening, start_wiretune, write_pcap)

OPENING = opening(0)

# Generous bounds on how long an ending may take: these catch hangs, they
# measure nothing.
INTERRUPT_TIMEOUT = 10.0
# The output's buffer fills within a few seconds of the server's death, and
# the watchdog gives a stuck send three more.
STALL_TIMEOUT = 30.0


class InterruptTest(JackTestCase):

    def interrupt_during_a_sustained_note(self, sig):
        path = os.path.join(self.tmp, "long.pcap")
        write_pcap(path, [Packet(bytes.fromhex("10203040"))] * 2)
        rx = self.receiver()
        # A 20 s note: the signal arrives while it sounds.
        with start_wiretune(["--midi-api", "jack", "-r", path, "--instrument",
                             "1", "--delay", "20000"],
                            env=self.server.env) as proc:
            got = rx.wait_for(len(OPENING) + 2, timeout=RUN_TIMEOUT)
            self.assertEqual(len(got), len(OPENING) + 2, proc.stderr())
            proc.signal(sig)
            run = proc.wait(timeout=INTERRUPT_TIMEOUT)
        # Killed by the signal, after the note was stopped; no closing
        # message.
        self.assertEqual(run.returncode, -sig, run)
        self.assert_received(
            rx, OPENING + [bytes.fromhex(m) for m in
                           ("800028", "904b64", "804b28")], run)

    def test_sigint_stops_the_sustained_note(self):
        self.interrupt_during_a_sustained_note(signal.SIGINT)

    def test_sigterm_stops_the_sustained_note(self):
        self.interrupt_during_a_sustained_note(signal.SIGTERM)


class DeadServerTest(unittest.TestCase):

    def test_output_that_stops_responding_ends_the_run(self):
        tmp = tempfile.TemporaryDirectory(prefix="wiretune-e2e-")
        self.addCleanup(tmp.cleanup)
        with JackServer() as server:
            with Receiver(server) as rx:
                path = os.path.join(tmp.name, "many.pcap")
                write_pcap(path, [Packet(bytes([i % 256] * 8))
                                  for i in range(20000)])
                with start_wiretune(["--midi-api", "jack", "-r", path,
                                     "--instrument", "1", "--delay", "1"],
                                    env=server.env) as proc:
                    got = rx.wait_for(len(OPENING) + 20, timeout=RUN_TIMEOUT)
                    self.assertGreaterEqual(len(got), len(OPENING) + 20,
                                            proc.stderr())
                    server.kill()
                    run = proc.wait(timeout=STALL_TIMEOUT)
        self.assertEqual(run.returncode, 1, run)
        self.assertIn(b"wiretune: the MIDI output stopped responding",
                      run.stderr, run)


if __name__ == "__main__":
    unittest.main()
