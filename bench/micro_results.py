#!/usr/bin/python3
"""Turns wiretune_bench's JSON output (medians of repetitions) into rows.

The walk's goals are about how its cost grows, so they are checked as
ratios within this one run rather than against fixed times:
  - middle modes: time per packet at 9000 bytes within 2x of that at 64
    bytes (one note per packet whatever its size), so bytes/s grows;
  - every-Nth mode: time per visited position within 2x across packet sizes
    and N (the walk costs caplen / N), over the cases that visit at least
    10 positions: below that the packet's own fixed cost (a few ns) shows.
Voices are judged by what 16 of the ready voices add to a packet over none,
and listening by what the ready voices' ranges, lengths and rates add over
the same voices without them, within this run too. The picture's drawing and the OSC output's cost per
packet are judged against fixed times (see picture() and osc()), and so is
the sFlow reader's rate (see sflow()), and so is what a voice that plays
only what is new adds to a packet (see new_keys()), and the flow reader's
(flows(), the bench's `flows` part, which runs its benchmarks apart).

Usage: micro_results.py BENCH.json [flows] > rows
"""

import json
import sys

import rows

SIZES = (64, 256, 1514, 9000)


def medians(path):
    with open(path) as source:
        report = json.load(source)
    found = {}
    for bench in report["benchmarks"]:
        if bench.get("aggregate_name", "median") != "median":
            continue
        if bench.get("error_occurred"):
            continue
        found[bench["run_name"]] = bench
    return found


def ns(bench, kind="cpu_time"):
    """The benchmark's time per iteration in ns: CPU time, or "real_time"
    (which a benchmark that times itself reports)."""
    scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}[bench["time_unit"]]
    return bench[kind] * scale


def walk(found):
    section = "2 walk (no dump)"
    for mode in ("PlainMiddle", "PentatonicMiddle"):
        per_packet = {size: ns(found["BM_Walk%s/%d" % (mode, size)])
                      for size in SIZES}
        rates = {size: size / per_packet[size] for size in SIZES}  # bytes/ns
        rows.emit(section, "%s: ns/packet at %s bytes" %
                  (mode, "/".join(map(str, SIZES))),
                  " / ".join("%.1f" % per_packet[s] for s in SIZES))
        growth = per_packet[SIZES[-1]] / per_packet[SIZES[0]]
        rows.emit(section, "%s: GB/s at 64 -> 9000 bytes" % mode,
                  "%.1f -> %.0f (time/packet x%.2f)" %
                  (rates[SIZES[0]], rates[SIZES[-1]], growth),
                  "O(1): time/packet x<=2", growth <= 2.0)
    per_position = []
    for step in (1, 10, 100):
        cells = []
        for size in SIZES:
            bench = found["BM_WalkEvery%d/%d" % (step, size)]
            notes = bench["notes_per_packet"]
            if notes >= 1:
                cells.append("%.1f" % (ns(bench) / notes))
            else:
                cells.append("-")
            if notes >= 10:
                per_position.append(ns(bench) / notes)
        rows.emit(section, "every %d byte(s): ns/visited position at %s bytes"
                  % (step, "/".join(map(str, SIZES))), " / ".join(cells))
    spread = max(per_position) / min(per_position)
    rows.emit(section, "every-Nth: spread of ns/visited position (>=10)",
              "x%.2f (%.1f-%.1f ns)" %
              (spread, min(per_position), max(per_position)),
              "O(caplen/N): x<=2", spread <= 2.0)


def messages(found):
    section = "2 message stream"
    for name, label in (("BM_SendNoteOn", "note-on"),
                        ("BM_SendNoteOff", "note-off"),
                        ("BM_SendNoteChange", "note-off + note-on")):
        rows.emit(section, "%s into a null output" % label,
                  "%.2f ns" % ns(found[name]))


def hex_text(found):
    section = "1 hex dump"
    scalar = found["BM_HexText<hex_text::encodeScalar>/1514"]
    cells = ["scalar table %.2f GB/s" % (scalar["bytes_per_second"] / 1e9)]
    for name, label in (("BM_HexTextSsse3/1514", "SSSE3"),
                        ("BM_HexTextAvx2/1514", "AVX2"),
                        ("BM_HexTextAvx512/1514", "AVX-512")):
        if name in found:
            cells.append("%s %.2f GB/s" %
                         (label, found[name]["bytes_per_second"] / 1e9))
    dump = found["BM_HexDumpWrite/1514"]
    cells.append("PacketPrinter::hex %.2f GB/s" % (dump["bytes_per_second"] / 1e9))
    rows.emit(section, "text conversion, 1514-byte frames in cache",
              ", ".join(cells))


