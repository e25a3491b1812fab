"""End-to-end tests of how wiretune ends when it is interrupted or its MIDI
output dies under it: no note left hanging, no closing message, and never a
process that hangs.

Run through CTest (ctest -L e2e), which sets $WIRETUNE and $JACK_RECEIVER.
"""

import os
import pwd
import signal
import socket
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                os.pardir, "harness"))
from wiretune_harness import (INTERRUPT_TIMEOUT, OPENING, RUN_TIMEOUT,
                              JackServer, JackTestCase, LoopbackUdp, Packet,
                              Receiver, WiretuneTestCase, run_command,
                              run_wiretune, start_wiretune, uniform_payload,
                              wait_until_capturing)

# A generous bound on how long an ending may take: it catches hangs, it
# measures nothing. The output's buffer fills within a few seconds of the
# server's death, and the watchdog gives a stuck send three more.
STALL_TIMEOUT = 30.0


class InterruptTest(JackTestCase):

    def interrupt_during_a_sustained_note(self, sig):
        path = self.pcap("long.pcap", [Packet(bytes.fromhex("10203040"))] * 2)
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


class DeadServerTest(WiretuneTestCase):

    def test_output_that_stops_responding_ends_the_run(self):
        # A killed server keeps its slot in JACK's registry of servers,
        # which holds only a few; a later server of the same name takes the
        # slot over, so this test always uses the same name.
        with JackServer(name="wiretune-test-killed") as server:
            with Receiver(server) as rx:
                path = self.pcap("many.pcap", [Packet(bytes([i % 256] * 8))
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


class NetworkNamespace:
    """A namespace of the test's own, joined to this one by a veth pair:
    `.outside` (here, 198.18.0.1/30) and its peer inside (198.18.0.2/30).
    Traffic the tests send goes only to the peer, a host the test made."""

    OUTSIDE_ADDRESS = "198.18.0.1"
    INSIDE_ADDRESS = "198.18.0.2"

    def __init__(self):
        tag = "%d%d" % (os.getpid() % 10000, time.monotonic_ns() % 1000)
        self.name = "wiretune-test-" + tag
        self.outside = "wtA" + tag
        self.inside = "wtB" + tag

    def __enter__(self):
        def ip(*args, netns=None):
            run_command(["ip"] + (["-n", netns] if netns else []) + list(args))

        ip("netns", "add", self.name)
        try:
            ip("link", "add", self.outside, "type", "veth", "peer", "name",
               self.inside, "netns", self.name)
            ip("addr", "add", self.OUTSIDE_ADDRESS + "/30", "dev",
               self.outside)
            ip("link", "set", self.outside, "up")
            ip("addr", "add", self.INSIDE_ADDRESS + "/30", "dev", self.inside,
               netns=self.name)
            ip("link", "set", self.inside, "up", netns=self.name)
        except BaseException:
            self.__exit__()
            raise
        return self

    def delete_outside(self):
        # Best effort: the link may be gone already.
        run_command(["ip", "link", "del", self.outside], check=False)

    def __exit__(self, *exc):
        self.delete_outside()
        run_command(["ip", "netns", "del", self.name], check=False)
        return False


def status_number(pid, field):
    """The first number of a field of /proc/PID/status, e.g. "VmRSS" (KiB)
    or "Uid" (the real user)."""
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise AssertionError("no %s for %d" % (field, pid))


@unittest.skipUnless(os.geteuid() == 0, "needs root for network namespaces")
class AdapterTest(JackTestCase):

    def test_adapter_that_disappears_is_a_read_failure(self):
        with NetworkNamespace() as net:
            rx = self.receiver()
            # The filter keeps out the packets a new link sends by itself.
            with start_wiretune(["--midi-api", "jack", "-i", net.outside,
                                 "-f", "udp port 9", "--instrument", "1",
                                 "--delay", "0"],
                                env=self.server.env) as proc:
                wait_until_capturing(proc)
                net.delete_outside()
                run = proc.wait(timeout=INTERRUPT_TIMEOUT)
        self.assertEqual(run.returncode, 255, run)
        self.assertRegex(run.stdout, rb"Error reading the packets: \S")
        # No closing message after a failure.
        self.assert_received(rx, OPENING, run)

    def test_flood_at_no_delay(self):
        """Tens of thousands of packets a second for 20 s: the run keeps
        up without a crash, and its memory does not grow."""
        with NetworkNamespace() as net:
            midi_path = os.path.join(self.tmp, "flood.mid")
            with start_wiretune(["-i", net.outside, "-f", "udp port 9",
                                 "--instrument", "1", "--delay", "0",
                                 "--midi-file", midi_path, "-v"],
                                env=self.server.env) as proc:
                wait_until_capturing(proc)
                sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                sender.bind((net.OUTSIDE_ADDRESS, 0))
                sender.connect((net.INSIDE_ADDRESS, 9))
                payload = bytes(range(64))
                sent = 0
                start = time.monotonic()
                early_rss = None
                # Bounded in count and in time.
                while sent < 3_000_000 and time.monotonic() - start < 20:
                    for _ in range(1000):
                        try:
                            sender.send(payload)
                            sent += 1
                        except OSError:
                            pass  # ICMP errors from the peer come back here
                    if early_rss is None and time.monotonic() - start > 5:
                        early_rss = status_number(proc.pid, "VmRSS")
                late_rss = status_number(proc.pid, "VmRSS")
                elapsed = time.monotonic() - start
                sender.close()
                proc.signal(signal.SIGINT)
                run = proc.wait(timeout=INTERRUPT_TIMEOUT)
        print("flood: %d datagrams in %.1f s (%.0f/s); %s" %
              (sent, elapsed, sent / elapsed,
               run.stderr.decode(errors="replace").strip()))
        self.assertEqual(run.returncode, -signal.SIGINT, run)
        self.assertRegex(run.stderr, rb"wiretune: [1-9]\d* packets, ")
        self.assertIsNotNone(early_rss)
        self.assertLess(late_rss - early_rss, 2048,
                        "resident memory grew from %d to %d KiB" %
                        (early_rss, late_rss))
        self.assertTrue(os.path.exists(midi_path))


@unittest.skipUnless(os.geteuid() == 0, "needs root to give root up")
class GiveUpRootTest(JackTestCase):

    def test_user_option_gives_the_run_and_its_files_away(self):
        # A directory the user may write in, for the file's final rename.
        os.chmod(self.tmp, 0o1777)
        midi_path = os.path.join(self.tmp, "as-nobody.mid")
        udp = LoopbackUdp()
        self.addCleanup(udp.close)
        with start_wiretune(["-i", "lo", "-f", "udp port %d" % udp.port,
                             "-Z", "nobody", "--instrument", "1", "--delay",
                             "0", "-c", "2", "--midi-file", midi_path],
                            env=self.server.env) as proc:
            wait_until_capturing(proc)
            self.assertEqual(status_number(proc.pid, "Uid"),
                             pwd.getpwnam("nobody").pw_uid)
            udp.send(uniform_payload(0x10), 2)
            run = proc.wait(timeout=RUN_TIMEOUT)
        self.assertEqual(run.returncode, 0, run)
        self.assertEqual(os.stat(midi_path).st_uid,
                         pwd.getpwnam("nobody").pw_uid)

    def test_unknown_user_is_refused_before_anything_plays(self):
        rx = self.receiver()
        run = run_wiretune(["--midi-api", "jack", "-i", "lo", "-Z",
                            "no-such-user-here", "--instrument", "1"],
                           env=self.server.env, timeout=RUN_TIMEOUT)
        self.assertEqual(run.returncode, 1, run)
        self.assertEqual(run.stderr, b"wiretune: cannot become user "
                         b"no-such-user-here: no such user\n")
        self.assertEqual(rx.messages(), [])


if __name__ == "__main__":
    unittest.main()
