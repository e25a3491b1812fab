#include "capture/udp_payload.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "packet/packet_layers.h"

namespace wiretune {
namespace {

// The link and protocol numbers, and the bounds on a crafted packet's
// walk, that every reader of a packet's layers shares.
using namespace packet_layers;

// `size` bytes at `data`: a window that asks before it reads.
struct Bytes {
  const std::uint8_t* data;
  std::size_t size;

  bool has(std::size_t count) const { return count <= size; }
  std::uint16_t u16(std::size_t at) const {
    return static_cast<std::uint16_t>(data[at] << 8 | data[at + 1]);
  }
  std::uint32_t u32(std::size_t at) const {
    return std::uint32_t{data[at]} << 24 | std::uint32_t{data[at + 1]} << 16 |
           std::uint32_t{data[at + 2]} << 8 | data[at + 3];
  }
  // What follows the first `count` bytes, which the caller has asked for.
  Bytes after(std::size_t count) const { return {data + count, size - count}; }
};

// The UDP header at `udp`, which the IP headers say is `length` bytes long
// with its payload.
UdpRead readUdp(Bytes udp, std::size_t length, UdpPayload* out) {
  if (!udp.has(8) || length < 8) return UdpRead::kNotUdp;
  const std::size_t udpLength = udp.u16(4);
  if (udpLength < 8 || udpLength > length) return UdpRead::kNotUdp;
  if (!udp.has(udpLength)) return UdpRead::kCutShort;
  out->payload = udp.data + 8;
  out->size = udpLength - 8;
  out->destinationPort = udp.u16(2);
  return UdpRead::kDatagram;
}

UdpRead readIpv4(Bytes ip, UdpPayload* out) {
  if (!ip.has(20) || ip.data[0] >> 4 != 4) return UdpRead::kNotUdp;
  const std::size_t headerLength = std::size_t{ip.data[0] & 15u} * 4;
  const std::size_t totalLength = ip.u16(2);
  if (headerLength < 20 || totalLength < headerLength ||
      !ip.has(headerLength)) {
    return UdpRead::kNotUdp;
  }
  if (ip.data[9] != kProtoUdp) return UdpRead::kNotUdp;
  std::memcpy(out->source.bytes, ip.data + 12, 4);
  out->source.size = 4;
  // More fragments, or an offset: a piece, not the whole.
  const std::uint16_t flags = ip.u16(6);
  if ((flags & 0x3fff) != 0) {
    IpFragment& piece = out->fragment;
    piece.keySize = 11;
    std::memcpy(piece.key, ip.data + 12, 8);  // the addresses
    piece.key[8] = kProtoUdp;
    std::memcpy(piece.key + 9, ip.data + 4, 2);  // the identification
    piece.offset = std::uint32_t{flags & 0x1fffu} * 8;
    piece.more = (flags & 0x2000) != 0;
    const Bytes rest = ip.after(headerLength);
    const std::size_t length = totalLength - headerLength;
    piece.data = rest.data;
    piece.size = std::min(length, rest.size);
    piece.whole = rest.has(length);
    return UdpRead::kFragment;
  }
  return readUdp(ip.after(headerLength), totalLength - headerLength, out);
}

UdpRead readIpv6(Bytes ip, UdpPayload* out) {
  if (!ip.has(40) || ip.data[0] >> 4 != 6) return UdpRead::kNotUdp;
  std::memcpy(out->source.bytes, ip.data + 8, 16);
  out->source.size = 16;
  std::size_t left = ip.u16(4);  // what follows the fixed header
  std::uint8_t next = ip.data[6];
  Bytes rest = ip.after(40);
  for (int headers = 0; next != kProtoUdp; ++headers) {
    if (headers == kMaxExtensionHeaders || !rest.has(8) || left < 8) {
      return UdpRead::kNotUdp;
    }
    std::size_t length;
    switch (next) {
      case kProtoHopByHop:
      case kProtoRouting:
      case kProtoDestination:
        length = (std::size_t{rest.data[1]} + 1) * 8;
        break;
      case kProtoFragment:
        // An offset or more fragments: a piece. Neither: an atomic
        // fragment, the whole datagram after it.
        if ((rest.u16(2) & 0xfff9) != 0) {
          // Every piece names the header after it the same way; only UDP
          // straight after it is joined.
          if (rest.data[0] != kProtoUdp) return UdpRead::kNotUdp;
          IpFragment& piece = out->fragment;
          piece.keySize = 36;
          std::memcpy(piece.key, ip.data + 8, 32);        // the addresses
          std::memcpy(piece.key + 32, rest.data + 4, 4);  // identification
          piece.offset = rest.u16(2) & 0xfff8u;
          piece.more = (rest.u16(2) & 1) != 0;
          const Bytes data = rest.after(8);
          piece.data = data.data;
          piece.size = std::min(left - 8, data.size);
          piece.whole = data.has(left - 8);
          return UdpRead::kFragment;
        }
        length = 8;
        break;
      default:
        return UdpRead::kNotUdp;
    }
    if (!rest.has(length) || left < length) return UdpRead::kNotUdp;
    next = rest.data[0];
    rest = rest.after(length);
    left -= length;
  }
  return readUdp(rest, left, out);
}

// The IP packet at `ip`: version `version` (4 or 6), or either as its first
// nibble says (0).
UdpRead readIp(Bytes ip, int version, UdpPayload* out) {
  if (version == 0 && ip.has(1)) version = ip.data[0] >> 4;
  if (version == 4) return readIpv4(ip, out);
  if (version == 6) return readIpv6(ip, out);
  return UdpRead::kNotUdp;
}

// The packet after a link header whose type field says `etherType`.
UdpRead readEtherType(Bytes rest, std::uint16_t etherType, UdpPayload* out) {
  if (etherType == kEtherIpv4) return readIp(rest, 4, out);
  if (etherType == kEtherIpv6) return readIp(rest, 6, out);
  return UdpRead::kNotUdp;
}

UdpRead readEthernet(Bytes frame, UdpPayload* out) {
  if (!frame.has(14)) return UdpRead::kNotUdp;
  std::uint16_t etherType = frame.u16(12);
  Bytes rest = frame.after(14);
  for (int tags = 0; etherType == kEtherVlan || etherType == kEtherQinQ ||
                     etherType == kEtherQinQOld;
       ++tags) {
    if (tags == kMaxVlanTags || !rest.has(4)) return UdpRead::kNotUdp;
    etherType = rest.u16(2);
    rest = rest.after(4);
  }
  return readEtherType(rest, etherType, out);
}

UdpRead readLoopback(Bytes frame, bool networkOrder, UdpPayload* out) {
  if (!frame.has(4)) return UdpRead::kNotUdp;
  std::uint32_t family = frame.u32(0);
  // DLT_NULL's family is in the capturing host's order: either.
  const std::uint32_t swapped = (family >> 24) | (family >> 8 & 0xff00) |
                                (family << 8 & 0xff0000) | (family << 24);
  if (!networkOrder && family > 0xffff) family = swapped;
  if (isLoopbackIpv4(family)) return readIp(frame.after(4), 4, out);
  if (isLoopbackIpv6(family)) return readIp(frame.after(4), 6, out);
  return UdpRead::kNotUdp;
}

}  // namespace

// One datagram being put back together. Its bytes are marked as they come
// in blocks of 8, the unit fragment offsets count in.
struct UdpFragments::Slot {
  static constexpr std::size_t kBlocks = (kLargest + 7) / 8;
  static constexpr std::size_t kWords = (kBlocks + 63) / 64;

