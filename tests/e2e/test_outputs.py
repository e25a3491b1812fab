"""End-to-end tests of the files wiretune writes, read back by independent
readers: MIDI files with mido, WAV files with sox and numpy.

A capture file (or one on standard input) played only into files renders
on a virtual clock: pauses advance the files' time instead of being waited
for, so a MIDI file's times are exact to the millisecond and a run with
minutes of pauses ends at once.
Written files appear complete or not at all: only when the run played its
input, never after a failure before its first packet, never with a
temporary file left beside them. They are written through links and never
replace the capture being read or each other.

Run through CTest (ctest -L e2e), which sets $WIRETUNE and $JACK_RECEIVER.
"""

import glob
import os
import signal
import stat
import sys
import unittest

import mido
import numpy

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                os.pardir, "harness"))
from wiretune_harness import (CLOSING, OPENING, RUN_TIMEOUT, H,
                              JackTestCase, Process, WiretuneTestCase, ending,
                              free_udp_port, hexes, note_pairs, opening,
                              run_command, run_wiretune, sounding_faults,
                              udp_frame, uniform_payload, unused_server_env,
                              wiretune_path)

SAMPLE_CAPTURE = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                              os.pardir, os.pardir, "samples",
                              "loopback-demo.pcap")

# When each opening message is sent, in milliseconds: the cue's notes last
# 250 ms with 100 ms between them, the last one 1000 ms.
OPENING_MS = [0, 0, 0, 250, 350, 600, 700, 950, 1050, 2050]
CUE_MS = OPENING_MS[-1]

# Every WAV file rings on for this long after the last message.
WAV_TAIL_MS = 2000


def midi_file_messages(path):
    """The messages of a MIDI file (meta events left out) with their times
    in milliseconds from the start, as mido reads them."""
    messages = []
    now = 0.0
    for message in mido.MidiFile(path):
        now += message.time
        if not message.is_meta:
            messages.append((round(now * 1000, 3), bytes(message.bytes())))
    return messages


class FileOutputCase(WiretuneTestCase):

    def setUp(self):
        super().setUp()
        # Nothing here may reach a sound server.
        self.env = unused_server_env()
        self.env["PULSE_SERVER"] = "unix:" + os.path.join(self.tmp, "none")

    def render(self, packets, *options):
        capture = self.pcap("capture.pcap", packets)
        return run_wiretune(["-r", capture, "--instrument", "1", *options],
                            env=self.env, timeout=RUN_TIMEOUT)


