"""End-to-end tests of what makes a run pleasant to hear: the ready voices
render a capture of everyday traffic, at its capture times, into a MIDI
file that mido reads back (every note within its voice's range, no event's
note longer than its voice's length, no event voice faster than its rate,
each bed holding its key's root and fifth with its loudness sent at most
ten times a second, each voice's place sent on its channel before its first
note, a scan heard as a short loud burst), and two voices placed apart
render into a WAV file whose left and right channels numpy compares.

Run through CTest (ctest -L e2e), which sets $WIRETUNE and $JACK_RECEIVER.
"""

import os
import re
import sys
import unittest

import mido

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                os.pardir, "harness"))
from wiretune_harness import (DEFAULT_FIRST_TS, RUN_TIMEOUT, Packet,
                              WiretuneTestCase, icmp_echo_frame, run_wiretune,
                              tcp_frame, udp_frame, uniform_payload,
                              unused_server_env)

COMMON_VOICES = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                             os.pardir, os.pardir, "voices", "common.voices")
NOTE_NAMES = {"C": 0, "D": 2, "E": 4, "F": 5, "G": 7, "A": 9, "B": 11}


def note_number(name):
    """A note name in scientific pitch (C4 = 60) as the voices file writes
    it, or a number."""
    if name.isdigit():
        return int(name)
    match = re.fullmatch(r"([A-G])([#b]?)(-1|\d)", name)
    step = NOTE_NAMES[match.group(1)] + {"#": 1, "b": -1, "": 0}[match.group(2)]
    return 12 * (int(match.group(3)) + 1) + step


def ready_voices():
    """{name: (range low, high, length ms, rate, pan, form, key)} of the
    ready voices, read from the file as a user would read it (rate None for
    a bed, which has none; key a pitch class: the voice's own, or the one
    the file's "#:" line gives them all, or None)."""
    voices = {}
    with open(COMMON_VOICES) as f:
        lines = f.read().splitlines()
    defaults = {}
    for line in lines:
        if line.startswith("#:"):
            defaults.update(re.findall(r"([a-z-]+)=(\S+)", line))
    for line in lines:
        line = re.split(r"(?:^|\s)#", line, maxsplit=1)[0].strip()
        if not line:
            continue
        keys = dict(defaults)
        keys.update(re.findall(r"([a-z-]+)=(\S+)", line.split(":", 1)[0]))
        low, high = (re.fullmatch(r"(.+?\d)-(.+)", keys["range"]).groups()
                     if "range" in keys else ("0", "127"))
        pan = keys.get("pan", "C")
        pan = (0 if pan == "C" else -int(pan[1:]) if pan[0] == "L"
               else int(pan[1:]))
        rate = float(keys["max-rate"]) if "max-rate" in keys else None
        key = (NOTE_NAMES[keys["key"][0]] +
               {"#": 1, "b": -1, "": 0}[keys["key"][1:]]) % 12 \
            if "key" in keys else None
        voices[keys["name"]] = (note_number(low), note_number(high),
                                int(keys["length"]), rate, pan,
                                keys.get("form", "event"), key)
    return voices


def everyday_traffic():
    """A minute of packets of many kinds at their times: DNS, the web, SSH,
    pings, datagrams, then a scan of 400 connection attempts in half a
    second, and one more lookup after it."""
    packets = []
    t = DEFAULT_FIRST_TS

    def add(at, frame):
        packets.append(Packet(frame, ts=t + at))

    for second in range(0, 50, 5):
        add(second + 0.00, udp_frame(53, uniform_payload(0x10 + second)))
        add(second + 0.01, udp_frame(53, uniform_payload(0x30), sport=53))
        add(second + 0.10, tcp_frame(40000 + second, 80, "S"))
        for i in range(20):  # a page, packet after packet
            add(second + 0.11 + i * 0.002,
                tcp_frame(40000 + second, 80, "P.",
                          uniform_payload(0x20 + i), seq=1001 + 100 * i))
        add(second + 0.2, tcp_frame(40000 + second, 80, "F."))
        for i in range(30):  # keystrokes and their echoes
            add(second + 1 + i * 0.1,
                tcp_frame(50022, 22, "P.", uniform_payload(0x40 + i)))
        add(second + 2.5, icmp_echo_frame(uniform_payload(0x44)))
        add(second + 3, udp_frame(9999, uniform_payload(0x50 + second)))
    for i in range(400):  # the scan
        add(55 + i * 0.00125, tcp_frame(45000, 30000 + i, "S"))
    add(58, udp_frame(53, uniform_payload(0x11)))
    return packets


