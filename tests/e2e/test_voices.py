"""End-to-end tests of voices and of --show: packets told apart by capture
filters, each kind played on an instrument and a MIDI channel of its own,
heard through a real JACK server, written to a MIDI file of one track per
voice (read back by mido) and to a WAV file (read by sox), and shown one
line per packet as they play.

The capture holds one packet of each kind a voice below catches, and one
that none does. Every payload repeats one byte and is long enough for the
middle byte to lie in it, so each packet's note is known: pentatonic 0x10
-> 0x28 (E2), 0x20 -> 0x4b (D#5); plain 0x44 -> 0x45 (A4); a drum key is
35 + byte % 47 (0x05 -> 40, Electric Snare; 0x30 -> 36, Bass Drum 1). A
voice keeps to its instrument's range: the flute's E2 plays as E4 (0x40);
the default voice has none.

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
from wiretune_harness import (CLOSING, INTERRUPT_TIMEOUT, OPENING,
                              RUN_TIMEOUT, JackTestCase, Process,
                              WiretuneTestCase, hexes, icmp_echo_frame,
                              run_command, run_wiretune, tcp_frame, udp_frame,
                              uniform_payload, unused_server_env,
                              wiretune_path)

VOICES_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                          os.pardir, os.pardir, "voices")
COMMON_VOICES = os.path.join(VOICES_DIR, "common.voices")

SRC, DST = "192.0.2.1", "192.0.2.9"

# Drums first, so that the TCP flags they catch win over the web voice;
# channels: the default voice 1, the drums 10, the melodic voices 2, 3, 4
# in order.
VOICES = [
    "drums name=syn velocity=110: tcp[tcpflags] & tcp-syn != 0",
    "drums name=reset velocity=127: tcp[tcpflags] & tcp-rst != 0",
    "flute name=dns: udp port 53",
    "xylophone name=icmp scale=plain: icmp",
    "cello name=web: tcp port 80",
]
# (voice, MIDI channel 0-15, program) of each melodic voice, in order.
PROGRAMS = [("dns", 1, 73), ("icmp", 2, 13), ("web", 3, 42)]
# The lines in the order the run keeps them: the default voice's, then the
# voices'.
LINES = ["default", "syn", "reset", "dns", "icmp", "web"]

# (frame, voice, channel 0-15, note, velocity)
PACKETS = [
    (udp_frame(53, uniform_payload(0x10), src=SRC, dst=DST),
     "dns", 1, 0x40, 100),
    (tcp_frame(40001, 80, "S", uniform_payload(0x05), src=SRC, dst=DST),
     "syn", 9, 40, 110),
    (tcp_frame(40001, 80, "P.", uniform_payload(0x20), seq=1001, ack=5000,
               src=SRC, dst=DST), "web", 3, 0x4b, 100),
    (icmp_echo_frame(uniform_payload(0x44), src=SRC, dst=DST),
     "icmp", 2, 0x45, 100),
    (tcp_frame(40001, 80, "R", uniform_payload(0x30), src=SRC, dst=DST),
     "reset", 9, 36, 127),
    (udp_frame(9, uniform_payload(0x10), src=SRC, dst=DST),
     "default", 0, 0x28, 100),
]


# How long each voice's notes last (the drums', and each instrument
# family's), in milliseconds; the default voice's last until the next.
LENGTHS = {"syn": 250, "reset": 250, "dns": 800, "icmp": 1000, "web": 1500}


def expected_messages(played):
    """What a run with no delay sends for the packets of PACKETS it plays
    (their voices in `played`): the opening, each melodic voice's program,
    each packet's note on its voice's channel (the default voice's after a
    note-off for its last note, note 0 at first; a voice's after one only
    for a note that still sounds), then at the end each voice's note ending
    at its length, the earliest end first, the default voice's note, and the
    closing message."""
    messages = list(OPENING)
    messages += [bytes([0xC0 | channel, program])
                 for _, channel, program in PROGRAMS]
    last, started = {}, {}
    for order, (_, voice, channel, note, velocity) in enumerate(PACKETS):
        if voice not in played:
            continue
        if voice == "default" or voice in last:
            messages.append(bytes([0x80 | channel, last.get(voice, 0), 0x28]))
        messages.append(bytes([0x90 | channel, note, velocity]))
        last[voice], started[voice] = note, order
    channel_of = {v: c for _, v, c, _, _ in PACKETS}
    ends = sorted((LENGTHS[v], started[v], v) for v in last if v != "default")
    for _, _, voice in ends:
        messages.append(bytes([0x80 | channel_of[voice], last[voice], 0x28]))
    if "default" in last:
        messages.append(bytes([0x80, last["default"], 0x28]))
    return messages + [CLOSING]


def write_voices(case, name, voices):
    path = case.path(name)
    with open(path, "w") as f:
        f.write("# voices of the test\n\n")
        for voice in voices:
            f.write(voice + "\n")
    return path


class VoicesTest(JackTestCase):

    def test_each_kind_plays_on_its_voice(self):
        capture = self.pcap("kinds.pcap", [p[0] for p in PACKETS])
        voices_file = write_voices(self, "test.voices", VOICES)
        every_voice = [v for _, v, _, _, _ in PACKETS]
        # (name, options, the voices that play)
        cases = [
            ("voices file", ["--voices", voices_file], every_voice),
            ("--voice options, unmatched silent",
             [arg for voice in VOICES for arg in ("--voice", voice)] +
             ["--unmatched", "silent"],
             [v for v in every_voice if v != "default"]),
        ]
        for name, options, played in cases:
            with self.subTest(case=name):
                rx = self.receiver()
                run = self.play_file(capture, "--delay", "0", *options)
                self.assertEqual(run.returncode, 0, run)
                self.assertEqual(run.stderr, b"", run)
                self.assert_received(rx, expected_messages(played), run)


def midi_tracks(path):
    """(format, [(track name, [channel messages])]) of a MIDI file."""
    midi = mido.MidiFile(path)
    return midi.type, [(track.name, [m for m in track if not m.is_meta])
                       for track in midi.tracks]


def voice_lines(path):
    """The voices of a voices file, as the program reads them: its lines
    without comments or blank ones."""
    with open(path) as f:
        lines = [line.split("#", 1)[0].strip() for line in f]
    return [line for line in lines if line]


class VoicesFileOutputTest(WiretuneTestCase):

    def setUp(self):
        super().setUp()
        self.env = unused_server_env()
        self.env["PULSE_SERVER"] = "unix:" + self.path("none")
        self.capture = self.pcap("kinds.pcap", [p[0] for p in PACKETS])

    def render(self, *options):
        return run_wiretune(["-r", self.capture, "--instrument", "1",
                             "--delay", "0", *options], env=self.env,
                            timeout=RUN_TIMEOUT)

    def test_midi_file_has_a_track_per_voice(self):
        midi_path = self.path("voices.mid")
        run = self.render("--voices", write_voices(self, "t.voices", VOICES),
                          "--midi-file", midi_path)
        self.assertEqual(run.returncode, 0, run)
        kind, tracks = midi_tracks(midi_path)
        self.assertEqual(kind, 1)
        self.assertEqual([name for name, _ in tracks], LINES)
        channel_of = {v: c for _, v, c, _, _ in PACKETS}
        for index, (name, messages) in enumerate(tracks):
            with self.subTest(track=name):
                channels = {m.channel for m in messages
                            if hasattr(m, "channel")}
                self.assertEqual(channels, {channel_of[name]})
                # The packets' notes, each in its voice's track (the first
                # track's begin with the cue's four).
                notes = [(m.note, m.velocity) for m in messages
                         if m.type == "note_on" and m.velocity > 0]
                self.assertEqual(notes[4 if index == 0 else 0:],
                                 [(n, v) for _, voice, _, n, v in PACKETS
                                  if voice == name])
                programs = [m.program for m in messages
                            if m.type == "program_change"]
                want = [p for v, _, p in PROGRAMS if v == name]
                self.assertEqual(programs, [0] if index == 0 else want)
        # Together the tracks hold what a port gets (with no pauses, all
        # at one time: compared as a whole, not in order).
        merged = [bytes(m.bytes()) for m in mido.merge_tracks(
            mido.MidiFile(midi_path).tracks) if not m.is_meta]
        self.assertEqual(sorted(hexes(merged)),
                         sorted(hexes(expected_messages(set(LINES)))))

    def test_sounding_notes_end_in_their_own_tracks(self):
        # A sequencer plays a track alone when asked to: each track's notes
        # must end in that track, also the notes a run stops at its end.
        midi_path = self.path("voices.mid")
        run = self.render("--voices", write_voices(self, "t.voices", VOICES),
                          "--midi-file", midi_path)
        self.assertEqual(run.returncode, 0, run)
        _, tracks = midi_tracks(midi_path)
        for name, messages in tracks:
            with self.subTest(track=name):
                sounding = set()
                for m in messages:
                    if m.type == "note_on" and m.velocity > 0:
                        sounding.add(m.note)
                    elif m.type in ("note_on", "note_off"):
                        sounding.discard(m.note)
                self.assertEqual(sounding, set(), "notes left sounding")

    def test_common_voices_render_to_wav_and_midi(self):
        wav_path, midi_path = self.path("out.wav"), self.path("out.mid")
        run = self.render("--voices", COMMON_VOICES, "--wav", wav_path,
                          "--midi-file", midi_path)
        self.assertEqual(run.returncode, 0, run)
        self.assertEqual(run.stderr, b"", run)
        # sox reads the WAV file: stereo, as long as the cue and its tail.
        info = run_command(["sox", "--i", wav_path], timeout=30).stdout
        self.assertRegex(info, rb"Channels\s*: 2")
        seconds = float(run_command(["sox", "--i", "-D", wav_path],
                                    timeout=30).stdout)
        self.assertGreater(seconds, 2.0)

        kind, tracks = midi_tracks(midi_path)
        self.assertEqual(kind, 1)
        voices = voice_lines(COMMON_VOICES)
        names = [re.search(r"name=([^\s:]+)", v).group(1) for v in voices]
        self.assertEqual([name for name, _ in tracks], ["default"] + names)
        # The melodic voices take channels 2-9 and 11 on, in order; drums
        # have 10.
        melodic = iter([c for c in range(1, 16) if c != 9])
        for voice, (name, messages) in zip(voices, tracks[1:]):
            channel = 9 if voice.startswith("drums") else next(melodic)
            with self.subTest(track=name):
                self.assertEqual({m.channel for m in messages
                                  if hasattr(m, "channel")} - {channel},
                                 set())
                programs = [m for m in messages
                            if m.type == "program_change"]
                self.assertEqual([m.channel for m in programs],
                                 [] if channel == 9 else [channel])
        # The first packet, from a host not heard before, rang the new-host
        # voice; every other found a voice of its own kind.
        played = {name for name, messages in tracks[1:]
                  if any(m.type == "note_on" for m in messages)}
        self.assertEqual(played, {"new-host", "tcp-open", "http", "icmp",
                                  "tcp-reset", "udp"})

    def test_ready_voices_that_cannot_apply_are_left_out(self):
        """A capture of log messages (NFLOG), where no filter of the
        ready voices but the last (`len >= 0`, for everything else) can
        apply: each is left out, with a line naming it, and every packet
        plays on the last, which takes the first melodic channel the others
        left. A voice the user wrote is refused there, as it said exactly
        what it wanted."""
        nflog = self.pcap("nflog.pcap", [uniform_payload(0x10)] * 3,
                          linktype=239)
        midi_path = self.path("nflog.mid")
        run = run_wiretune(["-r", nflog, "--instrument", "1", "--delay", "0",
                            "--voices", COMMON_VOICES, "--midi-file",
                            midi_path], env=self.env, timeout=RUN_TIMEOUT)
        self.assertEqual(run.returncode, 0, run)
        with open(COMMON_VOICES) as f:
            where = [(number, re.search(r"name=([^\s:]+)", line).group(1))
                     for number, line in enumerate(f, 1)
                     if re.search(r"name=", line.split("#", 1)[0])]
        self.assertEqual(where[-1][1], "other")
        self.assertEqual(
            run.stderr.decode().splitlines(),
            ["wiretune: %s:%d: voice '%s' left out, as its filter cannot "
             "apply to this capture: NFLOG link-layer type filtering not "
             "implemented" % (COMMON_VOICES, number, name)
             for number, name in where[:-1]])
        kind, tracks = midi_tracks(midi_path)
        self.assertEqual(kind, 1)
        self.assertEqual([name for name, _ in tracks], ["default", "other"])
        self.assertEqual(
            [m.channel for m in tracks[0][1] if m.type == "note_on"],
            [0] * 4)
        self.assertEqual(
            [m.channel for m in tracks[1][1]
             if m.type == "note_on" and m.velocity > 0], [1] * 3)

        mine = write_voices(self, "mine.voices",
                            ["drums name=resets: tcp[tcpflags] & tcp-rst "
                             "!= 0"])
        run = run_wiretune(["-r", nflog, "--instrument", "1", "--delay", "0",
                            "--voices", mine, "--midi-file", midi_path],
                           env=self.env, timeout=RUN_TIMEOUT)
        self.assertEqual(run.returncode, 1, run)
        self.assert_one_error_line(run)
        self.assertIn(b"mine.voices:3: bad filter", run.stderr)

    def test_too_many_melodic_voices(self):
        # The file's 14 melodic voices, every channel there is, and one
        # more: 15 of the 14.
        extra = ["--voice", "oboe: udp port 1"]
        midi_path = self.path("none.mid")
        run = self.render("--voices", COMMON_VOICES, *extra, "--midi-file",
                          midi_path)
        self.assertEqual(run.returncode, 1, run)
        self.assert_one_error_line(run)
        self.assertIn(b"15 melodic voices are too many", run.stderr)
        self.assertFalse(os.path.exists(midi_path))
        # The file alone fits, and so does a drum voice more, sharing 10.
        run = self.render("--voices", COMMON_VOICES, "--voice",
                          "drums: udp port 1", "--midi-file", midi_path)
        self.assertEqual(run.returncode, 0, run)


def ports_filter(terms):
    """`port 1 or port 2 or ...`: libpcap's memory and time for it grow
    steeply with the terms."""
    return " or ".join("port %d" % port for port in range(1, terms + 1))


class FilterCostTest(WiretuneTestCase):
    """A voices file under 1 MiB can hold a filter that libpcap would need
    gigabytes or hours to compile: it is refused at a ceiling, and a signal
    ends the compile at once. Nothing has played yet: no file is written."""

    def setUp(self):
        super().setUp()
        self.capture = self.pcap("kinds.pcap", [p[0] for p in PACKETS])
        self.out = self.path("out")
        os.mkdir(self.out)

    def command(self, voices):
        return [wiretune_path(), "-r", self.capture, "--voices", voices,
                "--instrument", "1", "--delay", "0", "--midi-file",
                os.path.join(self.out, "run.mid")]

    @unittest.skipIf("ASAN_OPTIONS" in os.environ,
                     "AddressSanitizer ends the compile's process on a "
                     "failed allocation")
    def test_a_filter_beyond_the_memory_ceiling_is_refused(self):
        # 20,000 terms, 269 KB: unbounded, libpcap took 23.6 GB.
        voices = write_voices(self, "many.voices",
                              ["flute name=many: " + ports_filter(20000)])
        run = run_command(self.command(voices), check=False,
                          env=unused_server_env(), timeout=RUN_TIMEOUT)
        self.assertEqual(run.returncode, 1, run)
        self.assert_one_error_line(run)
        self.assertEqual(
            run.stderr.decode(),
            "wiretune: %s:3: bad filter 'port 1 or port 2 or port 3 or port "
            "4 or port 5 or port 6 or port 7 or port 8 or ...': libpcap would "
            "need more than 1 GiB of memory to compile it (its cost grows "
            "steeply with its terms; a range is one: portrange 6000-6063, "
            "net 10.1.0.0/16)\n" % voices)
        self.assert_directory_holds(directory=self.out)

    def test_a_signal_while_filters_compile(self):
        # 1,000 terms: minutes of processor time unbounded, and the ceiling's
        # 5 s are more than the second the signal waits.
        voices = write_voices(self, "slow.voices",
                              ["flute name=slow: " + ports_filter(1000)])
        for sig in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=sig.name):
                with Process(self.command(voices),
                             env=unused_server_env()) as proc:
                    time.sleep(1)
                    self.assertIsNone(proc.poll(), proc.stderr())
                    proc.signal(sig)
                    run = proc.wait(timeout=INTERRUPT_TIMEOUT)
                self.assertEqual(run.returncode, -sig, run)
                self.assertEqual(run.stderr, b"", run)
                self.assert_directory_holds(directory=self.out)


# A fixed zone 5 h 45 min east of UTC, so that the local time each line
# starts with is known: the capture's first packet, 22:13:20 UTC, is at
# 03:58:20 there.
SHOW_ZONE = "XYZ-5:45"
SHOW_DESCRIPTIONS = [
    "IP 192.0.2.1.40000 > 192.0.2.9.53: UDP, length 100",
    "IP 192.0.2.1.40001 > 192.0.2.9.80: Flags [S], seq 1000:1100, "
    "win 512, length 100",
    "IP 192.0.2.1.40001 > 192.0.2.9.80: Flags [P.], seq 1001:1101, "
    "ack 5000, win 512, length 100",
    "IP 192.0.2.1 > 192.0.2.9: ICMP echo request, id 1, seq 1, length 108",
    "IP 192.0.2.1.40001 > 192.0.2.9.80: Flags [R], seq 1000:1100, "
    "win 512, length 100",
    "IP 192.0.2.1.40000 > 192.0.2.9.9: UDP, length 100",
]
SHOW_VOICES = ["dns: E4 (Flute)", "syn: Electric Snare (drums)",
               "web: D#5 (Cello)", "icmp: A4 (Xylophone)",
               "reset: Bass Drum 1 (drums)", "default: E2 (Acoustic Grand)"]


def dump(frame):
    return "".join("%02x " % byte for byte in frame)


class ShowTest(WiretuneTestCase):

    def test_a_line_per_packet(self):
        frames = [p[0] for p in PACKETS]
        capture = self.pcap("kinds.pcap", frames)
        voices_file = write_voices(self, "t.voices", VOICES)
        times = ["03:58:20.%06d " % (1000 * i) for i in range(len(frames))]
        lines = [t + d + "  -> " for t, d in zip(times, SHOW_DESCRIPTIONS)]
        with_voices = [line + v for line, v in zip(lines, SHOW_VOICES)]
        # (name, options, the frames, what stdout holds)
        cases = [
            ("voices", ["--voices", voices_file], frames,
             "".join(line + "\n" for line in with_voices)),
            # Every 20th byte of the 154-byte SYN: the identification's low
            # byte (1), the sequence number's second (0), then the payload
            # (5) five times; six notes are named, and how many more.
            ("no voices, several notes a packet", ["--skip", "20"],
             frames[1:2],
             lines[0].replace(SHOW_DESCRIPTIONS[0], SHOW_DESCRIPTIONS[1]) +
             "D-1 C#-1 F#-1 F#-1 F#-1 F#-1 +1 (Acoustic Grand)\n"),
            ("voices and --hex", ["--voices", voices_file, "--hex"], frames,
             "\n".join(line + "\n" + dump(frame)
                       for line, frame in zip(with_voices, frames))),
        ]
        env = unused_server_env()
        env["TZ"] = SHOW_ZONE
        for name, options, packets, stdout in cases:
            with self.subTest(case=name):
                capture = self.pcap("show.pcap", packets)
                run = run_wiretune(
                    ["-r", capture, "--instrument", "1", "--delay", "0",
                     "--show", "--midi-file", self.path("show.mid"),
                     *options], env=env, timeout=RUN_TIMEOUT)
                self.assertEqual(run.returncode, 0, run)
                self.assertEqual(run.stderr, b"", run)
                self.assertEqual(run.stdout.decode().split("\n"),
                                 stdout.split("\n"))


if __name__ == "__main__":
    unittest.main()
