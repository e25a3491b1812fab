"""End-to-end tests of how wiretune ends when it is interrupted (at a
prompt, while its capture is awaited, while it plays, when the reader of its
output leaves) or its MIDI output dies under it: no note left hanging, no
closing message, files kept only once something was sent, and never a
process that hangs.

Run through CTest (ctest -L e2e), which sets $WIRETUNE and $JACK_RECEIVER.
"""

import os
import pty
import pwd
import select
import signal
import socket
import subprocess
import sys
import time
import unittest

import mido

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                os.pardir, "harness"))
from wiretune_harness import (CLOSING, INTERRUPT_TIMEOUT, OPENING, PROMPT,
                              RUN_TIMEOUT, JackServer, JackTestCase,
                              LoopbackUdp, NetworkNamespace, Packet,
                              Process, Receiver, WiretuneTestCase, hexes,
                              note_pairs,
                              run_command, run_wiretune, sounding_faults,
                              start_wiretune, uniform_payload,
                              unused_server_env, wait_until_capturing,
                              wiretune_path)

# A generous bound on how long an ending may take: it catches hangs, it
# measures nothing. The output's buffer fills within a few seconds of the
# server's death, and the watchdog gives a stuck send three more.
STALL_TIMEOUT = 30.0
# How soon after its server went away a run must end: the buffer's few
# seconds and the watchdog's three, doubled for a busy machine under the
# sanitizers (it takes under two here). A run that played on would take
# more than 100 s, one with no watchdog would hang.
SERVER_GONE_END_S = 12.0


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

    def test_server_that_goes_away_ends_the_run(self):
        """A JACK server killed, shut down or frozen while notes play: the
        run ends with status 1 soon after, one line of ours names the
        server, and the MIDI file keeps what was played."""
        path = self.pcap("notes.pcap", [Packet(bytes([i % 256] * 8))
                                        for i in range(1000)])
        for name, sig in (("killed", signal.SIGKILL),
                          ("shut down", signal.SIGTERM),
                          ("frozen", signal.SIGSTOP)):
            with self.subTest(server=name):
                midi_path = self.path("out.mid")
                # A killed server keeps its slot in JACK's registry of
                # servers, which holds only eight, until a server of the
                # same name starts: a killed one always has the same name,
                # and one started and stopped after it frees the slot.
                server_name = None
                if sig == signal.SIGKILL:
                    server_name = "wiretune-test-killed"
                    self.addCleanup(self.free_registry_slot, server_name)
                with JackServer(name=server_name) as server, \
                        Receiver(server) as rx, \
                        start_wiretune(["--midi-api", "jack", "-r", path,
                                        "--instrument", "1", "--delay", "100",
                                        "--midi-file", midi_path],
                                       env=server.env) as proc:
                    got = rx.wait_for(len(OPENING) + 4, timeout=RUN_TIMEOUT)
                    self.assertGreaterEqual(len(got), len(OPENING) + 4,
                                            proc.stderr())
                    gone = time.monotonic()
                    try:
                        server.signal(sig)
                        run = proc.wait(timeout=STALL_TIMEOUT)
                        took = time.monotonic() - gone
                    finally:
                        # A frozen server heeds nothing until it goes on.
                        if sig == signal.SIGSTOP:
                            server.signal(signal.SIGCONT)
                print("server %s: the run ended %.2f s later" % (name, took))
                self.assertEqual(run.returncode, 1, run)
                self.assertLess(took, SERVER_GONE_END_S, run)
                self.assert_one_error_line(run)
                self.assertIn(b"JACK server", run.stderr, run)
                written = [bytes(m.bytes()) for m in mido.MidiFile(midi_path)
                           if not m.is_meta]
                # The first packet's note (byte 0, pentatonic: note 4).
                self.assertEqual(hexes(written[:len(OPENING) + 2]),
                                 hexes(OPENING + note_pairs([0x04])))
                self.assertNotIn(CLOSING, written)
                self.assert_directory_holds("notes.pcap", "out.mid")
                os.unlink(midi_path)


    @staticmethod
    def free_registry_slot(name):
        # Starting takes the killed server's slot over; stopping with
        # SIGTERM lets the server give it back.
        with JackServer(name=name, keep_processors_awake=False):
            pass