class MidiFileTest(FileOutputCase):

    def test_render_times_are_exact(self):
        # Three pauses of 20 s: a run that waited them would time out. The
        # same from standard input (a pipe from tcpdump, say) as from the
        # file.
        capture = self.pcap("capture.pcap",
                            [H("10203040"), H("01020304"), H("4400")])
        with open(capture, "rb") as f:
            recorded = f.read()
        expected = list(zip(
            OPENING_MS + [CUE_MS, CUE_MS, CUE_MS + 20000, CUE_MS + 20000,
                          CUE_MS + 40000, CUE_MS + 40000, CUE_MS + 60000,
                          CUE_MS + 60000],
            OPENING + note_pairs([0x11, 0x02, 0x45]) + ending(0x45)))
        for source, read, given in (("file", capture, None),
                                    ("standard input", "-", recorded)):
            with self.subTest(source=source):
                run = run_wiretune(
                    ["-r", read, "--instrument", "1", "--scale", "plain",
                     "--delay", "20000", "--midi-file", self.path("out.mid")],
                    env=self.env, input=given, timeout=RUN_TIMEOUT)
                self.assertEqual(run.returncode, 0, run)
                self.assertEqual(run.stderr, b"", run)
                got = midi_file_messages(self.path("out.mid"))
                self.assertEqual([(t, m.hex(" ")) for t, m in got],
                                 [(t, m.hex(" ")) for t, m in expected])
                self.assert_directory_holds("capture.pcap", "out.mid")

    def test_damaged_capture_leaves_what_was_played(self):
        capture = self.pcap("capture.pcap", [H("10203040"), H("01020304")],
                            cut="packet-data")
        run = run_wiretune(["-r", capture, "--instrument", "1", "--scale",
                            "plain", "--delay", "100", "--midi-file",
                            self.path("out.mid")], env=self.env,
                           timeout=RUN_TIMEOUT)
        self.assertEqual(run.returncode, 255, run)
        self.assertIn(b"Error reading the packets: truncated dump file; ",
                      run.stdout, run)
        got = midi_file_messages(self.path("out.mid"))
        # The note still sounding is stopped where reading failed.
        self.assertEqual(hexes([m for _, m in got]),
                         hexes(OPENING + note_pairs([0x11]) + [H("801128")]))
        self.assertEqual([t for t, _ in got],
                         OPENING_MS + [CUE_MS, CUE_MS, CUE_MS + 100])
        self.assert_directory_holds("capture.pcap", "out.mid")

    def test_target_in_a_missing_directory(self):
        for option in ("--midi-file", "--wav"):
            with self.subTest(option=option):
                run = self.render([H("10203040")], "--delay", "0", option,
                                  self.path("missing/out"))
                self.assertEqual(run.returncode, 1, run)
                self.assert_one_error_line(run)
                self.assertIn(self.path("missing/out").encode(), run.stderr)
                self.assert_directory_holds("capture.pcap")


    def test_every_note_is_stopped_before_the_closing_message(self):
        midi_path = self.path("out.mid")
        run = run_wiretune(["-r", SAMPLE_CAPTURE, "--skip", "3",
                            "--instrument", "20", "--midi-file", midi_path],
                           env=self.env, timeout=RUN_TIMEOUT)
        self.assertEqual(run.returncode, 0, run)
        written = [m for _, m in midi_file_messages(midi_path)]
        self.assertEqual(hexes(written[:len(opening(19))]),
                         hexes(opening(19)))
        played = written[len(opening(19)):]
        note_ons = [m for m in played if m[0] == 0x90]
        self.assertGreater(len(note_ons), 100)
        self.assertEqual(sounding_faults(played), [])
        self.assertEqual(played[-1], CLOSING)


