"""End-to-end tests of wiretune as a collector of flow exports (--flows),
with real exporters started and stopped by the tests and nfdump's nfcapd
as an independent collector of the same datagrams:

- softflowd exports the bundled sample capture's conversations as NetFlow
  v5, v9 and IPFIX to a relay of the test's own, which passes every
  datagram on to wiretune and to nfcapd: wiretune shows a line per record,
  and its conversations, packets and bytes are nfdump's, flow for flow.
  tcpdump records the datagrams meanwhile, and the recording replays with
  -r --flows as the run heard them live.
- The notes of the sample's flows fall on the voices its packets'
  conversations fall on (voices by TCP port, UDP port and protocol), each
  louder for its bytes and, where the voice sets no length=, as long as
  its flow up to the voice's instrument's length.
- Open vSwitch exports IPFIX and NetFlow v5 from the bridge of the sFlow
  tests (tests/harness/ovs_sflow.py) while its hosts ping and exchange TCP
  and UDP: the records play with the exporter as the agent and the
  bridge's ports as their interfaces, voices choosing by them.

softflowd and nfdump are optional (their tests are skipped without them;
scripts/install-deps --test installs both); Open vSwitch needs root and
installs itself when missing. Waits are bounded and nothing is timed.

Run through CTest (ctest -L e2e), which sets $WIRETUNE and $JACK_RECEIVER.
"""

import collections
import os
import re
import signal
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, os.pardir, "harness"))
from flow_exporters import (DatagramCollector, ExporterUnavailable,  # noqa
                            Nfcapd, need, softflowd)
from ovs_sflow import OvsSflow, exchange  # noqa: E402
from wiretune_harness import (INTERRUPT_TIMEOUT, Process,  # noqa: E402
                              WiretuneTestCase, free_udp_port, run_wiretune,
                              start_wiretune, wait_until_capturing,
                              wait_until_listening)

REPOSITORY = os.path.join(HERE, os.pardir, os.pardir)
SAMPLE = os.path.join(REPOSITORY, "samples", "loopback-demo.pcap")
PREFIX = "wtfl"
ARRIVAL_TIMEOUT = 20.0

# A flow record's --show line: its time, its exporter (and domain), its
# interfaces, the flow's times, the conversation, its packets, bytes and
# duration, then what it plays.
FLOW_LINE = re.compile(
    r"^\d\d:\d\d:\d\d\.\d{6} (?P<exporter>\S+)(?: domain \d+)? "
    r"if (?P<input>\d+)>(?P<output>\d+)(?: 1:\d+)? \S+-\S+ "
    r"(?P<conversation>.*), (?P<packets>\d+) packets?, (?P<bytes>[\d.]+ "
    r"[KMGTPE]?B), [\d.]+ s  -> (?P<played>.*)$")


def flows_shown(stdout):
    return [match.groupdict() for match in
            (FLOW_LINE.match(line) for line in stdout.decode().splitlines())
            if match]


