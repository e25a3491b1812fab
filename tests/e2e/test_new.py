"""End-to-end tests of voices that play only what is new (new=): a voice of
new hosts first, a voice for the rest after it.

- Live, in a network namespace of the test's own: frames sent from inside
  it onto a veth pair (raw, so that their sources may be any), captured on
  its outer end. Five hosts that appear one by one give exactly five notes
  on the new-host voice, their other packets play on the voice below; a
  host silent for longer than forget= is new again; IPv4, IPv6 and
  hardware addresses are hosts apart; a flood of 100,000 packets from
  random sources keeps the resident memory flat and plays at most the
  voice's max-rate= notes a second, and -v says the table was full.
- Replayed: a capture of a day's hosts forgets as the day did (its own
  time stamps), and the same five hosts give the same five notes as live.
- sFlow: the stored capture of Open vSwitch's datagrams
  (samples/ovs-sflow.pcap) replayed, its samples new by their headers'
  addresses, as tshark reads the headers, with agent= beside new=.

The notes are read back from the MIDI file by mido, and live, a receiver on
a real JACK server hears the same. Traffic goes only into the namespaces
the tests make, bounded in count and time.

Run through CTest (ctest -L e2e), which sets $WIRETUNE and $JACK_RECEIVER.
"""

import ipaddress
import os
import re
import signal
import struct
import subprocess
import sys
import time
import unittest

import mido

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, os.pardir, "harness"))
from wiretune_harness import (INTERRUPT_TIMEOUT, RUN_TIMEOUT,  # noqa: E402
                              COMMAND_TIMEOUT, JackTestCase, NetworkNamespace,
                              Packet, WiretuneTestCase, free_udp_port,
                              run_command, run_wiretune, start_wiretune,
                              udp_frame, wait_until_capturing)

REPOSITORY = os.path.join(HERE, os.pardir, os.pardir)
STORED_SFLOW = os.path.join(REPOSITORY, "samples", "ovs-sflow.pcap")
TSHARK_READER = os.path.join(REPOSITORY, "src", "testing", "testdata",
                             "sflow_tshark.py")
PYTHON = "/usr/bin/python3"

# The voices' channels (0-15): the default voice's 0, then the voices' in
# order.
NEW_CHANNEL, REST_CHANNEL = 1, 2
# An ethertype of no protocol (IEEE's for local experiments): a link's own
# frame, with hardware addresses only.
LOCAL_ETHERTYPE = 0x88B5


def notes_by_channel(path):
    """{channel: [seconds of each note-on]} of a MIDI file, by mido."""
    notes = {}
    now = 0.0
    for message in mido.MidiFile(path):
        now += message.time
        if message.type == "note_on" and message.velocity > 0:
            notes.setdefault(message.channel, []).append(now)
    return notes


def mac(text):
    return bytes(int(part, 16) for part in text.split(":"))


def ipv4_frame(source, destination, port, mac_from, mac_to):
    """A UDP datagram from `source` on Ethernet, from and to the hardware
    addresses given."""
    return mac_to + mac_from + udp_frame(
        port, bytes(16), src=source, dst=destination)[12:]


def ipv6_frame(source, destination, port, mac_from, mac_to):
    udp = struct.pack("!HHHH", 40000, port, 8 + 16, 0) + bytes(16)
    header = struct.pack("!IHBB", 6 << 28, len(udp), 17, 64)
    return (mac_to + mac_from + b"\x86\xdd" + header +
            ipaddress.IPv6Address(source).packed +
            ipaddress.IPv6Address(destination).packed + udp)


def local_frame(mac_from, mac_to):
    """A link's own frame: no network addresses."""
    return mac_to + mac_from + struct.pack("!H", LOCAL_ETHERTYPE) + bytes(46)


