#!/usr/bin/python3
"""What the ready voices (voices/common.voices) sound like, measured in the
files the program writes, read back by independent readers (mido for MIDI,
numpy for WAV).

  corpus    every capture of the real-world corpus (../shared/captures/
            tcpdump-tests from the repository, or $WIRETUNE_CAPTURES),
            rendered at its capture times with the ready voices
  everyday  web page loads, DNS queries, an SSH session and a port scan,
            made and recorded (tcpdump) in a network namespace of the
            bench's own, rendered the same way
  scenarios six everyday scenarios a listener should tell apart
            (browsing, a DNS storm, an SSH session, a port scan, a backup,
            an idle network; the same light chatter of ARP, pings, NTP and
            mDNS in each), --variants of each recorded in a namespace
            (scenarios.py), or heard from --scenario-captures (a set held
            back): each rendered to WAV with the ready voices (--voices)
            and with the designed default voice, and told apart from the
            WAV alone by a nearest-neighbour classifier (soundscape.py);
            then the harsh intervals, each voice's pitch classes, idle's
            level against the backup's and each voice's loss in mono
            (soundfont_mono.py), each against its goal
  flood     3,000 resets a millisecond apart from a run's first packet,
            against the tcp-reset voice's rate
  pan       two voices panned apart, rendered through the built-in
            synthesizer to a WAV file

Each capture renders as

    wiretune -r FILE --voices voices/common.voices --timing capture
      --delay 0 --max-gap 5000 --instrument 1 --midi-file OUT.mid

and its MIDI file is read back with mido. The figures, over all the melodic
notes (every channel but 10; the opening cue's four notes on channel 1 are
left out: they open the run and are no packet's):
  - the share of notes outside E1-C7 (MIDI 28-96);
  - each voice's longest note, from its note-on to its note-off, against
    its length= (a voice without one has its instrument family's default,
    from a table here that mirrors src/sonify/listening.cc; the program is
    read from the voice's track);
  - each voice's most notes (drums too) in any one second [t, t+1),
    against its max-rate=.
The MIDI file counts time in whole milliseconds (1000 ticks a quarter note
of one second), each event's time rounded down: lengths are compared to the
millisecond, and a window's notes counted on those times.

The corpus is rendered on --jobs processes. A capture the program refuses
is counted and said, with the program's reason; the voices are compiled for
each capture's link type, and a ready voice whose filter cannot be is left
out of that run.

The everyday captures are made between this namespace and one made here
(tests/harness's NetworkNamespace: a veth pair on 198.18.0.0/30, removed at
the end), every loop bounded in count and time: an HTTP server
(python's http.server on port 80) and page loads; a small DNS responder on
port 53 and queries; sshd on port 22 and an interactive session typing a
few commands (when /usr/sbin/sshd is missing, a TCP exchange on port 22
with an SSH banner and data stands in, and the row says so); 2,000
connection attempts to closed ports at some 1,000 a second. For the scan,
the capture's span of SYNs and resets is set against the drum strokes that
play them (tcp-open and tcp-reset): a scan should sound as a burst no
longer than itself plus one interval of its voice's rate, its strokes after
the first louder (they stand for many packets each), rather than a stroke
for every packet.

The pan figure renders a DNS and an HTTP packet by turns on a flute panned
hard left and a cello hard right, to WAV and MIDI in one run, and compares
the WAV's left and right energy where one voice alone sounds (from its
note-on to the other's next, as the MIDI file places them).

Needs root for the namespace (otherwise the everyday rows say so and fail).
Rows go to standard output (see rows.py).
"""

import argparse
import multiprocessing
import os
import re
import shlex
import signal
import socket
import struct
import subprocess
import sys
import time
import urllib.request
import wave

import mido
import numpy

import rows
import scenarios
import soundfont_mono
import soundscape
from scenarios import Namespaced, Recording, wait_for_port

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                os.pardir, "tests", "harness"))
from wiretune_harness import (NetworkNamespace, Packet, run_command,
                              tcp_frame, udp_frame, write_pcap)

SECTION = "12 listening"
REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), os.pardir))
VOICES = os.path.join(REPO, "voices", "common.voices")
LOWEST, HIGHEST = 28, 96  # E1, C7
CUE_NOTES = 4
DRUM_CHANNEL = 9  # channel 10, counted from 0 as mido does
LONGEST_SHIPPED_MS = 2000
RENDER_TIMEOUT = 120.0
# Everyday traffic: bounds on every loop.
SCAN_PORTS = 2000
TRAFFIC_TIMEOUT = 60.0

# Mirrors src/sonify/listening.cc: a voice's length when it gives none, by
# its General MIDI family (program // 8), and a drum voice's.
FAMILY_LENGTH_MS = (1500, 1000, 1200, 1200, 800, 1500, 1500, 1000, 1000,
                    800, 1000, 2000, 1500, 1000, 600, 1000)
DRUM_LENGTH_MS = 250


# --------------------------------------------------------------------------
# The voices file


