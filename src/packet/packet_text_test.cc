// The packet reader on hand-built frames of every kind it reads, each line
// exact; on every cut copy of them, each in a heap block of exactly its
// size so that the sanitizers see any read past the end; on buffers of every
// size. (Every packet of the real-world corpus is read in
// capture/packet_text_corpus_test.cc, which needs the capture library.)
#include "packet/packet_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "testing/frames.h"

namespace wiretune {
namespace {

using namespace frames;  // NOLINT(build/namespaces): the builders

// An ICMP error's quoted datagram: an IPv4 header and 8 bytes of UDP.
Bytes quotedUdp(const char* destination, std::uint16_t port) {
  return ipv4(17, ip4("10.0.0.1", destination), udp(40000, port, 0));
}

// Passed to describePacket as the link type. Frames of this type start with a 14-byte header, so
// the network layer begins at byte 14.
constexpr int kEthernet = 1;

// One row of the table: a frame, how it is to be read, and the exact text expected. The texts are
// plain pointers, so a row must point to strings that outlive it, such as literals.
struct Case {
  // Shown only in failure messages, to tell which row went wrong.
  const char* name;
  // Signed, because the table also checks that a negative number such as -5 comes out as "link
  // type -5" and is not taken for a huge unsigned one.
  int linkType;
  // What was captured. Its size is the capture length given to the reader.
  Bytes bytes;
  // Compared whole, so punctuation, spacing and the order of the parts all count.
  const char* line;
  // Set only where the frame was longer on the wire than in the capture. A row with 40 captured
  // bytes and 200 here must end in a mark such as "[|tcp]", because the reader can tell that the
  // rest was cut away.
  std::uint32_t len = 0;  // on the wire; 0: the bytes' size
};

// Source first, then destination. The two differ, so a reader that swapped them would fail on
// nearly every IPv4 line. These constants are built at start-up in the order they are written
// here, so each one must stay below those it uses: kUdp needs this one, kBeacon needs kRates, and
// kRadioBeacon needs both kRadioPresent and kBeacon.
const Bytes kV4 = ip4("10.0.0.1", "10.0.0.2");
// Two 16-byte addresses in a row, source first, the form in which ipv6() takes them. Both hold a
// long run of zeros, so the expected lines show it shortened to "::".
const Bytes kV6 = ip6("2001:db8::1", "2001:db8::2");

// Link type of an 802.11 frame with no radio header before it.
constexpr int kWifi = 105;
// Link type of an 802.11 frame behind a radiotap header, whose length has to be read before the
// frame can be found.
constexpr int kRadiotap = 127;

// Builds one tagged element: an id byte, a length byte, then the content. The content is a
// std::string so that it can hold zero bytes, but a literal ends at its first NUL; the hidden SSID
// is therefore made with std::string(5, '\0').
Bytes element(std::uint8_t id, const std::string& content) {
  // The length has one byte, so content of 256 bytes would be announced as 0 and its bytes read as
  // further elements. The longest content used here is 40 bytes.
  return join({{id, static_cast<std::uint8_t>(content.size())},
               Bytes(content.begin(), content.end())});
}
// No expected line shows the rates. In a beacon this element makes the reader step over 2 + 4
// bytes by the length byte to reach the channel element behind it.
const Bytes kRates = element(1, "\x82\x84\x8b\x96");
// A beacon's or probe response's fixed fields: time stamp, interval and
// capabilities (1: ESS, 2: IBSS, 0x10: privacy).
Bytes announcement(std::uint16_t capabilities, const Bytes& elements) {
  // The fixed fields take 8 + 2 + 2 = 12 bytes. After the 24-byte management header the elements
  // therefore start at byte 36 of the frame, and the rows that cut a beacon short count on that.
  return join({Bytes(8, 0x11), le16(100), le16(capabilities), elements});
}
// The presence word is little-endian, so these low bits stand in its first byte. The fields
// themselves follow in the order of the bits: flags, rate, channel, signal.
const Bytes kRadioPresent = {
    kRadioFlags | kRadioRate | kRadioChannel | kRadioSignal, 0, 0, 0};

// Ten bytes: 4 of header and one address. Being so short, it serves as the frame behind several
// radio headers: if the reader takes a header's length wrongly, the address in the line is wrong
// or missing.
const Bytes kAcknowledgment = wifi(1, 13, 0, kMacA);
// 50 bytes: 24 of header, 12 of fixed fields, then elements of 5, 6 and 3 bytes. The capabilities
// 0x0011 are ESS and privacy together. The channel element must stay last, because the row "cut in
// later elements" drops the final two bytes and expects the SSID to be read but no channel.
const Bytes kBeacon = management(
    8, announcement(0x0011,
                    join({element(0, "lab"), kRates, element(3, "\x06")})));
// The rate is in units of half a megabit, so 108 reads as "54.0 Mb/s"; -40 is the signal in dBm.
// The radiotap header is 15 bytes: 8 fixed, then 1 + 1 + 4 + 1 of fields. The row cut at 15 + 38
// thus ends after the SSID's id and length bytes, before its first letter.
const Bytes kRadioBeacon =
    radiotap(kRadioPresent, radioFields(0, 108, -40), kBeacon);
// 56 bytes: 8 of LLC and SNAP, 20 of IPv4, 8 of UDP and 20 of payload. The aggregate row depends
// on this size: a 14-byte subframe header and these 56 bytes make 70, so two bytes of padding
// bring the next subframe to a multiple of four. Another payload length would need other padding
// there.
const Bytes kUdp = snap(0x0800, ipv4(17, kV4, udp(5000, 53, 20)));

// Three tests run over this table: one compares the lines, one cuts every frame at each length,
// and one writes every line into buffers of each size. A new row is thus tried in all three ways.
// The builders fill in matching lengths by default, and rows about wrong or cut lengths pass their
// own as the last arguments.
std::vector<Case> cases() {
  // Expected numbers follow from the bytes. A UDP length of 3000 reads as 2992, less its 8-byte
  // header, even if the fragment holds 32 bytes. Fragment offset 185 counts units of 8 bytes,
  // hence 1480. Sequence 4294967280 plus 32 bytes wraps to 16. Tag 0x2064 is VLAN 100, as only the
  // low 12 bits are the number. In the last row a total length of 1040 less two 20-byte headers
  // leaves 1000 bytes of payload, though none were captured.
  return {
      {"udp", kEthernet,
       ethernet(0x0800, ipv4(17, ip4("192.0.2.1", "192.0.2.9"),
                             udp(53, 51724, 48))),
       "IP 192.0.2.1.53 > 192.0.2.9.51724: UDP, length 48"},
      {"syn", kEthernet,
       ethernet(0x0800, ipv4(6, kV4, tcp(51000, 443, kSyn, 1000, 0, 64240))),
       "IP 10.0.0.1.51000 > 10.0.0.2.443: Flags [S], seq 1000, win 64240, "
       "length 0"},
      {"syn-ack", kEthernet,
       ethernet(0x0800,
                ipv4(6, kV4, tcp(443, 51000, kSyn | kAck, 5000, 1001, 65160))),
       "IP 10.0.0.1.443 > 10.0.0.2.51000: Flags [S.], seq 5000, ack 1001, "
       "win 65160, length 0"},
      {"data with options", kEthernet,
       ethernet(0x0800, ipv4(6, kV4,
                             tcp(51000, 443, kPsh | kAck, 1001, 5001, 502,
                                 100, 12))),
       "IP 10.0.0.1.51000 > 10.0.0.2.443: Flags [P.], seq 1001:1101, "
       "ack 5001, win 502, length 100"},
      {"sequence wraps", kEthernet,
       ethernet(0x0800, ipv4(6, kV4,
                             tcp(1, 2, kAck, 0xfffffff0u, 1, 9, 32))),
       "IP 10.0.0.1.1 > 10.0.0.2.2: Flags [.], seq 4294967280:16, ack 1, "
       "win 9, length 32"},
      {"reset", kEthernet,
       padded(ethernet(0x0800, ipv4(6, kV4, tcp(443, 51000, kRst, 7, 0, 0)))),
       "IP 10.0.0.1.443 > 10.0.0.2.51000: Flags [R], seq 7, win 0, length 0"},
      {"fin-ack", kEthernet,
       ethernet(0x0800, ipv4(6, kV4, tcp(80, 5000, kFin | kAck, 9, 10, 1))),
       "IP 10.0.0.1.80 > 10.0.0.2.5000: Flags [F.], seq 9, ack 10, win 1, "
       "length 0"},
      {"every flag and urgent", kEthernet,
       ethernet(0x0800, ipv4(6, kV4, tcp(80, 5000, 0xff, 9, 10, 1, 2))),
       "IP 10.0.0.1.80 > 10.0.0.2.5000: Flags [FSRP.UEW], seq 9:11, ack 10, "
       "win 1, urg 3, length 2"},
      {"no flags", kEthernet,
       ethernet(0x0800, ipv4(6, kV4, tcp(80, 5000, 0, 9, 10, 1))),
       "IP 10.0.0.1.80 > 10.0.0.2.5000: Flags [none], win 1, length 0"},
      {"tcp header too short", kEthernet,
       ethernet(0x0800, ipv4(6, kV4, [] {
                  // The segment is built whole and then spoiled in one byte, in a lambda called on
                  // the spot, so that the header length is the only thing wrong with it.
                  Bytes segment = tcp(80, 5000, kSyn, 9, 0, 1);
                  // The high four bits of byte 12 give the header length in 32-bit words: 4 words
                  // are 16 bytes, below the 20 that a TCP header has at least. The ports and flags
                  // are still printed, since they lie at fixed places.
                  segment[12] = 4 << 4;
                  return segment;
                }())),
       "IP 10.0.0.1.80 > 10.0.0.2.5000: Flags [S], bad header length 16"},
      {"tcp header beyond the datagram", kEthernet,
       ethernet(0x0800, ipv4(6, kV4, [] {
                  Bytes segment = tcp(80, 5000, kSyn, 9, 0, 1);
                  // 15 words are 60 bytes, the most the field can say, while the datagram holds
                  // only 20 bytes of TCP. Both numbers appear in the expected line.
                  segment[12] = 15 << 4;
                  return segment;
                }())),
       "IP 10.0.0.1.80 > 10.0.0.2.5000: Flags [S], bad header length 60 > "
       "20"},
      {"ip options", kEthernet,
       ethernet(0x0800, ipv4(17, kV4, udp(5000, 6000, 3), 0, 8)),
       "IP 10.0.0.1.5000 > 10.0.0.2.6000: UDP, length 3"},
      {"ethernet padding is not payload", kEthernet,
       padded(ethernet(0x0800, ipv4(6, kV4, tcp(1, 2, kAck, 5, 6, 7, 2)))),
       "IP 10.0.0.1.1 > 10.0.0.2.2: Flags [.], seq 5:7, ack 6, win 7, "
       "length 2"},
      {"offloaded, total length 0", kEthernet,
       ethernet(0x0800, ipv4(6, kV4, tcp(1, 2, kAck, 5, 6, 7, 30), 0, 0, 0)),
       "IP 10.0.0.1.1 > 10.0.0.2.2: Flags [.], seq 5:35, ack 6, win 7, "
       "length 30"},
      {"first fragment", kEthernet,
       ethernet(0x0800, ipv4(17, kV4, udp(5000, 6000, 24, 3000), 0x2000)),
       "IP 10.0.0.1.5000 > 10.0.0.2.6000: UDP, length 2992 "
       "(frag 4321:32@0+)"},
      {"later fragment", kEthernet,
       ethernet(0x0800, ipv4(17, kV4, Bytes(16, 0x33), 185)),
       "IP 10.0.0.1 > 10.0.0.2: ip-proto-17 (frag 4321:16@1480)"},
      {"udp length below its header", kEthernet,
       ethernet(0x0800, ipv4(17, kV4, udp(1, 2, 4, 4))),
       "IP 10.0.0.1.1 > 10.0.0.2.2: UDP, bad length 4"},
      {"udp length beyond the datagram", kEthernet,
       ethernet(0x0800, ipv4(17, kV4, udp(1, 2, 4, 108))),
       "IP 10.0.0.1.1 > 10.0.0.2.2: UDP, bad length 100 > 4"},
      {"echo request", kEthernet,
       ethernet(0x0800,
                ipv4(1, kV4, icmp(8, 0, join({be16(1234), be16(7),
                                              Bytes(56, 0)})))),
       "IP 10.0.0.1 > 10.0.0.2: ICMP echo request, id 1234, seq 7, "
       "length 64"},
      {"echo reply", kEthernet,
       ethernet(0x0800, ipv4(1, kV4, icmp(0, 0, join({be16(1), be16(2)})))),
       "IP 10.0.0.1 > 10.0.0.2: ICMP echo reply, id 1, seq 2, length 8"},
      {"port unreachable", kEthernet,
       ethernet(0x0800, ipv4(1, kV4, icmp(3, 3, join({Bytes(4, 0),
                                                      quotedUdp("10.0.0.9",
                                                                53)})))),
       "IP 10.0.0.1 > 10.0.0.2: ICMP 10.0.0.9 udp port 53 unreachable, "
       "length 36"},
      {"host unreachable", kEthernet,
       ethernet(0x0800, ipv4(1, kV4, icmp(3, 1, join({Bytes(4, 0),
                                                      quotedUdp("10.0.0.9",
                                                                53)})))),
       "IP 10.0.0.1 > 10.0.0.2: ICMP host 10.0.0.9 unreachable, length 36"},
      {"protocol unreachable", kEthernet,
       ethernet(0x0800, ipv4(1, kV4, icmp(3, 2, join({Bytes(4, 0),
                                                      quotedUdp("10.0.0.9",
                                                                53)})))),
       "IP 10.0.0.1 > 10.0.0.2: ICMP 10.0.0.9 protocol 17 unreachable, "
       "length 36"},
      {"need to fragment", kEthernet,
       ethernet(0x0800,
                ipv4(1, kV4, icmp(3, 4, join({be16(0), be16(1400),
                                              quotedUdp("10.0.0.9", 53)})))),
       "IP 10.0.0.1 > 10.0.0.2: ICMP 10.0.0.9 unreachable - need to frag "
       "(mtu 1400), length 36"},
      {"unreachable, unknown code", kEthernet,
       ethernet(0x0800, ipv4(1, kV4, icmp(3, 99, join({Bytes(4, 0),
                                                       quotedUdp("10.0.0.9",
                                                                 53)})))),
       "IP 10.0.0.1 > 10.0.0.2: ICMP 10.0.0.9 unreachable - code 99, "
       "length 36"},
      {"redirect", kEthernet,
       ethernet(0x0800, ipv4(1, kV4, icmp(5, 1, join({{10, 0, 0, 254},
                                                      quotedUdp("10.0.0.9",
                                                                53)})))),
       "IP 10.0.0.1 > 10.0.0.2: ICMP redirect 10.0.0.9 to host 10.0.0.254, "
       "length 36"},
      {"time exceeded", kEthernet,
       ethernet(0x0800, ipv4(1, kV4, icmp(11, 0, join({Bytes(4, 0),
                                                       quotedUdp("10.0.0.9",
                                                                 53)})))),
       "IP 10.0.0.1 > 10.0.0.2: ICMP time exceeded in-transit, length 36"},
      {"icmp by name", kEthernet,
       ethernet(0x0800, ipv4(1, kV4, icmp(13, 0, Bytes(16, 0)))),
       "IP 10.0.0.1 > 10.0.0.2: ICMP time stamp request, length 20"},
      {"icmp unknown type", kEthernet,
       ethernet(0x0800, ipv4(1, kV4, icmp(99, 0, Bytes(4, 0)))),
       "IP 10.0.0.1 > 10.0.0.2: ICMP type-#99, length 8"},
      {"other ip protocol", kEthernet,
       ethernet(0x0800, ipv4(47, kV4, Bytes(24, 0))),
       "IP 10.0.0.1 > 10.0.0.2: ip-proto-47, length 24"},
      {"ip header length below 20", kEthernet, [] {
         Bytes frame = ethernet(0x0800, ipv4(6, kV4, Bytes(20, 0)));
         // Byte 14 is the first after the Ethernet header. Its high half stays 4, so the version
         // is accepted and only the length is wrong: 4 words are 16 bytes, below the minimum of
         // 20.
         frame[14] = 0x44;
         return frame;
       }(),
       "IP 10.0.0.1 > 10.0.0.2: bad header length 16"},
      {"ip total length below its header", kEthernet,
       ethernet(0x0800, ipv4(6, kV4, Bytes(20, 0), 0, 0, 10)),
       "IP 10.0.0.1 > 10.0.0.2: bad length 10"},
      {"ipv6 in an ipv4 ethertype", kEthernet,
       ethernet(0x0800, ipv6(59, kV6, {})), "IP, bad version 6, length 40"},
      {"ipv6 tcp", kEthernet,
       ethernet(0x86dd, ipv6(6, kV6, tcp(443, 51000, kPsh | kAck, 1, 2, 3,
                                         10))),
       "IP6 2001:db8::1.443 > 2001:db8::2.51000: Flags [P.], seq 1:11, "
       "ack 2, win 3, length 10"},
      {"ipv6 udp", kEthernet,
       ethernet(0x86dd, ipv6(17, ip6("fe80::1", "ff02::1:2"),
                             udp(546, 547, 40))),
       "IP6 fe80::1.546 > ff02::1:2.547: UDP, length 40"},
      {"icmp6 echo", kEthernet,
       ethernet(0x86dd, ipv6(58, kV6, icmp(128, 0, join({be16(1), be16(2),
                                                        Bytes(8, 0)})))),
       "IP6 2001:db8::1 > 2001:db8::2: ICMP6, echo request, id 1, seq 2, "
       "length 16"},
      {"neighbor solicitation", kEthernet,
       ethernet(0x86dd,
                ipv6(58, ip6("fe80::1", "ff02::1:ff00:2"),
                     icmp(135, 0, join({Bytes(4, 0),
                                        address6("fe80::2"),
                                        Bytes(8, 0)})))),
       "IP6 fe80::1 > ff02::1:ff00:2: ICMP6, neighbor solicitation, who has "
       "fe80::2, length 32"},
      {"neighbor advertisement", kEthernet,
       ethernet(0x86dd,
                ipv6(58, ip6("fe80::2", "fe80::1"),
                     icmp(136, 0, join({Bytes(4, 0),
                                        address6("fe80::2")})))),
       "IP6 fe80::2 > fe80::1: ICMP6, neighbor advertisement, tgt is "
       "fe80::2, length 24"},
      {"packet too big", kEthernet,
       ethernet(0x86dd, ipv6(58, kV6, icmp(2, 0, join({be16(0), be16(1280)})))),
       "IP6 2001:db8::1 > 2001:db8::2: ICMP6, packet too big, mtu 1280, "
       "length 8"},
      {"icmp6 unknown type", kEthernet,
       ethernet(0x86dd, ipv6(58, kV6, icmp(200, 0, {}))),
       "IP6 2001:db8::1 > 2001:db8::2: ICMP6, unknown icmp6 type (200), "
       "length 4"},
      {"hop-by-hop, then icmp6", kEthernet,
       ethernet(0x86dd, ipv6(0, ip6("fe80::1", "ff02::16"),
                             join({extension(58, 0, 8),
                                   icmp(143, 0, Bytes(24, 0))}))),
       "IP6 fe80::1 > ff02::16: HBH ICMP6, multicast listener report v2, "
       "length 28"},
      {"routing and destination options, then tcp", kEthernet,
       ethernet(0x86dd, ipv6(43, kV6,
                             join({[] {
                                     // A routing header that names destination options (60) as
                                     // next. Its length field counts 8-byte units after the first
                                     // 8 bytes, so 2 stands for 8 + 16 = 24 bytes. The options
                                     // header behind it has 1, for 16 bytes. If the reader took
                                     // either wrongly, it would look for the TCP ports in the
                                     // wrong place.
                                     Bytes header = extension(60, 2, 24);
                                     // Set by hand so that "segleft=1" differs from the zero bytes
                                     // around it, which proves that the right byte is read.
                                     header[3] = 1;  // segments left
                                     return header;
                                   }(),
                                   extension(6, 1, 16),
                                   tcp(443, 51000, kSyn, 1, 0, 1000)}))),
       "IP6 2001:db8::1 > 2001:db8::2: srcrt (len=2, type=0, segleft=1) "
       "DSTOPT 443 > 51000: Flags [S], seq 1, win 1000, length 0"},
      {"first ipv6 fragment", kEthernet,
       ethernet(0x86dd, ipv6(44, kV6,
                             join({{17, 0, 0, 1, 0, 0, 0, 9},
                                   udp(5000, 6000, 8, 108)}))),
       "IP6 2001:db8::1 > 2001:db8::2: frag (0|16) 5000 > 6000: UDP, "
       "length 100"},
      {"later ipv6 fragment", kEthernet,
       ethernet(0x86dd, ipv6(44, kV6,
                             join({{17, 0, 0x05, 0xa8, 0, 0, 0, 9},
                                   Bytes(16, 0)}))),
       "IP6 2001:db8::1 > 2001:db8::2: frag (1448|16)"},
      {"authentication header, then udp", kEthernet,
       ethernet(0x86dd, ipv6(51, kV6, join({[] {
                                             // The authentication header counts its length
                                             // differently from the other extension headers: in
                                             // 4-byte words, less two. Here 4 stands for (4 + 2) *
                                             // 4 = 24 bytes; counted in 8-byte units it would be
                                             // 40, and the UDP header behind it would be missed.
                                             Bytes header = extension(17, 4, 24);
                                             // The security parameters index at byte 4, printed
                                             // with leading zeros as 0x00001234.
                                             put32(header, 4, 0x1234);
                                             // The sequence number at byte 8, printed without
                                             // leading zeros as 0x5. The 12 bytes left in the
                                             // header are authentication data, which the line
                                             // leaves out.
                                             put32(header, 8, 5);
                                             return header;
                                           }(),
                                           udp(5000, 53, 4)}))),
       "IP6 2001:db8::1 > 2001:db8::2: AH(spi=0x00001234,seq=0x5): "
       "5000 > 53: UDP, length 4"},
      {"esp", kEthernet,
       ethernet(0x86dd, ipv6(50, kV6, join({{0, 0, 1, 0, 0, 0, 0, 1},
                                            Bytes(32, 0)}))),
       "IP6 2001:db8::1 > 2001:db8::2: ESP(spi=0x00000100,seq=0x1), "
       "length 40"},
      {"no next header", kEthernet, ethernet(0x86dd, ipv6(59, kV6, {})),
       "IP6 2001:db8::1 > 2001:db8::2: no next header"},
      {"other ipv6 protocol", kEthernet,
       ethernet(0x86dd, ipv6(132, kV6, Bytes(12, 0))),
       "IP6 2001:db8::1 > 2001:db8::2: ip-proto-132, length 12"},
      {"mapped address", kEthernet,
       ethernet(0x86dd, ipv6(17, ip6("::ffff:192.0.2.1", "::1"),
                             udp(1, 2, 0))),
       "IP6 ::ffff:192.0.2.1.1 > ::1.2: UDP, length 0"},
      {"arp request", kEthernet,
       padded(ethernet(0x0806, arp(1, kMacA, "10.0.0.2", Bytes(6, 0),
                                   "10.0.0.1"))),
       "ARP, Request who-has 10.0.0.1 tell 10.0.0.2, length 46"},
      {"arp request, target known", kEthernet,
       ethernet(0x0806, arp(1, kMacA, "10.0.0.2", kMacB, "10.0.0.1")),
       "ARP, Request who-has 10.0.0.1 (aa:bb:cc:dd:ee:ff) tell 10.0.0.2, "
       "length 28"},
      {"arp reply", kEthernet,
       ethernet(0x0806, arp(2, kMacB, "10.0.0.1", kMacA, "10.0.0.2")),
       "ARP, Reply 10.0.0.1 is-at aa:bb:cc:dd:ee:ff, length 28"},
      {"rarp", kEthernet,
       ethernet(0x8035, arp(3, kMacA, "0.0.0.0", kMacA, "0.0.0.0")),
       "RARP, Reverse Request who-is 00:11:22:33:44:55 tell "
       "00:11:22:33:44:55, length 28"},
      {"rarp reply", kEthernet,
       ethernet(0x8035, arp(4, kMacB, "10.0.0.1", kMacA, "10.0.0.7")),
       "RARP, Reverse Reply 00:11:22:33:44:55 at 10.0.0.7, length 28"},
      {"arp, other operation", kEthernet,
       ethernet(0x0806, arp(9, kMacB, "10.0.0.1", kMacA, "10.0.0.7")),
       "ARP, opcode 9, length 28"},
      {"arp, other hardware", kEthernet,
       ethernet(0x0806, arp(1, kMacA, "10.0.0.2", kMacB, "10.0.0.1", 15)),
       "ARP, hardware type 15, protocol 0x0800, opcode 1, length 28"},
      {"802.1q", kEthernet,
       ethernet(0x8100, join({vlan(0x2064, 0x0800),
                              ipv4(17, kV4, udp(1, 2, 0))})),
       "vlan 100, IP 10.0.0.1.1 > 10.0.0.2.2: UDP, length 0"},
      {"802.1ad over 802.1q", kEthernet,
       ethernet(0x88a8, join({vlan(10, 0x8100), vlan(20, 0x86dd),
                              ipv6(59, kV6, {})})),
       "vlan 10, vlan 20, IP6 2001:db8::1 > 2001:db8::2: no next header"},
      {"vlan tags beyond what is shown", kEthernet,
       ethernet(0x8100, join({vlan(1, 0x8100), vlan(2, 0x8100),
                              vlan(3, 0x8100), vlan(4, 0x8100),
                              vlan(5, 0x8100), vlan(6, 0x8100),
                              vlan(7, 0x8100), vlan(8, 0x8100),
                              vlan(9, 0x0800)})),
       "vlan 1, vlan 2, vlan 3, vlan 4, vlan 5, vlan 6, vlan 7, vlan 8, "
       "ethertype 0x8100, length 50"},
      {"other ethertype", kEthernet, padded(ethernet(0x88cc, Bytes(20, 0))),
       "ethertype 0x88cc, length 60"},
      {"802.3 and llc", kEthernet,
       padded(ethernet(38, join({{0x42, 0x42, 0x03}, Bytes(35, 0)}))),
       "LLC, dsap 0x42, ssap 0x42, length 38"},
      {"snap", kEthernet,
       ethernet(8 + 28, join({{0xaa, 0xaa, 0x03, 0, 0, 0, 0x08, 0x00},
                              ipv4(17, kV4, udp(1, 2, 0))})),
       "IP 10.0.0.1.1 > 10.0.0.2.2: UDP, length 0"},
      {"cooked", 113,
       sll(4, 0x0800, ipv4(17, ip4("127.0.0.1", "127.0.0.1"),
                           udp(40000, 9, 10))),
       "IP 127.0.0.1.40000 > 127.0.0.1.9: UDP, length 10"},
      {"cooked arp", 113,
       sll(1, 0x0806, arp(1, kMacA, "10.0.0.2", Bytes(6, 0), "10.0.0.1")),
       "ARP, Request who-has 10.0.0.1 tell 10.0.0.2, length 28"},
      {"cooked, vlan", 113,
       sll(0, 0x8100, join({vlan(7, 0x0800), ipv4(47, kV4, {})})),
       "vlan 7, IP 10.0.0.1 > 10.0.0.2: ip-proto-47, length 0"},
      {"cooked, llc", 113, sll(3, 4, {0xe0, 0xe0, 0x03, 0xff}),
       "LLC, dsap 0xe0, ssap 0xe0, length 4"},
      {"cooked, other protocol", 113, sll(2, 0x000c, Bytes(16, 0)),
       "Linux cooked protocol 0x000c, length 32"},
      {"cooked v2", 276,
       sll2(0, 0x86dd, ipv6(17, kV6, udp(5353, 5353, 20))),
       "In IP6 2001:db8::1.5353 > 2001:db8::2.5353: UDP, length 20"},
      {"cooked v2, outgoing", 276, sll2(4, 0x0806, arp(2, kMacB, "10.0.0.1", kMacA, "10.0.0.2")),
       "Out ARP, Reply 10.0.0.1 is-at aa:bb:cc:dd:ee:ff, length 28"},
      {"cooked v2, multicast", 276, sll2(2, 0x88cc, Bytes(10, 0)),
       "M ethertype 0x88cc, length 30"},
      {"cooked v2, unknown direction", 276,
       sll2(9, 0x0800, ipv4(17, kV4, udp(1, 2, 0))),
       "IP 10.0.0.1.1 > 10.0.0.2.2: UDP, length 0"},
      {"raw ipv4", 12, ipv4(17, kV4, udp(1, 2, 0)),
       "IP 10.0.0.1.1 > 10.0.0.2.2: UDP, length 0"},
      {"raw ipv6 (OpenBSD's number)", 14, ipv6(59, kV6, {}),
       "IP6 2001:db8::1 > 2001:db8::2: no next header"},
      {"raw ip, file number", 101, ipv4(6, kV4, tcp(1, 2, kSyn, 3, 0, 4)),
       "IP 10.0.0.1.1 > 10.0.0.2.2: Flags [S], seq 3, win 4, length 0"},
      {"ipv4 link type", 228, ipv4(17, kV4, udp(1, 2, 0)),
       "IP 10.0.0.1.1 > 10.0.0.2.2: UDP, length 0"},
      {"ipv6 link type", 229, ipv6(59, kV6, {}),
       "IP6 2001:db8::1 > 2001:db8::2: no next header"},
      {"ipv6 link type, ipv4 inside", 229, ipv4(17, kV4, {}),
       "IP6, bad version 4, length 20"},
      {"ppp", 9, join({{0xff, 0x03, 0x00, 0x21}, ipv4(17, kV4, udp(1, 2, 0))}),
       "IP 10.0.0.1.1 > 10.0.0.2.2: UDP, length 0"},
      {"ppp, no address and control, ipv6", 9, join({{0x00, 0x57}, ipv6(59, kV6, {})}),
       "IP6 2001:db8::1 > 2001:db8::2: no next header"},
      {"ppp, compressed protocol", 9, join({{0x21}, ipv4(17, kV4, udp(1, 2, 0))}),
       "IP 10.0.0.1.1 > 10.0.0.2.2: UDP, length 0"},
      {"ppp, other protocol", 50, {0xff, 0x03, 0xc0, 0x21, 1, 1, 0, 4},
       "PPP protocol 0xc021, length 8"},
      {"cisco hdlc on a ppp serial link", 50, join({{0x0f, 0x00, 0x08, 0x00}, ipv4(17, kV4, udp(1, 2, 0))}),
       "IP 10.0.0.1.1 > 10.0.0.2.2: UDP, length 0"},
      {"cisco hdlc", 104, join({{0x0f, 0x00, 0x86, 0xdd}, ipv6(59, kV6, {})}),
       "IP6 2001:db8::1 > 2001:db8::2: no next header"},
      {"cisco hdlc keepalive", 104, join({{0x8f, 0x00, 0x80, 0x35}, Bytes(14, 0)}),
       "Cisco HDLC protocol 0x8035, length 18"},
      {"raw ip, other version", 12, Bytes{0x50, 0, 0, 0},
       "raw IP version 5, length 4"},
      {"null, little-endian", 0,
       join({family(2, false), ipv4(17, kV4, udp(1, 2, 0))}),
       "IP 10.0.0.1.1 > 10.0.0.2.2: UDP, length 0"},
      {"null, big-endian", 0,
       join({family(2, true), ipv4(17, kV4, udp(1, 2, 0))}),
       "IP 10.0.0.1.1 > 10.0.0.2.2: UDP, length 0"},
      {"null, macOS ipv6", 0, join({family(30, false), ipv6(59, kV6, {})}),
       "IP6 2001:db8::1 > 2001:db8::2: no next header"},
      {"null, other family", 0, join({family(17, false), Bytes(26, 0)}),
       "AF 17, length 30"},
      {"loop", 108, join({family(2, true), ipv4(17, kV4, udp(1, 2, 0))}),
       "IP 10.0.0.1.1 > 10.0.0.2.2: UDP, length 0"},
      {"loop, ipv6", 108, join({family(24, true), ipv6(59, kV6, {})}),
       "IP6 2001:db8::1 > 2001:db8::2: no next header"},
      {"other link type", 147, Bytes(30, 0), "link type 147, length 30"},
      {"negative link type", -5, Bytes(3, 0), "link type -5, length 3"},
      // 802.11, bare and after radio headers.
      {"beacon", kWifi, kBeacon, "Beacon (lab) ESS CH: 6, PRIVACY"},
      {"beacon, ssid of outside bytes", kWifi,
       management(8, announcement(2, element(0, "caf\xc3\xa9\x1b[2J\x7f"))),
       "Beacon (cafM-CM-)^[[2J^?) IBSS"},
      {"beacon, hidden ssid", kWifi,
       management(8, announcement(1, element(0, std::string(5, '\0')))),
       "Beacon () ESS"},
      {"beacon, ssid beyond its longest", kWifi,
       management(8, announcement(1, element(0, std::string(40, 'w')))),
       "Beacon (wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww) ESS"},
      {"beacon with ht control", kWifi,
       management(8, announcement(1, element(0, "lab")), kOrder),
       "Beacon (lab) ESS"},
      {"probe request", kWifi,
       management(4, join({element(0, "lab"), kRates})),
       "Probe Request (lab)"},
      {"probe response", kWifi,
       management(5, announcement(0x0001, join({element(0, "lab"),
                                                element(3, "\x0b")}))),
       "Probe Response (lab) CH: 11"},
      {"authentication", kWifi,
       management(11, join({le16(0), le16(1), le16(0)})),
       "Authentication (Open System)-1"},
      {"authentication refused", kWifi,
       management(11, join({le16(3), le16(2), le16(17)})),
       "Authentication (SAE)-2: status 17"},
      {"deauthentication", kWifi, management(12, le16(3)),
       "DeAuthentication (00:11:22:33:44:55): reason 3"},
      {"disassociation", kWifi, management(10, le16(8)),
       "Disassociation: reason 8"},
      {"association request", kWifi,
       management(0, join({le16(0x0431), le16(10), element(0, "lab")})),
       "Assoc Request (lab)"},
      {"association response", kWifi,
       management(1, join({le16(0x0431), le16(0), le16(0xc02a), kRates})),
       "Assoc Response AID(2a): Successful"},
      {"reassociation request", kWifi,
       management(2, join({le16(0x0431), le16(10), kMacB,
                           element(0, "lab")})),
       "ReAssoc Request (lab) AP : aa:bb:cc:dd:ee:ff"},
      {"action", kWifi, management(13, {3, 0, 1, 2}),
       "Action (00:11:22:33:44:55): BA Act#0"},
      {"action, reserved category", kWifi, management(14, {50, 1}),
       "Action No Ack (00:11:22:33:44:55): Reserved(50) Act#1"},
      {"protected management frame", kWifi,
       management(12, Bytes(18, 0x5e), kProtected),
       "DeAuthentication, protected, length 18"},
      {"other management subtype", kWifi, management(7, {}),
       "Management subtype 7, length 24"},
      {"acknowledgment", kWifi, kAcknowledgment,
       "Acknowledgment RA:00:11:22:33:44:55"},
      {"request to send", kWifi, wifi(1, 11, 0, join({kMacB, kMacA})),
       "Request-To-Send TA:00:11:22:33:44:55"},
      {"clear to send", kWifi, wifi(1, 12, 0, kMacB),
       "Clear-To-Send RA:aa:bb:cc:dd:ee:ff"},
      {"block ack", kWifi,
       wifi(1, 9, 0, join({kMacB, kMacA, le16(5), le16(0x0120), Bytes(8, 0)})),
       "BA RA:aa:bb:cc:dd:ee:ff"},
      {"block ack request", kWifi,
       wifi(1, 8, 0, join({kMacB, kMacA, le16(4), le16(0x0120)})),
       "BAR RA:aa:bb:cc:dd:ee:ff TA:00:11:22:33:44:55 CTL(4) SEQ(288)"},
      {"power save poll", kWifi,
       join({{0xa4, 0x10}, le16(0xc005), kMacB, kMacA}),
       "Power Save-Poll AID(c005)"},
      {"reserved control subtype", kWifi, wifi(1, 1, 0, kMacA),
       "Control subtype 1, length 10"},
      {"data, llc/snap, ipv4 udp", kWifi, data(0, kToDs, kUdp),
       "IP 10.0.0.1.5000 > 10.0.0.2.53: UDP, length 20"},
      {"qos data, ipv6 tcp", kWifi,
       data(8, kFromDs,
            snap(0x86dd, ipv6(6, kV6, tcp(443, 51000, kAck, 1, 2, 3, 10)))),
       "IP6 2001:db8::1.443 > 2001:db8::2.51000: Flags [.], seq 1:11, "
       "ack 2, win 3, length 10"},
      {"qos data with ht control", kWifi,
       data(8, kToDs | kOrder, kUdp),
       "IP 10.0.0.1.5000 > 10.0.0.2.53: UDP, length 20"},
      {"four-address qos data", kWifi,
       data(8, kToDs | kFromDs,
            snap(0x0806, arp(1, kMacA, "10.0.0.2", Bytes(6, 0), "10.0.0.1"))),
       "ARP, Request who-has 10.0.0.1 tell 10.0.0.2, length 28"},
      {"four-address data", kWifi, data(0, kToDs | kFromDs, kUdp),
       "IP 10.0.0.1.5000 > 10.0.0.2.53: UDP, length 20"},
      {"aggregate", kWifi,
       data(8, kToDs,
            join({kMacB, kMacA, be16(static_cast<std::uint16_t>(kUdp.size())),
                  kUdp, Bytes(2, 0), kMacB, kMacA, be16(4), Bytes(4, 0)}),
            0x85),
       "A-MSDU, IP 10.0.0.1.5000 > 10.0.0.2.53: UDP, length 20"},
      {"protected data", kWifi,
       data(0, kToDs | kProtected, Bytes(60, 0x5e)),
       "Data, protected, length 60"},
      {"protected qos data", kWifi,
       data(8, kFromDs | kProtected, Bytes(60, 0x5e)),
       "QoS Data, protected, length 60"},
      {"null function", kWifi, data(4, kToDs | 0x10, {}), "Null function"},
      {"qos null function", kWifi, data(12, kToDs, {}), "QoS Null function"},
      {"data, empty", kWifi, data(0, kToDs, {}), "Data"},
      {"data, other llc", kWifi, data(0, kToDs, {0x42, 0x42, 0x03, 0, 1}),
       "LLC, dsap 0x42, ssap 0x42, length 5"},
      {"data, other ethertype", kWifi, data(0, kFromDs, snap(0x888e, {2, 3})),
       "ethertype 0x888e, length 34"},
      {"other 802.11 version", kWifi, {0xd5, 0, 0, 0},
       "802.11 version 1, length 4"},
      {"extension frame", kWifi, wifi(3, 1, 0, Bytes(20, 0)),
       "Extension subtype 1, length 24"},
      {"radiotap", kRadiotap, kRadioBeacon,
       "54.0 Mb/s 2437 MHz -40dBm signal Beacon (lab) ESS CH: 6, PRIVACY"},
      {"radiotap, fields aligned after extended presence", kRadiotap,
       // TSF timer and signal named in the first of two words: the timer at
       // 16, not 12, and the signal after it.
       radiotap({0x21, 0, 0, 0x80, 0, 0, 0, 0},
                join({Bytes(4, 0x77), Bytes(8, 0x01), {0xce}}),
                kAcknowledgment),
       "-50dBm signal Acknowledgment RA:00:11:22:33:44:55"},
      {"radiotap, half-megabit rate", kRadiotap,
       radiotap({kRadioRate, 0, 0, 0}, {11}, kAcknowledgment),
       "5.5 Mb/s Acknowledgment RA:00:11:22:33:44:55"},
      {"radiotap, mcs index", kRadiotap,
       radiotap({kRadioRate, 0, 0, 0}, {0x87}, kAcknowledgment),
       "MCS 7 Acknowledgment RA:00:11:22:33:44:55"},
      {"radiotap, frame check sequence", kRadiotap,
       radiotap(kRadioPresent, radioFields(kRadioFcs, 12, 3),
                join({data(8, kFromDs | kProtected, Bytes(60, 0x5e)),
                      Bytes(4, 0xfc)})),
       "6.0 Mb/s 2437 MHz 3dBm signal QoS Data, protected, length 60"},
      {"radiotap, padded header", kRadiotap,
       radiotap(kRadioPresent, radioFields(kRadioPadded, 2, -90), [] {
         // QoS data, since its header is 26 bytes long and so not a multiple of four. That is the
         // case in which padding is put between the header and the payload.
         Bytes frame = data(8, kToDs, kUdp);
         // Two zero bytes after the 24-byte header and the 2-byte QoS control move the payload
         // from 26 to 28. kRadioPadded in the radio flags tells the reader to skip them; otherwise
         // it would take them for the start of the LLC header.
         frame.insert(frame.begin() + 26, {0, 0});
         return frame;
       }()),
       "1.0 Mb/s 2437 MHz -90dBm signal IP 10.0.0.1.5000 > 10.0.0.2.53: "
       "UDP, length 20"},
      {"radiotap, header length below its own", kRadiotap,
       join({{0, 0, 4, 0}, Bytes(4, 0), kAcknowledgment}),
       "bad radiotap header length 4"},
      {"radiotap, header longer than the frame", kRadiotap,
       join({{0, 0, 200, 0}, Bytes(4, 0), kAcknowledgment}),
       "bad radiotap header length 200"},
      {"prism", 119, join({{0, 0, 0, 0x44}, Bytes(140, 0), kAcknowledgment}),
       "Acknowledgment RA:00:11:22:33:44:55"},
      {"prism holding avs", 119,
       join({{0x80, 0x21, 0x10, 0x01, 0, 0, 0, 64}, Bytes(56, 0), kBeacon}),
       "Beacon (lab) ESS CH: 6, PRIVACY"},
      {"avs", 163,
       join({{0x80, 0x21, 0x10, 0x02, 0, 0, 0, 64}, Bytes(56, 0),
             kAcknowledgment}),
       "Acknowledgment RA:00:11:22:33:44:55"},
      {"avs, header length below its own", 163,
       join({{0x80, 0x21, 0x10, 0x01, 0, 0, 0, 7}, kAcknowledgment}),
       "bad AVS header length 7"},
      // Captures cut by a snapshot length: what is there, and the mark.
      {"cut in the tcp header", kEthernet,
       ethernet(0x0800, ipv4(6, kV4, Bytes{0, 80, 0x13, 0x88, 0, 0})),
       "IP 10.0.0.1.80 > 10.0.0.2.5000: [|tcp]", 200},
      {"cut before the ports", kEthernet,
       ethernet(0x0800, ipv4(17, kV4, Bytes{0, 80})),
       "IP 10.0.0.1 > 10.0.0.2: [|udp]", 200},
      {"cut in the ip header", kEthernet, ethernet(0x0800, Bytes{0x45, 0}),
       "IP [|ip]", 200},
      {"cut in the ipv6 header", kEthernet, ethernet(0x86dd, Bytes{0x60, 0}),
       "IP6 [|ip6]", 200},
      {"cut in an extension header", kEthernet,
       ethernet(0x86dd, ipv6(0, kV6, {58, 0})),
       "IP6 2001:db8::1 > 2001:db8::2: [|hbhopt]", 200},
      {"cut in the ethernet header", kEthernet, Bytes(13, 0), "[|ether]", 200},
      {"cut in the radiotap header", kRadiotap,
       Bytes(kRadioBeacon.begin(), kRadioBeacon.begin() + 12),
       "[|802.11_radio]", 200},
      {"cut in the 802.11 header", kWifi, Bytes(kBeacon.begin(),
                                                kBeacon.begin() + 20),
       "Beacon [|802.11]", 200},
      {"cut in the beacon's fixed fields", kWifi,
       Bytes(kBeacon.begin(), kBeacon.begin() + 30), "Beacon [|802.11]", 200},
      {"cut in the ssid", kRadiotap,
       Bytes(kRadioBeacon.begin(), kRadioBeacon.begin() + 15 + 38),
       "54.0 Mb/s 2437 MHz -40dBm signal Beacon ESS, PRIVACY [|802.11]", 200},
      {"cut in later elements", kWifi,
       Bytes(kBeacon.begin(), kBeacon.end() - 2),
       "Beacon (lab) ESS, PRIVACY [|802.11]", 200},
      {"cut in an acknowledgment", kWifi,
       Bytes(kAcknowledgment.begin(), kAcknowledgment.end() - 1),
       "Acknowledgment [|802.11]", 200},
      {"cut in the qos control", kWifi, Bytes(25, 0x88), "QoS Data [|802.11]",
       200},
      {"cut in the snap header", kWifi, [] {
         Bytes frame = data(0, kToDs, kUdp);
         // 24 bytes of 802.11 header and 6 of the 8 bytes of LLC and SNAP: enough to recognize
         // SNAP, too few for the ethertype in its last two bytes.
         frame.resize(30);
         return frame;
       }(),
       "[|snap]", 200},
      {"snapshot shorter than the payload", kEthernet,
       ethernet(0x0800, ipv4(6, kV4, tcp(1, 2, kAck, 5, 6, 7), 0, 0, 1040)),
       "IP 10.0.0.1.1 > 10.0.0.2.2: Flags [.], seq 5:1005, ack 6, win 7, "
       "length 1000",
       1054},
  };
}

// Runs describePacket with a buffer of full size and checks what must hold for any line, whatever
// the frame. The tests below get their lines through it, so these checks also apply to the cut
// copies and the random addresses.
std::string describe(int linkType, const std::uint8_t* data,
                     std::uint32_t caplen, std::uint32_t len) {
  // Left uninitialized on purpose of the check below: the text's end must come from the NUL that
  // describePacket writes.
  char line[kPacketTextSize];
  const std::size_t length =
      describePacket(linkType, data, caplen, len, line, sizeof line);
  // The returned length leaves out the terminating NUL. A zero byte copied from a packet into the
  // line would end strlen early and fail here. EXPECT is used because ASSERT returns without a
  // value and does not compile in a function that returns one.
  EXPECT_EQ(length, std::strlen(line));
  // The line goes to a terminal: nothing from the packet may reach it raw.
  for (std::size_t i = 0; i < length; ++i) {
    // Holds whether char is signed or not: a byte such as 0xc3 is either negative and fails the
    // first comparison, or above 0x7e and fails the second. The beacon whose SSID has such bytes
    // must show them as "M-C" and the like.
    EXPECT_TRUE(line[i] >= 0x20 && line[i] <= 0x7e) << line;
  }
  // Built from the returned length, so the comparisons in the callers test that length too.
  return std::string(line, length);
}

// The main check of the table: each frame is read at its full captured size and its line compared
// to the letter.
TEST(PacketTextTest, EveryKindOfFrameReadsAsPacketToolsPrintIt) {
  // The vector that cases() returns lives until the loop ends, so the references into it stay
  // valid.
  for (const Case& c : cases()) {
    const auto caplen = static_cast<std::uint32_t>(c.bytes.size());
    // Zero stands for a frame captured whole, where both lengths are equal.
    const std::uint32_t len = c.len != 0 ? c.len : caplen;
    // The copy owns its heap block and must live until the reader has returned. The vector's own
    // storage would not do, as it may have spare capacity behind the frame.
    const auto copy = exactCopy(c.bytes, caplen);
    EXPECT_EQ(describe(c.linkType, copy.get(), caplen, len), c.line) << c.name;
  }
}

// Every cut copy of every frame, from nothing to all of it less a byte:
// a line, a bounded read, and nothing the frame does not hold. What a cut
// frame may say is checked above on a few; here it must only say something.
TEST(PacketTextTest, EveryCutCopyGivesALineWithoutReadingPastIt) {
  for (const Case& c : cases()) {
    const auto whole = static_cast<std::uint32_t>(c.bytes.size());
    // The wire length stays that of the whole frame while the captured length shrinks, as in a
    // capture with a small snapshot length.
    const std::uint32_t len = c.len != 0 ? c.len : whole;
    // Starts at 0, where there is not even a link header to read, and stops before the whole size,
    // which the test above covers.
    for (std::uint32_t caplen = 0; caplen < whole; ++caplen) {
      const auto copy = exactCopy(c.bytes, caplen);
      const std::string line = describe(c.linkType, copy.get(), caplen, len);
      // Even with no bytes captured there must be some text, for instance the mark of the header
      // that is missing.
      EXPECT_FALSE(line.empty()) << c.name << " cut to " << caplen;
      // The buffer holds at most kPacketTextSize - 1 characters before the NUL. A line of exactly
      // that length may have lost its end, so only a shorter one proves that the buffer was large
      // enough.
      EXPECT_LT(line.size(), kPacketTextSize - 1)
          << c.name << " cut to " << caplen;
    }
  }
}

// A buffer of any size gets the start of the line and its NUL, and nothing
// past its end.
TEST(PacketTextTest, ShortBuffersGetTheStartOfTheLine) {
  for (const Case& c : cases()) {
    const auto caplen = static_cast<std::uint32_t>(c.bytes.size());
    // The full line is the reference for all the short ones, so this test does not depend on the
    // expected texts in the table.
    const std::string whole = describe(c.linkType, c.bytes.data(), caplen,
                                       c.len != 0 ? c.len : caplen);
    // size() + 1 is the first size at which the whole line and its NUL fit. For "Data", the sizes
    // run from 0 to 5.
    for (std::size_t size = 0; size <= whole.size() + 1; ++size) {
      // Eight marker characters stand behind the part the reader is told about. They also keep
      // &buffer[0] pointing at real storage when the size is 0.
      std::string buffer(size + 8, '#');
      const std::size_t length =
          describePacket(c.linkType, c.bytes.data(), caplen,
                         c.len != 0 ? c.len : caplen, &buffer[0], size);
      // Zero is handled apart because size is unsigned and size - 1 would wrap to the largest
      // value. For "Data" a size of 3 gives 2 characters, "Da" and the NUL; a size of 5 gives all
      // 4.
      const std::size_t fits = size == 0 ? 0 : std::min(size - 1, whole.size());
      // The count returned is of characters written, not of those the full line would need, unlike
      // snprintf. ASSERT ends the test at the first wrong count, as the comparisons below rest on
      // the same number.
      ASSERT_EQ(length, fits) << c.name << " in " << size;
      EXPECT_EQ(buffer.substr(0, fits), whole.substr(0, fits));
      // With a size of 0 there is no room even for the NUL, so nothing may be written. The marker
      // check below then covers the buffer from its first byte.
      if (size > 0) {
        EXPECT_EQ(buffer[fits], '\0') << c.name << " in " << size;
      }
      // Catches a write past the given size, including a NUL put at buffer[size], which is the
      // usual mistake by one.
      EXPECT_EQ(buffer.substr(size), std::string(8, '#'))
          << c.name << " in " << size;
    }
  }
  // With both lengths 0, null pointers are allowed for the frame and for the buffer: neither may
  // be followed, and the result is 0.
  EXPECT_EQ(describePacket(1, nullptr, 0, 0, nullptr, 0), 0u);
}

// IPv6 addresses as inet_ntop writes them: zero runs of every length and
// place, ties, and the forms with an IPv4 tail.
TEST(PacketTextTest, Ipv6AddressesAreWrittenAsInetNtopWritesThem) {
  // A fixed seed, and % in place of a library distribution: the generator's sequence is laid down
  // by the C++ standard while the distributions' results are not. A failure therefore comes back
  // with the same addresses on the next run.
  std::mt19937 random(7);
  std::vector<Bytes> addresses;
  for (const char* text :
       {"::", "::1", "1::", "::ffff:1.2.3.4", "::1.2.3.4", "::ffff:0:1.2.3.4",
        "1:0:0:1:0:0:0:1", "1:0:1:0:1:0:1:0", "0:0:1:0:0:1:0:0",
        "fe80::abcd:ef01:2345:6789", "1:2:3:4:5:6:7:8", "::fffe:1.2.3.4",
        "0:0:0:0:0:1:0:0"}) {
    Bytes address(16);
    // inet_pton returns 1 only on success. An address it refused would stay all zeros and test
    // "::" once more without a word, so a misspelled entry stops the test.
    ASSERT_EQ(inet_pton(AF_INET6, text, address.data()), 1) << text;
    addresses.push_back(address);
  }
  for (int i = 0; i < 3000; ++i) {
    Bytes address(16);
    for (int group = 0; group < 8; ++group) {
      // Mostly zero groups, so that runs of every length turn up.
      const std::uint32_t value = random() % 3 == 0 ? random() % 0x10000 : 0;
      // One group in fifty is 0xffff, so that the prefix ::ffff: of a mapped IPv4 address comes up
      // as well: five zero groups and then 0xffff are to be expected about seven times in 3000
      // addresses. Offset 2 * group is where the group's two bytes start.
      put16(address, 2 * group, random() % 50 == 0 ? 0xffff : value);
    }
    addresses.push_back(address);
  }
  for (const Bytes& address : addresses) {
    // INET6_ADDRSTRLEN is enough for the longest form, one with an IPv4 tail, and its NUL.
    char expected[INET6_ADDRSTRLEN];
    // The C library's own text is the expected value, so the forms need not be spelled out here.
    // If it failed, the buffer would hold nothing to compare with, hence ASSERT.
    ASSERT_NE(inet_ntop(AF_INET6, address.data(), expected, sizeof expected),
              nullptr);
    // The same address serves as source and destination, so both places in the line are checked
    // with one frame.
    Bytes pair = address;
    pair.insert(pair.end(), address.begin(), address.end());
    // Next header 59 says that nothing follows, so the line is just the two addresses and fixed
    // words.
    const Bytes frame = ethernet(0x86dd, ipv6(59, pair, {}));
    EXPECT_EQ(
        describe(1, frame.data(), frame.size(), frame.size()),
        "IP6 " + std::string(expected) + " > " + expected + ": no next header");
  }
}

// Where a sample was seen, before what it is on its --show line: every form
// of interface sFlow has, IPv6 agents, a sub-agent, and a buffer too short.
TEST(PacketTextTest, ASampleSaysWhereItWasSeen) {
  // Lets the table below give agents as text. It uses EXPECT, as a lambda that returns a value
  // cannot contain ASSERT; after a failed parse the row goes on with whatever the address then
  // holds and its text comparison shows the rest.
  const auto address = [](const char* text) {
    SampleAddress parsed;
    EXPECT_TRUE(parseSampleAddress(text, &parsed)) << text;
    return parsed;
  };
  using Port = SampleInterface;
  // Hides the outer Case within this test. Its members are in the order in which they appear in
  // the printed line.
  struct Case {
    SampleAddress agent;
    // Left out of the line when 0; otherwise printed as "sub 1" after the agent.
    std::uint32_t subAgent;
    // A kind and a number. What the number means depends on the kind, so the table pairs each kind
    // with a value that shows how it is printed.
    Port input;
    Port output;
    // Printed after "1:" as it stands, with 0 and the largest 32-bit value as the two ends.
    std::uint32_t rate;
    const char* text;
  };
  // An index prints as its number, except kSampleInternal, which prints as "local". Several
  // outputs print as "multi:2", or as "multi" when their count is 0. A discarded packet prints as
  // "drop" without its reason, here 258, and other forms as "?" and the number. The brackets
  // accepted around an IPv6 agent are not printed, and an agent that was not set leaves the line
  // starting with a space.
  const Case cases[] = {
      {address("10.0.0.2"),
       0,
       {Port::kIndex, 3},
       {Port::kIndex, 7},
       1000,
       "10.0.0.2 if 3>7 1:1000"},
      {address("[2001:db8::2]"),
       1,
       {Port::kIndex, 3},
       {Port::kMultiple, 2},
       400,
       "2001:db8::2 sub 1 if 3>multi:2 1:400"},
      {address("::ffff:192.0.2.1"),
       0,
       {Port::kIndex, kSampleInternal},
       {Port::kMultiple, 0},
       1,
       "::ffff:192.0.2.1 if local>multi 1:1"},
      {address("192.0.2.1"),
       4294967295u,
       {Port::kIndex, 0},
       {Port::kDiscarded, 258},
       4294967295u,
       "192.0.2.1 sub 4294967295 if 0>drop 1:4294967295"},
      {address("192.0.2.1"),
       0,
       {Port::kOther, 1073741823},
       {Port::kOther, 5},
       0,
       "192.0.2.1 if ?1073741823>?5 1:0"},
      {SampleAddress{}, 0, {}, {}, 1, " if 0>0 1:1"},
  };
  for (const Case& c : cases) {
    // A fresh source for each row, so nothing from the row before can carry over.
    SampleSource source;
    source.agent = c.agent;
    source.subAgent = c.subAgent;
    source.input = c.input;
    source.output = c.output;
    source.samplingRate = c.rate;
    char text[kSampleSourceTextSize];
    const std::size_t length = describeSampleSource(source, text, sizeof text);
    EXPECT_EQ(std::string(text, length), c.text);
    // Checks the NUL and that it stands right behind the text, which the comparison above cannot
    // see because it goes by the length.
    EXPECT_EQ(std::strlen(text), length);
    // Cut to fit a short buffer, and ended.
    char shortText[8];
    EXPECT_EQ(describeSampleSource(source, shortText, sizeof shortText), 7u);
    // Reads the buffer up to its NUL, so a missing terminator shows up here.
    EXPECT_EQ(std::string(shortText), std::string(c.text).substr(0, 7));
  }
}

// The local time zone is the C library's; these zones need no zone files.
class CaptureTimeTest : public ::testing::Test {
 protected:
  // Remembers the time zone of the process before a test changes it. The environment is shared by
  // all tests in this program, so a zone left behind could change the results of others.
  void SetUp() override {
    const char* zone = std::getenv("TZ");
    // Copied, because the pointer from getenv may no longer be valid after the setenv calls in the
    // tests.
    if (zone) saved_ = zone;
    hadZone_ = zone != nullptr;
  }
  // gtest calls this after a failed ASSERT too, so the zone is put back however the test ends.
  void TearDown() override {
    if (hadZone_) {
      setenv("TZ", saved_.c_str(), 1);
    } else {
      // Not the same as setting TZ to an empty string: only an unset variable brings back the
      // system's own default zone.
      unsetenv("TZ");
    }
    // Changing the variable alone is not enough; tzset makes the C library read it again.
    tzset();
  }
  // Both steps are needed, in this order. localtime_r is not obliged to look at TZ by itself, so
  // without tzset a test could still run in the zone before it.
  static void useZone(const char* zone) {
    setenv("TZ", zone, 1);
    tzset();
  }
  // Takes microseconds since the epoch, negative before it, and checks that the returned length
  // agrees with the NUL before handing back the text.
  static std::string format(std::int64_t micros) {
    char text[kCaptureTimeSize];
    const std::size_t length = formatCaptureTime(micros, text, sizeof text);
    EXPECT_EQ(length, std::strlen(text));
    return std::string(text, length);
  }

