"""End-to-end tests of --picture: the piano roll of a run, an SVG file
written when the run ends (also when it is interrupted), read back by an
XML parser and drawn by rsvg-convert; and no file at all from a run that
failed before its first packet.

Run through CTest (ctest -L e2e), which sets $WIRETUNE and $JACK_RECEIVER.
"""

import os
import re
import signal
import struct
import sys
import time
import unittest
import xml.etree.ElementTree as ElementTree

import mido

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                os.pardir, "harness"))
from wiretune_harness import (INTERRUPT_TIMEOUT, OPENING, RUN_TIMEOUT,
                              JackTestCase, WiretuneTestCase, run_command,
                              run_wiretune, start_wiretune, udp_frame,
                              uniform_payload, unused_server_env)

SVG = "{http://www.w3.org/2000/svg}"
DNS = udp_frame(53, uniform_payload(0x10))
OTHER = udp_frame(9, uniform_payload(0x20))
VOICE = ["--voice", "flute name=dns: udp port 53"]
REPOSITORY = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                          os.pardir, os.pardir)
SAMPLE = os.path.join(REPOSITORY, "samples", "loopback-demo.pcap")
VOICES = os.path.join(REPOSITORY, "voices", "common.voices")
COLOUR_VISION = os.path.join(REPOSITORY, "src", "testing", "testdata",
                             "colour_vision.py")


class PictureCase(WiretuneTestCase):

    def assert_picture(self, path, title, facts, legend, silent=None):
        """`path` is a whole SVG file that rsvg-convert draws: `title` in
        its <title>, `facts` its line of facts (a string, or a pattern it
        matches whole), the voices of `legend` named, in order, first in
        the legend, and after them `silent`, what it says of the voices
        that never sounded (None: that it says nothing)."""
        with open(path, "rb") as f:
            data = f.read()
        self.assertTrue(data.rstrip().endswith(b"</svg>"), data[-200:])
        root = ElementTree.fromstring(data)
        self.assertEqual(root.tag, SVG + "svg")
        self.assertEqual(root.findtext(SVG + "title"), title)
        texts = {element.get("class"): element.text
                 for element in root.iter(SVG + "text")
                 if element.get("class")}
        if isinstance(facts, re.Pattern):
            self.assertRegex(texts.get("facts"), facts)
        else:
            self.assertEqual(texts.get("facts"), facts)
        names = [group.findtext(SVG + "text")
                 for group in root.iter(SVG + "g")
                 if group.get("class") == "legend"]
        self.assertEqual(names[:len(legend)], legend)
        self.assertEqual(texts.get("silent"), silent)
        # Drawn by an independent renderer, at the size the file gives.
        png = self.path("drawn.png")
        run_command(["rsvg-convert", "-o", png, path], timeout=30)
        with open(png, "rb") as f:
            header = f.read(24)
        os.unlink(png)
        self.assertEqual(header[:8], b"\x89PNG\r\n\x1a\n")
        self.assertEqual(struct.unpack(">II", header[16:24]),
                         (int(root.get("width")), int(root.get("height"))))


class PictureFileTest(PictureCase):

    def setUp(self):
        super().setUp()
        self.env = unused_server_env()

    def render(self, capture, *options):
        return run_wiretune(["-r", capture, "--instrument", "1", "--delay",
                             "10", *options], env=self.env,
                            timeout=RUN_TIMEOUT)

    def test_written_at_the_end(self):
        # (name, packets, options, facts, legend)
        cases = [
            # The flute's last note ends 0.8 s after it starts (its
            # instrument's length), which takes the run to nearly 3 s.
            ("voices", [DNS, OTHER, DNS], VOICE,
             "0:03 · 3 packets read: 3 played, 0 silenced, 0 skipped · "
             "3 notes, and the cue's 4",
             ["default", "dns"]),
            ("no voices", [OTHER], [],
             "0:02 · 1 packet read: 1 played, 0 silenced, 0 skipped · "
             "1 note, and the cue's 4",
             ["Acoustic Grand"]),
            ("no packets", [], [],
             "0:02 · 0 packets read: 0 played, 0 silenced, 0 skipped · "
             "0 notes, and the cue's 4",
             ["Acoustic Grand"]),
        ]
        for name, packets, options, facts, legend in cases:
            with self.subTest(case=name):
                capture = self.pcap("run.pcap", packets)
                svg = self.path("run.svg")
                run = self.render(capture, "--picture", svg, *options)
                self.assertEqual(run.returncode, 0, run)
                self.assertEqual(run.stderr, b"", run)
                self.assert_picture(svg, "run.pcap", facts, legend)
                # Nothing left beside it.
                self.assertEqual(sorted(os.listdir(self.tmp)),
                                 ["run.pcap", "run.svg"])
                os.unlink(svg)

    def test_the_picture_and_the_summary_count_alike(self):
        """One count, one meaning, in every summary: of the packets read,
        those played, silenced (no voice matched them, and --unmatched
        silent) and skipped; the notes of the packets, and the cue's
        apart."""
        capture = self.pcap("run.pcap", [DNS, OTHER, OTHER, DNS, OTHER])
        svg = self.path("run.svg")
        run = self.render(capture, "--picture", svg, "-v", "--unmatched",
                          "silent", *VOICE)
        self.assertEqual(run.returncode, 0, run)
        counts = "5 packets read: 2 played, 3 silenced, 0 skipped"
        notes = "2 notes, and the cue's 4"
        lines = run.stderr.decode().splitlines()
        self.assertRegex(lines[1], r"^wiretune: %s; %s; [0-9.]+ s of music$"
                         % (counts, notes))
        self.assertEqual(lines[2:], [
            "wiretune:   default (Acoustic Grand, channel 1): 0 packets "
            "played, 0 notes, 3 silenced",
            "wiretune:   dns (Flute, channel 2): 2 packets played, 2 notes"])
        # The flute's notes sound their full length after the last packet.
        # The default voice played nothing: the legend says so.
        self.assert_picture(svg, "run.pcap", "0:03 · %s · %s" % (counts, notes),
                            ["dns"], "1 voice silent")

    def test_none_from_a_run_that_failed_before_its_first_packet(self):
        whole = self.pcap("whole.pcap", [DNS])
        cut = self.pcap("cut.pcap", [DNS], cut="record-header")
        # (name, capture, options, exit status)
        cases = [
            ("damaged before the first packet", cut, [], 255),
            ("missing capture", self.path("absent.pcap"), [], 255),
            ("bad filter", whole, ["-f", "udp prot 53"], 1),
            ("bad voice filter", whole, ["--voice", "flute: udp prot 53"], 1),
        ]
        for name, capture, options, status in cases:
            with self.subTest(case=name):
                run = self.render(capture, "--picture", self.path("run.svg"),
                                  *options)
                self.assertEqual(run.returncode, status, run)
                self.assertEqual(sorted(os.listdir(self.tmp)),
                                 ["cut.pcap", "whole.pcap"])