class Voice:
    def __init__(self, name, sound, keys):
        self.name = name
        self.drums = sound.lower() == "drums"
        self.keys = keys
        self.length_ms = int(keys["length"]) if "length" in keys else None
        self.rate = float(keys["max-rate"]) if "max-rate" in keys else None
        self.range = note_range(keys["range"]) if "range" in keys else None
        # A bed holds its note while its traffic flows: its length is how
        # long after the traffic it ends, and it has no rate of notes.
        self.bed = keys.get("form") == "bed"

    def length(self, program):
        """The length its notes may sound, in ms: its own, or its
        instrument's default (program from its track; None if unknown)."""
        if self.length_ms is not None:
            return self.length_ms, "length="
        if self.drums:
            return DRUM_LENGTH_MS, "drums' default"
        if program is None:
            return None, "no program"
        return FAMILY_LENGTH_MS[program // 8], "family default"


NOTE = r"(?:[A-Ga-g][#b]?(?:-1|\d)|\d{1,3})"


def note_number(text):
    if text.isdigit():
        return int(text)
    steps = {"C": 0, "D": 2, "E": 4, "F": 5, "G": 7, "A": 9, "B": 11}
    pitch = steps[text[0].upper()]
    rest = text[1:]
    if rest[:1] == "#":
        pitch, rest = pitch + 1, rest[1:]
    elif rest[:1] == "b":
        pitch, rest = pitch - 1, rest[1:]
    return 12 * (int(rest) + 1) + pitch


def note_range(text):
    match = re.fullmatch("(%s)-(%s)" % (NOTE, NOTE), text)
    if not match:
        raise ValueError("range=%s is no range" % text)
    return note_number(match.group(1)), note_number(match.group(2))


def read_voices(path):
    """The voices of a voices file, by name, in order: as the program reads
    them ('#' at a line's start or after a space starts a comment, the
    first ':' ends the sound, the sound's words come before its key=value
    words)."""
    voices = []
    with open(path) as source:
        for line in source:
            line = re.split(r"(?:^|\s)#", line, maxsplit=1)[0]
            if not line.strip():
                continue
            head, _, expression = line.partition(":")
            sound, keys = [], {}
            for word in shlex.split(head):
                if "=" in word:
                    key, value = word.split("=", 1)
                    keys[key] = value
                else:
                    sound.append(word)
            voices.append(Voice(keys.get("name", expression.strip()),
                                " ".join(sound), keys))
    return voices


# --------------------------------------------------------------------------
# Reading a MIDI file back


class Track:
    """One voice's track: its notes as (start ms, length ms or None if never
    ended, note, velocity, channel), the cue's left out."""

    def __init__(self, name):
        self.name = name
        self.program = None
        self.notes = []

    def melodic(self):
        return [n for n in self.notes if n[4] != DRUM_CHANNEL]


def read_midi(path):
    """The tracks of a MIDI file the program wrote, by name."""
    midi = mido.MidiFile(path)
    tempos = [m for t in midi.tracks for m in t if m.type == "set_tempo"]
    if len(tempos) != 1:
        raise RuntimeError("%s: %d tempos, not one" % (path, len(tempos)))
    ms_per_tick = tempos[0].tempo / 1000.0 / midi.ticks_per_beat
    cue_left = CUE_NOTES
    tracks = {}
    for index, events in enumerate(midi.tracks):
        track = Track(events.name)
        sounding = {}  # (channel, note) -> index into track.notes, or -1
        tick = 0
        for message in events:
            tick += message.time
            if message.type == "program_change":
                track.program = message.program
            elif message.type == "note_on" and message.velocity > 0:
                key = (message.channel, message.note)
                if index == 0 and message.channel == 0 and cue_left > 0:
                    cue_left -= 1
                    sounding[key] = -1
                    continue
                sounding[key] = len(track.notes)
                track.notes.append([tick * ms_per_tick, None, message.note,
                                    message.velocity, message.channel])
            elif message.type in ("note_off", "note_on"):
                at = sounding.pop((message.channel, message.note), None)
                if at is not None and at >= 0:
                    note = track.notes[at]
                    note[1] = tick * ms_per_tick - note[0]
        tracks[track.name] = track
    return tracks


def busiest_second(starts):
    """The most of `starts` (ms, in order) in any [t, t + 1000)."""
    most, first = 0, 0
    for last, start in enumerate(starts):
        while start - starts[first] >= 1000:
            first += 1
        most = max(most, last - first + 1)
    return most


class Figures:
    """The listening figures of any number of rendered runs, per voice."""

    def __init__(self, voices):
        self.voices = {voice.name: voice for voice in voices}
        self.melodic = 0
        self.outside = 0          # of E1-C7
        self.outside_range = 0    # of the voice's own range=
        self.unended = 0
        self.notes = {}           # voice -> notes
        self.longest = {}         # voice -> (ms, where)
        self.busiest = {}         # voice -> (notes, where)
        self.programs = {}

    def add(self, tracks, where):
        for name, track in tracks.items():
            voice = self.voices.get(name)
            if voice is None:
                # The default voice: with the ready voices (the last takes
                # every packet) it plays the cue alone; any other note of
                # its counts here, with no length or rate to hold it to.
                for note in track.melodic():
                    self.melodic += 1
                    self.outside += not LOWEST <= note[2] <= HIGHEST
                continue
            if track.program is not None:
                self.programs[name] = track.program
            self.notes[name] = self.notes.get(name, 0) + len(track.notes)
            most = busiest_second([n[0] for n in track.notes])
            if most > self.busiest.get(name, (0, ""))[0] and not voice.bed:
                self.busiest[name] = (most, where)
            for start, length, note, _, _ in track.melodic():
                self.melodic += 1
                self.outside += not LOWEST <= note <= HIGHEST
                if voice.range:
                    self.outside_range += not (voice.range[0] <= note <=
                                               voice.range[1])
                if voice.bed:
                    continue
                if length is None:
                    self.unended += 1
                elif length > self.longest.get(name, (-1, ""))[0]:
                    self.longest[name] = (length, where)

    def emit(self, label):
        share = 100.0 * self.outside / self.melodic if self.melodic else 0.0
        rows.emit(SECTION, "%s: melodic notes outside E1-C7 (cue left out)"
                  % label, "%.2f%% (%d of %d; %d outside their voice's "
                  "range=)" % (share, self.outside, self.melodic,
                               self.outside_range), "< 1%",
                  self.melodic > 0 and share < 1.0)
        over, worst = [], None
        for name, (ms, where) in sorted(self.longest.items()):
            allowed, _ = self.voices[name].length(self.programs.get(name))
            if allowed is None or ms > allowed:
                over.append("%s %.0f > %s ms (%s)" % (name, ms, allowed,
                                                      where))
            ratio = ms / allowed if allowed else float("inf")
            if worst is None or ratio > worst[0]:
                worst = (ratio, name, ms, allowed)
        if worst:
            value = "longest of its length: %s %.0f of %s ms; %d voices" % (
                worst[1], worst[2], worst[3], len(self.longest))
        else:
            value = "no melodic note"
        if self.unended:
            value += "; %d never ended" % self.unended
        if over:
            value += "; over: " + ", ".join(over)
        rows.emit(SECTION, "%s: longest melodic note of each event voice vs "
                  "its length (beds hold theirs)" % label, value,
                  "<= its length",
                  bool(worst) and not over and not self.unended)
        over, worst = [], None
        for name, (most, where) in sorted(self.busiest.items()):
            rate = self.voices[name].rate
            if rate is None:
                continue
            if most > rate:
                over.append("%s %d > %g (%s)" % (name, most, rate, where))
            if worst is None or most / rate > worst[0]:
                worst = (most / rate, name, most, rate)
        value = ("busiest of its rate: %s %d of %g" % worst[1:]
                 if worst else "no notes")
        if over:
            value += "; over: " + ", ".join(over)
        rows.emit(SECTION, "%s: most notes of a voice in one second vs its "
                  "max-rate" % label, value, "<= its max-rate",
                  bool(worst) and not over)


# --------------------------------------------------------------------------
# Rendering


def render_command(wiretune, capture, out, voices=VOICES):
    return [wiretune, "-r", capture, "--voices", voices, "--timing",
            "capture", "--delay", "0", "--max-gap", "5000", "--instrument",
            "1", "--midi-file", out]


def render_one(job):
    """Renders one capture and reads it back: (name, tracks or None, the
    program's first line of complaint, exit status)."""
    wiretune, capture, out = job
    name = os.path.basename(capture)
    done = run_command(render_command(wiretune, capture, out), check=False,
                       timeout=RENDER_TIMEOUT)
    complaint = done.stderr.decode(errors="replace").strip().splitlines()
    complaint = complaint[0] if complaint else ""
    if not os.path.exists(out):
        return name, None, complaint, done.returncode
    tracks = read_midi(out)
    os.remove(out)
    return name, tracks, complaint, done.returncode


def refusal_reason(complaint, capture):
    """What the program said, without the paths: link-layer types are what
    sets refusals apart."""
    text = complaint.replace(capture, "FILE").replace(VOICES, "VOICES")
    text = re.sub(r"^wiretune: ", "", text)
    link = re.search(r"': (.*?) link-layer type", text)
    if link and "bad filter" in text:
        voice = re.search(r"VOICES:(\d+)", text)
        return "a filter (line %s) not for %s" % (
            voice.group(1) if voice else "?", link.group(1))
    return text[:100]


def corpus(args, voices):
    figures = Figures(voices)
    captures = sorted(
        os.path.join(args.captures, name) for name in os.listdir(args.captures)
        if name.endswith((".pcap", ".pcapng")))
    if not captures:
        raise RuntimeError("no captures in %s" % args.captures)
    jobs = [(args.wiretune, capture,
             os.path.join(args.tmp, "corpus-%d.mid" % i))
            for i, capture in enumerate(captures)]
    start = time.monotonic()
    refused, damaged, played = {}, 0, 0
    with multiprocessing.Pool(args.jobs) as pool:
        for (name, tracks, complaint, status), (_, capture, _) in zip(
                pool.imap(render_one, jobs, chunksize=4), jobs):
            if tracks is None:
                reason = refusal_reason(complaint, capture)
                refused.setdefault(reason, []).append(name)
                continue
            played += 1
            damaged += status != 0
            figures.add(tracks, name)
    seconds = time.monotonic() - start
    rows.emit(SECTION, "corpus (%s): captures played, of %d" % (
        os.path.relpath(args.captures, REPO), len(captures)),
        "%d (%d of them ended by a read failure, as damaged captures do)" %
        (played, damaged))
    for reason, names in sorted(refused.items(), key=lambda r: -len(r[1])):
        rows.emit(SECTION, "corpus: refused whole: %s" % reason,
                  "%d: %s" % (len(names), ", ".join(names[:4]) +
                              (", ..." if len(names) > 4 else "")))
    figures.emit("corpus")
    rows.emit(SECTION, "corpus: rendering and reading back, %d processes" %
              args.jobs, "%.1f s (%.0f ms a capture)" %
              (seconds, 1e3 * seconds / len(captures)))


def shipped_lengths(args, voices):
    """Every ready voice's length, given or by default, within 2 s. The
    default needs the voice's program: read from a rendered run's tracks."""
    capture = write_pcap(os.path.join(args.tmp, "one.pcap"),
                         [udp_frame(53, b"\x12\x34" * 20)])
    out = os.path.join(args.tmp, "one.mid")
    run_command(render_command(args.wiretune, capture, out))
    tracks = read_midi(out)
    lengths = []
    for voice in voices:
        track = tracks.get(voice.name)
        length, origin = voice.length(track.program if track else None)
        lengths.append((length if length is not None else float("inf"),
                        voice.name, origin))
    longest = max(lengths)
    defaults = sum(1 for _, _, origin in lengths if origin != "length=")
    rows.emit(SECTION, "ready voices: longest length (%d of %d by default)"
              % (defaults, len(voices)), "%s ms (%s, %s)" % longest,
              "<= 2 s", longest[0] <= LONGEST_SHIPPED_MS)


# --------------------------------------------------------------------------
# Everyday traffic in a namespace


def web(net, tmp):
    """Three page loads of a page with three resources each, a connection
    per request (http.server speaks HTTP/1.0), half a second apart."""
    root = os.path.join(tmp, "site")
    os.makedirs(root, exist_ok=True)
    pages = {"index.html": 2000, "style.css": 6000, "app.js": 30000,
             "photo.jpg": 120000}
    for name, size in pages.items():
        with open(os.path.join(root, name), "wb") as page:
            page.write(os.urandom(size))
    # No proxy of the environment's: the requests go to the namespace only.
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    with Namespaced(net, ["/usr/bin/python3", "-m", "http.server", "80",
                          "--bind", net.INSIDE_ADDRESS, "--directory", root]):
        wait_for_port(net.INSIDE_ADDRESS, 80)
        for _ in range(3):
            for name in pages:
                url = "http://%s/%s" % (net.INSIDE_ADDRESS, name)
                with opener.open(url, timeout=10) as reply:
                    reply.read()
            time.sleep(0.5)
    return "3 loads of a page and 3 resources"


def dns(net, tmp):
    """Twenty lookups of ten names, a tenth of a second apart."""
    names = ["www.example.test", "mail.example.test", "cdn.example.test",
             "api.example.test", "fonts.example.test", "img.example.test",
             "news.example.test", "wiki.example.test", "git.example.test",
             "chat.example.test"]
    count = 2 * len(names)
    answered = 0
    responder = ["/usr/bin/python3", "-c", scenarios.DNS_RESPONDER,
                 net.INSIDE_ADDRESS, str(count), str(TRAFFIC_TIMEOUT)]
    with Namespaced(net, responder):
        time.sleep(0.3)
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as client:
            client.settimeout(1.0)
            for i in range(count):
                query = scenarios.dns_query(i + 1, names[i % len(names)])
                client.sendto(query, (net.INSIDE_ADDRESS, 53))
                try:
                    client.recvfrom(512)
                    answered += 1
                except socket.timeout:
                    pass
                time.sleep(0.1)
    return "%d queries, %d answered" % (count, answered)


SSH_COMMANDS = ["uname -a", "ls -l /usr/share | head -20", "uptime",
                "cat /etc/os-release", "exit"]


def ssh(net, tmp):
    """sshd in the namespace on port 22 (a configuration and keys of its
    own), and a session whose commands are typed a key at a time."""
    if not os.access("/usr/sbin/sshd", os.X_OK):
        return ssh_like(net)
    keys = os.path.join(tmp, "ssh")
    os.makedirs(keys, exist_ok=True)
    for kind in ("host", "user"):
        path = os.path.join(keys, kind)
        if not os.path.exists(path):
            run_command(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f",
                         path])
    with open(os.path.join(keys, "user.pub")) as public, \
            open(os.path.join(keys, "authorized_keys"), "w") as authorized:
        authorized.write(public.read())
    config = os.path.join(keys, "sshd_config")
    with open(config, "w") as out:
        out.write("\n".join([
            "ListenAddress %s:22" % net.INSIDE_ADDRESS,
            "HostKey %s" % os.path.join(keys, "host"),
            "AuthorizedKeysFile %s" % os.path.join(keys, "authorized_keys"),
            "PidFile %s" % os.path.join(keys, "sshd.pid"),
            "PermitRootLogin prohibit-password", "PasswordAuthentication no",
            "KbdInteractiveAuthentication no", "UsePAM no", "StrictModes no",
            "PrintMotd no", "PrintLastLog no", ""]))
    # sshd's privilege separation needs its empty directory.
    os.makedirs("/run/sshd", mode=0o755, exist_ok=True)
    user = subprocess.run(["id", "-un"], capture_output=True,
                          text=True).stdout.strip()
    with Namespaced(net, ["/usr/sbin/sshd", "-D", "-e", "-f", config]):
        wait_for_port(net.INSIDE_ADDRESS, 22)
        client = subprocess.Popen(
            ["ssh", "-tt", "-F", "/dev/null", "-i",
             os.path.join(keys, "user"), "-o", "StrictHostKeyChecking=no",
             "-o", "UserKnownHostsFile=/dev/null", "-o", "BatchMode=yes",
             "-o", "LogLevel=ERROR", "%s@%s" % (user, net.INSIDE_ADDRESS)],
            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
            stderr=subprocess.PIPE)
        time.sleep(1.0)
        typed = 0
        try:
            for command in SSH_COMMANDS:
                for key in command + "\n":
                    client.stdin.write(key.encode())
                    client.stdin.flush()
                    typed += 1
                    time.sleep(0.08)
                time.sleep(0.5)
            client.stdin.close()
            client.wait(TRAFFIC_TIMEOUT)
        finally:
            if client.poll() is None:
                client.kill()
                client.wait()
        if client.returncode != 0:
            raise RuntimeError("ssh ended with %d: %s" % (
                client.returncode, client.stderr.read().decode()))
    return "sshd, %d commands typed (%d keys)" % (len(SSH_COMMANDS), typed)


