#include "output/osc_encoding.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>

namespace wiretune {
namespace {

void putInt32(std::uint8_t* out, std::int32_t value) {
  const auto bits = static_cast<std::uint32_t>(value);
  out[0] = static_cast<std::uint8_t>(bits >> 24);
  out[1] = static_cast<std::uint8_t>(bits >> 16);
  out[2] = static_cast<std::uint8_t>(bits >> 8);
  out[3] = static_cast<std::uint8_t>(bits);
}

constexpr char kPacketAddress[] = "/wiretune/packet";
constexpr char kPacketTypes[] = ",iiiiisii";
constexpr char kPacketTypesWithBytes[] = ",iiiiisiib";
constexpr std::int64_t kMicrosPerSecond = 1000000;
constexpr std::int64_t kMicrosPerDay = 86400 * kMicrosPerSecond;

// A string of `length` bytes with the NUL that ends it and the NULs that pad
// it to a multiple of four.
constexpr std::size_t paddedString(std::size_t length) {
  return (length + 4) & ~std::size_t{3};
}

// A blob's bytes with the NULs that pad them to a multiple of four.
constexpr std::size_t paddedBlob(std::size_t length) {
  return (length + 3) & ~std::size_t{3};
}

// Writes `length` bytes of text, the NUL that ends it and the NULs that pad
// it to a multiple of four; returns the bytes written.
std::size_t putString(std::uint8_t* out, const char* text, std::size_t length) {
  const std::size_t padded = paddedString(length);
  // An empty view may hold no pointer, which memcpy must not be given.
  if (length > 0) std::memcpy(out, text, length);
  std::memset(out + length, 0, padded - length);
  return padded;
}

template <std::size_t N>
std::size_t putLiteral(std::uint8_t* out, const char (&text)[N]) {
  return putString(out, text, N - 1);
}

std::int32_t clampedLength(std::uint32_t length) {
  constexpr auto kMost =
      static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max());
  return static_cast<std::int32_t>(std::min(length, kMost));
}

// The voice's name as sent: cut at a NUL and at kOscMaxVoiceName bytes.
std::string_view sentName(const PlayerEvent& event) {
  return event.voiceName.substr(
      0, std::min(event.voiceName.find('\0'), kOscMaxVoiceName));
}

// A packet message up to its blob (or its end, without the bytes).
std::size_t packetHead(const PlayerEvent& event, bool withBytes) {
  return paddedString(sizeof kPacketAddress - 1) +
         (withBytes ? paddedString(sizeof kPacketTypesWithBytes - 1)
                    : paddedString(sizeof kPacketTypes - 1)) +
         20 + paddedString(sentName(event).size()) + 8;
}

// How many captured bytes the blob carries after a head of `head` bytes.
// The room left is a multiple of four, so the bytes and their padding fit in
// it together.
std::size_t blobLength(const Packet& packet, std::size_t head) {
  const std::size_t room = kOscMaxMessage - head - 4;
  return packet.data == nullptr ? 0
                                : std::min<std::size_t>(packet.caplen, room);
}

}  // namespace

std::size_t encodeOscNote(std::uint8_t* out, int channel, int note,
                          int velocity) {
  std::size_t size = putLiteral(out, "/wiretune/note");
  size += putLiteral(out + size, ",iii");
  putInt32(out + size, channel);
  putInt32(out + size + 4, note);
  putInt32(out + size + 8, velocity);
  return size + 12;
}

std::size_t encodeOscProgram(std::uint8_t* out, int channel, int program) {
  std::size_t size = putLiteral(out, "/wiretune/program");
  size += putLiteral(out + size, ",ii");
  putInt32(out + size, channel);
  putInt32(out + size + 4, program);
  return size + 8;
}

std::size_t encodeOscEnd(std::uint8_t* out) {
  const std::size_t size = putLiteral(out, "/wiretune/end");
  return size + putLiteral(out + size, ",");
}

std::size_t encodeOscPacket(std::uint8_t* out, const PlayerEvent& event,
                            bool withBytes) {
  const Packet& packet = *event.packet;
  std::size_t size = putLiteral(out, kPacketAddress);
  size += withBytes ? putLiteral(out + size, kPacketTypesWithBytes)
                    : putLiteral(out + size, kPacketTypes);

  // The day rounded down, so that the second and the microsecond count
  // forward from its start also before 1970.
  std::int64_t day = packet.timeMicros / kMicrosPerDay;
  std::int64_t ofDay = packet.timeMicros % kMicrosPerDay;
  if (ofDay < 0) {
    ofDay += kMicrosPerDay;
    --day;
  }
  putInt32(out + size, clampedLength(packet.caplen));
  putInt32(out + size + 4, clampedLength(packet.len));
  putInt32(out + size + 8, static_cast<std::int32_t>(day));
  putInt32(out + size + 12,
           static_cast<std::int32_t>(ofDay / kMicrosPerSecond));
  putInt32(out + size + 16,
           static_cast<std::int32_t>(ofDay % kMicrosPerSecond));
  size += 20;

  const std::string_view name = sentName(event);
  size += putString(out + size, name.data(), name.size());
  putInt32(out + size, event.middleByte);
  // Folded into its voice's next note (1), or played (0).
  putInt32(out + size + 4, event.fate == PacketFate::kFolded ? 1 : 0);
  size += 8;

  if (withBytes) {
    const std::size_t length = blobLength(packet, size);
    putInt32(out + size, static_cast<std::int32_t>(length));
    size += 4;
    if (length > 0) std::memcpy(out + size, packet.data, length);
    const std::size_t padded = paddedBlob(length);
    std::memset(out + size + length, 0, padded - length);
    size += padded;
  }
  return size;
}

std::size_t oscPacketSize(const PlayerEvent& event, bool withBytes) {
  const std::size_t head = packetHead(event, withBytes);
  if (!withBytes) return head;
  return head + 4 + paddedBlob(blobLength(*event.packet, head));
}

}  // namespace wiretune
