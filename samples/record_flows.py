"""Records the flow exports beside this file, each a capture (tcpdump's, on
lo) of the datagrams a real exporter sent a collector:

  softflowd-v5.pcap, softflowd-v9.pcap, softflowd-ipfix.pcap
      softflowd's NetFlow v5, v9 and IPFIX of the bundled sample capture
      (samples/loopback-demo.pcap: 148 flows of 202 packets)
  softflowd-ipv6.pcap
      softflowd's IPFIX of IPV6_CAPTURE, which this script writes: over
      IPv6, a TCP connection to port 443 (opened, data both ways, closed),
      two UDP datagrams to port 53 and back, and two pings
  pmacctd-ipfix.pcap
      pmacctd's IPFIX (nfprobe) of the bundled sample
  ovs-ipfix.pcap, ovs-netflow.pcap
      Open vSwitch's IPFIX and NetFlow v5 from the bridge of
      tests/harness/ovs_sflow.py, while host 1 pings host 2 (three times
      over IPv4, twice over IPv6) and sends it a TCP exchange and three UDP
      datagrams (ovs_sflow.exchange)

Needs root (tcpdump, and the bridge's namespaces), softflowd, pmacctd and
Open vSwitch. Also writes seeds of the flow reader's fuzz target.

    /usr/bin/python3 samples/record_flows.py [--seeds fuzz/corpus/flows]
"""

import argparse
import os
import signal
import socket
import struct
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, os.pardir, "tests", "harness"))
from flow_exporters import DatagramCollector, pmacctd, softflowd  # noqa
from ovs_sflow import OvsSflow, exchange  # noqa: E402
from wiretune_harness import (Packet, Process, wait_until_capturing,  # noqa
                              write_pcap)

SAMPLE = os.path.join(HERE, "loopback-demo.pcap")
IPV6_CAPTURE = "flows-ipv6-traffic.pcap"
# Open vSwitch exports a flow every 2 s while it is active (IPFIX's cache
# sends it within that once idle too); its NetFlow sends one as the
# datapath lets the flow go, 10 s after its last packet.
OVS_TIMEOUT = 2
OVS_SETTLE = {"ipfix": 5.0, "netflow": 13.0}
QUIET = 1.0


def record(output, export):
    """Captures what `export(port)` sends to a collector's port into
    `output`; returns the datagrams."""
    collector = DatagramCollector()
    collector.start()
    tcpdump = Process(["tcpdump", "-i", "lo", "-U", "-Z", "root", "-w",
                       output, "udp", "dst", "port", str(collector.port)])
    try:
        wait_until_capturing(tcpdump)
        export(collector.port)
        # Some send after they end (pmacctd's plugin is a process of its
        # own): the recording ends once nothing came for QUIET seconds.
        deadline = time.monotonic() + 10
        seen = -1
        while time.monotonic() < deadline and seen != len(
                collector.datagrams):
            seen = len(collector.datagrams)
            time.sleep(QUIET)
    finally:
        tcpdump.stop(signal.SIGINT)
        collector.stop()
    print("%d datagrams in %s" % (len(collector.datagrams), output))
    return collector.datagrams


def ipv6_frame(source, destination, protocol, payload):
    ip = struct.pack("!IHBB16s16s", 0x60000000, len(payload), protocol, 64,
                     socket.inet_pton(socket.AF_INET6, source),
                     socket.inet_pton(socket.AF_INET6, destination))
    return bytes(12) + b"\x86\xdd" + ip + payload


def write_ipv6_capture(path):
    """IPV6_CAPTURE's traffic between fd00:5f1:36::1 and ::2 (checksums
    are left 0: softflowd does not check them)."""
    a, b = "fd00:5f1:36::1", "fd00:5f1:36::2"
    frames = []

    def tcp(source, destination, sport, dport, flags, data=b""):
        header = struct.pack("!HHIIBBHHH", sport, dport, 1000, 2000, 5 << 4,
                             flags, 512, 0, 0)
        frames.append(ipv6_frame(source, destination, 6, header + data))

    def udp(source, destination, sport, dport, data):
        header = struct.pack("!HHHH", sport, dport, 8 + len(data), 0)
        frames.append(ipv6_frame(source, destination, 17, header + data))

    def ping(source, destination, kind, sequence):
        body = struct.pack("!BBHHH", kind, 0, 0, 7, sequence) + bytes(56)
        frames.append(ipv6_frame(source, destination, 58, body))

    tcp(a, b, 51724, 443, 0x02)
    tcp(b, a, 443, 51724, 0x12)
    tcp(a, b, 51724, 443, 0x10)
    tcp(a, b, 51724, 443, 0x18, bytes(300))
    tcp(b, a, 443, 51724, 0x18, bytes(1200))
    tcp(a, b, 51724, 443, 0x11)
    tcp(b, a, 443, 51724, 0x11)
    tcp(a, b, 51724, 443, 0x10)
    udp(a, b, 40001, 53, bytes(40))
    udp(b, a, 53, 40001, bytes(120))
    for sequence in (1, 2):
        ping(a, b, 128, sequence)
        ping(b, a, 129, sequence)
    write_pcap(path, [Packet(frame, ts=1766000000.0 + index * 0.05)
                      for index, frame in enumerate(frames)])


def ovs_export(kind):
    def export(port):
        settings = {"ipfix_port" if kind == "ipfix" else "netflow_port": port}
        with OvsSflow(None, prefix="wtflw", ipv6=True,
                      flow_timeout=OVS_TIMEOUT, **settings) as ovs:
            exchange(ovs, "wiretune flows tcp", "wiretune flows udp ", 3,
                     600, before=[
                         ["ping", "-c", "3", "-i", "0.2", "-W", "2",
                          ovs.address(2)],
                         ["ping", "-6", "-c", "2", "-i", "0.2", "-W", "2",
                          ovs.address6(2)]])
            time.sleep(OVS_SETTLE[kind])
    return export


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--seeds", help="directory for fuzz seeds")
    args = parser.parse_args()
    ipv6 = os.path.join(HERE, IPV6_CAPTURE)
    write_ipv6_capture(ipv6)
    recorded = {}
    try:
        for version, name in ((5, "v5"), (9, "v9"), (10, "ipfix")):
            recorded["softflowd-" + name] = record(
                os.path.join(HERE, "softflowd-%s.pcap" % name),
                lambda port, v=version: softflowd(SAMPLE, port, v))
        recorded["softflowd-ipv6"] = record(
            os.path.join(HERE, "softflowd-ipv6.pcap"),
            lambda port: softflowd(ipv6, port, 10))
    finally:
        os.unlink(ipv6)
    recorded["pmacctd-ipfix"] = record(
        os.path.join(HERE, "pmacctd-ipfix.pcap"),
        lambda port: pmacctd(SAMPLE, port, 10))
    for kind in ("ipfix", "netflow"):
        recorded["ovs-" + kind] = record(
            os.path.join(HERE, "ovs-%s.pcap" % kind), ovs_export(kind))
    if args.seeds:
        write_seeds(args.seeds, recorded)


def write_seeds(directory, recorded):
    """Seeds in the fuzz target's layout: datagrams, each after its length
    in 2 bytes, big-endian; a whole export each, templates with data."""
    os.makedirs(directory, exist_ok=True)
    for name, datagrams in recorded.items():
        with open(os.path.join(directory, name), "wb") as seed:
            for datagram in datagrams[:40]:
                seed.write(struct.pack(">H", len(datagram)) + datagram)
    print("seeds: %s in %s" % (", ".join(recorded), directory))


if __name__ == "__main__":
    main()