# Run inside the namespace by send_frames: sends on LINK, raw, each frame of
# standard input (hex, one a line) after the seconds of its line's first
# word; or, with FLOOD given, FLOOD copies of the one frame of standard
# input, each from a random IPv4 source (bytes 26-29: of SEED's random
# sequence, or one of the first SOURCES of it), for LIMIT seconds at most.
_SENDER = """
import random, socket, sys, time
link, flood, limit, seed, sources = sys.argv[1], int(sys.argv[2]), \
    float(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
out = socket.socket(socket.AF_PACKET, socket.SOCK_RAW)
out.bind((link, 0))
lines = [line.split() for line in sys.stdin if line.strip()]
start = time.monotonic()
if flood:
    frame = bytearray(bytes.fromhex(lines[0][1]))
    pick = random.Random(seed)
    known = [pick.getrandbits(32) for _ in range(sources)]
    sent = 0
    while sent < flood and time.monotonic() - start < limit:
        source = known[sent % sources] if sources else pick.getrandbits(32)
        frame[26:30] = source.to_bytes(4, "big")
        try:
            out.send(frame)
            sent += 1
        except OSError:
            time.sleep(0.001)
    print(sent)
else:
    for wait, frame in lines:
        time.sleep(float(wait))
        out.send(bytes.fromhex(frame))
    print(len(lines))
"""


def send_frames(net, frames, flood=0, limit=60.0, seed=0, sources=0):
    """Sends `frames` ((seconds to wait first, bytes) each) raw from inside
    `net` onto its inner veth, so that they come in on `.outside`; or a
    flood of `flood` copies of the one frame, each from a random source
    (of `seed`'s sequence; with `sources`, one of its first so many again
    and again). Returns how many were sent."""
    lines = "".join("%g %s\n" % (wait, frame.hex()) for wait, frame in frames)
    run = run_command(["ip", "netns", "exec", net.name, PYTHON, "-c", _SENDER,
                       net.inside, str(flood), str(limit), str(seed),
                       str(sources)],
                      input=lines.encode(), timeout=limit + COMMAND_TIMEOUT)
    return int(run.stdout.split()[-1])


def link_address(net, link, inside=False):
    """A link's hardware address, as bytes."""
    command = ["ip", "-o", "link", "show", link]
    if inside:
        command[1:1] = ["-n", net.name]
    text = run_command(command).stdout.decode()
    return mac(re.search(r"link/ether (\S+)", text)[1])


def status_number(pid, field):
    """The first number of a field of /proc/PID/status (KiB for VmRSS)."""
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise AssertionError("no %s for %d" % (field, pid))


HEARD = re.compile(rb"new-host \(Tubular Bells, channel 2\): (\d+) packets "
                   rb"played, (\d+) notes(?:, \d+ skipped)?"
                   rb"(?:, (\d+) folded)?[^\n]*\n"
                   rb"wiretune:     new (\w+): (\d+) keys? heard new"
                   rb"(?: \((\d+) of them again[^)]*\))?")
FULL = re.compile(rb"its table of (\d+) keys was full: (\d+) keys? made room "
                  rb"for others, (\d+) of them forgotten early")


def heard(run):
    """What -v says of the new-host voice: (packets played, notes, folded,
    kind, keys heard new, again)."""
    found = HEARD.search(run.stderr)
    if not found:
        raise AssertionError("no new-host line in -v: %r" % run.stderr)
    played, notes, folded, kind, keys, again = found.groups()
    return (int(played), int(notes), int(folded or 0), kind.decode(),
            int(keys), int(again or 0))