SSH_LIKE = r"""
import socket, sys, time
server = socket.socket()
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind((sys.argv[1], 22))
server.listen(1)
server.settimeout(10)
peer, _ = server.accept()
peer.settimeout(10)
peer.sendall(b"SSH-2.0-OpenSSH_9.2p1 Debian-2\r\n")
while True:
    data = peer.recv(4096)
    if not data:
        break
    peer.sendall(bytes(48 + len(data)))
peer.close()
"""


def ssh_like(net):
    """Without sshd: a TCP exchange on port 22 shaped like a session (a
    banner each way, then keystrokes and their echoes)."""
    with Namespaced(net, ["/usr/bin/python3", "-c", SSH_LIKE,
                          net.INSIDE_ADDRESS]):
        time.sleep(0.3)
        with socket.create_connection((net.INSIDE_ADDRESS, 22),
                                      timeout=10) as client:
            client.recv(256)
            client.sendall(b"SSH-2.0-OpenSSH_9.2p1 Debian-2\r\n")
            for key in range(60):
                client.sendall(os.urandom(36))
                client.recv(4096)
                time.sleep(0.08)
    return "no sshd here: an SSH-like TCP exchange on port 22 stood in"


def scan(net, tmp):
    """SCAN_PORTS connection attempts to closed ports, each answered by a
    reset: 100 at a time, a batch every tenth of a second (some 2 s in all,
    as a scanner that holds itself back to 1,000 ports a second)."""
    ports = range(1000, 1000 + SCAN_PORTS)  # nothing listens there
    refused = scenarios.knock(net.INSIDE_ADDRESS, ports, 1000, 100)
    return "%d connection attempts, %d refused" % (len(ports), refused)


