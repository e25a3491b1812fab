#!/usr/bin/python3
"""Writes a classic pcap file of made-up loopback UDP traffic for the benchmarks.

Every frame is Ethernet + IPv4 + UDP from 127.0.0.1 to 127.0.0.1 with a
pseudo-random payload, so tcpdump decodes each one the way it would decode
real traffic. Frame lengths are drawn uniformly from [--min, --max]. Packets
are 997 us apart, or, with --gap-ms, a whole number of microseconds drawn
uniformly from [MIN, MAX] ms apart, for playing at capture time. The same
seed gives the same file.

Generation is dominated by Python's per-packet overhead, so payloads are
slices of one random pool rather than fresh random bytes: about a second
per 300 MB.

Usage:
  make_capture.py OUT --bytes 320000000      # at least that many bytes
  make_capture.py OUT --packets 6000         # exactly that many frames
  make_capture.py OUT --packets 2000 --gap-ms 5 40
"""

import argparse
import os
import random
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                os.pardir, "tests", "harness"))
from wiretune_harness import (ETHERNET_IP_UDP, pcap_file_header,
                              pcap_record_header, udp_frame_headers)

POOL_BYTES = 1 << 22
FLUSH_EVERY = 8192  # frames per write


def frame_headers(length, sequence):
    """The headers of frame number `sequence`, `length` bytes in all: to
    port 9 from one of a thousand source ports."""
    return udp_frame_headers(length - ETHERNET_IP_UDP, 9,
                             sport=40000 + sequence % 1000, ident=sequence)


def write_capture(out, min_len, max_len, target_bytes, packets, seed,
                  gap_ms=None):
    rng = random.Random(seed)
    # Their own generator, so that the frames are the same with any gaps.
    gaps = random.Random(seed + 1)
    pool = rng.randbytes(POOL_BYTES + max_len)
    header = pcap_file_header(linktype=1, snaplen=65535)
    written = len(header)
    out.write(header)
    chunk = []
    sequence = 0
    seconds = 1_700_000_000
    micros = 0
    while True:
        if packets is not None and sequence >= packets:
            break
        if target_bytes is not None and written >= target_bytes:
            break
        length = rng.randint(min_len, max_len)
        start = rng.randrange(POOL_BYTES)
        payload = pool[start:start + length - ETHERNET_IP_UDP]
        chunk.append(pcap_record_header(seconds, micros, length, length))
        chunk.append(frame_headers(length, sequence))
        chunk.append(payload)
        written += 16 + length
        sequence += 1
        if gap_ms is None:
            micros += 997
        else:
            micros += gaps.randint(round(gap_ms[0] * 1000),
                                   round(gap_ms[1] * 1000))
        seconds += micros // 1_000_000
        micros %= 1_000_000
        if len(chunk) >= 3 * FLUSH_EVERY:
            out.write(b"".join(chunk))
            chunk.clear()
    out.write(b"".join(chunk))
    return sequence, written


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("out")
    size = parser.add_mutually_exclusive_group(required=True)
    size.add_argument("--bytes", type=int)
    size.add_argument("--packets", type=int)
    parser.add_argument("--min", type=int, default=60)
    parser.add_argument("--max", type=int, default=1514)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--gap-ms", type=float, nargs=2, metavar=("MIN", "MAX"),
                        help="time between packets, drawn from [MIN, MAX] ms")
    args = parser.parse_args()
    if not ETHERNET_IP_UDP <= args.min <= args.max <= 65535:
        parser.error("need %d <= --min <= --max <= 65535" % ETHERNET_IP_UDP)
    if args.gap_ms and not 0 <= args.gap_ms[0] <= args.gap_ms[1]:
        parser.error("need 0 <= MIN <= MAX for --gap-ms")
    with open(args.out, "wb") as out:
        frames, written = write_capture(out, args.min, args.max, args.bytes,
                                        args.packets, args.seed, args.gap_ms)
    print("%s: %d frames, %d bytes" % (args.out, frames, written),
          file=sys.stderr)


if __name__ == "__main__":
    main()
