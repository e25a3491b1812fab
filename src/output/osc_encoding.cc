#include "output/osc_encoding.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>

#include "packet/packet_text.h"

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
// A packet new to its voice tells what was new after the rest.
constexpr char kNewPacketTypes[] = ",iiiiisiiss";
constexpr char kNewPacketTypesWithBytes[] = ",iiiiisiibss";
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

// What was new of the packet to its voice (a voice that plays only what
// is new), as the message's last two strings: the kind ("source") and the
// key ("10.0.0.7"); neither for any other packet.
struct NewText {
  bool told = false;
  std::string_view kind;
  char key[kPacketKeyTextSize];
  std::size_t keyLength = 0;

  explicit NewText(const PlayerEvent& event) {
    if (!event.newKey) return;
    told = true;
    kind = keyKindName(event.newKey->kind);
    keyLength = describePacketKey(*event.newKey, key, sizeof key);
  }
  std::size_t size() const {
    return told ? paddedString(kind.size()) + paddedString(keyLength) : 0;
  }
};

template <std::size_t N>
constexpr std::size_t literalSize(const char (&)[N]) {
  return paddedString(N - 1);
}

// The message's type tags, by what it carries.
std::size_t putTypes(std::uint8_t* out, bool withBytes, bool told) {
  if (told) {
    return withBytes ? putLiteral(out, kNewPacketTypesWithBytes)
                     : putLiteral(out, kNewPacketTypes);
  }
  return withBytes ? putLiteral(out, kPacketTypesWithBytes)
                   : putLiteral(out, kPacketTypes);
}
std::size_t typesSize(bool withBytes, bool told) {
  if (told) {
    return withBytes ? literalSize(kNewPacketTypesWithBytes)
                     : literalSize(kNewPacketTypes);
  }
  return withBytes ? literalSize(kPacketTypesWithBytes)
                   : literalSize(kPacketTypes);
}

// A packet message up to its blob (or its end, without the bytes), less
// what was new.
std::size_t packetHead(const PlayerEvent& event, bool withBytes) {
  return literalSize(kPacketAddress) +
         typesSize(withBytes, event.newKey != nullptr) + 20 +
         paddedString(sentName(event).size()) + 8;
}

// How many captured bytes the blob carries after a head of `head` bytes,
// with `tail` bytes after it. The room left is a multiple of four, so the
// bytes and their padding fit in it together.
std::size_t blobLength(const Packet& packet, std::size_t head,
                       std::size_t tail) {
  const std::size_t room = kOscMaxMessage - head - 4 - tail;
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

std::size_t encodeOscExpression(std::uint8_t* out, int channel, int value) {
  std::size_t size = putLiteral(out, "/wiretune/expression");
  size += putLiteral(out + size, ",ii");
  putInt32(out + size, channel);
  putInt32(out + size + 4, value);
  return size + 8;
}

std::size_t encodeOscEnd(std::uint8_t* out) {
  const std::size_t size = putLiteral(out, "/wiretune/end");
  return size + putLiteral(out + size, ",");
}

std::size_t encodeOscPacket(std::uint8_t* out, const PlayerEvent& event,
                            bool withBytes) {
  const Packet& packet = *event.packet;
  const NewText fresh(event);
  std::size_t size = putLiteral(out, kPacketAddress);
  size += putTypes(out + size, withBytes, fresh.told);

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
    const std::size_t length = blobLength(packet, size, fresh.size());
    putInt32(out + size, static_cast<std::int32_t>(length));
    size += 4;
    if (length > 0) std::memcpy(out + size, packet.data, length);
    const std::size_t padded = paddedBlob(length);
    std::memset(out + size + length, 0, padded - length);
    size += padded;
  }
  if (fresh.told) {
    size += putString(out + size, fresh.kind.data(), fresh.kind.size());
    size += putString(out + size, fresh.key, fresh.keyLength);
  }
  return size;
}

std::size_t oscPacketSize(const PlayerEvent& event, bool withBytes) {
  const std::size_t head = packetHead(event, withBytes);
  const std::size_t tail = NewText(event).size();
  if (!withBytes) return head + tail;
  return head + 4 + paddedBlob(blobLength(*event.packet, head, tail)) + tail;
}

}  // namespace wiretune