def pcap_records(path):
    """(seconds, TCP flags or None) of each record of a classic pcap file of
    Ethernet frames, as tcpdump -w writes them."""
    with open(path, "rb") as capture:
        data = capture.read()
    magic = struct.unpack("<I", data[:4])[0]
    order = "<" if magic in (0xa1b2c3d4, 0xa1b23c4d) else ">"
    nanos = magic in (0xa1b23c4d, 0x4d3cb2a1)
    at, records = 24, []
    while at + 16 <= len(data):
        seconds, fraction, caplen, _ = struct.unpack(order + "IIII",
                                                     data[at:at + 16])
        frame = data[at + 16:at + 16 + caplen]
        at += 16 + caplen
        flags = None
        if len(frame) >= 34 and frame[12:14] == b"\x08\x00" and \
                frame[23] == 6:
            tcp = 14 + (frame[14] & 15) * 4
            if len(frame) > tcp + 13:
                flags = frame[tcp + 13]
        records.append((seconds + fraction / (1e9 if nanos else 1e6), flags))
    return records


def scan_figures(capture, tracks, voices):
    """The scan in the capture against its strokes in the music."""
    records = pcap_records(capture)
    scan = [t for t, flags in records
            if flags is not None and (flags & 0x04 or flags & 0x12 == 0x02)]
    span_ms = (scan[-1] - scan[0]) * 1e3
    cells, met = [], True
    for name in ("tcp-open", "tcp-reset"):
        strokes = tracks[name].notes
        rate = voices[name].rate
        interval_ms = 1e3 / rate
        if not strokes:
            cells.append("%s: no stroke" % name)
            met = False
            continue
        lasting = strokes[-1][0] - strokes[0][0]
        velocities = [n[3] for n in strokes]
        rising = all(v > velocities[0] for v in velocities[1:])
        within = lasting <= span_ms + interval_ms
        met = met and within and rising and len(strokes) > 1
        cells.append("%s: %d strokes over %.0f ms (scan + 1/%g s = %.0f), "
                     "velocities %s" % (
                         name, len(strokes), lasting, rate,
                         span_ms + interval_ms,
                         " ".join(map(str, velocities[:6])) +
                         (" ..." if len(velocities) > 6 else "")))
    return len(scan), span_ms, "; ".join(cells), met