class FileTargetTest(FileOutputCase):
    """Where a written file goes: through links, to the file standard output
    is, never over the capture being read or another output's file, and a
    replaced file keeps its permissions."""

    PACKETS = [H("10203040"), H("002cff")]
    EXPECTED = OPENING + note_pairs([0x4b, 0x04]) + ending(0x04)

    def assert_midi_file(self, path):
        self.assertEqual(hexes([m for _, m in midi_file_messages(path)]),
                         hexes(self.EXPECTED))

    def test_link_is_written_through(self):
        with open(self.path("real.mid"), "wb") as f:
            f.write(b"old")
        os.symlink("real.mid", self.path("link.mid"))
        run = self.render(self.PACKETS, "--delay", "0", "--midi-file",
                          self.path("link.mid"))
        self.assertEqual(run.returncode, 0, run)
        self.assertTrue(os.path.islink(self.path("link.mid")))
        self.assertEqual(os.readlink(self.path("link.mid")), "real.mid")
        self.assert_midi_file(self.path("real.mid"))
        self.assert_directory_holds("capture.pcap", "link.mid", "real.mid")

    def test_standard_output_redirected_to_a_file(self):
        # "stdout" here is the link /dev/stdout is, to /proc/self/fd/1: the
        # same path to the same file, but a program that renamed its file
        # over the link instead of writing through it would replace the
        # test's link, not the machine's /dev/stdout.
        stdout = self.path("stdout")
        os.symlink("/proc/self/fd/1", stdout)
        capture = self.pcap("capture.pcap", self.PACKETS)
        run = run_command(["sh", "-c", 'exec "$0" "$@" > x.mid',
                           wiretune_path(), "-r", capture, "--instrument",
                           "1", "--delay", "0", "--midi-file", stdout],
                          check=False, env=self.env, cwd=self.tmp,
                          timeout=RUN_TIMEOUT)
        self.assertEqual(run.returncode, 0, run)
        self.assertTrue(os.path.islink(stdout), run)
        self.assert_midi_file(self.path("x.mid"))
        self.assert_directory_holds("capture.pcap", "stdout", "x.mid")

    def test_output_that_would_replace_another_file_is_refused(self):
        """No output replaces a file the run reads (the capture, the voices
        file, the SoundFont), by any name, nor another output's file."""
        capture = self.pcap("capture.pcap", self.PACKETS)
        with open("/usr/share/sounds/sf2/default-GM.sf2", "rb") as f:
            soundfont = f.read()
        inputs = {"capture.pcap": None, "my.voices": b"flute: udp\n",
                  "my.sf2": soundfont}
        for name, text in inputs.items():
            if text is not None:
                with open(self.path(name), "wb") as f:
                    f.write(text)
        os.link(self.path("my.voices"), self.path("hard.voices"))
        # As the default SoundFont is: a link to the file itself.
        os.symlink("my.sf2", self.path("default.sf2"))
        originals = {}
        for name in inputs:
            with open(self.path(name), "rb") as f:
                originals[name] = f.read()
        voices = ["--voices", "my.voices"]
        cases = [
            ("the capture", ["--midi-file", capture]),
            ("the capture by another name", ["--midi-file",
                                             "./capture.pcap"]),
            ("each other", ["--wav", "same.out", "--midi-file",
                            "./same.out"]),
            ("the voices file", [*voices, "--midi-file", "my.voices"]),
            ("the voices file by a hard link", [*voices, "--picture",
                                                "hard.voices"]),
            ("the voices file by another name", [*voices, "--midi-file",
                                                 self.path("my.voices")]),
            ("the SoundFont", ["--soundfont", "my.sf2", "--wav", "my.sf2"]),
            ("the SoundFont through its link", ["--soundfont",
                                                "default.sf2", "--wav",
                                                "./my.sf2"]),
            ("the SoundFont by the link's name", ["--soundfont", "my.sf2",
                                                  "--wav", "x.wav",
                                                  "--midi-file",
                                                  "default.sf2"]),
        ]
        for name, options in cases:
            with self.subTest(case=name):
                run = run_wiretune(["-r", capture, "--instrument", "1",
                                    "--delay", "0", *options],
                                   env=self.env, cwd=self.tmp,
                                   timeout=RUN_TIMEOUT)
                self.assertEqual(run.returncode, 1, run)
                self.assert_one_error_line(run)
                for input_name, original in originals.items():
                    with open(self.path(input_name), "rb") as f:
                        self.assertEqual(f.read(), original, input_name)
                self.assert_directory_holds(*inputs, "hard.voices",
                                            "default.sf2")

    def test_read_only_target_keeps_its_mode(self):
        target = self.path("out.mid")
        with open(target, "wb") as f:
            f.write(b"old")
        os.chmod(target, 0o444)
        run = self.render(self.PACKETS, "--delay", "0", "--midi-file",
                          target)
        self.assertEqual(run.returncode, 0, run)
        self.assertEqual(stat.S_IMODE(os.stat(target).st_mode), 0o444)
        self.assert_midi_file(target)
        self.assert_directory_holds("capture.pcap", "out.mid")


