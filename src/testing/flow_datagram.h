// NetFlow v5, v9 and IPFIX datagrams for tests and benchmarks, written field
// by field: lengths and counts are filled in unless a test sets them, so a
// test can spell out a faulty datagram as easily as a good one. Also where
// the recorded exports of real exporters are (samples/).
#ifndef WIRETUNE_TESTING_FLOW_DATAGRAM_H_
#define WIRETUNE_TESTING_FLOW_DATAGRAM_H_

#include <arpa/inet.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "capture/flows/flow_reader.h"
#include "testing/sflow_datagram.h"

namespace wiretune {

// Big-endian numbers and raw bytes, appended.
class FlowBytes {
 public:
  FlowBytes& u8(std::uint64_t value) { return put(value, 1); }
  FlowBytes& u16(std::uint64_t value) { return put(value, 2); }
  FlowBytes& u32(std::uint64_t value) { return put(value, 4); }
  FlowBytes& u64(std::uint64_t value) { return put(value, 8); }
  FlowBytes& put(std::uint64_t value, int size) {
    for (int shift = 8 * (size - 1); shift >= 0; shift -= 8) {
      bytes_.push_back(static_cast<std::uint8_t>(value >> shift));
    }
    return *this;
  }
  FlowBytes& raw(const Bytes& bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
  }
  FlowBytes& ipv4(std::uint8_t a, std::uint8_t b, std::uint8_t c,
                  std::uint8_t d) {
    return raw({a, b, c, d});
  }
  // A variable-length field's length and bytes (IPFIX).
  FlowBytes& variable(const Bytes& bytes) {
    if (bytes.size() < 255) {
      u8(bytes.size());
    } else {
      u8(255).u16(bytes.size());
    }
    return raw(bytes);
  }
  const Bytes& bytes() const { return bytes_; }
  std::size_t size() const { return bytes_.size(); }

 private:
  Bytes bytes_;
};

// A template's field: an element, its length (65535: variable), and for an
// enterprise's element its enterprise number.
struct TestField {
  std::uint16_t element = 0;
  std::uint16_t length = 0;
  std::uint32_t enterprise = 0;
};

// A template record: its id, its field count (unless given), its fields;
// for an options template (IPFIX) the scope count first.
inline Bytes templateRecord(std::uint16_t id,
                            const std::vector<TestField>& fields,
                            std::optional<std::uint16_t> count = {},
                            std::optional<std::uint16_t> scope = {}) {
  FlowBytes record;
  record.u16(id).u16(count ? *count : fields.size());
  if (scope) record.u16(*scope);
  for (const TestField& field : fields) {
    record.u16(field.enterprise != 0 ? field.element | 0x8000 : field.element)
        .u16(field.length);
    if (field.enterprise != 0) record.u32(field.enterprise);
  }
  return record.bytes();
}

// A set (or v9 flowset): its id, its length (unless given), its body.
inline Bytes flowSet(std::uint16_t id, const Bytes& body,
                     std::optional<std::uint16_t> length = {}) {
  FlowBytes set;
  set.u16(id).u16(length ? *length : body.size() + 4).raw(body);
  return set.bytes();
}

inline Bytes joined(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts)
    all.insert(all.end(), part.begin(), part.end());
  return all;
}

// An IPFIX message around `sets`.
struct TestIpfix {
  std::uint32_t exportSeconds = 1766000000;
  std::uint32_t sequence = 0;
  std::uint32_t domain = 123;
  std::optional<std::uint16_t> length;
  Bytes bytes(const Bytes& sets) const {
    FlowBytes message;
    message.u16(10)
        .u16(length ? *length : sets.size() + 16)
        .u32(exportSeconds)
        .u32(sequence)
        .u32(domain)
        .raw(sets);
    return message.bytes();
  }
};

// A NetFlow v9 packet around `flowsets`.
struct TestV9 {
  std::uint16_t count = 1;
  std::uint32_t uptimeMillis = 100000;
  std::uint32_t exportSeconds = 1766000000;
  std::uint32_t sequence = 1;
  std::uint32_t sourceId = 0;
  Bytes bytes(const Bytes& flowsets) const {
    FlowBytes message;
    message.u16(9)
        .u16(count)
        .u32(uptimeMillis)
        .u32(exportSeconds)
        .u32(sequence)
        .u32(sourceId)
        .raw(flowsets);
    return message.bytes();
  }
};

// A NetFlow v5 record and packet.
struct TestV5Record {
  std::uint8_t source[4] = {10, 0, 0, 1};
  std::uint8_t destination[4] = {10, 0, 0, 9};
  std::uint16_t input = 3, output = 7;
  std::uint32_t packets = 37, bytes = 48200;
  std::uint32_t first = 96900, last = 100000;  // uptime, ms
  std::uint16_t sourcePort = 51724, destinationPort = 443;
  std::uint8_t tcpFlags = 0x1b, protocol = 6, tos = 0;
};

struct TestV5 {
  std::optional<std::uint16_t> count;
  std::uint32_t uptimeMillis = 100000;
  std::uint32_t exportSeconds = 1766000000;
  std::uint32_t exportNanos = 0;
  std::uint32_t sequence = 0;
  std::uint8_t engineType = 0, engineId = 0;
  std::uint16_t sampling = 0;
  Bytes bytes(const std::vector<TestV5Record>& records) const {
    FlowBytes message;
    message.u16(5)
        .u16(count ? *count : records.size())
        .u32(uptimeMillis)
        .u32(exportSeconds)
        .u32(exportNanos)
        .u32(sequence)
        .u8(engineType)
        .u8(engineId)
        .u16(sampling);
    for (const TestV5Record& r : records) {
      message.raw(Bytes(r.source, r.source + 4))
          .raw(Bytes(r.destination, r.destination + 4))
          .u32(0)
          .u16(r.input)
          .u16(r.output)
          .u32(r.packets)
          .u32(r.bytes)
          .u32(r.first)
          .u32(r.last)
          .u16(r.sourcePort)
          .u16(r.destinationPort)
          .u8(0)
          .u8(r.tcpFlags)
          .u8(r.protocol)
          .u8(r.tos)
          .u16(0)
          .u16(0)
          .u8(0)
          .u8(0)
          .u16(0);
    }
    return message.bytes();
  }
};

// A record of one packet of 100 bytes between two addresses (IPv6 when
// they hold a colon).
inline FlowRecord testFlowRecord(const char* source, std::uint16_t sourcePort,
                                 const char* destination,
                                 std::uint16_t destinationPort,
                                 std::uint8_t protocol) {
  FlowRecord r;
  const bool ipv6 = std::strchr(source, ':') != nullptr;
  r.ipVersion = ipv6 ? 6 : 4;
  inet_pton(ipv6 ? AF_INET6 : AF_INET, source, r.source);
  inet_pton(ipv6 ? AF_INET6 : AF_INET, destination, r.destination);
  r.sourcePort = sourcePort;
  r.destinationPort = destinationPort;
  r.protocol = protocol;
  r.packets = 1;
  r.bytes = 100;
  return r;
}

// A recorded export of a real exporter (samples/, record_flows.py).
inline std::string flowCapturePath(const std::string& name) {
  std::string here = __FILE__;
  here.erase(here.find_last_of('/') + 1);
  return here + "../../samples/" + name;
}

}  // namespace wiretune

#endif  // WIRETUNE_TESTING_FLOW_DATAGRAM_H_