def everyday(args, voices):
    by_name = {voice.name: voice for voice in voices}
    if os.geteuid() != 0:
        rows.emit(SECTION, "everyday traffic in a namespace", "not made: "
                  "needs root", "made", False)
        return
    kinds = (("web", web), ("dns", dns), ("ssh", ssh), ("scan", scan))
    figures = Figures(voices)
    start = time.monotonic()
    made = {}
    with NetworkNamespace(prefix=args.prefix) as net:
        for label, make in kinds:
            path = os.path.join(args.tmp, "everyday-%s.pcap" % label)
            with Recording(net, path) as recording:
                what = make(net, args.tmp)
                recording.settle(path)
                said = recording.stop(signal.SIGINT)
            dropped = re.search(r"(\d+) packets? dropped by kernel", said)
            if dropped and int(dropped.group(1)):
                what += "; tcpdump lost %s packets" % dropped.group(1)
            made[label] = (path, what)
    making = time.monotonic() - start
    scan_tracks = None
    for label, (path, what) in made.items():
        out = os.path.join(args.tmp, "everyday-%s.mid" % label)
        run_command(render_command(args.wiretune, path, out),
                    timeout=RENDER_TIMEOUT)
        tracks = read_midi(out)
        figures.add(tracks, label)
        heard = sorted(((len(t.notes), name) for name, t in tracks.items()
                        if t.notes and name in by_name), reverse=True)
        rows.emit(SECTION, "everyday: %s (%s)" % (label, what),
                  "%d packets; notes by voice: %s" % (
                      len(pcap_records(path)),
                      ", ".join("%s %d" % (n, c) for c, n in heard)))
        if label == "scan":
            scan_tracks = tracks
    figures.emit("everyday")
    packets, span_ms, strokes, met = scan_figures(made["scan"][0],
                                                  scan_tracks, by_name)
    rows.emit(SECTION, "scan: %d SYNs and resets over %.0f ms in the "
              "capture; its drum strokes" % (packets, span_ms), strokes,
              "a burst: within the scan + 1 interval, louder after the "
              "first", met)
    rows.emit(SECTION, "everyday: making the 4 captures in a namespace",
              "%.1f s" % making)


