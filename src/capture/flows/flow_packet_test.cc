// A flow record's packet is matched by the capture filters voices use as a
// captured packet of that conversation would be: through libpcap's own
// compiled filters, for the link type the packet says.
#include "capture/flows/flow_packet.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>

#include "capture/pcap/pcap_library.h"
#include "testing/flow_datagram.h"

namespace wiretune {
namespace {

FlowRecord record(const char* source, std::uint16_t sourcePort,
                  const char* destination, std::uint16_t destinationPort,
                  std::uint8_t protocol) {
  return testFlowRecord(source, sourcePort, destination, destinationPort,
                        protocol);
}

std::map<std::string, FlowRecord> records() {
  std::map<std::string, FlowRecord> all;
  FlowRecord https = record("10.0.0.1", 51724, "10.0.0.9", 443, 6);
  https.tcpFlags = 0x1b;  // S . P F
  https.packets = 37;
  https.bytes = 48200;  // a mean packet of 1302 bytes
  all["https"] = https;
  FlowRecord ssh = record("fd00::1", 40000, "fd00::2", 22, 6);
  ssh.tcpFlags = 0x02;
  all["ssh6"] = ssh;
  all["dns"] = record("192.0.2.1", 5353, "192.0.2.9", 53, 17);
  FlowRecord ping = record("10.0.0.1", 0, "10.0.0.9", 0, 1);
  ping.icmp = true;
  ping.icmpType = 8;
  all["ping"] = ping;
  FlowRecord ping6 = record("fd00::1", 0, "fd00::2", 0, 58);
  ping6.icmp = true;
  ping6.icmpType = 128;
  all["ping6"] = ping6;
  all["gre"] = record("10.0.0.1", 0, "10.0.0.2", 0, 47);
  FlowRecord arp;
  arp.etherType = 0x0806;
  arp.macs = true;
  const std::uint8_t mac[6] = {2, 0, 0, 0, 0, 1};
  std::memcpy(arp.sourceMac, mac, 6);
  std::memset(arp.destinationMac, 0xff, 6);
  arp.packets = 2;
  arp.bytes = 56;
  all["arp"] = arp;
  return all;
}

TEST(FlowPacketTest, CaptureFiltersMatchARecordAsItsConversation) {
  const std::map<std::string, std::set<std::string>> matches = {
      {"tcp port 443", {"https"}},
      {"tcp port 22", {"ssh6"}},
      {"ip6 and tcp dst port 22", {"ssh6"}},
      {"tcp[tcpflags] & tcp-syn != 0", {"https"}},
      {"tcp[tcpflags] & tcp-fin != 0", {"https"}},
      {"tcp[tcpflags] & (tcp-rst) != 0", {}},
      {"ip6[40+13] & 0x02 != 0", {"ssh6"}},
      {"udp port 53", {"dns"}},
      {"icmp[icmptype] = icmp-echo", {"ping"}},
      {"icmp6", {"ping6"}},
      {"ip proto 47", {"gre"}},
      {"ip", {"https", "dns", "ping", "gre"}},
      {"ip6", {"ssh6", "ping6"}},
      {"arp", {"arp"}},
      {"ether src 02:00:00:00:00:01", {"arp"}},
      {"greater 1000", {"https"}},
      {"host 10.0.0.9", {"https", "ping"}},
      {"src net 192.0.2.0/24", {"dns"}},
  };
  PcapLibrary library;
  for (const auto& [expression, expected] : matches) {
    std::string error;
    const std::unique_ptr<PacketFilter> filter =
        library.compileFilter(expression, 1, &error);
    ASSERT_TRUE(filter) << expression << ": " << error;
    std::set<std::string> matched;
    for (const auto& [name, r] : records()) {
      FlowPacket made;
      made.make(FlowMessage{}, r, 0);
      if (filter->matches(made.packet)) matched.insert(name);
    }
    EXPECT_EQ(matched, expected) << expression;
  }
}

// The packet stands for the flow: its weight the flow's packets, its
// length the mean packet's, its source the exporter and interfaces, with
// the flow's bytes and times beside.
TEST(FlowPacketTest, ThePacketCarriesTheFlow) {
  FlowMessage message;
  ASSERT_TRUE(parseSampleAddress("192.0.2.7", &message.exporter));
  message.domain = 123;
  FlowRecord r = records()["https"];
  r.input = 3;
  r.output = 7;
  r.firstMicros = 1000;
  r.lastMicros = 3101000;
  FlowPacket made;
  made.make(message, r, 5000);
  const Packet& packet = made.packet;
  EXPECT_EQ(packet.weight, 37u);
  EXPECT_EQ(packet.caplen, 14u + 20 + 20);
  EXPECT_EQ(packet.len, 14u + 48200 / 37);
  EXPECT_EQ(packet.linkType, 1);
  EXPECT_EQ(packet.timeMicros, 5000);
  ASSERT_EQ(packet.source, &made.source);
  EXPECT_EQ(packet.source->agent, message.exporter);
  EXPECT_EQ(packet.source->subAgent, 123u);
  EXPECT_TRUE(packet.source->input.is(3));
  EXPECT_TRUE(packet.source->output.is(7));
  EXPECT_TRUE(packet.source->flow.present);
  EXPECT_EQ(packet.source->flow.bytes, 48200u);
  EXPECT_EQ(packet.source->flow.lastMicros - packet.source->flow.firstMicros,
            3100000);
  // The IPv4 header's checksum is sound: summed with it, all ones.
  std::uint32_t sum = 0;
  for (int i = 14; i < 34; i += 2) {
    sum += static_cast<std::uint32_t>(packet.data[i] << 8 | packet.data[i + 1]);
  }
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  EXPECT_EQ(sum, 0xffffu);
  // A flow of more packets than a weight holds weighs the most it can; one
  // of none weighs one.
  r.packets = std::uint64_t{1} << 40;
  made.make(message, r, 0);
  EXPECT_EQ(made.packet.weight, UINT32_MAX);
  r.packets = 0;
  r.bytes = 0;
  made.make(message, r, 0);
  EXPECT_EQ(made.packet.weight, 1u);
  EXPECT_EQ(made.packet.len, 14u + 40);  // never shorter than its headers
}

}  // namespace
}  // namespace wiretune
