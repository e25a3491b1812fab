"""Prints what tshark reads of each packet's ends in a capture, one line per
packet, tab-separated, "-" for what it does not find:

    NETWORK SOURCE DESTINATION PROTOCOL PORTS-FROM PORTS-TO FLAGS HW-FROM HW-TO
    PATH

NETWORK is the outermost network layer, "ip", "ipv6" or "arp" (ARP's
addresses only when they are IPv4's), with its addresses. PROTOCOL is
IPv4's. The ports (and TCP's flags, as two hexadecimal digits) are those
of a TCP or UDP header right after that layer (IPv6's extension headers and
AH between), not of a tunnel's inner packet or of the datagram an ICMP
error quotes. The hardware addresses are the link's: Ethernet's, a Linux
cooked header's sender, an 802.11 frame's source and destination (of the
outer frame: none are told of a Cisco ISL frame, whose Ethernet fields are
its inner frame's).

PATH is "plain" when every layer before the network layer is one that
packet/packet_fields.h reads (and, for ARP, its addresses are 6 and 4 bytes
long), "other" when one is not (MPLS, MACsec, PPPoE and their kin) or when
there is no network layer.

Fragments are not reassembled, so only a first fragment has ports.

    fields_tshark.py CAPTURE

Exits 77 when tshark is not installed.
"""
import shutil
import subprocess
import sys

# The layers before the network layer that packet_fields.h reads, as
# tshark names them.
PLAIN = {"eth", "ethertype", "vlan", "llc", "sll", "radiotap", "wlan_radio",
         "wlan", "prism", "wlancap", "ppp", "chdlc", "null", "loop", "raw"}

FIELDS = ["frame.protocols", "arp.hw.size", "arp.proto.size", "ip.src", "ip.dst", "ip.proto", "ipv6.src",
          "ipv6.dst", "arp.src.proto_ipv4", "arp.dst.proto_ipv4",
          "tcp.srcport", "tcp.dstport", "tcp.flags", "udp.srcport",
          "udp.dstport", "eth.src", "eth.dst", "sll.src.eth", "wlan.sa",
          "wlan.da"]

capture = sys.argv[1]
if shutil.which("tshark") is None:
    print("tshark is not installed")
    sys.exit(77)
command = ["tshark", "-n", "-r", capture, "-o", "ip.defragment:FALSE",
           "-o", "ipv6.defragment:FALSE", "-T", "fields", "-E",
           "separator=/t", "-E", "occurrence=f"]
for field in FIELDS:
    command += ["-e", field]
output = subprocess.run(command, check=True, stdout=subprocess.PIPE,
                        stderr=subprocess.DEVNULL, text=True).stdout

for line in output.splitlines():
    values = dict(zip(FIELDS, line.split("\t")))
    layers = values["frame.protocols"].split(":")
    out = ["-"] * 9 + ["other"]
    network = next((i for i, name in enumerate(layers)
                    if name in ("ip", "ipv6", "arp")), None)
    if network is not None:
        kind = layers[network]
        prefix = {"ip": "ip.", "ipv6": "ipv6.", "arp": "arp."}[kind]
        source = values.get(prefix + ("src.proto_ipv4" if kind == "arp"
                                      else "src"), "")
        destination = values.get(prefix + ("dst.proto_ipv4" if kind == "arp"
                                           else "dst"), "")
        if source and destination:
            out[0:3] = [kind, source, destination]
            if kind == "ip" and values["ip.proto"]:
                out[3] = values["ip.proto"]
        if all(name in PLAIN for name in layers[:network]) and (
                kind != "arp" or (values["arp.hw.size"] == "6" and
                                  values["arp.proto.size"] == "4")):
            out[9] = "plain"
        transport = network + 1
        while transport < len(layers) and (
                layers[transport].startswith("ipv6.") or
                (kind == "ipv6" and layers[transport] == "ah")):
            transport += 1
        if transport < len(layers) and layers[transport] in ("tcp", "udp"):
            name = layers[transport]
            if values[name + ".srcport"] and values[name + ".dstport"]:
                out[4:6] = [values[name + ".srcport"],
                            values[name + ".dstport"]]
            if name == "tcp" and values["tcp.flags"]:
                out[6] = "%02x" % (int(values["tcp.flags"], 16) & 0xff)
    # A Cisco ISL frame reads as "eth:eth" (or "eth:isl"), its Ethernet
    # fields its inner frame's.
    if layers[0] == "eth" and layers[1:2] not in (["eth"], ["isl"]):
        out[7:9] = [values["eth.src"] or "-", values["eth.dst"] or "-"]
    elif layers[0] == "sll":
        out[7] = values["sll.src.eth"] or "-"
    elif "wlan" in layers[:3]:
        out[7:9] = [values["wlan.sa"] or "-", values["wlan.da"] or "-"]
    print("\t".join(out))