def flood(args, voices):
    """A flood of resets, one a millisecond for 3 s, from the run's first
    packet: the tcp-reset voice strikes as often as its rate allows, its
    strokes a whole interval apart from the start, where rounding shows."""
    frames = [Packet(tcp_frame(80, 40000 + i % 20000, "R",
                               src="198.18.0.2", dst="198.18.0.1"),
                     ts=1700000000.0 + 0.001 * i) for i in range(3000)]
    capture = write_pcap(os.path.join(args.tmp, "flood.pcap"), frames)
    out = os.path.join(args.tmp, "flood.mid")
    run_command(render_command(args.wiretune, capture, out),
                timeout=RENDER_TIMEOUT)
    strokes = [n[0] for n in read_midi(out)["tcp-reset"].notes]
    rate = {voice.name: voice for voice in voices}["tcp-reset"].rate
    most = busiest_second(strokes)
    rows.emit(SECTION, "a flood of 3,000 resets over 3 s from the first "
              "packet: tcp-reset strokes, most in one second vs max-rate",
              "%d strokes; %d of %g" % (len(strokes), most, rate),
              "<= its max-rate", most <= rate)


# --------------------------------------------------------------------------
# Six everyday scenarios, told apart by ear


def scenario_captures(args):
    """(scenario, variant, path) of each capture to hear: those of
    --scenario-captures (SCENARIO-N.pcap, recorded elsewhere: a set held
    back), or made here in a namespace, --variants of each."""
    if args.scenario_captures:
        found = []
        for name in sorted(os.listdir(args.scenario_captures)):
            match = re.fullmatch(r"(%s)-(\d+)\.pcap" %
                                 "|".join(scenarios.SCENARIOS), name)
            if match:
                found.append((match.group(1), int(match.group(2)),
                              os.path.join(args.scenario_captures, name)))
        if not found:
            raise RuntimeError("no SCENARIO-N.pcap in %s" %
                               args.scenario_captures)
        return found, "from %s" % args.scenario_captures
    made = []
    start = time.monotonic()
    lost = 0
    with NetworkNamespace(prefix=args.prefix) as net:
        for variant in range(args.variants):
            for scenario in scenarios.SCENARIOS:
                path = os.path.join(args.tmp, "%s-%d.pcap" % (scenario,
                                                               variant))
                _, said = scenarios.record(net, scenario, variant, path,
                                           args.tmp, args.seed)
                dropped = re.search(r"(\d+) packets? dropped by kernel", said)
                lost += int(dropped.group(1)) if dropped else 0
                made.append((scenario, variant, path))
    return made, "made here in %.0f s (tcpdump lost %d packets)" % (
        time.monotonic() - start, lost)


