"""Real flow exporters and an independent collector, for tests, the bench
and the recording of samples/: Debian's softflowd and pmacct's pmacctd
(its nfprobe plugin) turn a capture file into NetFlow v5, v9 or IPFIX
datagrams sent to a port of 127.0.0.1, and nfdump's nfcapd collects them,
read back with nfdump. (Open vSwitch's exports are ovs_sflow.py's.)

    with Nfcapd(directory) as collector:
        softflowd(capture, collector.port, 10)
    collector.flows()        # nfdump's reading, one dict per flow
    collector.sequence_errors

    send_datagrams(udp_payloads(pcap), port)  # a capture's datagrams again

Facts seen with softflowd 1.1.0, pmacct 1.7.7 and nfdump 1.7.1 (Debian 12):
  - softflowd -r FILE reads nothing until its control socket is spoken to
    (it waits in accept() before its first read), then reads the whole
    file, and at its end either exports every flow and ends ("Shutting
    down after pcap EOF") or waits in accept() again, until `softflowctl
    shutdown` makes it export them and end: all 148 flows of the bundled
    sample's 202 packets, in 5 or 6 datagrams. The times in its v9 and IPFIX records are the capture's
    uptimes against today's export time, so they fall weeks off; v5's are
    right.
  - softflowd's IPFIX sequence number counts the records of its own
    message too (24, 56, 88, 120, 148 for messages of 24, 32, 32, 32 and 28
    records), where IPFIX counts those before it (0, 24, 56, ...). A
    collector that follows IPFIX's rule sees a gap wherever two messages in
    a row hold different numbers of records: nfcapd's "Sequence Errors: 2"
    on the sample, where no datagram was lost.
  - pmacctd reads a capture file with `pcap_savefile` and ends by itself;
    its IPFIX is numbered by IPFIX's rule, and its times are the capture's.
  - nfcapd keeps a bookkeeping record per directory in shared memory: two
    collectors may not share a directory, and one killed without its
    SIGTERM leaves it behind; each Nfcapd has a directory of its own.
"""

import glob
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wiretune_harness import (CommandFailed, Process, free_udp_port,  # noqa
                              run_command)

EXPORT_TIMEOUT = 30.0
PATH = "/usr/sbin:/usr/bin:/sbin:/bin"


class ExporterUnavailable(unittest.SkipTest):
    """A program these tests need is not installed."""


def need(*programs):
    """Raises ExporterUnavailable unless every program is on PATH."""
    missing = [program for program in programs
               if shutil.which(program, path=PATH) is None]
    if missing:
        raise ExporterUnavailable("not installed: %s (scripts/install-deps "
                                  "--test installs them)" % ", ".join(missing))


def softflowd(capture, port, version, *, extra=()):
    """Exports the flows of the capture file `capture` as NetFlow `version`
    (5, 9 or 10 for IPFIX) to 127.0.0.1:`port` with softflowd, and returns
    once it has sent them all and ended."""
    need("softflowd", "softflowctl")
    directory = tempfile.mkdtemp(prefix="wiretune-softflowd.")
    control = os.path.join(directory, "ctl")
    try:
        with Process(["softflowd", "-r", capture, "-n",
                      "127.0.0.1:%d" % port, "-v", str(version), "-p",
                      os.path.join(directory, "pid"), "-c", control,
                      *extra]) as exporter:
            deadline = time.monotonic() + EXPORT_TIMEOUT
            # Spoken to once, it reads the whole file, and at its end
            # either exports every flow and ends by itself, or waits
            # again, to be told to.
            read = None
            while exporter.poll() is None:
                if os.path.exists(control):
                    ask = _softflowctl(control, "statistics")
                    processed = _processed(ask) if ask else None
                    if processed is not None and processed == read:
                        _softflowctl(control, "shutdown")
                        break
                    read = processed
                if time.monotonic() > deadline:
                    raise AssertionError("softflowd did not read %s" %
                                         capture)
                time.sleep(0.1)
            run = exporter.wait(timeout=EXPORT_TIMEOUT)
            if run.returncode != 0:
                raise AssertionError("softflowd failed: %r" % run.stderr)
    finally:
        shutil.rmtree(directory, ignore_errors=True)


