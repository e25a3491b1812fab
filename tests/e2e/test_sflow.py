"""End-to-end tests of wiretune as an sFlow collector (--sflow), with Open
vSwitch as a real agent (tests/harness/ovs_sflow.py): a bridge between two
namespaces of the test's own, sampling every packet and sending its
datagrams to a port of 127.0.0.1.

- Known traffic between the namespaces (pings, a TCP exchange, UDP
  datagrams, every packet under OVS's 128 header bytes), heard through
  OVS's sFlow, gives packet for packet the notes that the same packets give
  when captured with -i on the bridge's side of host 1's veth; voices by
  agent and interface take the samples they name. The datagrams are
  recorded by tcpdump meanwhile, and the recording replays with
  -r --sflow as the run heard them live, tshark reading as many samples in
  it.
- A relay of the test's own between OVS and wiretune withholds chosen
  datagrams and adds a bad one: the run tells them lost and bad.
- A second real agent, pmacct's pmacctd with its sfprobe plugin, sampling
  datagrams on lo: its samples play as the same datagrams captured.
- The stored capture of OVS's datagrams (samples/ovs-sflow.pcap) replays
  through a real JACK server with the notes tshark's reading of it gives.
- Datagrams recorded by tcpdump on a namespace's veth link, repeated and in
  IP fragments, replay once each and lose nothing; recorded with a short
  snapshot length, they are said to be unreadable. A collector stopped
  while datagrams come tells what its receive buffer dropped.

OVS needs root and installs itself when missing (skipped otherwise, as it
is beside another userspace datapath); pmacct and tshark are optional
(their tests and checks are skipped without them; scripts/install-deps
--test installs both). Waits are bounded and generous, and nothing is timed:
the tests hold on a busy machine.

Run through CTest (ctest -L e2e), which sets $WIRETUNE and $JACK_RECEIVER.
"""

import collections
import os
import re
import shutil
import signal
import socket
import struct
import sys
import time
import unittest

import mido

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, os.pardir, "harness"))
from flow_exporters import DatagramCollector  # noqa: E402
from ovs_sflow import OvsSflow, exchange  # noqa: E402
from wiretune_harness import (CLOSING, OPENING, INTERRUPT_TIMEOUT,  # noqa: E402
                              JackTestCase, NetworkNamespace, Process,
                              WiretuneTestCase, free_udp_port, run_command,
                              run_wiretune, start_wiretune, udp_frame,
                              wait_until_capturing, wait_until_listening,
                              write_pcap)

REPOSITORY = os.path.join(HERE, os.pardir, os.pardir)
STORED = os.path.join(REPOSITORY, "samples", "ovs-sflow.pcap")
TSHARK_READER = os.path.join(REPOSITORY, "src", "testing", "testdata",
                             "sflow_tshark.py")
PREFIX = "wtco"
PYTHON = "/usr/bin/python3"

# How long the samples of traffic that has ended may take to come (OVS
# sends within about a second), and how long a run may take to end.
ARRIVAL_TIMEOUT = 20.0

def known_traffic(ovs):
    """Pings, a TCP exchange and UDP datagrams from host 1 to host 2, every
    packet under 128 bytes."""
    exchange(ovs, "wiretune hears sflow", "wiretune udp ", before=[
        ["ping", "-c", "3", "-i", "0.2", "-s", "16", "-W", "2",
         ovs.address(2)]])


# A --show line: its time, then, for a sample, where it was seen; what the
# packet is; after "  -> ", the voice's name if any, its notes and sound.
SAMPLE_PREFIX = re.compile(r"^\S+(?: sub \d+)? if \S+>\S+ 1:\d+ ")


def shown(stdout):
    """(where, what, note) of each --show line: `where` the sample's prefix
    ('' for a captured packet)."""
    lines = []
    for line in stdout.decode().splitlines():
        if not re.match(r"^\d\d:\d\d:\d\d\.\d{6} ", line):
            continue
        rest = line[16:]
        where = ""
        prefix = SAMPLE_PREFIX.match(rest)
        if prefix:
            where, rest = prefix.group(0).strip(), rest[prefix.end():]
        what, _, played = rest.rpartition("  -> ")
        note = played.rsplit(" (", 1)[0].split(" ")[-1]
        lines.append((where, what, note))
    return lines


# The opening cue's notes, which every run plays first.
CUE_NOTES = 4


