// The input layout of the fuzz targets that read packets (the packet's
// line, its ends), shared so that one target's seeds seed the other:
//   byte 0      below 0xf0: one of the known link types (modulo their
//               count); from 0xf0 up: the link type in bytes 1-2
//   bytes 1-2   that link type, little-endian
//   byte 3      bits 0-6: bytes on the wire beyond those captured, times 61;
//               bit 7 with bits 0-5: a target's own (the packet's line: a
//               buffer of that many bytes for its second reading)
//   the rest    the captured bytes
#ifndef WIRETUNE_FUZZ_PACKET_INPUT_H_
#define WIRETUNE_FUZZ_PACKET_INPUT_H_

#include <cstddef>
#include <cstdint>

namespace wiretune {

struct FuzzPacket {
  int linkType = 0;
  const std::uint8_t* data = nullptr;
  std::uint32_t caplen = 0;
  std::uint32_t len = 0;
};

// False for an input too short to hold a packet.
inline bool readFuzzPacket(const std::uint8_t* data, std::size_t size,
                           FuzzPacket* packet) {
  // New ones go at the end, so that the seeds keep theirs.
  static constexpr int kLinkTypes[] = {0,   1,   9,   12,  14,  50,
                                       101, 104, 108, 113, 228, 229,
                                       276, 105, 119, 127, 163};
  constexpr std::size_t kKnown = sizeof kLinkTypes / sizeof kLinkTypes[0];
  if (size < 4) return false;
  packet->linkType =
      data[0] < 0xf0 ? kLinkTypes[data[0] % kKnown] : data[1] | data[2] << 8;
  packet->data = data + 4;
  packet->caplen = static_cast<std::uint32_t>(size - 4);
  packet->len = packet->caplen + 61u * (data[3] & 0x7f);
  return true;
}

}  // namespace wiretune

#endif  // WIRETUNE_FUZZ_PACKET_INPUT_H_