class EarlyFailureTest(FileOutputCase):
    """A run that fails before its first packet leaves no file behind, nor
    any temporary one."""

    def test_no_file_after_an_early_failure(self):
        capture = self.pcap("capture.pcap", [H("10203040")])
        garbage = self.path("garbage.pcap")
        with open(garbage, "wb") as f:
            f.write(b"not a capture file, though long enough for a header\n")
        os.mkdir(self.path("a-directory"))
        one = ["--instrument", "1"]
        # (case, arguments, standard input, exit status)
        cases = [
            ("missing capture", ["-r", self.path("absent.pcap"), *one], "",
             255),
            # Named at the end, a file without a name could only fail then.
            ("an output without a name", ["-r", capture, *one, "--picture",
                                          ""], "", 1),
            ("garbage file", ["-r", garbage, *one], "", 255),
            ("directory", ["-r", self.path("a-directory"), *one], "", 255),
            ("endless zeros", ["-r", "/dev/zero", *one], "", 255),
            ("bad filter", ["-r", capture, "-f", "udp prot 53", *one], "",
             1),
            ("end of input at the instrument prompt", ["-r", capture], "", 1),
            # The number, then the settings --delay leaves to be asked.
            ("adapter number out of range", one, "99999\n100\n0\n0\n1\n",
             255),
            ("unknown adapter", ["-i", "nosuch0", *one], "", 255),
        ]
        out = self.path("out")
        os.mkdir(out)
        for name, args, reply, status in cases:
            with self.subTest(case=name):
                run = run_wiretune(
                    [*args, "--delay", "0", "--wav",
                     os.path.join(out, "a.wav"), "--midi-file",
                     os.path.join(out, "a.mid")], env=self.env, input=reply,
                    timeout=RUN_TIMEOUT)
                self.assertEqual(run.returncode, status, run)
                self.assert_directory_holds(directory=out)


class DiskFullTest(FileOutputCase):

    @unittest.skipUnless(os.geteuid() == 0, "needs root to mount a tmpfs")
    def test_full_disk_is_said_once_and_leaves_no_file(self):
        small = self.path("small")
        os.mkdir(small)
        run_command(["mount", "-t", "tmpfs", "-o", "size=200k", "tmpfs",
                     small])
        self.addCleanup(run_command, ["umount", small], check=False)
        # Two messages a packet, several bytes each: far more than 200 KiB.
        capture = self.pcap("capture.pcap", [bytes([i % 256, 1, 2, 3])
                                             for i in range(60000)])
        run = run_wiretune(["-r", capture, "--instrument", "1", "--delay",
                            "0", "--midi-file", os.path.join(small,
                                                             "out.mid")],
                           env=self.env, timeout=RUN_TIMEOUT)
        self.assertEqual(run.returncode, 1, run)
        self.assert_one_error_line(run)
        self.assertEqual(run.stderr.count(b"No space left on device"), 1, run)
        self.assert_directory_holds(directory=small)


    @unittest.skipUnless(os.geteuid() == 0,
                         "needs root for a mount namespace and a tmpfs")
    def test_a_failed_wav_frees_its_room_for_the_others(self):
        """A /tmp of 1 MiB: the WAV's samples, staged there, fill it and the
        WAV fails; what it held is freed at once, so the MIDI file beside it
        is still written, whole, as it is alone. (Run in a mount namespace
        of its own whose /tmp is that small file system.)"""
        small = self.path("small")
        os.mkdir(small)
        run_command(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs",
                     small])
        self.addCleanup(run_command, ["umount", small], check=False)
        # 9 s of sound: 3 MiB of staged samples. The capture comes on
        # standard input, as this test's directory is in the /tmp that the
        # namespace hides.
        capture = self.pcap("capture.pcap", [H("10203040")] * 3)
        with open(capture, "rb") as f:
            packets = f.read()
        script = ('mount --make-rprivate / && mount --bind "$0" /tmp && '
                  'exec "$@"')
        run = run_command(
            ["unshare", "-m", "sh", "-c", script, small, wiretune_path(),
             "-r", "-", "--instrument", "1", "--delay", "3000", "--wav",
             "/tmp/both.wav", "--midi-file", "/tmp/both.mid"],
            check=False, env=self.env, input=packets, timeout=RUN_TIMEOUT)
        self.assertEqual(run.returncode, 1, run)
        self.assert_one_error_line(run)
        self.assertIn(b"cannot render /tmp/both.wav: No space left on device",
                      run.stderr)
        self.assertEqual(sorted(os.listdir(small)), ["both.mid"])
        self.assertEqual(
            hexes([m for _, m in midi_file_messages(
                os.path.join(small, "both.mid"))][:len(OPENING)]),
            hexes(OPENING))

    def test_file_size_limit_is_a_full_disk(self):
        """A file that outgrows the file size limit (ulimit -f) fails as on
        a full disk: one line, status 1, no file, rather than the run killed
        by SIGXFSZ with a temporary file left."""
        many = self.pcap("many.pcap", [bytes([i % 256, 1, 2, 3])
                                       for i in range(200000)])
        few = self.pcap("few.pcap", [H("10203040")] * 3)
        # (output, capture, options): 1.6 MB of notes; 12 s of sound.
        cases = [("--midi-file", many, ["--delay", "0"]),
                 ("--wav", few, ["--delay", "3000"])]
        out = self.path("out")
        os.mkdir(out)
        for option, capture, options in cases:
            with self.subTest(output=option):
                run = run_command(
                    ["prlimit", "--fsize=%d" % (1 << 20), wiretune_path(),
                     "-r", capture, "--instrument", "1", *options, option,
                     os.path.join(out, "a")], check=False, env=self.env,
                    timeout=RUN_TIMEOUT)
                self.assertEqual(run.returncode, 1, run)
                self.assert_one_error_line(run)
                self.assertIn(b"File too large", run.stderr)
                self.assert_directory_holds(directory=out)

    def test_full_standard_output_fails_the_run(self):
        """--hex on a full disk: a failure, said once, never a success; the
        other outputs play the run to its end."""
        capture = self.pcap("capture.pcap", [H("10203040"), H("002cff")])
        run = run_command(["sh", "-c", 'exec "$0" "$@" > /dev/full',
                           wiretune_path(), "-r", capture, "--instrument",
                           "1", "--delay", "0", "--hex", "--midi-file",
                           self.path("out.mid")],
                          check=False, env=self.env, timeout=RUN_TIMEOUT)
        self.assertEqual(run.returncode, 1, run)
        self.assertEqual(run.stderr, b"wiretune: cannot write standard "
                         b"output: No space left on device\n", run)
        self.assertEqual(
            hexes([m for _, m in midi_file_messages(self.path("out.mid"))]),
            hexes(OPENING + note_pairs([0x4b, 0x04]) + ending(0x04)))


