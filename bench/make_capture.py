#!/usr/bin/python3
"""Writes a classic pcap file of made-up loopback UDP traffic for the benchmarks.

Every frame is Ethernet + IPv4 + UDP from 127.0.0.1 to 127.0.0.1 with a
pseudo-random payload, so tcpdump decodes each one the way it would decode
real traffic. Frame lengths are drawn uniformly from [--min, --max]. The same
seed gives the same file.

Generation is dominated by Python's per-packet overhead, so payloads are
slices of one random pool rather than fresh random bytes: about a second
per 300 MB.

Usage:
  make_capture.py OUT --bytes 320000000      # at least that many bytes
  make_capture.py OUT --packets 6000         # exactly that many frames
"""

import argparse
import random
import struct
import sys

PCAP_HEADER = struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 1)
ETHERNET = bytes(12) + b"\x08\x00"  # zero MAC addresses, as on loopback
ETHERNET_IP_UDP = 14 + 20 + 8
POOL_BYTES = 1 << 22
FLUSH_EVERY = 8192  # frames per write


def ip_checksum(header):
    total = sum(struct.unpack("!10H", header))
    total = (total & 0xFFFF) + (total >> 16)
    total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF


def frame_headers(length, sequence):
    ip_length = length - 14
    ip = bytearray(struct.pack("!BBHHHBBH4s4s", 0x45, 0, ip_length,
                               sequence & 0xFFFF, 0x4000, 64, 17, 0,
                               b"\x7f\x00\x00\x01", b"\x7f\x00\x00\x01"))
    struct.pack_into("!H", ip, 10, ip_checksum(bytes(ip)))
    udp = struct.pack("!HHHH", 40000 + sequence % 1000, 9, ip_length - 20, 0)
    return ETHERNET + bytes(ip) + udp


def write_capture(out, min_len, max_len, target_bytes, packets, seed):
    rng = random.Random(seed)
    pool = rng.randbytes(POOL_BYTES + max_len)
    written = len(PCAP_HEADER)
    out.write(PCAP_HEADER)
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
        record = struct.pack("<IIII", seconds, micros, length, length)
        chunk.append(record)
        chunk.append(frame_headers(length, sequence))
        chunk.append(payload)
        written += 16 + length
        sequence += 1
        micros += 997
        if micros >= 1_000_000:
            seconds += 1
            micros -= 1_000_000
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
    args = parser.parse_args()
    if not ETHERNET_IP_UDP <= args.min <= args.max <= 65535:
        parser.error("need %d <= --min <= --max <= 65535" % ETHERNET_IP_UDP)
    with open(args.out, "wb") as out:
        frames, written = write_capture(out, args.min, args.max, args.bytes,
                                        args.packets, args.seed)
    print("%s: %d frames, %d bytes" % (args.out, frames, written),
          file=sys.stderr)


if __name__ == "__main__":
    main()