def _softflowctl(control, command):
    run = run_command(["softflowctl", "-c", control, command], check=False,
                      timeout=10)
    return run.stdout.decode() if run.returncode == 0 else None


def _processed(statistics):
    for line in statistics.splitlines():
        if line.startswith("Packets processed:"):
            return int(line.split(":")[1])
    return None


def pmacctd(capture, port, version):
    """Exports the flows of `capture` as NetFlow `version` (5, 9 or 10) to
    127.0.0.1:`port` with pmacctd's nfprobe plugin; returns once it has
    read the file and ended."""
    need("pmacctd")
    directory = tempfile.mkdtemp(prefix="wiretune-pmacctd.")
    configuration = os.path.join(directory, "pmacctd.conf")
    with open(configuration, "w") as f:
        f.write("daemonize: false\n"
                "pcap_savefile: %s\n"
                "plugins: nfprobe\n"
                "nfprobe_receiver: 127.0.0.1:%d\n"
                "nfprobe_version: %d\n"
                "aggregate: src_host, dst_host, src_port, dst_port, proto, "
                "tos, tcpflags\n" % (os.path.abspath(capture), port, version))
    try:
        run = run_command(["pmacctd", "-f", configuration], check=False,
                          timeout=EXPORT_TIMEOUT)
    finally:
        shutil.rmtree(directory, ignore_errors=True)
    # At the file's end the core tells its plugin to stop; where the plugin
    # has ended (its flows sent) before the core looks, the core says the
    # connection was lost and exits 1, which a busy machine makes common.
    # What was sent is checked by whoever reads it.
    said = run.stdout + run.stderr
    if run.returncode != 0 and not (
            run.returncode == 1 and b"Shutting down on user request" in said
            and b"no more plugins active" in said):
        raise CommandFailed(run)


class Nfcapd:
    """nfdump's collector on 127.0.0.1 (a free port of its own unless
    given), writing into a directory of its own for a `with` block; after
    the block, flows() reads what it collected with nfdump."""

    def __init__(self, port=None):
        need("nfcapd", "nfdump")
        self.port = port or free_udp_port()
        self.directory = None
        self.log = ""
        self.sequence_errors = None
        self._process = None

    def __enter__(self):
        self.directory = tempfile.mkdtemp(prefix="wiretune-nfcapd.")
        self._process = Process(["nfcapd", "-w", self.directory, "-p",
                                 str(self.port), "-b", "127.0.0.1"],
                                stdin=subprocess.DEVNULL)
        _wait_for_socket(self._process, self.port)
        return self

    def __exit__(self, *exc):
        # What was sent waits in its socket until it reads it; on a busy
        # machine it may not have when the block ends, and SIGTERM would
        # end it with the datagrams unread. Then SIGTERM makes it write its
        # file and its counts, and free its bookkeeping.
        _wait_until_read(self._process, self.port)
        self._process.stop(signal.SIGTERM)
        self.log = (self._process.stdout() + self._process.stderr()).decode(
            "utf-8", "replace")
        for line in self.log.splitlines():
            if "Sequence Errors:" in line:
                self.sequence_errors = int(
                    line.split("Sequence Errors:")[1].split(",")[0])
        return False

    def cleanup(self):
        if self.directory:
            shutil.rmtree(self.directory, ignore_errors=True)
            self.directory = None

    def flows(self):
        """Every flow nfdump reads in what was collected, in its order: a
        dict of proto (a number), src and dst (addresses as written),
        sport and dport (as written: an ICMP flow's dport is TYPE.CODE),
        packets, bytes, flags (nfdump's letters, CEUAPRSF), in and out
        (interfaces) and first and last (as written, local time to the
        millisecond)."""
        files = sorted(glob.glob(os.path.join(self.directory, "nfcapd.2*")))
        names = ["first", "last", "proto", "src", "sport", "dst", "dport",
                 "packets", "bytes", "flags", "in", "out"]
        flows = []
        for path in files:
            run = run_command(["nfdump", "-q", "-N", "-6", "-r", path,
                               "-o", "fmt:" + "|".join(FIELDS)], timeout=30)
            for line in run.stdout.decode().splitlines():
                values = [value.strip() for value in line.split("|")]
                if len(values) != len(names):
                    continue
                flow = dict(zip(names, values))
                for number in ("proto", "sport", "packets", "bytes", "in",
                               "out"):
                    flow[number] = int(flow[number])
                flows.append(flow)
        return flows