def note_spans(track):
    """(channel, note, velocity, start s, end s) of every note of a track
    of a MIDI file whose tick is a millisecond."""
    spans, sounding, now = [], {}, 0
    for message in track:
        now += message.time
        if message.type == "note_on" and message.velocity > 0:
            sounding[(message.channel, message.note)] = (now, message.velocity)
        elif message.type in ("note_on", "note_off"):
            key = (message.channel, message.note)
            if key in sounding:
                start, velocity = sounding.pop(key)
                spans.append((message.channel, message.note, velocity,
                              start / 1000, now / 1000))
    return spans


class ReadyVoicesTest(WiretuneTestCase):

    def test_everyday_traffic_keeps_to_ranges_lengths_rates_and_places(self):
        capture = self.pcap("everyday.pcap", everyday_traffic())
        midi_path = self.path("everyday.mid")
        run = run_wiretune(["-r", capture, "--voices", COMMON_VOICES,
                            "--timing", "capture", "--delay", "0",
                            "--instrument", "1", "--midi-file", midi_path],
                           env=unused_server_env(), timeout=RUN_TIMEOUT)
        self.assertEqual(run.returncode, 0, run)
        voices = ready_voices()
        midi = mido.MidiFile(midi_path)
        heard = set()
        for track in midi.tracks[1:]:
            name = track.name
            low, high, length, rate, pan, form, key = voices[name]
            spans = note_spans(track)
            if not spans:
                continue
            heard.add(name)
            with self.subTest(voice=name):
                # Drum voices share channel 10, where one voice's stroke
                # may end another's of the same key: a percussion key has
                # no pitch to keep in range, nor a length to hear.
                drums = spans[0][0] == 9
                if not drums:
                    self.assertEqual(
                        [n for _, n, _, _, _ in spans if not low <= n <= high],
                        [])
                if form == "bed":
                    # Held while its traffic flows: its key's root and
                    # fifth, its loudness at most ten times a second.
                    self.assertEqual({n % 12 for _, n, _, _, _ in spans} -
                                     {key, (key + 7) % 12}, set())
                    swells, now = [], 0
                    for message in track:
                        now += message.time
                        if message.type == "control_change" and \
                                message.control == 11:
                            swells.append(now / 1000)
                    self.assertTrue(swells)
                    self.assertLessEqual(
                        max(sum(1 for t in swells if s <= t < s + 1)
                            for s in swells), 10)
                else:
                    if not drums:
                        # A millisecond's rounding in the file.
                        self.assertLessEqual(
                            max(e - s for _, _, _, s, e in spans),
                            length / 1000 + 0.0015)
                    starts = [s for _, _, _, s, _ in spans]
                    busiest = max(sum(1 for t in starts if s <= t < s + 1)
                                  for s in starts)
                    self.assertLessEqual(busiest, rate)
                # Its place, on its channel, before its first note.
                controls = [m for m in track if m.type == "control_change"
                            and m.control == 10]
                if not drums:
                    self.assertEqual([m.value for m in controls], [pan + 64])
        self.assertLessEqual({"dns", "http", "ssh", "icmp", "udp",
                              "tcp-open", "tcp-close"}, heard)
        # The scan: 400 attempts in half a second are a handful of strokes
        # within a second of it, the later ones louder, not 400 strokes.
        scan = [(s, v) for track in midi.tracks if track.name == "tcp-open"
                for _, _, v, s, _ in note_spans(track) if s >= 57]
        self.assertGreaterEqual(len(scan), 2)
        self.assertLessEqual(len(scan), 4)
        self.assertLess(scan[-1][0] - scan[0][0], 1.0)
        self.assertGreater(scan[-1][1], scan[0][1])


    def test_the_command_lines_key_and_scale_move_the_whole_ready_voices(self):
        # The file gives its voices A minor pentatonic; the command line's
        # key or scale moves every melodic voice, and the beds' roots.
        capture = self.pcap("everyday.pcap", everyday_traffic())
        cases = [
            # (options, the pitch classes allowed, a bed's root, one that
            # only this scale has)
            ([], {9, 0, 2, 4, 7}, 9, 4),
            (["--key", "D"], {2, 5, 7, 9, 0}, 2, 5),
            (["--scale", "major-pentatonic", "--key", "G"], {7, 9, 11, 2, 4},
             7, 11),
        ]
        for options, allowed, root, own in cases:
            with self.subTest(options=options):
                midi_path = self.path("keyed.mid")
                run = run_wiretune(
                    ["-r", capture, "--voices", COMMON_VOICES, "--timing",
                     "capture", "--delay", "0", "--instrument", "1",
                     "--midi-file", midi_path, *options],
                    env=unused_server_env(), timeout=RUN_TIMEOUT)
                self.assertEqual(run.returncode, 0, run)
                voices = ready_voices()
                classes, roots = set(), set()
                for track in mido.MidiFile(midi_path).tracks[1:]:
                    spans = note_spans(track)
                    if not spans or spans[0][0] == 9:
                        continue
                    classes |= {n % 12 for _, n, _, _, _ in spans}
                    if voices[track.name][5] == "bed":
                        roots.add(min(n for _, n, _, _, _ in spans) % 12)
                self.assertEqual(classes - allowed, set())
                self.assertIn(own, classes)
                self.assertEqual(roots, {root})