def shown_bytes(stdout):
    """The bytes --hex printed after each --show line."""
    packets = []
    for line in stdout.decode().splitlines():
        if re.match(r"^\d\d:\d\d:\d\d\.\d{6} ", line):
            packets.append(b"")
        elif packets:
            packets[-1] += bytes.fromhex(line)
    return packets


def note_ons(path):
    """(channel, note) of every note-on in a MIDI file after the cue, in the
    order of its tracks (the default voice's, with the cue, first)."""
    notes = [(message.channel, message.note)
             for track in mido.MidiFile(path).tracks for message in track
             if message.type == "note_on" and message.velocity > 0]
    return notes[CUE_NOTES:]


def kind(what):
    """A packet's kind, by its --show text."""
    if "ICMP" in what:
        return "icmp"
    if "Flags [" in what:
        return "tcp"
    return "other"


def wait_for_lines(process, count, timeout=ARRIVAL_TIMEOUT):
    """Waits until `process` has shown `count` packets (or timeout)."""
    deadline = time.monotonic() + timeout
    while len(shown(process.stdout())) < count:
        if process.poll() is not None or time.monotonic() > deadline:
            return
        time.sleep(0.05)


def wait_until_quiet(process, quiet=1.0, timeout=ARRIVAL_TIMEOUT):
    """Waits until `process` has shown no new packet for `quiet` seconds (or
    timeout); returns how many it has shown."""
    deadline = time.monotonic() + timeout
    count, since = -1, time.monotonic()
    while time.monotonic() < deadline and process.poll() is None:
        now_count = len(shown(process.stdout()))
        if now_count != count:
            count, since = now_count, time.monotonic()
        elif time.monotonic() - since >= quiet:
            break
        time.sleep(0.05)
    return len(shown(process.stdout()))


def interrupted(process):
    """Ends a running wiretune as Ctrl-C would; its Run."""
    process.signal(signal.SIGINT)
    return process.wait(timeout=INTERRUPT_TIMEOUT)


def flow_samples(datagram):
    """The flow samples (formats 1 and 3) an sFlow v5 datagram holds."""
    address_type = struct.unpack_from(">I", datagram, 4)[0]
    at = 8 + (4 if address_type == 1 else 16) + 12
    count = struct.unpack_from(">I", datagram, at)[0]
    at += 4
    flows = 0
    for _ in range(count):
        kind_, length = struct.unpack_from(">II", datagram, at)
        flows += kind_ in (1, 3)
        at += 8 + length
    return flows


class Relay(DatagramCollector):
    """A UDP relay between an agent and wiretune: every datagram that
    arrives at `port` goes on to `target` on 127.0.0.1, but those whose
    arrival number (from 0) is in `withhold`; after the first one it sends a
    bad datagram of its own."""

    BAD = b"not sFlow: version 4".ljust(40, b".")

    def __init__(self, target, withhold):
        super().__init__()
        self.target = ("127.0.0.1", target)
        self.withhold = set(withhold)
        self.arrived = 0
        self.withheld = []  # the datagrams withheld
        self.last_arrival = time.monotonic()

    def received(self, datagram):
        if self.arrived in self.withhold:
            self.withheld.append(datagram)
        else:
            self.socket.sendto(datagram, self.target)
        if self.arrived == 0:
            self.socket.sendto(self.BAD, self.target)
        self.arrived += 1
        self.last_arrival = time.monotonic()


def start_collector(test, port, *args):
    """wiretune --sflow on `port` of 127.0.0.1, started and listening, to be
    stopped when `test` ends."""
    process = start_wiretune(
        ["--sflow", "127.0.0.1:%d" % port, "--instrument", "1", "--delay",
         "0", *args], env=dict(os.environ))
    test.addCleanup(process.stop)
    wait_until_listening(process, port)
    return process


