"""End-to-end tests of --osc: the OSC messages a run sends over UDP, heard
by oscdump (liblo-tools) on 127.0.0.1 as an independent receiver, beside
the MIDI messages a real JACK server delivers in the same run; a receiver
that is not there, which must cost the run nothing; and URLs refused before
anything plays.

Run through CTest (ctest -L e2e), which sets $WIRETUNE and $JACK_RECEIVER.
"""

import os
import re
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                os.pardir, "harness"))
from wiretune_harness import (CLOSING, DEFAULT_FIRST_TS, RUN_TIMEOUT,
                              JackTestCase, OscDump, Packet, WiretuneTestCase,
                              free_udp_port, run_command, run_wiretune,
                              udp_frame, uniform_payload, unused_server_env,
                              wiretune_path)

VOICE = ["--voice", "flute name=dns: udp port 53"]


def capture_packets():
    """(Packet, voice) of a capture: times with microseconds, a packet cut
    short by the capture's snapshot length, one that no voice matches."""
    dns = udp_frame(53, uniform_payload(0x10))
    other = udp_frame(9, uniform_payload(0x20))
    return [
        (Packet(dns, ts=DEFAULT_FIRST_TS + 0.000123), "dns"),
        (Packet(other, ts=DEFAULT_FIRST_TS + 0.25), "default"),
        (Packet(dns[:60], ts=DEFAULT_FIRST_TS + 1.999999, orig_len=len(dns)),
         "dns"),
    ]


def as_osc(message):
    """What the OSC output makes of a MIDI message: (address, arguments),
    or None for what it does not pass on."""
    kind, channel = message[0] & 0xF0, (message[0] & 0x0F) + 1
    if kind == 0x90:
        return ("/wiretune/note", (channel, message[1], message[2]))
    if kind == 0x80:
        # A note-off is a note-on of velocity 0.
        return ("/wiretune/note", (channel, message[1], 0))
    if kind == 0xC0:
        return ("/wiretune/program", (channel, message[1]))
    if message == CLOSING:
        return ("/wiretune/end", ())
    return None


