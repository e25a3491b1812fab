"""The page's stream (--web) as pages on this machine hear it, as rows for
report.py:

  - latency: live capture on lo, 200 datagrams at 20 a second, each a note,
    and one page (a python3-websockets client on 127.0.0.1) reading the
    stream: from a packet's capture (the kernel's time stamp, before
    wiretune sees it) to the arrival of the frame that carries its note-on.
    Goal: p99 <= 10 ms.
  - a flood: a capture of 100,000 packets 0.1 ms apart played at its
    capture times (10,000 notes a second for 10 s) to 10 pages reading;
    wiretune's resident memory, sampled every 0.25 s, must stay flat: within
    the bound of its queues, which are set aside and touched when the
    output is made. What each page lost is told beside it.

Live capture needs root (or CAP_NET_RAW). The traffic goes to 127.0.0.1
only, bounded in count and time.
"""

import argparse
import asyncio
import json
import os
import re
import statistics
import sys
import tempfile
import time

import rows

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                os.pardir, "tests", "harness"))
from wiretune_harness import (DEFAULT_FIRST_TS, LoopbackUdp, Packet, Process,
                              udp_frame, uniform_payload, unused_server_env,
                              wait_until_capturing, write_pcap)

import websockets

SECTION = "14 web"
URL = re.compile(rb"open (http://127\.0\.0\.1:(\d+)/\?token=([A-Za-z0-9_-]+))")
# The queues of --web, each set aside when it is made: the walk's and the
# history's.
QUEUES_MIB = 8


def start(args, env=None):
    process = Process(args, env=env or unused_server_env())
    deadline = time.monotonic() + 10
    while not URL.search(process.stderr()):
        if process.poll() is not None or time.monotonic() > deadline:
            raise RuntimeError("no URL: %r" % process.stderr())
        time.sleep(0.02)
    found = URL.search(process.stderr())
    return process, int(found.group(2)), found.group(3).decode()


async def read_stream(port, token, on_frame, until_end=True):
    url = "ws://127.0.0.1:%d/stream?token=%s" % (port, token)
    async with websockets.connect(url, origin="http://127.0.0.1:%d" % port,
                                  max_size=None) as ws:
        async for frame in ws:
            arrival = time.time()
            messages = json.loads(frame)
            on_frame(messages, arrival)
            if until_end and any(m["t"] == "end" for m in messages):
                return


def latency(wiretune, notes=200, rate=20.0):
    with LoopbackUdp(max_datagrams=notes) as udp:
        process, port, token = start(
            [wiretune, "-i", "lo", "-f", "udp dst port %d" % udp.port,
             "--instrument", "1", "--delay", "0", "-c", str(notes), "--web",
             "0"])
        with process:
            wait_until_capturing(process)
            late = []
            captured = []

            def on_frame(messages, arrival):
                for message in messages:
                    if message["t"] == "p":
                        captured.append(message["cap"] / 1e6)
                    elif (message["t"] == "m" and message["d"][0] == 0x90
                          and message["d"][2] > 0 and captured):
                        late.append((arrival - captured.pop(0)) * 1000)

            async def listen_and_send():
                reader = asyncio.ensure_future(read_stream(port, token,
                                                           on_frame))
                # The cue plays before the adapter opens; the page is
                # there before the first datagram.
                await asyncio.sleep(0.5)
                loop = asyncio.get_running_loop()
                await loop.run_in_executor(None, lambda: udp.send_paced(
                    [uniform_payload(0x10 + i % 0x60) for i in range(notes)],
                    rate))
                await asyncio.wait_for(reader, 30)

            asyncio.run(listen_and_send())
            process.wait(timeout=30)
    late.sort()
    p50 = statistics.median(late)
    p99 = late[min(len(late) - 1, len(late) * 99 // 100)]
    rows.emit(SECTION, "a packet's capture on lo to its note-on's arrival "
              "in a page, %d notes at %g/s (p50, p99)" % (len(late), rate),
              "p50 %.1f ms, p99 %.1f ms" % (p50, p99), "p99 <= 10 ms",
              p99 <= 10 and len(late) == notes)


def resident_kib(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def flood(wiretune, tmp, packets=100000, gap=0.0001, pages=10):
    path = os.path.join(tmp, "flood.pcap")
    write_pcap(path, [Packet(udp_frame(53, uniform_payload(0x10 + i % 0x60)),
                             ts=DEFAULT_FIRST_TS + i * gap)
                      for i in range(packets)])
    process, port, token = start(
        [wiretune, "-r", path, "--instrument", "1", "--timing", "capture",
         "--delay", "0", "--web", "0", "-v"])
    with process:
        heard = [0] * pages
        resident = []

        def counter(index):
            def on_frame(messages, arrival):
                heard[index] += sum(1 for m in messages if m["t"] == "p")
            return on_frame

        async def sample():
            while process.poll() is None:
                try:
                    resident.append((time.monotonic(),
                                     resident_kib(process.pid)))
                except OSError:
                    return
                await asyncio.sleep(0.25)

        async def all_pages():
            sampler = asyncio.ensure_future(sample())
            await asyncio.wait_for(asyncio.gather(
                *[read_stream(port, token, counter(i))
                  for i in range(pages)]), 60)
            await sampler

        started = time.monotonic()
        asyncio.run(all_pages())
        result = process.wait(timeout=30)
    # From a second in, when the pages and the flood are all there.
    settled = [kib for at, kib in resident if at - started >= 1.0]
    growth = (max(settled) - settled[0]) / 1024 if settled else float("nan")
    lost = [int(n.replace(b",", b"")) for n in
            re.findall(rb"127\.0\.0\.1:\d+ sent [\d,]+, lost ([\d,]+)",
                       result.stderr)]
    rows.emit(SECTION, "%d notes a second for %g s to %d pages: resident "
              "memory from 1 s in (its queues %d MiB, set aside at the "
              "start)" % (round(1 / gap), packets * gap, pages, QUEUES_MIB),
              "%+.1f MiB (%.1f MiB at 1 s)" %
              (growth, settled[0] / 1024 if settled else 0),
              "flat: within %d MiB" % QUEUES_MIB, growth <= QUEUES_MIB)
    rows.emit(SECTION, "the same: packets each page heard, of %d (lost, "
              "as -v tells)" % packets, "%d-%d (%d-%d lost)" %
              (min(heard), max(heard), min(lost or [0]), max(lost or [0])))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--wiretune", required=True)
    parser.add_argument("--tmp", default=None)
    args = parser.parse_args()
    tmp = args.tmp or tempfile.mkdtemp(prefix="wiretune-bench-web-")
    latency(args.wiretune)
    flood(args.wiretune, tmp)


if __name__ == "__main__":
    main()