class SamplePictureTest(PictureCase):
    """The bundled sample with the ready voices, as the demo draws it, read
    as a newcomer reads it: against the MIDI file of the same run (mido),
    the legend names the voices that sounded and counts the rest, each drum
    voice that sounded has its row, and colours that meet (next to each
    other in the legend, touching on the roll) are told apart in every
    colour vision (colour_vision.py)."""

    def test_the_sample_as_the_demo_draws_it(self):
        svg, midi = self.path("demo.svg"), self.path("demo.mid")
        run = run_wiretune(["-r", SAMPLE, "--voices", VOICES, "--timing",
                            "capture", "--delay", "0", "--picture", svg,
                            "--midi-file", midi], env=unused_server_env(),
                           timeout=RUN_TIMEOUT)
        self.assertEqual(run.returncode, 0, run)
        # Each voice's track, and whether it played a note after the cue.
        sounded, drums, silent = [], [], 0
        music = mido.MidiFile(midi)
        tempo = next(m.tempo for m in music.tracks[0] if m.type == "set_tempo")
        for track in music.tracks:
            name = next((m.name for m in track if m.type == "track_name"), "")
            now, notes, channels = 0, 0, set()
            for message in track:
                now += message.time
                if message.type == "note_on" and message.velocity > 0:
                    channels.add(message.channel)
                    # The cue's notes, on the default voice's channel,
                    # start within its first 1.1 s.
                    if mido.tick2second(now, music.ticks_per_beat,
                                        tempo) > 1.5:
                        notes += 1
            if not notes:
                silent += 1
            elif channels == {9}:
                drums.append(name)
            else:
                sounded.append(name)
        self.assertTrue(drums and len(sounded) >= 3, (sounded, drums))
        self.assert_picture(svg, "loopback-demo.pcap",
                            re.compile(r"^0:\d\d · 202 packets read: .*"),
                            sounded + drums + ["cue"],
                            "%d voices silent" % silent)
        root = ElementTree.parse(svg).getroot()
        rows = [text.text for text in root.iter(SVG + "text")
                if text.get("class") == "drum"]
        self.assertEqual(rows, drums)
        colours = run_command(["/usr/bin/python3", COLOUR_VISION, svg],
                              timeout=60).stdout.decode()
        least = {line.split()[0]: line.split()[1:]
                 for line in colours.splitlines()}
        for where in ("legend", "roll"):
            self.assertGreaterEqual(float(least[where][0]), 15, colours)


class InterruptedPictureTest(JackTestCase, PictureCase):

    def test_interrupt_mid_run_still_draws_it(self):
        capture = self.pcap("long.pcap", [DNS, OTHER])
        svg = self.path("run.svg")
        rx = self.receiver()
        started = time.monotonic()
        # A 20 s note: the interrupt comes while it sounds.
        with start_wiretune(["--midi-api", "jack", "-r", capture,
                             "--instrument", "1", "--delay", "20000",
                             "--picture", svg] + VOICE,
                            env=self.server.env) as proc:
            got = rx.wait_for(len(OPENING) + 3, timeout=RUN_TIMEOUT)
            self.assertEqual(len(got), len(OPENING) + 3, proc.stderr())
            # Written at the end, not before.
            self.assertFalse(os.path.exists(svg))
            proc.signal(signal.SIGINT)
            run = proc.wait(timeout=INTERRUPT_TIMEOUT)
        took = time.monotonic() - started
        self.assertEqual(run.returncode, -signal.SIGINT, run)
        # Real time until the interrupt, in whole seconds: the cue's 2 s and
        # however long a busy machine took to deliver the messages and the
        # signal, no longer than the run took here (not the 20 s note's
        # planned end).
        facts = re.compile(r"^0:(\d\d) · 1 packet read: 1 played, 0 silenced, "
                           r"0 skipped · 1 note, and the cue's 4$")
        self.assert_picture(svg, "long.pcap", facts, ["dns"], "1 voice silent")
        shown = int(facts.match(next(
            text.text for text in ElementTree.parse(svg).iter(SVG + "text")
            if text.get("class") == "facts")).group(1))
        self.assertGreaterEqual(shown, 2)
        self.assertLessEqual(shown, round(took), "the run took %.2f s" % took)
        self.assertEqual(sorted(os.listdir(self.tmp)),
                         ["long.pcap", "run.svg"])


if __name__ == "__main__":
    unittest.main()
