"""Prints what tshark reads in the sFlow datagrams of a capture, one line per
datagram, flow sample and sampled packet, in the form sflow_reader_test.cc
writes its own reading in:

    datagram AGENT SUB-AGENT SEQUENCE UPTIME SAMPLES
    flow SEQUENCE SOURCE-TYPE SOURCE-INDEX RATE POOL DROPS IN OUT
    packet PROTOCOL FRAME-LENGTH STRIPPED HEADER-LENGTH HEADER-HEX
    counter samples N                                (the last line)

IN and OUT are FORMAT:VALUE (format 0 an ifIndex, 1 discarded, 2 multiple).

    sflow_tshark.py CAPTURE PORT

Exits 77 when tshark is not installed.
"""
import shutil
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

capture, port = sys.argv[1], sys.argv[2]
if shutil.which("tshark") is None:
    print("tshark is not installed")
    sys.exit(77)
pdml = subprocess.run(
    ["tshark", "-r", capture, "-d", "udp.port==%s,sflow" % port, "-T", "pdml"],
    check=True, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout


def fields(element):
    """The named fields directly under `element`, by name."""
    return {child.get("name"): child for child in element
            if child.tag == "field" and child.get("name")}


def number(element, name):
    return int(fields(element)[name].get("show"), 0)


def interface(sample, which):
    named = fields(sample)
    prefix = "sflow.flow_sample.%s_interface" % which
    if prefix + "_format" in named:  # expanded, or a compact output's parts
        return "%d:%d" % (number(sample, prefix + "_format"),
                          number(sample, prefix + "_value"))
    field = named[prefix]
    if len(field):  # a compact word shown in parts
        return "%d:%d" % (number(field, prefix + "_format"),
                          number(field, prefix + "_value"))
    return "0:%d" % int(field.get("show"), 0)


counters = 0
for proto in ElementTree.fromstring(pdml).iter("proto"):
    if proto.get("name") != "sflow":
        continue
    named = fields(proto)
    agent = named.get("sflow_245.agent", named.get("sflow_245.agent.v6"))
    samples = [child for child in proto
               if child.tag == "field" and not child.get("name")]
    print("datagram %s %d %d %d %d" % (
        agent.get("show"), number(proto, "sflow_245.sub_agent_id"),
        number(proto, "sflow_245.sequence_number"),
        number(proto, "sflow_245.sysuptime"),
        number(proto, "sflow_245.numsamples")))
    for sample in samples:
        title = sample.get("show")
        if title.startswith("Counters sample") or \
                title.startswith("Expanded counters sample"):
            counters += 1
            continue
        if "low sample" not in title:
            continue
        named = fields(sample)
        if "sflow.flow_sample.source_id_type" in named:
            source = (number(sample, "sflow.flow_sample.source_id_type"),
                      number(sample, "sflow.flow_sample.source_id_index"))
        else:
            source = (number(sample, "sflow.flow_sample.source_id_class"),
                      number(sample, "sflow.flow_sample.index"))
        print("flow %d %d %d %d %d %d %s %s" % (
            number(sample, "sflow.flow_sample.sequence_number"), *source,
            number(sample, "sflow.flow_sample.sampling_rate"),
            number(sample, "sflow.flow_sample.sample_pool"),
            number(sample, "sflow.flow_sample.dropped_packets"),
            interface(sample, "input"), interface(sample, "output")))
        for record in sample:
            if record.get("show") != "Raw packet header":
                continue
            length = number(record, "sflow_245.header.sampled_header_length")
            header = fields(record)["sflow_245.header"].get("value")
            print("packet %d %d %d %d %s" % (
                number(record, "sflow_245.header_protocol"),
                number(record, "sflow_245.header.frame_length"),
                number(record, "sflow_245.header.payload_stripped"),
                length, header[:2 * length]))
print("counter samples %d" % counters)