def render_scenario(job):
    """Renders one capture with the ready voices (WAV and MIDI) and with the
    designed default voice (WAV): the three files' paths."""
    wiretune, voices, capture = job
    stem = os.path.splitext(capture)[0]
    ready = [stem + "-ready.wav", stem + "-ready.mid"]
    plain = stem + "-default.wav"
    common = ["-r", capture, "--timing", "capture", "--delay", "0",
              "--max-gap", "5000", "--instrument", "1"]
    run_command([wiretune, *common, "--voices", voices, "--wav", ready[0],
                 "--midi-file", ready[1]], timeout=RENDER_TIMEOUT)
    run_command([wiretune, *common, "--wav", plain], timeout=RENDER_TIMEOUT)
    return ready[0], ready[1], plain


def scenario_figures(args, voices):
    if not args.scenario_captures and os.geteuid() != 0:
        rows.emit(SECTION, "six scenarios in a namespace", "not made: needs "
                  "root", "made", False)
        return
    captures, origin = scenario_captures(args)
    start = time.monotonic()
    jobs = [(args.wiretune, args.voices, path) for _, _, path in captures]
    with multiprocessing.Pool(args.jobs) as pool:
        rendered = pool.map(render_scenario, jobs)
    labels = [scenario for scenario, _, _ in captures]
    ready = [soundscape.features(wav) for wav, _, _ in rendered]
    plain = [soundscape.features(wav) for _, _, wav in rendered]
    seconds = time.monotonic() - start
    counts = {s: labels.count(s) for s in scenarios.SCENARIOS}
    rows.emit(SECTION, "scenarios: captures (%s)" % origin, ", ".join(
        "%s %d" % (s, n) for s, n in counts.items() if n))
    for label, sets, goal in (("the ready voices", ready, 0.97),
                              ("the designed default voice", plain, None)):
        accuracy, wrong = soundscape.nearest_neighbour_accuracy(sets, labels)
        value = "%.0f%% of %d" % (100 * accuracy, len(labels))
        if wrong:
            value += "; told wrong: " + ", ".join(
                "%s as %s" % pair for pair in wrong[:6]) + \
                (" ..." if len(wrong) > 6 else "")
        rows.emit(SECTION, "scenarios told apart from the WAV alone "
                  "(nearest neighbour on loudness, onsets, spectral shape, "
                  "chroma, stereo): %s" % label, value,
                  ">= 97%" if goal else "baseline",
                  accuracy >= goal if goal else None)
    # Loudness: idle against the backup, after the cue.
    levels = {}
    for (scenario, _, _), features in zip(captures, ready):
        levels.setdefault(scenario, []).append(features["level"])
    if levels.get("idle") and levels.get("backup"):
        idle_db = numpy.mean(levels["idle"])
        backup_db = numpy.mean(levels["backup"])
        gap = backup_db - idle_db
        rows.emit(SECTION, "scenarios: idle's RMS below the backup's, ready "
                  "voices", "%.1f dB (idle %.1f dBFS, backup %.1f dBFS)" %
                  (gap, idle_db, backup_db), ">= 12 dB", bool(gap >= 12))
    rows.emit(SECTION, "scenarios: level by scenario, ready voices (dBFS "
              "after the cue)", ", ".join(
                  "%s %.1f" % (s, numpy.mean(v)) for s, v in levels.items()))
    # Harmony and pitch, from the MIDI files.
    melodic = [v.name for v in voices if not v.drums]
    notes_all, fewest = [], {}
    for (scenario, variant, _), (_, midi, _) in zip(captures, rendered):
        notes = soundscape.melodic_notes(read_midi(midi), set(melodic))
        notes_all.append(notes)
        # A run's voice that plays 20 notes or more, by its fewest pitch
        # classes in any run.
        for voice, (count, classes) in soundscape.pitch_classes(
                notes).items():
            if count >= 20 and (voice not in fewest or
                                classes < fewest[voice][0]):
                fewest[voice] = (classes, count, "%s-%d" % (scenario,
                                                            variant))
    together = harsh = 0.0
    for notes in notes_all:
        share, pair_ms = soundscape.harsh_share(notes)
        together += pair_ms
        harsh += share * pair_ms
    share = harsh / together if together else 0.0
    rows.emit(SECTION, "scenarios: harsh intervals (minor second, tritone, "
              "major seventh) of the time melodic notes sound together",
              "%.1f%% of %.0f s of pairs" % (100 * share, together / 1e3),
              "<= 5%", bool(share <= 0.05))
    rows.emit(SECTION, "scenarios: pitch classes of each melodic voice that "
              "plays 20 notes or more in a run, the fewest of its runs",
              ", ".join("%s %d (%d notes, %s)" % (v, c, n, where)
                        for v, (c, n, where) in sorted(fewest.items()))
              or "no voice plays 20", ">= 5 each",
              all(c >= 5 for c, _, _ in fewest.values()))
    # Each ready voice summed to mono, by the program its track sets.
    programs = {}
    for _, midi, _ in rendered:
        for name, track in read_midi(midi).items():
            if name in melodic and track.program is not None:
                programs[name] = track.program
    losses = soundfont_mono.measure(args.soundfont, sorted(set(
        programs.values())))
    worst = sorted(((losses[p][0], name, p) for name, p in programs.items()),
                   reverse=True)
    over = [w for w in worst if w[0] > 3.0]
    rows.emit(SECTION, "scenarios: each melodic ready voice's loss summed to "
              "mono (bench/soundfont_mono.py)", "worst: " + ", ".join(
                  "%s (%s) %.1f dB" % (name, soundfont_mono.GM_NAMES[p],
                                       loss) for loss, name, p in worst[:4]),
              "<= 3 dB each", not over)
    rows.emit(SECTION, "scenarios: rendering %d captures twice and hearing "
              "them" % len(captures), "%.1f s" % seconds)