def voices(found):
    """Matching the ready voices' filters and playing, on mixed traffic."""
    section = "7 voices"
    none = ns(found["BM_Voices/voices:0"])
    rows.emit(section, "no voices: matching + walk, ns/packet (packets/s)",
              "%.0f ns (%.1f M/s)" % (none, 1e3 / none))
    for count in (1, 4, 16):
        bench = found["BM_Voices/voices:%d" % count]
        tried = bench["filters_tried"]
        added = ns(bench) - none
        per_filter = "%.1f ns" % (added / tried) if tried else "-"
        rows.emit(section, "%d ready voice%s: ns/packet (packets/s); "
                  "filters tried/packet, ns/filter tried" %
                  (count, "" if count == 1 else "s"),
                  "%.0f ns (%.1f M/s); %.2f, %s" %
                  (ns(bench), 1e3 / ns(bench), tried, per_filter))
    added = ns(found["BM_Voices/voices:16"]) - none
    rows.emit(section, "16 voices over none, per packet", "%+.0f ns" % added,
              "<= 1 us", added <= 1000)
    listening(found)


def listening(found):
    """What the ready voices' listening (ranges, lengths, rates) adds to a
    packet at capture time: all the voices with it against the same voices
    without it, in this run."""
    section = "7 voices"
    off = found["BM_VoicesListening/listening:0"]
    on = found["BM_VoicesListening/listening:1"]
    added = ns(on) - ns(off)
    rows.emit(section, "%d ready voices at capture time (200 packets/s): "
              "ns/packet with / without listening; notes, folded per packet"
              % on["voices"], "%.0f / %.0f ns; %.2f, %.2f / %.2f, 0" % (
                  ns(on), ns(off), on["notes_per_packet"],
                  on["folded_per_packet"], off["notes_per_packet"]))
    rows.emit(section, "listening (range, length, rate) over none, per "
              "packet", "%+.0f ns" % added, "<= 100 ns", added <= 100)
    rows.emit(section, "listening: heap allocations per packet", "counted "
              "by the unit test AllocationTest (voices with a range, a "
              "length and a rate: the same for 10 packets as for 10,000)",
              "none")


def packet_text(found):
    section = "9 show"
    line = found["BM_PacketTextLine"]
    rows.emit(section, "packet reader alone: time + description of typical "
              "frames in cache", "%.0f ns/line (%.1f M lines/s)" %
              (ns(line), 1e3 / ns(line)))


def picture(found):
    """Drawing (close) is judged in wall time: it writes the file."""
    section = "10 picture"
    for arg, label in ((0, "pentatonic notes"), (1, "noise")):
        run = found["BM_PictureTenMinuteRun/%d" % arg]
        draw = found["BM_PictureDrawing/%d" % arg]
        seconds = ns(draw, "real_time") / 1e9
        rows.emit(section, "10-minute run, 3 voices, %s: drawing the SVG "
                  "(%.0f kB), wall (CPU); whole run" %
                  (label, draw["svg_bytes"] / 1e3),
                  "%.3f s (%.3f s); %.3f s" %
                  (seconds, ns(draw) / 1e9, ns(run, "real_time") / 1e9),
                  "<= 0.5 s", seconds <= 0.5)