class PromptInterruptTest(WiretuneTestCase):

    def test_ctrl_c_at_a_prompt(self):
        """Ctrl-C while a prompt on the terminal waits for its answer ends
        the run as killed by SIGINT, at once. Before the instrument is
        chosen nothing was sent and no file is written; the interface is
        asked for after the cue, and an interrupt keeps what was sent."""
        capture = self.pcap("capture.pcap", [Packet(bytes.fromhex("1020"))])
        out = self.path("out")
        os.mkdir(out)
        midi_path = os.path.join(out, "a.mid")
        # (prompt, arguments, what it shows, what the file holds or None)
        cases = [
            ("instrument", ["-r", capture], PROMPT, None),
            ("interface", ["--instrument", "1"],
             b"Enter the interface number", OPENING),
        ]
        for name, args, prompt, kept in cases:
            with self.subTest(prompt=name):
                master, terminal = pty.openpty()
                self.addCleanup(os.close, master)
                proc = subprocess.Popen(
                    [wiretune_path(), *args, "--delay", "0", "--midi-file",
                     midi_path],
                    stdin=terminal, stdout=terminal, stderr=subprocess.PIPE,
                    env=unused_server_env(), start_new_session=True)
                os.close(terminal)
                try:
                    shown = read_terminal_until(master, prompt)
                    self.assertIn(prompt, shown)
                    proc.send_signal(signal.SIGINT)
                    try:
                        proc.wait(timeout=INTERRUPT_TIMEOUT)
                    except subprocess.TimeoutExpired:
                        self.fail("SIGINT at the %s prompt did not end the "
                                  "run within %g s" % (name,
                                                       INTERRUPT_TIMEOUT))
                finally:
                    if proc.poll() is None:
                        proc.kill()
                        proc.wait()
                    proc.stderr.close()
                self.assertEqual(proc.returncode, -signal.SIGINT)
                if kept is None:
                    self.assert_directory_holds(directory=out)
                else:
                    self.assert_directory_holds("a.mid", directory=out)
                    written = [bytes(m.bytes()) for m in
                               mido.MidiFile(midi_path) if not m.is_meta]
                    self.assertEqual(hexes(written), hexes(kept))
                    os.unlink(midi_path)


def read_terminal_until(master, marker, timeout=RUN_TIMEOUT):
    """What a pty's master side reads until `marker` shows (or the time
    runs out, or the other side closes)."""
    shown = b""
    deadline = time.monotonic() + timeout
    while marker not in shown and time.monotonic() < deadline:
        ready, _, _ = select.select([master], [], [], 0.1)
        if ready:
            try:
                chunk = os.read(master, 4096)
            except OSError:  # the program closed its side
                break
            if not chunk:
                break
            shown += chunk
    return shown


class WaitingForTheCaptureTest(WiretuneTestCase):
    """A signal ends a run that waits for its capture to begin: for the
    header on a pipe nothing is written to yet, or for a FIFO's writer."""

    def test_signal_while_the_capture_is_awaited(self):
        fifo = self.path("capture.fifo")
        os.mkfifo(fifo)
        out = self.path("out")
        os.mkdir(out)
        # (what is awaited, the -r argument, the signal)
        cases = [
            ("header on a pipe", "-", signal.SIGINT),
            ("FIFO's writer", fifo, signal.SIGINT),
            ("FIFO's writer", fifo, signal.SIGTERM),
        ]
        for name, source, sig in cases:
            with self.subTest(awaited=name, signal=sig.name):
                # Standard input stays an open pipe with nothing in it, as
                # in `(sleep 8) | wiretune -r - ...`.
                with Process([wiretune_path(), "-r", source, "--instrument",
                              "1", "--midi-file",
                              os.path.join(out, "out.mid")],
                             env=unused_server_env()) as proc:
                    time.sleep(1)
                    self.assertIsNone(proc.poll(), proc.stderr())
                    proc.signal(sig)
                    run = proc.wait(timeout=INTERRUPT_TIMEOUT)
                self.assertEqual(run.returncode, -sig, run)
                self.assert_directory_holds(directory=out)


