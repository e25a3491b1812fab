#!/usr/bin/python3
"""Writes a classic pcap file of sFlow v5 datagrams, as tcpdump captures
them on a collector's lo, for the benchmarks: each datagram from one of 8
agents to port 6343, shaped as Open vSwitch sends them (7 flow samples from
4 sources, each a switch record and the first 128 bytes of a 1518-byte
frame, and a counter sample in every tenth datagram). The sampled frames are
Ethernet, IPv4 and UDP with a pseudo-random payload.

With --headers, also a pcap file of the sampled headers themselves, one
128-byte frame a record, so that the capture read loop can be timed on the
same packets beside the sFlow decoding. The same seed gives the same files.

Usage:
  make_sflow_capture.py OUT --samples 500000 [--headers HEADERS_OUT]
"""

import argparse
import os
import random
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                os.pardir, "tests", "harness"))
from wiretune_harness import (pcap_file_header, pcap_record_header,
                              udp_frame_headers)

SAMPLES_PER_DATAGRAM = 7
AGENTS = 8
SOURCES = 4
HEADER = 128
FRAME = 1518  # with its FCS, which the agent says it stripped
SAMPLING = 400
POOL_BYTES = 1 << 20
PORT = 6343

_DATAGRAM = struct.Struct(">IIIIIII")  # version .. sample count, IPv4 agent
_FLOW = struct.Struct(">IIIIIIIIII")  # format, length, fields, record count
_SWITCH = struct.Struct(">IIIIII")  # format 1001, length 16, 4 words
_HEADER = struct.Struct(">IIIIII")  # format 1, length, protocol .. length
_COUNTERS = (struct.pack(">IIIII", 2, 12, 1, 0x020003E8, 0))


def sampled_header(rng, pool, number):
    """The first HEADER bytes of a FRAME-byte UDP frame."""
    payload_len = FRAME - 4 - 42
    headers = udp_frame_headers(payload_len, 9, sport=40000 + number % 1000,
                                ident=number & 0xFFFF, src="10.1.0.1",
                                dst="10.2.0.2")
    start = rng.randrange(POOL_BYTES)
    return headers + pool[start:start + HEADER - len(headers)]


def datagram(number, sequences, rng, pool, headers_out):
    agent = number % AGENTS
    sequences["datagram"][agent] += 1
    samples = []
    for index in range(SAMPLES_PER_DATAGRAM):
        source = index % SOURCES
        sequences["sample"][agent][source] += 1
        sequence = sequences["sample"][agent][source]
        header = sampled_header(rng, pool, number * 8 + index)
        if headers_out is not None:
            headers_out.append(header)
        records = (_SWITCH.pack(1001, 16, 0, 0, 0, 0) +
                   _HEADER.pack(1, 16 + HEADER, 1, FRAME, 4, HEADER) + header)
        body_len = 32 + len(records)
        samples.append(_FLOW.pack(
            1, body_len, sequence, 2 << 24 | (1000 + source), SAMPLING,
            sequence * SAMPLING, 0, 40 + source, 41 + source, 2) + records)
    if number % 10 == 0:
        samples.append(_COUNTERS)
    head = _DATAGRAM.pack(5, 1, 0x0A000001 + agent, 0,
                          sequences["datagram"][agent], number * 100,
                          len(samples))
    return head + b"".join(samples)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("out")
    parser.add_argument("--samples", type=int, required=True)
    parser.add_argument("--headers", help="also a capture of the headers")
    parser.add_argument("--seed", type=int, default=6343)
    args = parser.parse_args()

    rng = random.Random(args.seed)
    pool = rng.randbytes(POOL_BYTES + HEADER)
    sequences = {"datagram": [0] * AGENTS,
                 "sample": [[0] * SOURCES for _ in range(AGENTS)]}
    datagrams = -(-args.samples // SAMPLES_PER_DATAGRAM)
    headers = [] if args.headers else None
    seconds = 1_700_000_000
    with open(args.out, "wb") as out:
        out.write(pcap_file_header(linktype=1, snaplen=65535))
        for number in range(datagrams):
            payload = datagram(number, sequences, rng, pool, headers)
            frame = udp_frame_headers(len(payload), PORT) + payload
            out.write(pcap_record_header(seconds + number // 1000,
                                         number % 1000 * 1000, len(frame),
                                         len(frame)))
            out.write(frame)
    if args.headers:
        with open(args.headers, "wb") as out:
            out.write(pcap_file_header(linktype=1, snaplen=65535))
            for number, header in enumerate(headers):
                out.write(pcap_record_header(seconds + number // 7000,
                                             number % 7000 * 100, len(header),
                                             FRAME - 4))
                out.write(header)
    print("%d samples in %d datagrams" %
          (datagrams * SAMPLES_PER_DATAGRAM, datagrams))


if __name__ == "__main__":
    main()
