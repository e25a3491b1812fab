"""Records ovs-sflow.pcap beside this file: the sFlow datagrams Open vSwitch
sends (tests/harness/ovs_sflow.py) while two hosts exchange known traffic,
as tcpdump captures them on lo. Needs root; installs Open vSwitch if
missing. Also writes a few of the datagrams as seeds of the sFlow reader's
fuzz target.

    /usr/bin/python3 samples/record_ovs_sflow.py [--seeds fuzz/corpus/sflow]

The traffic, host 1 to host 2 unless said otherwise:
  - 3 IPv4 pings and 2 IPv6 pings (with their ARP and neighbour discovery);
  - a TCP connection to port 5001 that sends TCP_MESSAGE, gets it back and
    closes;
  - UDP_COUNT datagrams to port 5002, each UDP_MESSAGE and its number, the
    last padded with dots to UDP_LONGEST bytes, so that its sampled header
    is cut short of the frame;
and the recording goes on until a datagram with counter samples has come
(OVS polls each interface every 10 s). What each packet was is printed,
with the ifIndex of each bridge port, which the capture's samples name.
"""

import argparse
import os
import signal
import struct
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, os.pardir, "tests", "harness"))
from flow_exporters import DatagramCollector  # noqa: E402
from ovs_sflow import OvsSflow, exchange  # noqa: E402
from wiretune_harness import Process, wait_until_capturing  # noqa: E402

TCP_MESSAGE = b"wiretune sflow tcp\n"
UDP_MESSAGE = b"wiretune sflow udp "
UDP_COUNT = 3
UDP_LONGEST = 1000
COUNTERS_TIMEOUT = 25.0

def has_counter_sample(datagram):
    """Whether an sFlow v5 datagram holds a counter sample (format 2 or
    4); the rest of its checking is the C++ reader's."""
    if len(datagram) < 8:
        return False
    version, address_type = struct.unpack_from(">II", datagram)
    at = 8 + (4 if address_type == 1 else 16)
    if version != 5 or at + 16 > len(datagram):
        return False
    count = struct.unpack_from(">I", datagram, at + 12)[0]
    at += 16
    for _ in range(count):
        if at + 8 > len(datagram):
            return False
        kind, length = struct.unpack_from(">II", datagram, at)
        if kind in (2, 4):
            return True
        at += 8 + length
    return False


class Collector(DatagramCollector):
    """Takes every datagram (OVS loses every other one while nothing
    listens) and notes whether counters came."""

    def __init__(self):
        super().__init__()
        self.counters = threading.Event()

    def received(self, datagram):
        super().received(datagram)
        if has_counter_sample(datagram):
            self.counters.set()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--output", default=os.path.join(HERE,
                                                         "ovs-sflow.pcap"))
    parser.add_argument("--seeds", help="directory for fuzz seeds")
    args = parser.parse_args()

    collector = Collector()
    collector.start()
    tcpdump = Process(["tcpdump", "-i", "lo", "-U", "-Z", "root", "-w",
                       args.output, "udp", "dst", "port",
                       str(collector.port)])
    try:
        wait_until_capturing(tcpdump)
        with OvsSflow(collector.port, prefix="wtrec", ipv6=True) as ovs:
            print("ifIndex: host 1 port %d, host 2 port %d, bridge %d" %
                  (ovs.ifindex(1), ovs.ifindex(2), ovs.bridge_ifindex()))
            exchange(ovs, TCP_MESSAGE.decode().strip(),
                     UDP_MESSAGE.decode(), UDP_COUNT, UDP_LONGEST, before=[
                         ["ping", "-c", "3", "-i", "0.2", "-W", "2",
                          ovs.address(2)],
                         ["ping", "-6", "-c", "2", "-i", "0.2", "-W", "2",
                          ovs.address6(2)]])
            if not collector.counters.wait(COUNTERS_TIMEOUT):
                raise SystemExit("no counter sample within %.0f s" %
                                 COUNTERS_TIMEOUT)
            # The last flow samples are sent within a second.
            time.sleep(1.5)
    finally:
        tcpdump.stop(signal.SIGINT)
        collector.stop()
    print("%d datagrams in %s" % (len(collector.datagrams), args.output))
    if args.seeds:
        write_seeds(args.seeds, collector.datagrams)


def write_seeds(directory, datagrams):
    """Seeds in the fuzz target's layout: datagrams, each after its length
    in 2 bytes, big-endian."""
    os.makedirs(directory, exist_ok=True)
    chosen = {
        "ovs-largest": [max(datagrams, key=len)],
        "ovs-counters": [next(d for d in datagrams if has_counter_sample(d))],
        "ovs-all": datagrams,
    }
    for name, chosen_datagrams in chosen.items():
        with open(os.path.join(directory, name), "wb") as seed:
            for datagram in chosen_datagrams:
                seed.write(struct.pack(">H", len(datagram)) + datagram)
    print("seeds: %s in %s" % (", ".join(chosen), directory))


if __name__ == "__main__":
    main()