class KilledRunTest(FileOutputCase):
    """A run killed by a signal it does not handle, or cannot, leaves no
    file of its own, and the files it was to replace as they were."""

    def test_nothing_is_left(self):
        capture = self.pcap("capture.pcap", [udp_frame(9, uniform_payload(1))]
                            * 2)
        with open(self.path("old.mid"), "wb") as f:
            f.write(b"old")
        for sig in (signal.SIGQUIT, signal.SIGUSR1, signal.SIGALRM,
                    signal.SIGKILL):
            with self.subTest(signal=sig.name):
                # OSC makes the run play in real time: it waits a minute
                # after its first packet, its files being written. (No core
                # file of SIGQUIT's.)
                with Process(["prlimit", "--core=0", wiretune_path(), "-r",
                              capture, "--instrument", "1", "--delay",
                              "60000", "--show", "--osc",
                              "127.0.0.1:%d" % free_udp_port(),
                              "--midi-file", self.path("old.mid"),
                              "--picture", self.path("new.svg"), "--wav",
                              self.path("new.wav")], env=self.env) as proc:
                    proc.read_until(b" UDP, length ")
                    proc.signal(sig)
                    run = proc.wait()
                self.assertEqual(run.returncode, -sig, run)
                self.assert_directory_holds("capture.pcap", "old.mid")
                with open(self.path("old.mid"), "rb") as f:
                    self.assertEqual(f.read(), b"old")


class MidiFileWithPortTest(JackTestCase):

    def test_the_file_holds_what_the_port_got(self):
        rx = self.receiver()
        midi_path = os.path.join(self.tmp, "out.mid")
        run = self.play_file(
            self.pcap("capture.pcap", [H("10203040"), H("002cff")]),
            "--delay", "0", "--midi-file", midi_path)
        self.assertEqual(run.returncode, 0, run)
        expected = OPENING + note_pairs([0x4b, 0x04]) + ending(0x04)
        self.assert_received(rx, expected, run)
        self.assertEqual(hexes([m for _, m in midi_file_messages(midi_path)]),
                         hexes(expected))
        self.assertEqual(sorted(os.listdir(self.tmp)),
                         ["capture.pcap", "out.mid"])