@unittest.skipUnless(os.geteuid() == 0, "needs root for network namespaces")
class NewHostsLiveTest(JackTestCase):
    """Live capture on the outer end of a veth pair into a namespace of the
    test's own."""

    def live(self, net, voices, frames):
        """Runs wiretune on `net`'s outer link with `voices` (the new-host
        voice first, then the rest) while `frames` are sent from inside,
        ends it once they are in, and returns the run, the MIDI file's
        notes by channel and how many frames were sent. A receiver on the
        JACK server hears what the file holds, each voice's messages in
        their order."""
        midi = self.path("new.mid")
        rx = self.receiver()
        args = ["--midi-api", "jack", "-i", net.outside, "-f",
                "udp or ether proto 0x%04x" % LOCAL_ETHERTYPE, "--delay", "0",
                "--instrument", "1", "--midi-file", midi, "-v"]
        for voice in voices:
            args += ["--voice", voice]
        with start_wiretune(args, env=self.server.env) as proc:
            wait_until_capturing(proc)
            sent = send_frames(net, frames)
            # What was sent is captured within moments, and plays at once.
            time.sleep(1.5)
            proc.signal(signal.SIGINT)
            run = proc.wait(timeout=INTERRUPT_TIMEOUT)
        self.assertEqual(run.returncode, -signal.SIGINT, run)
        self.assert_received(rx, [bytes(message.bytes()) for message in
                                  mido.MidiFile(midi) if not message.is_meta],
                             run, by_channel=True)
        return run, notes_by_channel(midi), sent

    def setUp(self):
        super().setUp()
        self.port = free_udp_port()

    def ends(self, net):
        """(hardware address inside, outside) and the outside's address."""
        return (link_address(net, net.inside, inside=True),
                link_address(net, net.outside), net.OUTSIDE_ADDRESS)

    def test_five_hosts_appearing_one_by_one_give_five_notes(self):
        """Host n first speaks after hosts 1 to n-1 have, and then each
        speaks again: five notes on the new-host voice, the rest on the
        voice below."""
        with NetworkNamespace() as net:
            inside, outside, address = self.ends(net)
            frames = []
            for newest in range(1, 6):
                for host in range(newest, 0, -1):
                    source = "198.51.100.%d" % host
                    frames.append((0.3 if host == newest else 0.05,
                                   ipv4_frame(source, address, self.port,
                                              inside, outside)))
            run, notes, sent = self.live(net, [
                "tubular bells name=new-host new=source: udp port %d" %
                self.port, "marimba name=rest: udp port %d" % self.port],
                frames)
        self.assertEqual(sent, 15)
        self.assertEqual(len(notes.get(NEW_CHANNEL, [])), 5, run)
        self.assertEqual(len(notes.get(REST_CHANNEL, [])), 10, run)
        self.assertEqual(heard(run), (5, 5, 0, "source", 5, 0))
        # The first five, with their times, in the order they came.
        first = re.search(rb"heard new; first (.*)", run.stderr)[1].decode()
        self.assertEqual(re.findall(r"(198\.51\.100\.\d) at \d\d:", first),
                         ["198.51.100.%d" % n for n in range(1, 6)])

    def test_a_host_silent_longer_than_forget_is_new_again(self):
        """With forget=2s, a host heard, then silent for 3 s while another
        speaks, is new when it speaks again; the other, heard all along, is
        not."""
        with NetworkNamespace() as net:
            inside, outside, address = self.ends(net)
            quiet = ipv4_frame("198.51.100.1", address, self.port, inside,
                               outside)
            chatty = ipv4_frame("198.51.100.2", address, self.port, inside,
                                outside)
            frames = [(0, quiet)] + [(0.5, chatty) for _ in range(6)] + [
                (0.1, quiet), (0.1, chatty)]
            run, notes, sent = self.live(net, [
                "tubular bells name=new-host new=source forget=2s: udp port "
                "%d" % self.port, "marimba name=rest: udp port %d" % self.port],
                frames)
        self.assertEqual(sent, 9)
        self.assertEqual(len(notes.get(NEW_CHANNEL, [])), 3, run)
        self.assertEqual(len(notes.get(REST_CHANNEL, [])), 6, run)
        self.assertEqual(heard(run), (3, 3, 0, "source", 3, 1))

    def test_ipv4_ipv6_and_hardware_hosts_are_told_apart(self):
        """10.9.0.1, ::ffff:10.9.0.1 and a link's own frame from hardware
        address 0a:09:00:01:00:00 are three new hosts; each heard again is
        known."""
        with NetworkNamespace() as net:
            inside, outside, address = self.ends(net)
            hardware = mac("0a:09:00:01:00:00")
            kinds = [ipv4_frame("10.9.0.1", address, self.port, inside,
                                outside),
                     ipv6_frame("::ffff:10.9.0.1", "2001:db8::9", self.port,
                                inside, outside),
                     local_frame(hardware, outside)]
            frames = [(0.3, frame) for frame in kinds + kinds]
            run, notes, sent = self.live(net, [
                "tubular bells name=new-host new=source: udp port %d or "
                "ether proto 0x%04x" % (self.port, LOCAL_ETHERTYPE),
                "marimba name=rest: udp port %d or ether proto 0x%04x" %
                (self.port, LOCAL_ETHERTYPE)], frames)
        self.assertEqual(sent, 6)
        self.assertEqual(len(notes.get(NEW_CHANNEL, [])), 3, run)
        self.assertEqual(len(notes.get(REST_CHANNEL, [])), 3, run)
        first = re.search(rb"heard new; first (.*)", run.stderr)[1].decode()
        self.assertEqual(re.findall(r"(\S+) at \d\d:", first),
                         ["10.9.0.1", "::ffff:10.9.0.1", "0a:09:00:01:00:00"])

    def test_a_flood_of_random_sources_keeps_memory_flat_and_the_rate(self):
        """100,000 packets from random sources, after bursts from 1,000
        hosts: the new-host voice's table fills and forgets (which -v
        tells), the resident memory stays within 1 MiB from before the
        flood to after it, and the voice plays at most its max-rate= notes
        a second, the rest folded."""
        rate = 4
        rss = {}
        with NetworkNamespace() as net:
            inside, outside, address = self.ends(net)
            template = ipv4_frame("0.0.0.0", address, self.port, inside,
                                  outside)
            midi = self.path("flood.mid")
            # The capture's buffers (the kernel's ring, our queue: twice
            # -B) are reserved whole and their pages touched as they first
            # fill, deeper at each burst for the first few: small, and
            # filled first by bursts of the same 1,000 hosts again and
            # again, they are all in use before the flood.
            args = ["-i", net.outside, "-f", "udp port %d" % self.port,
                    "--delay", "0", "--instrument", "1", "-B", "1024",
                    "--midi-file", midi, "-v",
                    "--voice", "tubular bells name=new-host new=source "
                    "max-rate=%d: udp" % rate,
                    "--voice", "marimba name=rest: udp"]
            with start_wiretune(args, env=self.server.env) as proc:
                wait_until_capturing(proc)
                for _ in range(3):
                    send_frames(net, [(0, template)], flood=25_000, seed=1,
                                sources=1000)
                    time.sleep(1)
                rss["before"] = status_number(proc.pid, "VmRSS")
                sent = send_frames(net, [(0, template)], flood=100_000,
                                   seed=2)
                time.sleep(1.5)
                rss["after"] = status_number(proc.pid, "VmRSS")
                proc.signal(signal.SIGINT)
                run = proc.wait(timeout=INTERRUPT_TIMEOUT + 20)
        self.assertEqual(run.returncode, -signal.SIGINT, run)
        self.assertEqual(sent, 100_000)
        print("flood: resident memory %d KiB before it, %d KiB after; %s" %
              (rss["before"], rss["after"],
               run.stderr.decode(errors="replace").strip()))
        self.assertLess(rss["after"] - rss["before"], 1024,
                        "resident memory grew from %d to %d KiB" %
                        (rss["before"], rss["after"]))
        played, notes, folded, kind, keys, _ = heard(run)
        self.assertEqual(kind, "source")
        # The bursts' 1,000 hosts and the flood's (a repeat of a random
        # source is rare): the table of 65,536 keys made room for the rest.
        self.assertGreater(keys, 100_000)
        full = FULL.search(run.stderr)
        self.assertIsNotNone(full, run.stderr)
        capacity, made_room, early = map(int, full.groups())
        self.assertEqual(capacity, 65_536)
        self.assertEqual(made_room, keys - capacity)
        self.assertEqual(early, made_room)
        self.assertEqual(played + folded, keys)
        # The bursts' repeats played on the voice below, and the flood's
        # few repeats of a random source.
        rest = re.search(rb"rest \(Marimba, channel 3\): (\d+) packets",
                         run.stderr)
        self.assertIsNotNone(rest, run.stderr)
        self.assertGreaterEqual(int(rest[1]), 74_000)
        self.assertLess(int(rest[1]), 74_010)
        # At its rate: no two notes closer than a quarter of a second (a
        # millisecond of the file's ticks aside).
        times = notes_by_channel(midi).get(NEW_CHANNEL, [])
        self.assertGreater(len(times), 1)
        gaps = [b - a for a, b in zip(times, times[1:])]
        self.assertGreaterEqual(min(gaps), 1 / rate - 0.002, times[:20])