  std::string saved_;
  // Tells an unset TZ from one set to an empty string, which saved_ alone cannot do.
  bool hadZone_ = false;
};

TEST_F(CaptureTimeTest, LocalClockTimeWithMicroseconds) {
  // Each zone with seconds of its own: the last second converted is kept.
  useZone("UTC0");
  // 1700000000 seconds leave 80000 after whole days, which is 22 hours, 13 minutes and 20 seconds.
  EXPECT_EQ(format(1700000000123456), "22:13:20.123456");
  // The clock part stays the same and only the fraction changes; it keeps its leading zeros,
  // always six digits.
  EXPECT_EQ(format(1700000000000001), "22:13:20.000001");  // same second
  // The last microsecond of its second: it must be cut off and not rounded up to 22:14:20.
  EXPECT_EQ(format(1700000059999999), "22:14:19.999999");
  // The division must round down, to second -1 and 999999 microseconds. Rounding toward zero would
  // give second 0 and a fraction of -1.
  EXPECT_EQ(format(-1), "23:59:59.999999");  // before the epoch
  EXPECT_EQ(format(0), "00:00:00.000000");
  // In TZ strings a positive number lies west of Greenwich, so this is five hours behind UTC:
  // 22:15:00 becomes 17:15:00.
  useZone("EST5");
  EXPECT_EQ(format(1700000100000007), "17:15:00.000007");
  // The minus sign means east, so five and a half hours are added to 22:16:40, which passes
  // midnight to 03:46:40. The half hour shows that the minutes are converted as well as the hours.
  useZone("IST-5:30");
  EXPECT_EQ(format(1700000200000000), "03:46:40.000000");
  // Beyond the C library's calendar: still a clock time.
  EXPECT_EQ(format(INT64_MAX).size(), 15u);
  // The smallest value has no positive counterpart in 64 bits, so code that negated it to get at
  // the fraction would overflow.
  EXPECT_EQ(format(INT64_MIN).size(), 15u);
}

TEST_F(CaptureTimeTest, ShortBuffersGetTheStartOfTheTime) {
  useZone("UTC0");
  const std::string whole = format(1700000300654321);
  // The short copies below are compared with this text, so it has to be right before the loop
  // starts.
  ASSERT_EQ(whole, "22:18:20.654321");
  // From no room at all to 16 bytes, the first size that holds the 15 characters and the NUL.
  for (std::size_t size = 0; size <= whole.size() + 1; ++size) {
    // Four marker characters follow the part the formatter may use; they must come through
    // untouched at each size.
    std::string buffer(size + 4, '#');
    // The same rule as for packet lines: one byte goes to the NUL, so a size of 6 gives "22:18"
    // and a size of 1 gives only the NUL.
    const std::size_t fits = size == 0 ? 0 : std::min(size - 1, whole.size());
    EXPECT_EQ(formatCaptureTime(1700000300654321, &buffer[0], size), fits);
    EXPECT_EQ(buffer.substr(0, fits), whole.substr(0, fits));
    // A buffer of size 0 gets no NUL, and buffer[0] is then a marker that must still be there.
    if (size > 0) {
      EXPECT_EQ(buffer[fits], '\0');
    }
    EXPECT_EQ(buffer.substr(size), "####");
  }
}

}  // namespace
}  // namespace wiretune
