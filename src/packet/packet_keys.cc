#include "packet/packet_keys.h"

#include <cstring>

namespace wiretune {
namespace {

constexpr std::uint16_t kEtherIpv4 = 0x0800;
constexpr std::uint16_t kEtherIpv6 = 0x86dd;
constexpr std::uint8_t kTcp = 6;
constexpr std::uint8_t kUdp = 17;
constexpr std::uint8_t kSyn = 0x02;
constexpr std::uint8_t kAck = 0x10;

constexpr const char* kKindNames[] = {"source",  "destination", "host",
                                      "service", "pair",        "flow"};

// One end of a packet: its address (a network one, or the hardware one
// standing in) and its port.
struct End {
  const std::uint8_t* address = nullptr;  // null: the packet has none
  std::uint8_t size = 0;
  std::uint16_t port = 0;
};

// The packet's two ends, by the network addresses where it has them, else
// by the hardware ones; `kind` says which.
struct Ends {
  KeyAddress kind = KeyAddress::kIpv4;
  End source;
  End destination;
};

Ends endsOf(const PacketFields& fields) {
  Ends ends;
  if (fields.addressSize != 0) {
    ends.kind = fields.addressSize == 4 ? KeyAddress::kIpv4 : KeyAddress::kIpv6;
    ends.source = {fields.source, fields.addressSize, fields.sourcePort};
    ends.destination = {fields.destination, fields.addressSize,
                        fields.destinationPort};
    return ends;
  }
  ends.kind = KeyAddress::kHardware;
  if (fields.hasHardwareSource) {
    ends.source = {fields.hardwareSource, kHardwareAddressSize, 0};
  }
  if (fields.hasHardwareDestination) {
    ends.destination = {fields.hardwareDestination, kHardwareAddressSize, 0};
  }
  return ends;
}

// Writes a key a piece at a time, counting in a register; the key's size is
// set when the writer goes.
class KeyWriter {
 public:
  KeyWriter(PacketKey* key, KeyKind kind, KeyAddress address) : key_(key) {
    key_->kind = kind;
    key_->bytes[0] = static_cast<std::uint8_t>(address);
  }
  ~KeyWriter() { key_->size = static_cast<std::uint8_t>(size_); }
  void byte(std::uint8_t value) { key_->bytes[size_++] = value; }
  void u16(std::uint16_t value) {
    byte(static_cast<std::uint8_t>(value >> 8));
    byte(static_cast<std::uint8_t>(value));
  }
  // Addresses are of three sizes; each copied as its size, not by a call
  // that asks how long.
  void address(const End& end) {
    std::uint8_t* to = key_->bytes + size_;
    if (end.size == 4) {
      std::memcpy(to, end.address, 4);
    } else if (end.size == 16) {
      std::memcpy(to, end.address, 16);
    } else {
      std::memcpy(to, end.address, kHardwareAddressSize);
    }
    size_ += end.size;
  }

 private:
  PacketKey* key_;
  std::size_t size_ = 1;
};

// Whether `a` comes before `b`: by address, then by port. A byte at a
// time: addresses are short, and most differ early.
bool before(const End& a, const End& b, bool withPorts) {
  for (std::uint8_t i = 0; i < a.size; ++i) {
    if (a.address[i] != b.address[i]) return a.address[i] < b.address[i];
  }
  return withPorts && a.port < b.port;
}

void addressKey(KeyKind kind, KeyAddress address, const End& end,
                PacketKey* key) {
  KeyWriter writer(key, kind, address);
  writer.address(end);
}

// The end a service listens on (see KeyKind::kService).
const End& serviceEnd(const PacketFields& fields, const Ends& ends) {
  if (fields.hasTcpFlags && (fields.tcpFlags & kSyn) != 0) {
    return (fields.tcpFlags & kAck) != 0 ? ends.source : ends.destination;
  }
  return fields.sourcePort < fields.destinationPort ? ends.source
                                                    : ends.destination;
}

}  // namespace

bool parseKeyKind(const char* name, KeyKind* kind) {
  for (std::size_t i = 0; i < sizeof kKindNames / sizeof kKindNames[0]; ++i) {
    if (std::strcmp(name, kKindNames[i]) == 0) {
      *kind = static_cast<KeyKind>(i);
      return true;
    }
  }
  return false;
}

const char* keyKindName(KeyKind kind) {
  return kKindNames[static_cast<std::size_t>(kind)];
}

int packetKeys(KeyKind kind, const PacketFields& fields,
               PacketKey keys[kMaxKeysPerPacket]) {
  const Ends ends = endsOf(fields);
  const End& source = ends.source;
  const End& destination = ends.destination;
  const bool both = source.address != nullptr && destination.address != nullptr;
  switch (kind) {
    case KeyKind::kSource:
      if (source.address == nullptr) return 0;
      addressKey(kind, ends.kind, source, &keys[0]);
      return 1;
    case KeyKind::kDestination:
      if (destination.address == nullptr) return 0;
      addressKey(kind, ends.kind, destination, &keys[0]);
      return 1;
    case KeyKind::kHost: {
      int count = 0;
      if (source.address != nullptr) {
        addressKey(kind, ends.kind, source, &keys[count++]);
      }
      if (destination.address != nullptr) {
        addressKey(kind, ends.kind, destination, &keys[count]);
        if (count == 0 || keys[1] != keys[0]) ++count;
      }
      return count;
    }
    case KeyKind::kService: {
      if (!fields.hasPorts || ends.kind == KeyAddress::kHardware) return 0;
      const End& end = serviceEnd(fields, ends);
      KeyWriter writer(&keys[0], kind, ends.kind);
      writer.address(end);
      writer.u16(end.port);
      writer.byte(fields.protocol);
      return 1;
    }
    case KeyKind::kPair: {
      if (!both) return 0;
      const bool forward = !before(destination, source, false);
      KeyWriter writer(&keys[0], kind, ends.kind);
      writer.address(forward ? source : destination);
      writer.address(forward ? destination : source);
      return 1;
    }
    case KeyKind::kFlow: {
      if (!both) return 0;
      // A packet whose IP header is cut before its protocol, or a later
      // fragment of a TCP or UDP datagram (the first had the ports), is of
      // a flow it does not tell.
      const bool ip =
          fields.etherType == kEtherIpv4 || fields.etherType == kEtherIpv6;
      const bool ports = fields.hasPorts;
      if (ip &&
          (!fields.hasProtocol ||
           (!ports && (fields.protocol == kTcp || fields.protocol == kUdp)))) {
        return 0;
      }
      const bool forward = !before(destination, source, ports);
      const End& first = forward ? source : destination;
      const End& second = forward ? destination : source;
      KeyWriter writer(&keys[0], kind, ends.kind);
      if (ip) {
        writer.byte(fields.protocol);
      } else {
        writer.u16(fields.etherType);
      }
      writer.address(first);
      if (ports) writer.u16(first.port);
      writer.address(second);
      if (ports) writer.u16(second.port);
      return 1;
    }
  }
  return 0;
}

bool operator==(const PacketKey& a, const PacketKey& b) {
  return a.kind == b.kind && a.size == b.size &&
         std::memcmp(a.bytes, b.bytes, a.size) == 0;
}

}  // namespace wiretune
