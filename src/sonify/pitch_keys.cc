#include "sonify/pitch_keys.h"

#include <cstring>
#include <utility>

#include "base/keyed_hash.h"

namespace wiretune {
namespace {

// The outermost IP header's ends: addresses (4 or 16 bytes each) and, for
// TCP and UDP, the ports.
struct Ends {
  int addressSize = 0;
  const std::uint8_t* source = nullptr;
  const std::uint8_t* destination = nullptr;
  bool hasPorts = false;
  std::uint16_t sourcePort = 0;
  std::uint16_t destinationPort = 0;
};

std::uint16_t be16(const std::uint8_t* at) {
  return static_cast<std::uint16_t>(at[0] << 8 | at[1]);
}

// Where the network layer starts and what it is (an ethertype), by link.
bool networkLayer(const Packet& packet, std::uint32_t* at,
                  std::uint16_t* type) {
  const std::uint8_t* data = packet.data;
  const std::uint32_t caplen = packet.caplen;
  switch (packet.linkType) {
    case 1: {  // Ethernet, with any 802.1Q or 802.1ad tags
      std::uint32_t offset = 12;
      while (offset + 2 <= caplen) {
        const std::uint16_t ether = be16(data + offset);
        if (ether != 0x8100 && ether != 0x88a8) {
          *type = ether;
          *at = offset + 2;
          return true;
        }
        offset += 4;
      }
      return false;
    }
    case 113:  // Linux cooked capture v1: the protocol at 14
      if (caplen < 16) return false;
      *type = be16(data + 14);
      *at = 16;
      return true;
    case 276:  // Linux cooked capture v2: the protocol first
      if (caplen < 20) return false;
      *type = be16(data);
      *at = 20;
      return true;
    case 0:  // BSD loopback: a family in host order, then IP
      if (caplen < 5) return false;
      *at = 4;
      break;
    case 12:
    case 14:
    case 101:  // raw IP
      *at = 0;
      break;
    default:
      return false;
  }
  if (*at >= caplen) return false;
  const int version = data[*at] >> 4;
  *type = version == 4 ? 0x0800 : version == 6 ? 0x86dd : 0;
  return *type != 0;
}

bool readEnds(const Packet& packet, Ends* ends) {
  std::uint32_t at = 0;
  std::uint16_t type = 0;
  if (!networkLayer(packet, &at, &type)) return false;
  const std::uint8_t* data = packet.data;
  const std::uint32_t caplen = packet.caplen;
  std::uint8_t protocol = 0;
  std::uint32_t transport = 0;
  bool firstFragment = true;
  if (type == 0x0800) {
    if (at + 20 > caplen || data[at] >> 4 != 4) return false;
    const std::uint32_t header = (data[at] & 15u) * 4;
    if (header < 20) return false;
    ends->addressSize = 4;
    ends->source = data + at + 12;
    ends->destination = data + at + 16;
    protocol = data[at + 9];
    firstFragment = (be16(data + at + 6) & 0x1fff) == 0;
    transport = at + header;
  } else if (type == 0x86dd) {
    if (at + 40 > caplen) return false;
    ends->addressSize = 16;
    ends->source = data + at + 8;
    ends->destination = data + at + 24;
    protocol = data[at + 6];
    transport = at + 40;
  } else {
    return false;
  }
  if ((protocol == 6 || protocol == 17) && firstFragment &&
      transport + 4 <= caplen) {
    ends->hasPorts = true;
    ends->sourcePort = be16(data + transport);
    ends->destinationPort = be16(data + transport + 2);
  }
  return true;
}

}  // namespace

std::uint64_t pitchValue(const Packet& packet, Pitch pitch,
                         std::uint8_t middleByte) {
  if (pitch == Pitch::kMiddle || pitch == Pitch::kLength) return middleByte;
  Ends ends;
  if (!readEnds(packet, &ends)) return middleByte;
  if (pitch == Pitch::kPort) {
    if (!ends.hasPorts) return middleByte;
    // The service's: the lower of the two, a well-known port beside an
    // ephemeral one.
    return ends.sourcePort < ends.destinationPort ? ends.sourcePort
                                                  : ends.destinationPort;
  }
  const std::size_t size = static_cast<std::size_t>(ends.addressSize);
  if (pitch == Pitch::kSource) return keyedHash(ends.source, size);
  if (pitch == Pitch::kDestination) return keyedHash(ends.destination, size);
  // A conversation, the same either way: its two ends in one order.
  std::uint8_t key[2 * 16 + 4] = {};
  const std::uint8_t* first = ends.source;
  const std::uint8_t* second = ends.destination;
  std::uint16_t firstPort = ends.sourcePort;
  std::uint16_t secondPort = ends.destinationPort;
  const int order = std::memcmp(first, second, size);
  if (order > 0 || (order == 0 && firstPort > secondPort)) {
    std::swap(first, second);
    std::swap(firstPort, secondPort);
  }
  std::memcpy(key, first, size);
  std::memcpy(key + size, second, size);
  key[2 * size] = static_cast<std::uint8_t>(firstPort >> 8);
  key[2 * size + 1] = static_cast<std::uint8_t>(firstPort);
  key[2 * size + 2] = static_cast<std::uint8_t>(secondPort >> 8);
  key[2 * size + 3] = static_cast<std::uint8_t>(secondPort);
  return keyedHash(key, 2 * size + 4);
}

}  // namespace wiretune