class CollectorTest(WiretuneTestCase):
    """wiretune listening to Open vSwitch."""

    def test_samples_sound_as_the_captured_packets(self):
        port = free_udp_port()
        with OvsSflow(port, prefix=PREFIX, polling=60) as ovs:
            # Every note as the captured run plays it: the voices keep the
            # whole keyboard, not their instruments' ranges.
            voices = ["--voice", "flute agent=127.0.0.1 interface=%d "
                      "range=0-127: icmp" % ovs.ifindex(1),
                      "--voice", "cello interface=%d range=0-127: tcp" %
                      ovs.ifindex(2),
                      "--voice", "drums agent=192.0.2.99:"]
            heard = start_collector(self, port, "--show", "-v",
                                    "--midi-file", self.path("heard.mid"),
                                    *voices)
            recording = self.path("datagrams.pcap")
            # Each datagram written as it comes: without immediate mode the
            # last ones may wait in the kernel's block when tcpdump stops.
            tcpdump = Process(["tcpdump", "-i", "lo", "--immediate-mode",
                               "-U", "-Z", "root", "-w", recording, "udp",
                               "dst", "port", str(port)])
            self.addCleanup(tcpdump.stop)
            wait_until_capturing(tcpdump)
            captured = start_wiretune(
                ["-i", ovs.ports[1], "--instrument", "1", "--delay", "0",
                 "--show", "--midi-file", self.path("captured.mid")],
                env=dict(os.environ))
            self.addCleanup(captured.stop)
            wait_until_capturing(captured)

            known_traffic(ovs)
            # Every packet has crossed host 1's veth by now; the samples
            # follow within a second or two.
            expected = wait_until_quiet(captured)
            wait_for_lines(heard, expected)
            captured_run = interrupted(captured)
            heard_run = interrupted(heard)
            tcpdump.stop(signal.SIGINT)

        # Interrupted, each ends as killed by SIGINT.
        self.assertEqual(captured_run.returncode, -signal.SIGINT, captured_run)
        self.assertEqual(heard_run.returncode, -signal.SIGINT, heard_run)
        packets = shown(captured_run.stdout)
        samples = shown(heard_run.stdout)
        kinds = collections.Counter(kind(what) for _, what, _ in packets)
        self.assertGreaterEqual(kinds["icmp"], 6, packets)
        self.assertGreaterEqual(kinds["tcp"], 8, packets)
        # Packet for packet: what each is, and the note it plays.
        self.assertEqual(sorted((what, note) for _, what, note in samples),
                         sorted((what, note) for _, what, note in packets))
        self.assertTrue(all(where.startswith("127.0.0.1 if ")
                            for where, _, _ in samples), samples)
        self.assertTrue(all(where == "" for where, _, _ in packets))
        # The same notes in the MIDI files; each sample on its voice's
        # channel: ICMP on the flute's (2), TCP on the cello's (3), the rest
        # on the default voice's, and none on the drums, whose agent sent
        # nothing.
        channel = {"icmp": 1, "tcp": 2, "other": 0}
        heard_notes = note_ons(self.path("heard.mid"))
        captured_notes = note_ons(self.path("captured.mid"))
        self.assertEqual(sorted(note for _, note in heard_notes),
                         sorted(note for _, note in captured_notes))
        by_channel = collections.Counter(c for c, _ in heard_notes)
        for name, count in kinds.items():
            self.assertEqual(by_channel[channel[name]], count, name)
        self.assertEqual(by_channel[9], 0)
        summary = heard_run.stderr.decode()
        self.assertIn("wiretune: listening for sFlow datagrams on "
                      "127.0.0.1:%d" % port, summary)
        self.assertIn("packet headers)", summary)
        self.assertIn("wiretune: sFlow losses: 0 datagrams lost on the way "
                      "(0 of them by this machine's socket buffer), 0 "
                      "samples lost by the agents", summary)
        self.assertRegex(summary, r"wiretune:   agent 127\.0\.0\.1: \d+ "
                         r"datagrams?, %d flow samples" % len(samples))

        # The recording of the datagrams replays as they were heard.
        replayed = run_wiretune(
            ["-r", recording, "--sflow", "--instrument", "1", "--delay", "0",
             "--show", "--midi-file", self.path("replayed.mid"), *voices],
            env=dict(os.environ))
        self.assertEqual(replayed.returncode, 0, replayed)
        self.assertEqual([line for line in shown(replayed.stdout)],
                         samples)
        self.assertEqual(note_ons(self.path("replayed.mid")), heard_notes)
        if shutil.which("tshark"):
            reading = run_command([PYTHON, TSHARK_READER, recording,
                                   str(port)])
            headers = [line for line in reading.stdout.decode().splitlines()
                       if line.startswith("packet ")]
            self.assertEqual(len(headers), len(samples))

    def test_withheld_datagrams_are_told_lost(self):
        port = free_udp_port()
        heard = start_collector(self, port, "--midi-file",
                                self.path("heard.mid"))
        # Arrivals 1 and 2 withheld; the first one gets a bad datagram
        # after it.
        relay = Relay(port, withhold=(1, 2))
        relay.start()
        self.addCleanup(relay.stop)
        with OvsSflow(relay.port, prefix=PREFIX, polling=60) as ovs:
            # Pings until two datagrams have come after those withheld (OVS
            # sends a datagram about once a second while there is traffic):
            # bounded in count and time.
            deadline = time.monotonic() + ARRIVAL_TIMEOUT
            while relay.arrived < 5 and time.monotonic() < deadline:
                ovs.run(1, ["ping", "-c", "5", "-i", "0.2", "-s", "16", "-W",
                            "2", ovs.address(2)])
            # Until the relay has been quiet for a while: the last samples
            # have come.
            while (time.monotonic() - relay.last_arrival < 1.5 and
                   time.monotonic() < deadline):
                time.sleep(0.1)
            self.assertGreaterEqual(relay.arrived, 5)
            run = interrupted(heard)
        self.assertEqual(run.returncode, -signal.SIGINT, run)
        lost_samples = sum(flow_samples(d) for d in relay.withheld)
        self.assertGreater(lost_samples, 0)
        self.assertEqual(
            run.stderr.decode(),
            "wiretune: sFlow: 2 datagrams lost on the way, %d samples lost "
            "by the agents, 1 bad datagram skipped (-v tells more)\n" %
            lost_samples)


