// A flow record's --show text (packet/flow_text.h), written from the packet
// the record becomes, as the player shows it.
#include "packet/flow_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "capture/flows/flow_packet.h"
#include "testing/flow_datagram.h"

namespace wiretune {
namespace {

class FlowTextTest : public ::testing::Test {
 protected:
  // Times of day read in UTC, whatever the machine's zone.
  void SetUp() override {
    const char* zone = std::getenv("TZ");
    // Copied because the setenv below may invalidate the pointer getenv returned.
    if (zone != nullptr) zone_ = zone;
    // Kept apart from zone_ so that a TZ set to an empty string is restored as empty, not removed.
    hadZone_ = zone != nullptr;
    setenv("TZ", "UTC", 1);
    tzset();
  }
  void TearDown() override {
    if (hadZone_) {
      setenv("TZ", zone_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    // The C library keeps the zone it last read, so putting the variable back is not enough for
    // later tests in this process.
    tzset();
  }
  std::string zone_;
  bool hadZone_ = false;
};

// A flow from 2026-12-15 22:00:44.034 UTC to 3.1 s later.
FlowRecord conversation(const char* source, std::uint16_t sourcePort,
                        const char* destination, std::uint16_t destinationPort,
                        std::uint8_t protocol) {
  FlowRecord r = testFlowRecord(source, sourcePort, destination,
                                destinationPort, protocol);
  r.bytes = 40;
  r.firstMicros = 1797372044034000;
  r.lastMicros = r.firstMicros + 3100000;
  return r;
}

// `size` is the room describeFlowRecord is told of, not the buffer's own, so it must not exceed
// kFlowTextSize. The length returned must be that of the text as cut.
std::string shown(const FlowRecord& r, std::uint32_t domain = 0,
                  std::size_t size = kFlowTextSize) {
  FlowMessage message;
  parseSampleAddress("192.0.2.7", &message.exporter);
  message.domain = domain;
  FlowPacket made;
  made.make(message, r, 0);
  char text[kFlowTextSize];
  const std::size_t length = describeFlowRecord(made.packet, text, size);
  EXPECT_EQ(length, std::strlen(text));
  return text;
}

TEST_F(FlowTextTest, TellsTheExporterTheFlowsTimesAndItsConversation) {
  FlowRecord https = conversation("10.0.0.1", 51724, "10.0.0.9", 443, 6);
  // 0x1b is FIN 0x01, SYN 0x02, PSH 0x08 and ACK 0x10, shown as [S.PF] with the dot for ACK.
  https.tcpFlags = 0x1b;
  https.packets = 37;
  https.bytes = 48200;
  https.input = 3;
  https.output = 7;
  FlowRecord ssh = conversation("fd00::1", 40000, "fd00::2", 22, 6);
  ssh.samplingInterval = 100;
  FlowRecord ping = conversation("10.0.0.1", 0, "10.0.0.9", 0, 1);
  ping.icmp = true;
  ping.icmpType = 8;
  ping.packets = 3;
  ping.bytes = 252;
  FlowRecord unreachable = conversation("10.0.0.9", 0, "10.0.0.1", 0, 1);
  unreachable.icmp = true;
  unreachable.icmpType = 3;
  unreachable.icmpCode = 3;
  FlowRecord odd = conversation("10.0.0.9", 0, "10.0.0.1", 0, 1);
  odd.icmp = true;
  // A type without a name of its own, so the text falls back to the numbers of type and code.
  odd.icmpType = 99;
  odd.icmpCode = 4;
  FlowRecord neighbor = conversation("fe80::1", 0, "ff02::1", 0, 58);
  neighbor.icmp = true;
  neighbor.icmpType = 135;
  FlowRecord gre = conversation("10.0.0.1", 0, "10.0.0.2", 0, 47);
  gre.bytes = 1500000000000;
  gre.packets = 1000000;
  // Built without conversation(), as it has no IP addresses: the times must be set here, and equal
  // ones give 0.0 s.
  FlowRecord arp;
  arp.etherType = 0x0806;
  arp.macs = true;
  const std::uint8_t mac[6] = {2, 0, 0, 0, 0, 1};
  std::memcpy(arp.sourceMac, mac, 6);
  std::memset(arp.destinationMac, 0xff, 6);
  arp.packets = 2;
  arp.bytes = 56;
  arp.firstMicros = arp.lastMicros = https.firstMicros;
  struct Case {
    FlowRecord record;
    std::uint32_t domain;
    const char* text;
  };
  const Case cases[] = {
      {https, 0,
       "192.0.2.7 if 3>7 22:00:44.034-22:00:47.134 10.0.0.1.51724 > "
       "10.0.0.9.443: TCP [S.PF], 37 packets, 48.2 KB, 3.1 s"},
      {ssh, 123,
       "192.0.2.7 domain 123 if 0>0 1:100 22:00:44.034-22:00:47.134 "
       "fd00::1.40000 > fd00::2.22: TCP [none], 1 packet, 40 B, 3.1 s"},
      {ping, 0,
       "192.0.2.7 if 0>0 22:00:44.034-22:00:47.134 10.0.0.1 > 10.0.0.9: "
       "ICMP echo request, 3 packets, 252 B, 3.1 s"},
      {unreachable, 0,
       "192.0.2.7 if 0>0 22:00:44.034-22:00:47.134 10.0.0.9 > 10.0.0.1: "
       "ICMP port unreachable, 1 packet, 40 B, 3.1 s"},
      {odd, 0,
       "192.0.2.7 if 0>0 22:00:44.034-22:00:47.134 10.0.0.9 > 10.0.0.1: "
       "ICMP type-#99 code 4, 1 packet, 40 B, 3.1 s"},
      {neighbor, 0,
       "192.0.2.7 if 0>0 22:00:44.034-22:00:47.134 fe80::1 > ff02::1: "
       "ICMP6 neighbor solicitation, 1 packet, 40 B, 3.1 s"},
      {gre, 0,
       "192.0.2.7 if 0>0 22:00:44.034-22:00:47.134 10.0.0.1 > 10.0.0.2: "
       "ip-proto-47, 1000000 packets, 1.5 TB, 3.1 s"},
      {arp, 0,
       "192.0.2.7 if 0>0 22:00:44.034-22:00:44.034 02:00:00:00:00:01 > "
       "ff:ff:ff:ff:ff:ff: ethertype ARP (0x0806), 2 packets, 56 B, 0.0 s"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shown(c.record, c.domain), c.text);
  }
  // Cut to fit, and ended.
  EXPECT_EQ(shown(https, 0, 10), "192.0.2.7");
}

TEST(FlowBytesTextTest, RoundsToATenthOfTheLargestUnitThatFits) {
  struct Case {
    std::uint64_t bytes;
    const char* text;
  };
  // Units step by 1000 and halves round up: 48250 is 48.25 KB and gives 48.3, where printf's %.1f
  // would give 48.2. The unit is chosen after rounding: 999950 would read 1000.0 KB, so it becomes
  // 1.0 MB. The largest 64-bit count checks that nothing overflows on the way.
  for (const Case& c : {Case{0, "0 B"}, Case{999, "999 B"},
                        Case{1000, "1.0 KB"}, Case{48249, "48.2 KB"},
                        Case{48250, "48.3 KB"}, Case{999949, "999.9 KB"},
                        Case{999950, "1.0 MB"}, Case{UINT64_MAX, "18.4 EB"}}) {
    char text[32];
    formatFlowBytes(c.bytes, text, sizeof text);
    EXPECT_STREQ(text, c.text) << c.bytes;
  }
}

}  // namespace
}  // namespace wiretune
