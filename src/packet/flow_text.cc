/*
 * Builds a flow's text line from left to right in a bounded line writer: the record's source if it
 * has one, the conversation read from the packet's headers, then the flow's totals. Header bytes
 * are reached through a small bounds-checked view, and the conversation writer checks that a layer
 * is present before using it, leaving a mark such as "[|ip]" where the headers are cut short. The
 * byte-count writer also serves the public formatter on its own, so both show sizes alike.
 */
#include "packet/flow_text.h"

#include "packet/packet_text.h"
#include "packet/sample_source.h"
#include "packet/text_line.h"

namespace wiretune {
namespace {

using text::Line;

constexpr std::uint32_t kEthernetHeader = 14;

// The headers' bytes, read only where they are.
struct Headers {
  const std::uint8_t* data;
  std::uint32_t size;

  bool has(std::uint32_t offset, std::uint32_t count) const {
    // Subtracting after the first test keeps this from wrapping, as offset + count could for large
    // values.
    return offset <= size && count <= size - offset;
  }
  std::uint8_t u8(std::uint32_t offset) const {
    // A byte past the end reads as 0, so callers that must tell a missing field from a zero one
    // ask has() first.
    return offset < size ? data[offset] : 0;
  }
  std::uint16_t u16(std::uint32_t offset) const {
    // Network order, high byte first: 0x08 then 0x00 gives 0x0800.
    return static_cast<std::uint16_t>(u8(offset) << 8 | u8(offset + 1));
  }
};

// Tenths, as "12.3".
void tenths(Line& line, std::uint64_t value) {
  line.decimal(value / 10);
  line.put('.');
  line.decimal(value % 10);
}

void writeBytes(Line& line, std::uint64_t bytes) {
  if (bytes < 1000) {
    line.decimal(bytes);
    line.put(" B");
    return;
  }
  static constexpr const char* kUnits[] = {" KB", " MB", " GB",
                                           " TB", " PB", " EB"};
  constexpr std::size_t kLast = sizeof kUnits / sizeof kUnits[0] - 1;
  // The unit stops growing at EB, 10^18, which still fits 64 bits; the next step would not.
  std::uint64_t unit = 1000;
  for (std::size_t index = 0;; ++index, unit *= 1000) {
    // Tenths of the unit, rounded; a unit that would show 1000.0 or more
    // gives way to the next.
    const std::uint64_t tenth = unit / 10;
    // Rounds by the remainder instead of adding half a step first, which could overflow near the
    // largest value. 48,249 bytes: tenth is 100, 482 with 49 left over, so "48.2 KB". 999,950
    // bytes: 9,999 with 50 left over rounds to 10,000, so the loop goes on to MB and gives "1.0
    // MB".
    const std::uint64_t count =
        bytes / tenth + (bytes % tenth >= tenth / 2 ? 1 : 0);
    if (count < 10000 || index == kLast) {
      tenths(line, count);
      line.put(kUnits[index]);
      return;
    }
  }
}

// Local time of day to the millisecond.
void writeTime(Line& line, std::int64_t micros) {
  char text[kCaptureTimeSize];
  const std::size_t length = formatCaptureTime(micros, text, sizeof text);
  // "HH:MM:SS.uuuuuu" cut to "HH:MM:SS.mmm".
  text[length > 12 ? 12 : length] = '\0';
  line.put(text);
}

void writeAddress(Line& line, const SampleAddress& address) {
  char text[kSampleAddressTextSize];
  formatSampleAddress(address, text, sizeof text);
  line.put(text);
}

void writeSource(Line& line, const SampleSource& source) {
  writeAddress(line, source.agent);
  if (source.subAgent != 0) {
    line.put(" domain ");
    line.decimal(source.subAgent);
  }
  line.put(" if ");
  line.decimal(source.input.value);
  line.put('>');
  line.decimal(source.output.value);
  // A rate of 0 or 1 adds nothing to the line.
  if (source.samplingRate > 1) {
    line.put(" 1:");
    line.decimal(source.samplingRate);
  }
  line.put(' ');
  writeTime(line, source.flow.firstMicros);
  line.put('-');
  writeTime(line, source.flow.lastMicros);
  line.put(' ');
}

// TCP's flags as a connection shows them, from its opening to its end.
void writeTcpFlags(Line& line, std::uint8_t flags) {
  struct Flag {
    std::uint8_t bit;
    char letter;
  };
  // The table's order, not the bits' order, decides the order of the letters: 0x1b has the bits
  // 0x02, 0x10, 0x08 and 0x01 and gives "[S.PF]".
  static constexpr Flag kOrder[] = {{0x02, 'S'}, {0x10, '.'}, {0x08, 'P'},
                                    {0x20, 'U'}, {0x01, 'F'}, {0x04, 'R'},
                                    {0x40, 'E'}, {0x80, 'W'}};
  line.put('[');
  if (flags == 0) line.put("none");
  for (const Flag& flag : kOrder) {
    if (flags & flag.bit) line.put(flag.letter);
  }
  line.put(']');
}

// ICMP's message: the words packet tools use, and for an unreachable
// message what could not be reached, by its code.
const char* icmpText(std::uint8_t type, std::uint8_t code) {
  // Types without a case here fall through to the shared name table, whose answer the caller tests
  // for null.
  switch (type) {
    case 0:
      return "echo reply";
    case 3: {
      static constexpr const char* kUnreachable[] = {
          "net unreachable", "host unreachable", "protocol unreachable",
          "port unreachable", "unreachable - need to frag"};
      // The test keeps codes from 5 up out of the five-entry table; writeIcmp then adds their
      // number.
      return code < 5 ? kUnreachable[code] : "unreachable";
    }
    case 5:
      return "redirect";
    case 8:
      return "echo request";
    case 11:
      return "time exceeded";
    case 12:
      return "parameter problem";
  }
  return icmpTypeName(type);
}

void writeIcmp(Line& line, const Headers& icmp, std::uint32_t at, bool ipv6) {
  line.put(ipv6 ? "ICMP6" : "ICMP");
  // Type and code are the first two bytes; with fewer, neither is shown.
  if (!icmp.has(at, 2)) {
    line.put(" [|icmp]");
    return;
  }
  const std::uint8_t type = icmp.u8(at);
  const std::uint8_t code = icmp.u8(at + 1);
  const char* text = ipv6 ? icmp6TypeName(type) : icmpText(type, code);
  line.put(' ');
  if (text != nullptr) {
    line.put(text);
  } else {
    line.put("type-#");
    line.decimal(type);
  }
  // The code is written where the words don't already account for it: IPv4 type 3 with code 13
  // gives "unreachable code 13", while code 3 is already "port unreachable". For other named types
  // a nonzero code is left out.
  if (code != 0 && (text == nullptr || (!ipv6 && type == 3 && code >= 5))) {
    line.put(" code ");
    line.decimal(code);
  }
}

// The conversation its headers tell.
void writeConversation(Line& line, const Headers& headers) {
  if (!headers.has(0, kEthernetHeader)) {
    line.put("[|ether]");
    return;
  }
  const std::uint16_t etherType = headers.u16(12);
  const bool ipv6 = etherType == 0x86dd;
  if (etherType != 0x0800 && !ipv6) {
    // The frame holds the destination address first and the source at byte 6, so they are read in
    // reverse to show source > destination.
    line.mac(headers.data + 6);
    line.put(" > ");
    line.mac(headers.data);
    line.put(": ethertype ");
    if (etherType == 0x0806) line.put("ARP ");
    line.put("(0x");
    line.hex(etherType, 4);
    line.put(')');
    return;
  }
  const std::uint32_t ip = kEthernetHeader;
  // The IP header is taken at its fixed length, so what follows it is read from byte 34 for IPv4
  // and byte 54 for IPv6.
  const std::uint32_t ipHeader = ipv6 ? 40 : 20;
  if (!headers.has(ip, ipHeader)) {
    line.put(ipv6 ? "[|ip6]" : "[|ip]");
    return;
  }
  const std::uint8_t protocol = headers.u8(ip + (ipv6 ? 6 : 9));
  const std::uint8_t* source = headers.data + ip + (ipv6 ? 8 : 12);
  const std::uint8_t* destination = headers.data + ip + (ipv6 ? 24 : 16);
  const std::uint32_t next = ip + ipHeader;
  // Both ports lie in the first four bytes of TCP and UDP alike, so they can be shown even when
  // the rest of the header is cut off.
  const bool ports = (protocol == 6 || protocol == 17) && headers.has(next, 4);
  const auto address = [&line, ipv6](const std::uint8_t* bytes) {
    if (ipv6) {
      line.ipv6(bytes);
    } else {
      line.ipv4(bytes);
    }
  };
  address(source);
  if (ports) {
    line.put('.');
    line.decimal(headers.u16(next));
  }
  line.put(" > ");
  address(destination);
  if (ports) {
    line.put('.');
    line.decimal(headers.u16(next + 2));
  }
  line.put(": ");
  switch (protocol) {
    case 6:
      line.put("TCP ");
      // The flags are byte 13 of the TCP header, so 14 bytes are needed. With 4 to 13 the line has
      // its ports but ends in "[|tcp]".
      if (headers.has(next, 14)) {
        writeTcpFlags(line, headers.u8(next + 13));
      } else {
        line.put("[|tcp]");
      }
      return;
    case 17:
      line.put("UDP");
      return;
    case 1:
    case 58:
      // Protocol 1 belongs to IPv4 and 58 to IPv6. Any other pairing leaves the switch and is
      // written as a number, such as "ip-proto-58" under IPv4.
      if ((protocol == 58) == ipv6) {
        writeIcmp(line, headers, next, ipv6);
        return;
      }
      break;
  }
  line.put("ip-proto-");
  line.decimal(protocol);
}

}  // namespace

std::size_t formatFlowBytes(std::uint64_t bytes, char* out, std::size_t size) {
  Line line(out, size);
  writeBytes(line, bytes);
  return line.finish();
}

std::size_t describeFlowRecord(const Packet& packet, char* out,
                               std::size_t size) {
  Line line(out, size);
  if (packet.source != nullptr) writeSource(line, *packet.source);
  writeConversation(line, Headers{packet.data, packet.caplen});
  // A packet without a source has no flow to take totals from, so its line ends with the
  // conversation.
  if (packet.source == nullptr) return line.finish();
  const SampleFlow& flow = packet.source->flow;
  line.put(", ");
  line.decimal(flow.packets);
  line.put(flow.packets == 1 ? " packet, " : " packets, ");
  writeBytes(line, flow.bytes);
  line.put(", ");
  // A last time before the first counts as 0; a negative difference would turn into a huge number
  // in the unsigned cast below. The 50,000 added there is half a tenth: 3,160,000 microseconds
  // become 32 tenths, "3.2 s".
  const std::int64_t micros = flow.lastMicros > flow.firstMicros
                                  ? flow.lastMicros - flow.firstMicros
                                  : 0;
  // Tenths of a second, rounded.
  tenths(line, static_cast<std::uint64_t>(micros + 50000) / 100000);
  line.put(" s");
  return line.finish();
}

}  // namespace wiretune