class PlaceTest(WiretuneTestCase):

    def test_two_voices_placed_apart_sound_on_their_sides(self):
        try:
            import numpy
        except ImportError:
            self.skipTest("no numpy")
        # The flute on the left, the cello on the right, taking turns two
        # seconds apart, each note ending long before the other's starts.
        packets = []
        for turn in range(4):
            port = 53 if turn % 2 == 0 else 80
            frame = (udp_frame(53, uniform_payload(0x10)) if port == 53
                     else tcp_frame(40000, 80, "P.", uniform_payload(0x20)))
            packets.append(Packet(frame, ts=DEFAULT_FIRST_TS + 2 * turn))
        capture = self.pcap("turns.pcap", packets)
        wav_path = self.path("turns.wav")
        run = run_wiretune(["-r", capture, "--timing", "capture",
                            "--delay", "0", "--instrument", "1",
                            "--voice", "flute length=800 pan=L64: udp port 53",
                            "--voice", "cello length=800 pan=R63: tcp port 80",
                            "--unmatched", "silent", "--wav", wav_path],
                           env=unused_server_env(), timeout=RUN_TIMEOUT)
        self.assertEqual(run.returncode, 0, run)
        import wave
        with wave.open(wav_path, "rb") as wav:
            self.assertEqual(wav.getnchannels(), 2)
            rate = wav.getframerate()
            samples = numpy.frombuffer(wav.readframes(wav.getnframes()),
                                       dtype="<i2").reshape(-1, 2)
        samples = samples.astype(float)
        # The first packet plays after the cue's 2.05 s.
        for turn in range(4):
            start = int((2.1 + 2 * turn) * rate)
            part = samples[start:start + int(0.6 * rate)]
            left, right = (10 * numpy.log10(numpy.mean(part[:, c] ** 2) + 1e-9)
                           for c in (0, 1))
            with self.subTest(turn=turn):
                if turn % 2 == 0:
                    self.assertGreaterEqual(left - right, 6.0)
                else:
                    self.assertGreaterEqual(right - left, 6.0)


if __name__ == "__main__":
    unittest.main()
