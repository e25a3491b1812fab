"""Exports the flows of a capture with a real exporter now, and writes the
datagrams it sent as a capture of them (Ethernet, IPv4, UDP from
127.0.0.1), for flow_reader_test.cc to read:

    flows_export.py softflowd|pmacctd VERSION CAPTURE OUT.pcap

VERSION is 5, 9 or 10 (IPFIX). The exporter sends to a socket of this
script's own on 127.0.0.1 (tests/harness/flow_exporters.py), which takes
every datagram until none came for a second. Exits 77 when the exporter is
not installed.
"""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                os.pardir, os.pardir, os.pardir, "tests",
                                "harness"))
from flow_exporters import (DatagramCollector, ExporterUnavailable,  # noqa
                            pmacctd, softflowd)
from wiretune_harness import Packet, udp_frame, write_pcap  # noqa: E402

exporter, version, capture, output = sys.argv[1:5]
export = {"softflowd": softflowd, "pmacctd": pmacctd}[exporter]
collector = DatagramCollector()
collector.start()
try:
    export(capture, collector.port, int(version))
    # pmacctd's plugin may send after its core has ended: until a little
    # while has passed without a datagram.
    seen, deadline = -1, time.monotonic() + 10
    while ((seen != len(collector.datagrams) or not seen) and
           time.monotonic() < deadline):
        seen = len(collector.datagrams)
        time.sleep(0.3)
except ExporterUnavailable as missing:
    print(missing)
    sys.exit(77)
finally:
    collector.stop()
write_pcap(output, [Packet(udp_frame(collector.port, datagram, ident=i),
                           ts=1766000000 + i * 0.001)
                    for i, datagram in enumerate(collector.datagrams)])
print("%d datagrams" % len(collector.datagrams))