def osc(found):
    """What --osc adds to the walk's part of a packet (its message and a note
    change): judged both when the queue holds every message and when each
    packet finds the sending thread asleep and wakes it. These two time
    themselves (wall time)."""
    section = "11 OSC"
    none = ns(found["BM_OscNoOutput"])
    rows.emit(section, "no output (a null one): the note change, ns/packet",
              "%.1f ns" % none)
    for arg, label in ((0, ""), (1, " --osc-bytes (1514-byte frames)")):
        burst = found["BM_OscPacketBurst/bytes:%d/manual_time" % arg]
        added = burst["ns_per_packet"] - none
        rows.emit(section, "--osc%s, every message queued (bursts of 1,000 "
                  "packets), over no output" % label, "%+.0f ns/packet" %
                  added, "<= 2 us", added <= 2000)
    quiet = ns(found["BM_OscNoOutputAfterSleeping/iterations:5000/"
                     "manual_time"], "real_time")
    waking = ns(found["BM_OscPacketWakingTheSender/iterations:5000/"
                      "manual_time"], "real_time")
    rows.emit(section, "--osc, a packet every 0.2 ms, each waking the "
              "sleeping sender, over no output (%.0f ns)" % quiet,
              "%+.2f us/packet" % ((waking - quiet) / 1e3), "<= 2 us",
              waking - quiet <= 2000)
    flood = [found["BM_OscPacket/bytes:%d/deaf:%d" % (b, d)]
             for b in (0, 1) for d in (0, 1)]
    rows.emit(section, "--osc at a flood rate, closed port or deaf receiver: "
              "ns/packet (messages lost)", "%.0f-%.0f ns (%.1f-%.1f%%)" %
              (min(map(ns, flood)), max(map(ns, flood)),
               100 * min(b["lost"] for b in flood),
               100 * max(b["lost"] for b in flood)))
    rows.emit(section, "--osc: heap allocations per packet", "counted by "
              "the unit test OscAllocationTest (0 over 10,000 packets)",
              "none")


def web(found):
    """What --web adds to the walk's part of a packet (its facts and line
    and a note change) with 1 and 50 pages reading: at most 2 us, nothing
    allocated."""
    section = "14 web"
    none = ns(found["BM_OscNoOutput"])
    for pages in (1, 50):
        burst = found["BM_WebPacketBurst/pages:%d/iterations:200/manual_time"
                      % pages]
        added = burst["ns_per_packet"] - none
        rows.emit(section, "--web, %d page%s reading, every event queued "
                  "(bursts of 1,000 packets), over no output" %
                  (pages, "" if pages == 1 else "s"),
                  "%+.0f ns/packet" % added, "<= 2 us", added <= 2000)
    rows.emit(section, "--web: heap allocations per packet", "counted by "
              "the unit test WebAllocationTest (0 over 10,000 packets)",
              "none")


def sflow(found):
    """The sFlow reader with the loss tracker, on datagrams shaped as Open
    vSwitch sends them: at least 2 million samples a second on one core."""
    section = "13 sFlow"
    read = found["BM_SflowRead"]
    tracked = found["BM_SflowReadAndTrack"]
    rows.emit(section, "reading datagrams of 7 samples (128-byte headers): "
              "ns/sample (samples/s)", "%.0f ns (%.1f M/s)" % (
                  1e9 / read["items_per_second"],
                  read["items_per_second"] / 1e6))
    rate = tracked["items_per_second"]
    rows.emit(section, "the same, losses tracked: ns/sample (samples/s)",
              "%.0f ns (%.1f M/s)" % (1e9 / rate, rate / 1e6),
              ">= 2 M samples/s", rate >= 2e6)
    # Source ids chosen to collide under a public hash cost what ordinary
    # ones do: the tables' hash is keyed by a secret drawn per run.
    ordinary = found["BM_SflowTrackSourceIds/crafted:0"]
    crafted = found["BM_SflowTrackSourceIds/crafted:1"]
    ratio = ordinary["items_per_second"] / crafted["items_per_second"]
    rows.emit(section, "tracking 2,000 sources whose ids were crafted to "
              "collide, vs ordinary ids: ns/sample (slots looked at)",
              "%.0f ns vs %.0f ns, %.2fx (%.2f vs %.2f)" % (
                  1e9 / crafted["items_per_second"],
                  1e9 / ordinary["items_per_second"], ratio,
                  crafted["probes_per_sample"],
                  ordinary["probes_per_sample"]),
              "<= 2x", ratio <= 2)