PMACCT_AGENT = "192.0.2.50"
# pmacctd on lo, sampling every datagram to one port and sending each
# sample's first 128 bytes to the collector. (pmacct 1.7.7's sfprobe writes
# a malformed datagram for an IPv6 agent address: tshark reads nonsense in
# it too, and wiretune counts it bad.)
PMACCT_CONFIG = """daemonize: false
pcap_interface: lo
pcap_filter: udp dst port {traffic}
plugins: sfprobe
sfprobe_receiver: 127.0.0.1:{collector}
sfprobe_agentip: {agent}
sfprobe_agentsubid: 3
sampling_rate: 1
snaplen: 128
"""


class PmacctTest(WiretuneTestCase):
    """pmacct's sfprobe as a second real agent."""

    def test_samples_sound_as_the_packets_they_hold(self):
        pmacctd = shutil.which("pmacctd", path="/usr/sbin:/usr/bin:/sbin:/bin")
        if not pmacctd:
            self.skipTest("pmacct is not installed")
        if os.geteuid() != 0:
            self.skipTest("pmacctd captures on lo, which needs root")
        collector, traffic = free_udp_port(), free_udp_port()
        config = self.path("pmacctd.conf")
        with open(config, "w") as out:
            out.write(PMACCT_CONFIG.format(traffic=traffic, collector=collector,
                                           agent=PMACCT_AGENT))
        heard = start_collector(self, collector, "--show", "--hex",
                                "--midi-file", self.path("heard.mid"),
                                "--voice",
                                "flute agent=%s range=0-127: udp" %
                                PMACCT_AGENT)
        captured = start_wiretune(
            ["-i", "lo", "-f", "udp dst port %d" % traffic, "--instrument",
             "1", "--delay", "0", "--show", "--hex", "--midi-file",
             self.path("captured.mid")], env=dict(os.environ))
        self.addCleanup(captured.stop)
        wait_until_capturing(captured)
        agent = Process([pmacctd, "-f", config])
        self.addCleanup(agent.stop)
        wait_until_capturing(agent)
        count = 5
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sender:
            for number in range(count):
                sender.sendto(b"pmacct sample %d" % number,
                              ("127.0.0.1", traffic))
        wait_for_lines(captured, count)
        # pmacctd sends what it sampled about once a second.
        wait_for_lines(heard, count)
        agent.stop(signal.SIGINT)
        captured_run = interrupted(captured)
        heard_run = interrupted(heard)

        packets = shown(captured_run.stdout)
        samples = shown(heard_run.stdout)
        self.assertEqual(len(packets), count, captured_run)
        self.assertEqual([what for _, what, _ in samples],
                         [what for _, what, _ in packets])
        self.assertEqual({where for where, _, _ in samples},
                         {"%s sub 3 if local>local 1:1" % PMACCT_AGENT})
        # pmacct sends the IP packet, without lo's Ethernet header: the
        # same packets as a capture of raw IP play the same notes.
        ip_packets = [frame[14:] for frame in shown_bytes(captured_run.stdout)]
        self.assertEqual(shown_bytes(heard_run.stdout), ip_packets)
        raw = write_pcap(self.path("raw.pcap"), ip_packets, linktype=228)
        replayed = run_wiretune(["-r", raw, "--instrument", "1", "--delay",
                                 "0", "--midi-file", self.path("raw.mid")],
                                env=dict(os.environ))
        self.assertEqual(replayed.returncode, 0, replayed)
        # All on the flute's channel.
        self.assertEqual(note_ons(self.path("heard.mid")),
                         [(1, note) for _, note in
                          note_ons(self.path("raw.mid"))])


