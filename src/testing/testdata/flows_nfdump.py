"""Prints what nfdump reads in the NetFlow or IPFIX datagrams of a capture:
sends each UDP datagram in it, in order, to an nfcapd of its own on
127.0.0.1, then reads what nfcapd wrote with nfdump, one line per flow in
the form flow_reader_test.cc writes its own reading in:

    flow PROTO SRC SPORT DST DPORT PACKETS BYTES FLAGS IN OUT

FLAGS is TCP's flags as a number (nfdump's letters CEUAPRSF, high bit
first); an ICMP flow's DPORT is TYPE.CODE and its SPORT 0, as nfdump gives
them. The last line counts what nfcapd called sequence errors:

    sequence errors N

    flows_nfdump.py CAPTURE

Exits 77 when nfdump is not installed.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                os.pardir, os.pardir, os.pardir, "tests",
                                "harness"))
from flow_exporters import (ExporterUnavailable, Nfcapd,  # noqa: E402
                            send_datagrams, udp_payloads)

capture = sys.argv[1]
try:
    collector = Nfcapd()
except ExporterUnavailable as missing:
    print(missing)
    sys.exit(77)
try:
    with collector:
        send_datagrams([payload for payload, _ in udp_payloads(capture)],
                       collector.port)
        # nfcapd reads its socket as the datagrams come; the last is in
        # before it is told to stop.
    for flow in collector.flows():
        flags = 0
        for bit, letter in enumerate(reversed(flow["flags"][-8:])):
            if letter != ".":
                flags |= 1 << bit
        print("flow %d %s %d %s %s %d %d %d %d %d" % (
            flow["proto"], flow["src"], flow["sport"], flow["dst"],
            flow["dport"], flow["packets"], flow["bytes"], flags, flow["in"],
            flow["out"]))
    print("sequence errors %d" % (collector.sequence_errors or 0))
finally:
    collector.cleanup()