# nfdump's output fields, in the order flows() names them.
FIELDS = ["%ts", "%te", "%pr", "%sa", "%sp", "%da", "%dp", "%pkt", "%byt",
          "%flg", "%in", "%out"]


def _udp_sockets(port):
    """The lines of /proc/net/udp of the sockets bound to `port`, split."""
    hexport = ":%04X" % port
    with open("/proc/net/udp") as table:
        return [line.split() for line in table.read().splitlines()[1:]
                if line.split()[1].endswith(hexport)]


def _wait_until_read(process, port, timeout=10.0):
    """Waits until the socket on `port` holds no datagram unread (its
    receive queue, the second half of tx_queue:rx_queue, is empty)."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline and process.poll() is None:
        if all(int(fields[4].split(":")[1], 16) == 0
               for fields in _udp_sockets(port)):
            return
        time.sleep(0.02)


def _wait_for_socket(process, port, timeout=10.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if process.poll() is not None:
            raise AssertionError("nfcapd ended: %r" % process.stderr())
        if _udp_sockets(port):
            return
        time.sleep(0.02)
    raise AssertionError("nfcapd did not listen on %d" % port)


class DatagramCollector(threading.Thread):
    """A socket on a port of 127.0.0.1 of its own that takes every datagram
    sent to it, from start() until stop(): an exporter's or agent's socket
    is connected, and while nothing listens each ICMP port-unreachable fails
    its next send (Open vSwitch loses every other datagram so). Override
    received() to look at each as it comes."""

    def __init__(self):
        super().__init__(daemon=True)
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.socket.bind(("127.0.0.1", 0))
        self.socket.settimeout(0.2)
        self.port = self.socket.getsockname()[1]
        self.datagrams = []
        self._stopping = threading.Event()

    def received(self, datagram):
        self.datagrams.append(datagram)

    def run(self):
        while not self._stopping.is_set():
            try:
                self.received(self.socket.recv(65535))
            except socket.timeout:
                continue

    def stop(self):
        self._stopping.set()
        self.join()
        self.socket.close()


def udp_payloads(path):
    """The UDP datagrams of a classic pcap capture of lo (Ethernet, IPv4),
    in order: (payload, destination port) pairs."""
    with open(path, "rb") as f:
        data = f.read()
    magic = struct.unpack_from("<I", data)[0]
    order = "<" if magic in (0xA1B2C3D4, 0xA1B23C4D) else ">"
    at = 24
    datagrams = []
    while at + 16 <= len(data):
        _, _, caplen, _ = struct.unpack_from(order + "IIII", data, at)
        frame = data[at + 16:at + 16 + caplen]
        at += 16 + caplen
        if len(frame) < 14 + 20 + 8 or frame[12:14] != b"\x08\x00":
            continue
        ip = frame[14:]
        header = (ip[0] & 15) * 4
        if ip[9] != 17:
            continue
        _, dport, length, _ = struct.unpack_from("!HHHH", ip, header)
        datagrams.append((bytes(ip[header + 8:header + length]), dport))
    return datagrams


def send_datagrams(payloads, port, pause=0.002):
    """Sends each payload to 127.0.0.1:`port` from one socket, in order, a
    little apart (a collector's socket buffer need not hold them all)."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sender:
        for payload in payloads:
            sender.sendto(payload, ("127.0.0.1", port))
            time.sleep(pause)