class OscWithJackTest(JackTestCase):

    def test_osc_tells_what_the_port_plays(self):
        packets = capture_packets()
        capture = self.pcap("osc.pcap", [p for p, _ in packets])
        with OscDump() as dump:
            rx = self.receiver()
            run = self.play_file(capture, "--delay", "5", "--osc",
                                 "127.0.0.1:%d" % dump.port, *VOICE)
            self.assertEqual(run.returncode, 0, run)
            midi = [m for _, m in self.received(rx, 1)]
            dump.wait_for("/wiretune/end", timeout=5)
            dump.stop()
            self.assertEqual(dump.bad_lines(), [])
            osc = [(address, arguments)
                   for _, address, arguments in dump.messages()]

        # The notes, programs and end, one for one with the port's messages.
        self.assertEqual([m for m in osc if m[0] != "/wiretune/packet"],
                         [m for m in map(as_osc, midi) if m is not None])
        # Each packet's facts, just before its notes.
        want = []
        for packet, voice in packets:
            micros = int(round(packet.ts * 1e6))
            day, of_day = divmod(micros, 86400 * 10**6)
            second, micro = divmod(of_day, 10**6)
            want.append(("/wiretune/packet",
                         (len(packet.data), packet.orig_len, day, second,
                          micro, voice,
                          packet.data[len(packet.data) // 2 - 1], 0)))
        self.assertEqual([m for m in osc if m[0] == "/wiretune/packet"],
                         want)
        # The voice's first note has no note-off before it (nothing of the
        # voice sounded); at the end its note ends at its length, and the
        # default voice's is stopped.
        addresses = [m[0].rsplit("/", 1)[1] for m in osc]
        self.assertEqual(
            addresses[addresses.index("packet"):],
            ["packet", "note"] + ["packet", "note", "note"] *
            (len(packets) - 1) + ["note"] * 2 + ["end"])


class OscReceiverTest(WiretuneTestCase):

    def setUp(self):
        super().setUp()
        self.env = unused_server_env()

    def timed_run(self, capture, target):
        start = time.monotonic()
        run = run_wiretune(["-r", capture, "--instrument", "1", "--delay",
                            "10", "-v", "--osc", target], env=self.env,
                           timeout=RUN_TIMEOUT)
        return run, time.monotonic() - start

    def test_missing_receiver_costs_nothing(self):
        count = 100
        capture = self.pcap("many.pcap", [udp_frame(9, uniform_payload(
            i % 256)) for i in range(count)])
        with OscDump() as dump:
            heard, heard_s = self.timed_run(capture,
                                            "127.0.0.1:%d" % dump.port)
            dump.wait_for("/wiretune/end", timeout=5)
            packets = len(dump.messages("/wiretune/packet"))
        unheard, unheard_s = self.timed_run(
            capture, "osc.udp://127.0.0.1:%d/" % free_udp_port())
        print("OSC: %.2f s heard, %.2f s with nobody listening" %
              (heard_s, unheard_s))
        for run in (heard, unheard):
            self.assertEqual(run.returncode, 0, run)
            self.assertIn(b"wiretune: %d packets read: " % count, run.stderr)
        self.assertEqual(packets, count)
        # In real time, pauses and the cue: a second and two.
        self.assertGreater(heard_s, 3.0)
        # Nobody listening makes the run no longer, beyond what a busy
        # machine varies from one run to the next (under a second).
        self.assertLess(unheard_s, heard_s + 1.0)
        # Messages that found nobody are counted, not waited for: -v says
        # how many were lost.
        counted = [line for line in unheard.stderr.splitlines()
                   if line.startswith(b"wiretune: ") and b"OSC" in line and
                   b"lost" in line and re.search(rb"\b[1-9]\d*\b", line)]
        self.assertEqual(len(counted), 1, unheard)


    def test_a_run_that_fails_sends_no_end(self):
        """A MIDI file over the file size limit (ulimit -f) fails the run at
        its end, after the closing message: /wiretune/end, promised for a
        normal end only, is not sent; with room for the file, it is."""
        # Notes for some 3 KiB of MIDI file.
        count = 400
        capture = self.pcap("some.pcap", [udp_frame(9, uniform_payload(
            i % 256)) for i in range(count)])
        for limit, status in ((1024, 1), (None, 0)):
            with self.subTest(limit=limit), OscDump() as dump:
                midi = self.path("out.mid")
                prefix = ["prlimit", "--fsize=%d" % limit] if limit else []
                run = run_command(
                    prefix + [wiretune_path(), "-r", capture, "--instrument",
                              "1", "--delay", "1", "--midi-file", midi,
                              "--osc", "127.0.0.1:%d" % dump.port],
                    check=False, env=self.env, timeout=RUN_TIMEOUT)
                self.assertEqual(run.returncode, status, run)
                self.assertEqual(os.path.exists(midi), status == 0, run)
                if status == 0:
                    dump.wait_for("/wiretune/end", timeout=5)
                # What was sent has come by now: the last note-offs.
                dump.wait_for("/wiretune/note", timeout=5)
                time.sleep(0.5)
                dump.stop()
                self.assertEqual(len(dump.messages("/wiretune/packet")),
                                 count)
                self.assertEqual(len(dump.messages("/wiretune/end")),
                                 1 - status, run)


@unittest.skipUnless(os.geteuid() == 0,
                     "needs root for a network namespace of its own")
class OscUrlTest(JackTestCase):

    def test_bad_urls_are_refused_before_anything_plays(self):
        capture = self.pcap("one.pcap", [udp_frame(9, uniform_payload(1))])
        # (URL, what the message says)
        cases = [
            ("nohost.invalid:9", "cannot resolve nohost.invalid"),
            ("osc.tcp://x:1/", "only osc.udp:// URLs"),
            ("99999", "port 99999 is not from 1 to 65535"),
        ]
        for url, reason in cases:
            with self.subTest(url=url):
                rx = self.receiver()
                # In a network namespace of its own, with no way out: looking
                # the name up stays on this machine.
                run = run_command(
                    ["unshare", "--net", wiretune_path(), "--midi-api",
                     "jack", "-r", capture, "--instrument", "1", "--osc",
                     url], env=self.server.env, check=False,
                    timeout=RUN_TIMEOUT)
                self.assertEqual(run.returncode, 1, run)
                self.assert_one_error_line(run)
                self.assertIn(("wiretune: cannot send OSC to %s: %s" %
                               (url, reason)).encode(), run.stderr)
                self.assertEqual(run.stdout, b"", run)
                self.assertEqual(self.received(rx, 0), [], run)


if __name__ == "__main__":
    unittest.main()