def sox_info(path, flag):
    return run_command(["sox", "--i", flag, path],
                       timeout=30).stdout.decode().strip()


def wav_samples(path):
    """The file's samples as sox decodes them: float, one row per frame."""
    raw = run_command(["sox", path, "-t", "raw", "-e", "signed-integer",
                       "-b", "16", "-L", "-"], timeout=30).stdout
    channels = int(sox_info(path, "-c"))
    return numpy.frombuffer(raw, dtype="<i2").reshape(-1, channels).astype(
        numpy.float64)


class WavFileTest(FileOutputCase):

    # Instrument 13, the marimba: its fundamental dominates, and a struck
    # bar dies away within about two seconds although nothing ever stops
    # the last note.
    MARIMBA = "13"
    DELAY_MS = 2000

    def test_one_known_note(self):
        # Plain scale, a 2-byte packet: the note of the first byte,
        # (0x44 + 1) mod 108 = 69, A4, 440 Hz.
        wav_path = self.path("out.wav")
        capture = self.pcap("capture.pcap", [H("4400")])
        run = run_wiretune(["-r", capture, "--instrument", self.MARIMBA,
                            "--scale", "plain", "--delay",
                            str(self.DELAY_MS), "--wav", wav_path],
                           env=self.env, timeout=RUN_TIMEOUT)
        self.assertEqual(run.returncode, 0, run)
        self.assertEqual(run.stderr, b"", run)
        self.assert_directory_holds("capture.pcap", "out.wav")

        rate = int(sox_info(wav_path, "-r"))
        frames = int(sox_info(wav_path, "-s"))
        self.assertEqual(int(sox_info(wav_path, "-c")), 2)
        note_ms = CUE_MS
        length_ms = note_ms + self.DELAY_MS + WAV_TAIL_MS
        self.assertAlmostEqual(frames * 1000.0 / rate, length_ms, delta=3)

        mono = wav_samples(wav_path).mean(axis=1)
        self.assertEqual(len(mono), frames)

        def window(start_ms, end_ms):
            return mono[start_ms * rate // 1000:end_ms * rate // 1000]

        def rms(samples):
            return float(numpy.sqrt(numpy.mean(samples ** 2)))

        def dominant_hz(samples):
            spectrum = numpy.abs(numpy.fft.rfft(
                samples * numpy.hanning(len(samples))))
            return float(numpy.fft.rfftfreq(len(samples), 1.0 / rate)[
                numpy.argmax(spectrum)])

        # One second from the note-on: 1 Hz resolution.
        note = window(note_ms, note_ms + 1000)
        self.assertAlmostEqual(dominant_hz(note), 440.0, delta=4.4)
        # The cue's last note, middle C (261.6 Hz), sounds before it.
        self.assertAlmostEqual(dominant_hz(window(note_ms - 1000, note_ms)),
                               261.63, delta=2.6)
        # The last half second, 3.5 s after the strike: the marimba has
        # died away.
        quiet = window(length_ms - 500, length_ms)
        self.assertLess(rms(quiet), 0.01 * rms(note),
                        "rms %.1f at the end, %.1f in the note" %
                        (rms(quiet), rms(note)))

    def test_missing_soundfont(self):
        run = self.render([H("4400")], "--soundfont", "/nonexistent.sf2",
                          "--wav", self.path("x.wav"))
        self.assertEqual(run.returncode, 1, run)
        self.assert_one_error_line(run)
        self.assert_directory_holds("capture.pcap")


@unittest.skipIf(glob.glob("/dev/snd/pcm*"),
                 "this machine has a sound card the synthesizer could use")
class NoAudioOutputTest(FileOutputCase):

    def test_synth_without_audio_output(self):
        run = self.render([H("4400")], "--delay", "0", "--synth")
        self.assertEqual(run.returncode, 1, run)
        self.assert_one_error_line(run)
        self.assertEqual(run.stdout, b"", run)
        # What to do next: a file, or a sound server to start.
        self.assertIn(b"--wav FILE renders to a file instead", run.stderr)


if __name__ == "__main__":
    unittest.main()