class WaitingForTheVoicesTest(WiretuneTestCase):
    """A signal ends a run that waits for its voices file, as it ends one
    that waits for its capture: a FIFO given as --voices whose writer has
    not come, or has come and written nothing yet. Nothing has played, so
    no file is written."""

    def test_signal_while_the_voices_are_awaited(self):
        capture = self.pcap("capture.pcap", [Packet(bytes.fromhex("1020"))])
        fifo = self.path("voices.fifo")
        os.mkfifo(fifo)
        out = self.path("out")
        os.mkdir(out)
        # (what is awaited, whether the test holds the writer's end, signal)
        cases = [
            ("the writer", False, signal.SIGINT),
            ("the writer", False, signal.SIGTERM),
            ("the first line", True, signal.SIGINT),
            ("the first line", True, signal.SIGTERM),
        ]
        for name, writing, sig in cases:
            with self.subTest(awaited=name, signal=sig.name):
                with Process([wiretune_path(), "-r", capture, "--voices",
                              fifo, "--instrument", "1", "--midi-file",
                              os.path.join(out, "out.mid")],
                             env=unused_server_env()) as proc:
                    writer = None
                    if writing:
                        # Open for writing without waiting for the reader,
                        # which the program is about to be.
                        writer = os.open(fifo, os.O_RDWR)
                    try:
                        time.sleep(1)
                        self.assertIsNone(proc.poll(), proc.stderr())
                        proc.signal(sig)
                        run = proc.wait(timeout=INTERRUPT_TIMEOUT)
                    finally:
                        if writer is not None:
                            os.close(writer)
                self.assertEqual(run.returncode, -sig, run)
                self.assertEqual(run.stderr, b"", run)
                self.assert_directory_holds(directory=out)