def limiter(found):
    """The limiter's cost per frame, as a multiple of real time: it must
    leave a render most of the 100 times real time it is held to: a twentieth
    of it for the music of most runs, below the ceiling, a fifth while a
    flood keeps it pressing."""
    section = "6 rendering"
    for percent, label, goal in ((50, "music below the ceiling", 2000),
                                 (400, "music pressed down all the time",
                                  500)):
        bench = found["BM_Limiter/peak_percent:%d" % percent]
        per_frame = ns(bench) / bench["frames_per_iteration"]
        times = 1e9 / (44100 * per_frame)
        rows.emit(section, "the limiter alone, %s: ns a stereo frame, and "
                  "times real time" % label, "%.1f ns (%.0fx)" %
                  (per_frame, times), ">= %dx" % goal, times >= goal)


def new_keys(found):
    """What `new=` adds to a packet: its ends read, its key made and looked
    up in a table of the default 65,536 keys, over the same loop without
    them. Judged on a busy network's traffic (1,000 hosts, one key a
    packet); a host's two ends are two lookups."""
    section = "7 voices"

    def added(hosts, kind):
        base = found["BM_NewKeys/hosts:%d/kind:-1" % (1000 if hosts else 0)]
        return ns(found["BM_NewKeys/hosts:%d/kind:%d" % (hosts, kind)]) - \
            ns(base)

    source = added(1000, 0)
    rows.emit(section, "new=source over no new=, 1,000 hosts: ns/packet",
              "%+.0f ns" % source, "<= 50 ns", source <= 50)
    rows.emit(section, "new=host (two lookups) / service / flow, 1,000 "
              "hosts: ns/packet", "%+.0f / %+.0f / %+.0f ns" % (
                  added(1000, 2), added(1000, 3), added(1000, 5)))
    rows.emit(section, "new=source, 65,536 hosts (the table full) / a flood "
              "of new sources (each forgets one): ns/packet",
              "%+.0f / %+.0f ns" % (added(65536, 0), added(0, 0)))
    rows.emit(section, "new=: heap allocations per packet", "counted by the "
              "unit test AllocationTest (a flood of new sources: the same "
              "for 10 packets as for 10,000)", "none")


def flows(found):
    """The NetFlow and IPFIX reader, each record made into its packet: at
    least 2 million records a second on one core, from real exports and a
    router's; and a flood of crafted templates from a thousand spoofed
    exporters, which must leave the cost per record bounded and the memory
    as it was (the tables' room is reserved up front)."""
    section = "14 flows"
    for name, what in (("SoftflowdIpfix", "softflowd's IPFIX of the sample"),
                       ("SoftflowdV9", "softflowd's v9 of the sample"),
                       ("PmacctdIpfix", "pmacctd's IPFIX of the sample"),
                       ("RouterIpfix", "a router's IPFIX, 30 records of 15 "
                                       "fields a datagram")):
        rate = found["BM_Flows%s" % name]["items_per_second"]
        rows.emit(section, "%s: ns/record (records/s)" % what,
                  "%.0f ns (%.1f M/s)" % (1e9 / rate, rate / 1e6),
                  ">= 2 M records/s", rate >= 2e6)
    quiet = found["BM_FlowsTemplateFlood/flood:0"]
    flooded = found["BM_FlowsTemplateFlood/flood:1"]
    rows.emit(section, "the router's records with 40 crafted templates from "
              "a spoofed exporter after each datagram: ns/record, over none",
              "%.0f ns over %.0f ns (%d templates held, %d refused, %d "
              "exporters)" % (1e9 / flooded["items_per_second"],
                              1e9 / quiet["items_per_second"],
                              flooded["templates_held"],
                              flooded["templates_refused"],
                              flooded["exporters"]),
              ">= 1 M records/s", flooded["items_per_second"] >= 1e6)
    rows.emit(section, "the same: memory grown while flooded",
              "%d KiB" % flooded["rss_growth_kib"], "0 KiB",
              flooded["rss_growth_kib"] == 0)
    if "BM_SflowReadAndTrack" in found:
        rate = found["BM_SflowReadAndTrack"]["items_per_second"]
        rows.emit(section, "beside: the sFlow reader with its loss tracker, "
                  "ns/sample", "%.0f ns" % (1e9 / rate))


def main():
    found = medians(sys.argv[1])
    if sys.argv[2:] == ["flows"]:
        flows(found)
        return
    hex_text(found)
    walk(found)
    messages(found)
    voices(found)
    new_keys(found)
    packet_text(found)
    picture(found)
    osc(found)
    web(found)
    sflow(found)
    limiter(found)


if __name__ == "__main__":
    main()