class NewHostsReplayTest(WiretuneTestCase):
    """Captures played from files: their own time stamps are the time."""

    def replay(self, packets, voices, extra=()):
        capture = self.pcap("hosts.pcap", packets)
        midi = self.path("hosts.mid")
        args = ["-r", capture, "--delay", "0", "--instrument", "1",
                "--midi-file", midi, "-v"]
        for voice in voices:
            args += ["--voice", voice]
        run = run_wiretune(args + list(extra), env=dict(os.environ))
        self.assertEqual(run.returncode, 0, run)
        return run, notes_by_channel(midi)

    def test_five_hosts_replayed_give_five_notes(self):
        packets = []
        for newest in range(1, 6):
            for host in range(newest, 0, -1):
                packets.append(udp_frame(9, bytes(16),
                                         src="198.51.100.%d" % host,
                                         dst="198.51.100.100"))
        run, notes = self.replay(packets, [
            "tubular bells name=new-host new=source: udp",
            "marimba name=rest: udp"])
        self.assertEqual(len(notes.get(NEW_CHANNEL, [])), 5, run)
        self.assertEqual(len(notes.get(REST_CHANNEL, [])), 10, run)

    def test_a_replayed_day_forgets_as_the_day_did(self):
        """A host heard at 00:00 and again at 02:00, another heard every ten
        minutes between: with the default forget time (an hour of the
        capture's own time), the first is new again at 02:00, though the
        replay takes moments."""
        start = 1700000000.0
        quiet = udp_frame(9, bytes(16), src="198.51.100.1",
                          dst="198.51.100.100")
        chatty = udp_frame(9, bytes(16), src="198.51.100.2",
                           dst="198.51.100.100")
        packets = [Packet(quiet, ts=start)]
        packets += [Packet(chatty, ts=start + 600 * n) for n in range(1, 12)]
        packets += [Packet(quiet, ts=start + 7200)]
        began = time.monotonic()
        run, notes = self.replay(packets, [
            "tubular bells name=new-host new=source: udp",
            "marimba name=rest: udp"])
        self.assertLess(time.monotonic() - began, RUN_TIMEOUT)
        self.assertEqual(len(notes.get(NEW_CHANNEL, [])), 3, run)
        self.assertEqual(heard(run)[4:], (3, 1))
        # forget=0: never, within the run.
        run, notes = self.replay(packets, [
            "tubular bells name=new-host new=source forget=0: udp",
            "marimba name=rest: udp"])
        self.assertEqual(len(notes.get(NEW_CHANNEL, [])), 2, run)

    def test_shown_lines_say_what_was_new(self):
        packets = [udp_frame(9, bytes(16), src="198.51.100.%d" % host,
                             dst="198.51.100.100") for host in (1, 1, 2)]
        run, _ = self.replay(packets, [
            "tubular bells name=new-host new=source: udp",
            "marimba name=rest: udp"], extra=["--show"])
        shown = [line for line in run.stdout.decode().splitlines()
                 if " -> " in line]
        told = [line.split(" -> ")[1] for line in shown]
        self.assertEqual(len(told), 3, run)
        self.assertRegex(told[0], r"^new-host: new source \S+ \(Tubular Bells\)$")
        self.assertRegex(told[1], r"^rest: \S+ \(Marimba\)$")
        self.assertRegex(told[2], r"^new-host: new source \S+ \(Tubular Bells\)$")