class BrokenPipeTest(WiretuneTestCase):

    def test_reader_of_the_dump_that_goes_away(self):
        """`wiretune ... --hex | head -c 100`: the dump's reader leaves, the
        run ends killed by SIGPIPE, and both files are complete."""
        # 20,000 packets of 64 bytes: a dump of 3.8 MB, far beyond a pipe's
        # buffer.
        big = self.pcap("big.pcap", [bytes((i + k) % 256 for k in range(64))
                                     for i in range(20000)])
        wav_path, midi_path = self.path("pp.wav"), self.path("pp.mid")
        env = unused_server_env()
        env["PULSE_SERVER"] = "unix:" + self.path("none")
        wiretune = subprocess.Popen(
            [wiretune_path(), "-r", big, "--hex", "--delay", "0",
             "--instrument", "1", "--wav", wav_path, "--midi-file",
             midi_path], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            env=env)
        head = subprocess.Popen(["head", "-c", "100"], stdin=wiretune.stdout,
                                stdout=subprocess.PIPE)
        wiretune.stdout.close()
        try:
            shown, _ = head.communicate(timeout=RUN_TIMEOUT)
            wiretune.wait(timeout=RUN_TIMEOUT)
        finally:
            for proc in (head, wiretune):
                if proc.poll() is None:
                    proc.kill()
                    proc.wait()
        errors = wiretune.stderr.read()
        wiretune.stderr.close()
        self.assertEqual(len(shown), 100)
        self.assertEqual(wiretune.returncode, -signal.SIGPIPE, errors)
        self.assert_directory_holds("big.pcap", "pp.wav", "pp.mid")
        written = [bytes(m.bytes()) for m in mido.MidiFile(midi_path)
                   if not m.is_meta]
        self.assertEqual(hexes(written[:len(OPENING)]), hexes(OPENING))
        # Interrupted: the note still sounding is stopped, nothing closes.
        self.assertEqual(sounding_faults(written[len(OPENING):]), [])
        self.assertNotIn(CLOSING, written)
        seconds = float(run_command(["sox", "--i", "-D", wav_path],
                                    timeout=30).stdout)
        self.assertGreater(seconds, 2.0)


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
            # The packet queue (twice -B) is reserved whole at the start and
            # its pages are touched as it first fills: small, it is all in
            # use before the first measure, and growth after it is a leak.
            with start_wiretune(["-i", net.outside, "-f", "udp port 9",
                                 "--instrument", "1", "--delay", "0",
                                 "-B", "1024", "--midi-file", midi_path,
                                 "-v"],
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
                    # A quarter of the way, in time or in count: a fast
                    # machine may send them all in under 5 s.
                    if early_rss is None and (
                            time.monotonic() - start > 5 or sent >= 750_000):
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
        self.assertRegex(run.stderr, rb"wiretune: [1-9]\d* packets read: ")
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

    def test_user_who_may_not_write_the_outputs_is_refused(self):
        """Before anything plays, the user -Z names tries to write beside
        each output as the run's end will: a directory it may not write, or
        one with the sticky bit (as /tmp) whose file of that name is
        another's, refuses it in one line, rather than the run playing to
        its end and losing the file."""
        nobody = pwd.getpwnam("nobody").pw_uid
        # The user may go through the test's directory to those below.
        os.chmod(self.tmp, 0o755)
        private = self.path("private")
        os.mkdir(private, 0o700)
        sticky = self.path("sticky")
        os.mkdir(sticky)
        os.chmod(sticky, 0o1777)
        with open(os.path.join(sticky, "roots.mid"), "wb") as f:
            f.write(b"root's")
        with open(os.path.join(sticky, "nobodys.mid"), "wb") as f:
            f.write(b"nobody's")
        os.chown(os.path.join(sticky, "nobodys.mid"), nobody, -1)
        # (name, outputs, the directory and what it holds after)
        cases = [
            ("a private directory",
             ["--wav", os.path.join(private, "a.wav"), "--midi-file",
              os.path.join(private, "a.mid")], private, []),
            ("another's file where the sticky bit keeps it theirs",
             ["--midi-file", os.path.join(sticky, "roots.mid"), "--picture",
              os.path.join(sticky, "new.svg")],
             sticky, ["nobodys.mid", "roots.mid"]),
        ]
        for name, outputs, directory, left in cases:
            with self.subTest(case=name):
                rx = self.receiver()
                run = run_wiretune(["--midi-api", "jack", "-i", "lo", "-Z",
                                    "nobody", "--instrument", "1", *outputs],
                                   env=self.server.env, timeout=RUN_TIMEOUT)
                self.assertEqual(run.returncode, 1, run)
                self.assert_one_error_line(run)
                self.assertIn(outputs[1].encode(), run.stderr, run)
                if directory == private:
                    self.assertIn(outputs[3].encode(), run.stderr, run)
                else:
                    # A new file, and one of the user's own, it may write.
                    self.assertNotIn(outputs[3].encode(), run.stderr, run)
                self.assertEqual(self.received(rx, 0), [])
                self.assert_directory_holds(*left, directory=directory)
        with open(os.path.join(sticky, "roots.mid"), "rb") as f:
            self.assertEqual(f.read(), b"root's")

        # The same directory, but a file of the user's own, and a new one:
        # the run plays, and they become the user's.
        udp = LoopbackUdp()
        self.addCleanup(udp.close)
        outputs = [os.path.join(sticky, "nobodys.mid"),
                   os.path.join(sticky, "new.svg")]
        with start_wiretune(["-i", "lo", "-f", "udp port %d" % udp.port,
                             "-Z", "nobody", "--instrument", "1", "--delay",
                             "0", "-c", "1", "--midi-file", outputs[0],
                             "--picture", outputs[1]],
                            env=self.server.env) as proc:
            wait_until_capturing(proc)
            udp.send(uniform_payload(0x10), 1)
            run = proc.wait(timeout=RUN_TIMEOUT)
        self.assertEqual(run.returncode, 0, run)
        for path in outputs:
            self.assertEqual(os.stat(path).st_uid, nobody)
        self.assert_directory_holds("nobodys.mid", "roots.mid", "new.svg",
                                    directory=sticky)

    def test_capture_without_the_right_says_how_to_get_it(self):
        # A directory the user may write in, for the file's temporary.
        os.chmod(self.tmp, 0o1777)
        run = run_command(["setpriv", "--reuid=nobody", "--regid=nogroup",
                           "--clear-groups", wiretune_path(), "-i", "lo",
                           "--instrument", "1", "--midi-file",
                           self.path("a.mid")], check=False,
                          env=unused_server_env(), timeout=RUN_TIMEOUT)
        self.assertEqual(run.returncode, 255, run)
        lines = run.stderr.split(b"\n")
        self.assertEqual(lines[:3], [b"", b"Error opening adapter",
                                     lines[2]], run)
        self.assertEqual(lines[3:], [b""], run)
        self.assertTrue(lines[2].startswith(b"wiretune: cannot capture on "
                                            b"lo: "), run)
        for advice in (b"-Z USER", b"setcap cap_net_raw,cap_net_admin=eip "):
            self.assertIn(advice, lines[2], run)
        self.assert_directory_holds()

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