  bool used = false;
  std::uint8_t key[36] = {};
  std::uint8_t keySize = 0;
  std::int64_t firstMicros = 0;
  std::size_t total = 0;  // known once its last piece came
  bool haveLast = false;
  std::size_t blocksFilled = 0;
  std::uint64_t pieces = 0;
  std::uint64_t filled[kWords] = {};
  // Only the blocks marked filled are ever read: left as they come.
  std::uint8_t bytes[kLargest];

  bool matches(const IpFragment& fragment) const {
    return used && keySize == fragment.keySize &&
           std::memcmp(key, fragment.key, keySize) == 0;
  }
  // Marks the blocks from `first` up to `end`; how many were new.
  std::size_t fill(std::size_t first, std::size_t end) {
    std::size_t added = 0;
    for (std::size_t block = first; block < end; ++block) {
      std::uint64_t& word = filled[block / 64];
      const std::uint64_t bit = std::uint64_t{1} << (block % 64);
      if (word & bit) continue;
      word |= bit;
      ++added;
    }
    return added;
  }
  // Whether a block at or past `block` is marked.
  bool filledFrom(std::size_t block) const {
    std::size_t word = block / 64;
    if (word >= kWords) return false;
    if (filled[word] >> (block % 64) != 0) return true;
    for (++word; word < kWords; ++word) {
      if (filled[word] != 0) return true;
    }
    return false;
  }
};

UdpFragments::UdpFragments() : slots_(new Slot[kInFlight]) {}

UdpFragments::~UdpFragments() { delete[] slots_; }

std::uint64_t UdpFragments::piecesUnread() const {
  std::uint64_t waiting = 0;
  for (std::size_t i = 0; i < kInFlight; ++i) {
    if (slots_[i].used) waiting += slots_[i].pieces;
  }
  return piecesGivenUp_ + waiting;
}

void UdpFragments::giveUp(Slot& slot) {
  piecesGivenUp_ += slot.pieces;
  slot.used = false;
}

UdpFragments::Slot* UdpFragments::find(const IpFragment& fragment,
                                       std::int64_t timeMicros) {
  Slot* free = nullptr;
  Slot* oldest = nullptr;
  Slot* found = nullptr;
  for (std::size_t i = 0; i < kInFlight; ++i) {
    Slot& slot = slots_[i];
    // Too long since its first piece (or a clock that went back as far).
    if (slot.used && (timeMicros - slot.firstMicros > kTimeoutMicros ||
                      slot.firstMicros - timeMicros > kTimeoutMicros)) {
      giveUp(slot);
    }
    if (slot.matches(fragment)) found = &slot;
    if (!slot.used) {
      if (!free) free = &slot;
    } else if (!oldest || slot.firstMicros < oldest->firstMicros) {
      oldest = &slot;
    }
  }
  if (found) return found;
  Slot* slot = free;
  if (!slot) {
    slot = oldest;
    giveUp(*slot);
  }
  slot->used = true;
  std::memcpy(slot->key, fragment.key, fragment.keySize);
  slot->keySize = fragment.keySize;
  slot->firstMicros = timeMicros;
  slot->total = 0;
  slot->haveLast = false;
  slot->blocksFilled = 0;
  slot->pieces = 0;
  std::memset(slot->filled, 0, sizeof slot->filled);
  return slot;
}

UdpRead UdpFragments::add(const IpFragment& fragment, std::int64_t timeMicros,
                          UdpPayload* out) {
  if (!fragment.whole) return UdpRead::kCutShort;
  Slot& slot = *find(fragment, timeMicros);
  ++slot.pieces;
  const std::size_t end = std::size_t{fragment.offset} + fragment.size;
  // A piece with more after it ends on a block; none reaches past the
  // largest datagram, nor past where the last piece said the end is, nor
  // does a last piece end where another said it does not.
  const bool faulty =
      end > kLargest || (fragment.more && fragment.size % 8 != 0) ||
      (slot.haveLast && end > slot.total) ||
      (!fragment.more && ((slot.haveLast && end != slot.total) ||
                          slot.filledFrom((end + 7) / 8)));
  if (faulty) {
    giveUp(slot);
    return UdpRead::kNotUdp;
  }
  if (!fragment.more) {
    slot.haveLast = true;
    slot.total = end;
  }
  if (fragment.size > 0) {
    std::memcpy(slot.bytes + fragment.offset, fragment.data, fragment.size);
  }
  slot.blocksFilled += slot.fill(fragment.offset / 8, (end + 7) / 8);
  if (!slot.haveLast || slot.blocksFilled < (slot.total + 7) / 8) {
    return UdpRead::kFragment;
  }
  // Whole: its bytes are a UDP header and payload.
  slot.used = false;
  const UdpRead read = readUdp({slot.bytes, slot.total}, slot.total, out);
  if (read != UdpRead::kDatagram) {
    piecesGivenUp_ += slot.pieces;
    return UdpRead::kNotUdp;
  }
  ++joined_;
  piecesJoined_ += slot.pieces;
  return UdpRead::kDatagram;
}

UdpRead readUdpPayload(int linkType, const std::uint8_t* data,
                       std::uint32_t caplen, UdpPayload* out) {
  const Bytes packet{data, caplen};
  switch (linkType) {
    case kLinkEthernet:
      return readEthernet(packet, out);
    case kLinkLinuxSll:
      if (!packet.has(16)) return UdpRead::kNotUdp;
      return readEtherType(packet.after(16), packet.u16(14), out);
    case kLinkLinuxSll2:
      if (!packet.has(20)) return UdpRead::kNotUdp;
      return readEtherType(packet.after(20), packet.u16(0), out);
    case kLinkRaw:
    case kLinkRawOpenBsd:
    case kLinkRawLinktype:
      return readIp(packet, 0, out);
    case kLinkIpv4:
      return readIp(packet, 4, out);
    case kLinkIpv6:
      return readIp(packet, 6, out);
    case kLinkNull:
    case kLinkLoop:
      return readLoopback(packet, linkType == kLinkLoop, out);
  }
  return UdpRead::kNotUdp;
}

}  // namespace wiretune