def sflow_datagram(sequence, samples, agent=(192, 0, 2, 7), uptime=1000):
    """An sFlow v5 datagram from `agent`, numbered `sequence`: a flow sample
    of source 0:3 for each of `samples`, (its number, the Ethernet frame
    whose header it holds), in a raw packet header record."""
    def padded(data):
        return data + bytes(-len(data) % 4)

    flows = b""
    for number, frame in samples:
        record = struct.pack(">IIII", 1, len(frame), 0, len(frame)) + \
            padded(frame)
        flow = struct.pack(">IIIIIIII", number, 3, 1, number, 0, 3, 4, 1) + \
            struct.pack(">II", 1, len(record)) + record
        flows += struct.pack(">II", 1, len(flow)) + flow
    return struct.pack(">II4BIIII", 5, 1, *agent, 0, sequence, uptime,
                       len(samples)) + flows


def records_in(path):
    """The records of a classic pcap file."""
    with open(path, "rb") as capture:
        data = capture.read()
    count, at = 0, 24
    while at + 16 <= len(data):
        at += 16 + struct.unpack_from("<I", data, at + 8)[0]
        count += 1
    return count


@unittest.skipUnless(os.geteuid() == 0,
                     "needs root for a network namespace and tcpdump")
class RecordedDatagramsTest(WiretuneTestCase):
    """What an agent sent, recorded by tcpdump on the veth link of a
    namespace of the test's own (MTU 1500), replayed; and the collector
    stopped while datagrams come."""

    def test_what_arrived_plays_once_and_is_never_lost(self):
        port = free_udp_port()
        # Datagrams 1 to 3 of one agent, each sent twice (as a network that
        # repeats them); the second, of 40 samples of 128-byte headers, goes
        # in IP fragments.
        def frame(number, size):
            return udp_frame(5000 + number, bytes([number]) * size)

        small = [sflow_datagram(1, [(1, frame(1, 64)), (2, frame(2, 64))]),
                 sflow_datagram(3, [(43, frame(43, 64)), (44, frame(44, 64))])]
        large = sflow_datagram(2, [(n, frame(n, 86)) for n in range(3, 43)])
        self.assertGreater(len(large), 6000)
        sent = [small[0], small[0], large, large, small[1], small[1]]
        whole, cut = self.path("whole.pcap"), self.path("cut.pcap")
        with NetworkNamespace(PREFIX) as net:
            tcpdumps = []
            for path, snap in ((whole, []), (cut, ["-s", "200"])):
                tcpdump = Process(["tcpdump", "-i", net.outside,
                                   "--immediate-mode", "-U", "-Z", "root",
                                   *snap, "-w", path, "ip", "src",
                                   net.INSIDE_ADDRESS])
                self.addCleanup(tcpdump.stop)
                wait_until_capturing(tcpdump)
                tcpdumps.append(tcpdump)
            net.send_datagrams(port, sent)
            time.sleep(1.0)
            for tcpdump in tcpdumps:
                tcpdump.stop(signal.SIGINT)
        # Six datagrams, the large one's pieces of 1,480 bytes each.
        pieces = -(-(len(large) + 8) // 1480)
        self.assertEqual(records_in(whole), 4 + 2 * pieces)

        args = ["-r", whole, "--sflow", "--instrument", "1", "--delay", "0",
                "--show", "--midi-file", self.path("whole.mid")]
        quiet = run_wiretune(args, env=dict(os.environ))
        self.assertEqual(quiet.returncode, 0, quiet)
        self.assertEqual(quiet.stderr, b"", quiet)
        played = shown(quiet.stdout)
        self.assertEqual(len(played), 44, quiet)
        told = run_wiretune(args + ["-v"], env=dict(os.environ)).stderr.decode()
        self.assertIn("wiretune: sFlow: 6 datagrams from 1 agent: 44 flow "
                      "samples (44 packet headers) read; about 44 packets in "
                      "all, by the sampling rates\n", told)
        self.assertIn("wiretune: sFlow losses: 0 datagrams lost on the way, 0 "
                      "samples lost by the agents (0 missing from their "
                      "numbers, 0 they counted as dropped); 0 late, 3 "
                      "duplicated, 0 restarts\n", told)
        self.assertIn("wiretune: sFlow: %d fragments of the capture joined "
                      "into 2 datagrams\n" % (2 * pieces), told)

        # Cut to 200 bytes, no datagram is whole: nothing plays, and the run
        # says why and fails, leaving no file.
        refused = run_wiretune(["-r", cut, "--sflow", "--instrument", "1",
                                "--midi-file", self.path("cut.mid")],
                               env=dict(os.environ))
        self.assertEqual(refused.returncode, 255, refused)
        self.assertEqual(
            refused.stderr.decode(),
            "wiretune: sFlow: no datagram could be read: %d records cut "
            "short by the capture's snapshot length (tcpdump -s 0 keeps "
            "them whole)\n" % records_in(cut))
        self.assertFalse(os.path.exists(self.path("cut.mid")))

    def test_what_the_receive_buffer_dropped_is_told(self):
        port = free_udp_port()
        heard = start_collector(self, port, "-B", "1", "--show",
                                "--midi-file", self.path("heard.mid"))
        count = 300
        frame = udp_frame(5000, bytes(64))
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as agent:
            # The first, once the cue has played and the collector reads.
            agent.sendto(sflow_datagram(1, [(1, frame)]), ("127.0.0.1", port))
            wait_for_lines(heard, 1)
            self.assertEqual(len(shown(heard.stdout())), 1, heard.stderr())
            # Stopped, the collector reads nothing: its buffer of a few
            # datagrams' room takes what it can, and the kernel drops the
            # rest.
            os.kill(heard.pid, signal.SIGSTOP)
            try:
                for number in range(2, count + 1):
                    agent.sendto(sflow_datagram(number, [(number, frame)]),
                                 ("127.0.0.1", port))
            finally:
                os.kill(heard.pid, signal.SIGCONT)
            time.sleep(0.5)
            # One more, which brings the kernel's count of those dropped.
            agent.sendto(sflow_datagram(count + 1, [(count + 1, frame)]),
                         ("127.0.0.1", port))
            time.sleep(1.0)
        run = interrupted(heard)
        self.assertEqual(run.returncode, -signal.SIGINT, run)
        notes = len(note_ons(self.path("heard.mid")))
        dropped = count + 1 - notes
        self.assertGreater(dropped, 0, run)
        self.assertEqual(
            run.stderr.decode(),
            "wiretune: sFlow: {0} datagrams dropped by this machine's receive "
            "buffer (-B gives it more room), {0} datagrams lost on the way or "
            "there, {0} samples lost by the agents, 0 bad datagrams skipped "
            "(-v tells more)\n".format(dropped))


class StoredCaptureTest(JackTestCase):
    """The stored capture of OVS's datagrams, through a real JACK server."""

    def test_replays_the_notes_of_the_sampled_headers(self):
        if not shutil.which("tshark"):
            self.skipTest("tshark is not installed")
        # tshark is told which port is sFlow's: the first record's (after
        # the file's header, the record's, Ethernet's and IPv4's).
        with open(STORED, "rb") as stored:
            port = struct.unpack_from(">H", stored.read(),
                                      24 + 16 + 14 + 20 + 2)[0]
        reading = run_command([PYTHON, TSHARK_READER, STORED, str(port)])
        headers = [bytes.fromhex(line.split()[5])
                   for line in reading.stdout.decode().splitlines()
                   if line.startswith("packet ")]
        self.assertEqual(len(headers), 39)
        # The plain scale plays the byte before the middle one, plus 1.
        notes = [(header[len(header) // 2 - 2] + 1) % 108
                 for header in headers]
        rx = self.receiver()
        run = self.play_file(STORED, "--sflow", "--delay", "0", "--scale",
                             "plain")
        self.assertEqual(run.returncode, 0, run)
        self.assertEqual(run.stderr, b"", run)
        messages = [message for _, message in
                    self.received(rx, len(OPENING) + 2 * len(notes) + 2)]
        played = [m[1] for m in messages[len(OPENING):] if m[0] == 0x90]
        self.assertEqual(played, notes)
        self.assertEqual(messages[-1], CLOSING)


if __name__ == "__main__":
    unittest.main()