class NewSamplesTest(WiretuneTestCase):
    """sFlow samples, replayed from the stored capture of Open vSwitch's
    datagrams: new by the addresses of the headers they carry."""

    def expected_sources(self):
        """The sampled headers' sources as tshark reads the samples: IPv4 or
        IPv6 source, ARP's sender, else the hardware source; the number of
        distinct ones and the agent."""
        if not os.path.exists(PYTHON):
            self.skipTest("no %s" % PYTHON)
        # The collector's port, as its first datagram (Ethernet, IPv4, UDP)
        # was sent to.
        with open(STORED_SFLOW, "rb") as capture:
            first = capture.read(24 + 16 + 38)
        port = struct.unpack("!H", first[24 + 16 + 36:24 + 16 + 38])[0]
        reading = subprocess.run([PYTHON, TSHARK_READER, STORED_SFLOW,
                                  str(port)], capture_output=True, text=True,
                                 timeout=COMMAND_TIMEOUT)
        if reading.returncode == 77:
            self.skipTest("tshark is not installed")
        self.assertEqual(reading.returncode, 0, reading.stderr)
        sources, agents = set(), set()
        for line in reading.stdout.splitlines():
            words = line.split()
            if words[0] == "datagram":
                agents.add(words[1])
            if words[0] != "packet" or words[1] != "1":  # Ethernet headers
                continue
            header = bytes.fromhex(words[5])
            kind = header[12:14]
            if kind == b"\x08\x00" and len(header) >= 34:
                sources.add(("ip", header[26:30]))
            elif kind == b"\x86\xdd" and len(header) >= 54:
                sources.add(("ip6", header[22:38]))
            elif kind == b"\x08\x06" and len(header) >= 42:
                sources.add(("ip", header[28:32]))
            else:
                sources.add(("hw", header[6:12]))
        return len(sources), agents

    def test_samples_are_new_by_their_headers_addresses(self):
        count, agents = self.expected_sources()
        self.assertEqual(len(agents), 1)
        agent = agents.pop()
        midi = self.path("samples.mid")
        run = run_wiretune([
            "-r", STORED_SFLOW, "--sflow", "--delay", "0", "--instrument",
            "1", "--midi-file", midi, "-v",
            # agent= chooses the samples, new= what is new of them; a
            # second voice of another agent's samples hears none.
            "--voice", "tubular bells name=new-host new=source agent=%s:" %
            agent,
            "--voice", "glockenspiel name=elsewhere new=source "
            "agent=192.0.2.99:",
            "--voice", "marimba name=rest: len >= 0"],
            env=dict(os.environ))
        self.assertEqual(run.returncode, 0, run)
        self.assertEqual(heard(run)[4], count)
        notes = notes_by_channel(midi)
        self.assertEqual(len(notes.get(NEW_CHANNEL, [])), count, run)
        # The voice of another agent's samples, on channel 3, hears none.
        self.assertNotIn(2, notes, run)
        self.assertIn(rb"elsewhere (Glockenspiel, channel 3): 0 packets",
                      run.stderr)


if __name__ == "__main__":
    unittest.main()