def bytes_text(number):
    """A number of bytes as --show writes it."""
    if number < 1000:
        return "%d B" % number
    for unit, name in ((1e3, "KB"), (1e6, "MB"), (1e9, "GB")):
        tenths = int(number * 10 / unit + 0.5)
        if tenths < 10000:
            return "%d.%d %s" % (tenths // 10, tenths % 10, name)
    return "%d B" % number


def nfdump_conversation(flow):
    """nfdump's flow as --show writes its conversation."""
    if flow["proto"] in (1, 58):
        return "%s > %s" % (flow["src"], flow["dst"])
    return "%s.%d > %s.%s" % (flow["src"], flow["sport"], flow["dst"],
                              flow["dport"])


def shown_conversation(line):
    """The two ends of a shown conversation, as nfdump_conversation."""
    return line["conversation"].split(": ")[0]


class Tee(DatagramCollector):
    """A UDP relay: every datagram that arrives at `port` goes on to each
    of `targets` on 127.0.0.1."""

    def __init__(self, targets):
        super().__init__()
        self.targets = [("127.0.0.1", target) for target in targets]
        self.relayed = 0

    def received(self, datagram):
        for target in self.targets:
            self.socket.sendto(datagram, target)
        self.relayed += 1


def start_collector(test, port, *args):
    process = start_wiretune(
        ["--flows", "127.0.0.1:%d" % port, "--instrument", "1", "--delay",
         "0", "--show", "--midi-file", test.path("heard-%d.mid" % port),
         *args], env=dict(os.environ))
    test.addCleanup(process.stop)
    wait_until_listening(process, port)
    return process


def wait_for_flows(process, count, timeout=ARRIVAL_TIMEOUT):
    deadline = time.monotonic() + timeout
    while len(flows_shown(process.stdout())) < count:
        if process.poll() is not None or time.monotonic() > deadline:
            return
        time.sleep(0.05)


def interrupted(process):
    process.signal(signal.SIGINT)
    return process.wait(timeout=INTERRUPT_TIMEOUT)


class SoftflowdTest(WiretuneTestCase):
    """softflowd's exports of the bundled sample, beside nfdump."""

    def setUp(self):
        super().setUp()
        try:
            need("softflowd", "softflowctl", "nfcapd", "nfdump")
        except ExporterUnavailable as missing:
            self.skipTest(str(missing))

    def test_records_are_nfdumps_flows_and_replay_as_heard(self):
        for version in (5, 9, 10):
            with self.subTest(version=version):
                self.hear_export(version)

    def hear_export(self, version):
        port = free_udp_port()
        heard = start_collector(self, port, "-v")
        recording = self.path("flows-v%d.pcap" % version)
        with Nfcapd() as collector:
            tee = Tee([port, collector.port])
            tee.start()
            self.addCleanup(tee.stop)
            tcpdump = Process(["tcpdump", "-i", "lo", "--immediate-mode",
                               "-U", "-Z", "root", "-w", recording, "udp",
                               "dst", "port", str(port)])
            self.addCleanup(tcpdump.stop)
            wait_until_capturing(tcpdump)
            softflowd(SAMPLE, tee.port, version)
            wait_for_flows(heard, 148)
            run = interrupted(heard)
            tcpdump.stop(signal.SIGINT)
            tee.stop()
        flows = collector.flows()
        collector.cleanup()
        self.assertEqual(run.returncode, -signal.SIGINT, run)
        shown = flows_shown(run.stdout)
        self.assertEqual(len(shown), 148)
        self.assertEqual(len(flows), 148)
        # Flow for flow: its ends, packets and bytes.
        self.assertEqual(
            sorted((shown_conversation(line), int(line["packets"]),
                    line["bytes"]) for line in shown),
            sorted((nfdump_conversation(flow), flow["packets"],
                    bytes_text(flow["bytes"])) for flow in flows))
        self.assertTrue(all(line["exporter"] == "127.0.0.1"
                            for line in shown))
        summary = run.stderr.decode()
        self.assertIn("from 1 exporter: 148 records of 202 packets", summary)
        self.assertIn("0 flows and 0 export packets lost on the way",
                      summary)
        # The recording replays as it was heard.
        replayed = run_wiretune(
            ["-r", recording, "--flows", "--instrument", "1", "--delay", "0",
             "--show", "--midi-file", self.path("replayed.mid")],
            env=dict(os.environ))
        self.assertEqual(replayed.returncode, 0, replayed)
        self.assertEqual([(line["conversation"], line["played"])
                          for line in flows_shown(replayed.stdout)],
                         [(line["conversation"], line["played"])
                          for line in shown])

    def test_records_take_the_voices_their_packets_take(self):
        voices = ["--voice", "flute name=web: tcp port 80",
                  "--voice", "cello name=dns: udp port 53",
                  "--voice", "drums name=ping: icmp",
                  "--voice", "oboe name=resets: tcp[tcpflags] & tcp-rst != 0"]
        port = free_udp_port()
        heard = start_collector(self, port, *voices)
        softflowd(SAMPLE, port, 10)
        wait_for_flows(heard, 148)
        run = interrupted(heard)
        by_conversation = collections.defaultdict(set)
        for line in flows_shown(run.stdout):
            voice = line["played"].split(":")[0] \
                if ":" in line["played"] else "default"
            by_conversation[shown_conversation(line)].add(voice)
        packets = run_wiretune(["-r", SAMPLE, "--instrument", "1", "--delay",
                                "0", "--show", "--midi-file",
                                self.path("packets.mid"), *voices],
                               env=dict(os.environ))
        self.assertEqual(packets.returncode, 0, packets)
        # Each conversation's first packet chooses as its record does: the
        # record ORs the flags of all its packets, so a flow whose reset
        # came later is a reset's; those are left to the reset voice.
        checked = 0
        for line in packets.stdout.decode().splitlines():
            match = re.match(r"^\S+ IP (\S+) > (\S+): ", line)
            if not match:
                continue
            ends = "%s > %s" % (match.group(1), match.group(2).rstrip(":"))
            voice = line.split("  -> ")[1].split(":")[0] \
                if ":" in line.split("  -> ")[1] else "default"
            if ends in by_conversation and "resets" not in \
                    by_conversation[ends] and voice != "resets":
                self.assertIn(voice, by_conversation[ends], line)
                checked += 1
        self.assertGreater(checked, 20)


def voice_notes(path):
    """(seconds sounding, velocity) of each note of the first voice's
    channel (2) in a MIDI file."""
    import mido
    notes, started = [], {}
    # Iterating a file gives each message's time since the last, in
    # seconds, whatever its track.
    now = 0.0
    for message in mido.MidiFile(path):
        now += message.time
        if message.type not in ("note_on", "note_off") or \
                message.channel != 1:
            continue
        if message.type == "note_on" and message.velocity > 0:
            started[message.note] = (now, message.velocity)
        elif message.note in started:
            begun, velocity = started.pop(message.note)
            notes.append((now - begun, velocity))
    return notes


class FlowSoundTest(WiretuneTestCase):
    """A record's note: as long as its flow, unless the voice says how
    long, and louder for its bytes. softflowd's v5 of the sample (the
    version whose times are the capture's): its pings are 3 packets over
    1.04 s each way."""

    def test_a_records_note_lasts_as_its_flow(self):
        stored = os.path.join(REPOSITORY, "samples", "softflowd-v5.pcap")
        # The three ICMP flows come in one datagram, and each note stops
        # the one before on its voice: the last, an unreachable message's
        # flow of 2.0 s, sounds as long as its voice lets it.
        last = {}
        for name, voice in (("pad", "89 velocity=60: icmp"),
                            ("flute", "flute velocity=60: icmp"),
                            ("given", "89 velocity=60 length=300: icmp")):
            midi = self.path(name + ".mid")
            run = run_wiretune(["-r", stored, "--flows", "--instrument", "1",
                                "--delay", "0", "--unmatched", "silent",
                                "--midi-file", midi, "--voice", voice],
                               env=dict(os.environ))
            self.assertEqual(run.returncode, 0, run)
            notes = voice_notes(midi)
            self.assertEqual(len(notes), 3, name)
            # Louder than the voice's 60 for the flows' 252 and 404 bytes.
            self.assertTrue(all(velocity > 60 for _, velocity in notes),
                            notes)
            last[name] = round(notes[-1][0], 2)
        # A pad's notes end within 2 s, a flute's within 0.8 s: the flow's
        # 2.0 s, then the flute's own length; a length given is the voice's.
        self.assertEqual(last, {"pad": 2.0, "flute": 0.8, "given": 0.3})


class OpenVswitchTest(WiretuneTestCase):
    """Open vSwitch's IPFIX and NetFlow v5 from a bridge of its own."""

    def test_records_play_by_exporter_and_interface(self):
        for kind in ("ipfix", "netflow"):
            with self.subTest(kind=kind):
                port = free_udp_port()
                settings = {kind + "_port": port}
                with OvsSflow(None, prefix=PREFIX, flow_timeout=2,
                              **settings) as ovs:
                    # IPFIX names a port by its ifIndex, NetFlow by its
                    # OpenFlow port number.
                    port1 = ovs.ifindex(1) if kind == "ipfix" else int(
                        ovs.vsctl("get", "interface", ovs.ports[1],
                                  "ofport"))
                    heard = start_collector(
                        self, port, "-v", "--voice",
                        "flute interface=%d: icmp" % port1,
                        "--voice", "cello agent=127.0.0.1: tcp")
                    exchange(ovs, "wiretune hears flows", "wiretune udp ",
                             before=[["ping", "-c", "3", "-i", "0.2", "-W",
                                      "2", ovs.address(2)]])
                    # IPFIX sends within its active timeout; NetFlow once
                    # the datapath lets the flow go, 10 s after its last
                    # packet.
                    deadline = time.monotonic() + 25
                    while time.monotonic() < deadline:
                        shown = flows_shown(heard.stdout())
                        if any("TCP" in line["conversation"]
                               for line in shown) and \
                                any("ICMP" in line["conversation"]
                                    for line in shown):
                            break
                        time.sleep(0.2)
                    run = interrupted(heard)
                shown = flows_shown(run.stdout)
                icmp = [line for line in shown
                        if "ICMP echo request" in line["conversation"]]
                tcp = [line for line in shown
                       if ": TCP " in line["conversation"]]
                self.assertTrue(icmp, run.stdout)
                self.assertTrue(tcp, run.stdout)
                self.assertTrue(all(line["exporter"] == "127.0.0.1"
                                    for line in shown))
                # From host 1, in on its bridge port: the flute's.
                for line in icmp:
                    if line["conversation"].startswith(ovs.address(1)):
                        self.assertEqual(line["input"], str(port1))
                        self.assertIn("(Flute)", line["played"])
                self.assertTrue(all("(Cello)" in line["played"]
                                    for line in tcp))
                self.assertIn("0 flows and 0 export packets lost",
                              run.stderr.decode())