# --------------------------------------------------------------------------
# Two voices panned apart


def pan(args):
    """A DNS and an HTTP packet by turns, 1.5 s apart, on a flute at the
    far left and a cello at the far right, rendered to WAV and MIDI in one
    run. Each voice's stretches run from its note-on to the other's next;
    the first stretch is left out (the cue, in the middle, still rings)."""
    frames = []
    for i in range(10):
        if i % 2 == 0:
            frame = udp_frame(53, bytes([0x40 + i]) * 60, sport=40000 + i,
                              src="198.18.0.1", dst="198.18.0.2")
        else:
            frame = tcp_frame(80, 40000 + i, "P.", bytes([0x40 + i]) * 60,
                              src="198.18.0.2", dst="198.18.0.1")
        frames.append(Packet(frame, ts=1700000000.0 + 1.5 * i))
    capture = write_pcap(os.path.join(args.tmp, "pan.pcap"), frames)
    sound = os.path.join(args.tmp, "pan.wav")
    score = os.path.join(args.tmp, "pan.mid")
    run_command([args.wiretune, "-r", capture, "--timing", "capture",
                 "--delay", "0", "--instrument", "1", "--voice",
                 "flute name=left pan=L64 length=800: udp port 53",
                 "--voice", "cello name=right pan=R63 length=800: tcp port 80",
                 "--wav", sound, "--midi-file", score],
                timeout=RENDER_TIMEOUT)
    tracks = read_midi(score)
    with wave.open(sound) as reader:
        if reader.getnchannels() != 2 or reader.getsampwidth() != 2:
            raise RuntimeError("%s: not 16-bit stereo" % sound)
        rate = reader.getframerate()
        samples = numpy.frombuffer(reader.readframes(reader.getnframes()),
                                   dtype="<i2").reshape(-1, 2)
    samples = samples.astype(numpy.float64)
    starts = sorted((note[0], name) for name in ("left", "right")
                    for note in tracks[name].notes)
    energy = {"left": numpy.zeros(2), "right": numpy.zeros(2)}
    for (start, name), following in zip(starts[1:], starts[2:] + [(None,
                                                                    None)]):
        end = following[0] if following[0] is not None else \
            len(samples) * 1e3 / rate
        stretch = samples[int(start * rate / 1e3):int(end * rate / 1e3)]
        energy[name] += (stretch ** 2).sum(axis=0)
    cells, met = [], True
    for name, side in (("left", 0), ("right", 1)):
        own, other = energy[name][side], energy[name][1 - side]
        db = 10 * numpy.log10(own / other) if other > 0 else float("inf")
        met = met and bool(db >= 6)
        cells.append("%s %s %+.1f dB" % (
            {"left": "flute (L64)", "right": "cello (R63)"}[name],
            "left over right" if side == 0 else "right over left", db))
    rows.emit(SECTION, "pan: two voices panned apart, %d notes, WAV energy "
              "on each's side where it alone sounds" % len(starts),
              "; ".join(cells), ">= 6 dB each", met)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--wiretune", required=True)
    parser.add_argument("--tmp", required=True, help="scratch directory")
    parser.add_argument("--captures", default=os.environ.get(
        "WIRETUNE_CAPTURES", os.path.join(REPO, os.pardir, "shared",
                                          "captures", "tcpdump-tests")))
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("--prefix", default="wiretune-bench",
                        help="the start of the network namespace's name")
    parser.add_argument("--voices", default=VOICES,
                        help="the voices to hear the scenarios with")
    parser.add_argument("--variants", type=int, default=4,
                        help="variants of each scenario to record")
    parser.add_argument("--seed", type=int, default=0,
                        help="another seed records other variants")
    parser.add_argument("--scenario-captures", default=None,
                        help="hear the SCENARIO-N.pcap files here instead "
                        "of recording them (a set held back)")
    parser.add_argument("--soundfont", default=soundfont_mono.
                        DEFAULT_SOUNDFONT)
    parser.add_argument("parts", nargs="*", default=["corpus", "everyday",
                                                     "scenarios", "flood",
                                                     "pan"])
    args = parser.parse_args()
    args.captures = os.path.abspath(args.captures)
    voices = read_voices(VOICES)
    start = time.monotonic()
    shipped_lengths(args, voices)
    if "corpus" in args.parts:
        corpus(args, voices)
    if "everyday" in args.parts:
        everyday(args, voices)
    if "scenarios" in args.parts:
        scenario_figures(args, read_voices(args.voices))
    if "flood" in args.parts:
        flood(args, voices)
    if "pan" in args.parts:
        pan(args)
    rows.emit(SECTION, "the listening section's time (%s)" %
              ", ".join(args.parts), "%.0f s" % (time.monotonic() - start))


if __name__ == "__main__":
    sys.exit(main())
