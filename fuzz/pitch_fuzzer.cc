// Picks notes by arbitrary packets' addresses and ports, as a voice in a
// named scale with pitch= does (sonify/pitch_keys.h), and checks what it
// must hold whatever the bytes: every read within the packet (each is an
// exactly sized heap copy, so AddressSanitizer reports any read outside
// it), the same value for the same packet, a port no more than 16 bits,
// and a note within the scale's range.
//
// Input layout:
//   byte 0      the link type: Ethernet, Linux cooked v1 and v2, raw IP,
//               BSD loopback, or another
//   byte 1      what picks the note: middle, length, source, destination,
//               flow, port or payload (modulo 7)
//   the rest    the packet
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz/check.h"
#include "sonify/pitch_keys.h"
#include "sonify/scales.h"

namespace wiretune {
namespace {

constexpr int kLinkTypes[] = {1, 113, 276, 12, 14, 101, 0, 105};

}  // namespace
}  // namespace wiretune

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using namespace wiretune;
  if (size < 2) return 0;
  const int linkType = kLinkTypes[data[0] % 8];
  const Pitch pitch = static_cast<Pitch>(data[1] % 7);
  const std::size_t length = size - 2;
  std::unique_ptr<std::uint8_t[]> bytes(new std::uint8_t[length ? length : 1]);
  if (length) std::memcpy(bytes.get(), data + 2, length);
  Packet packet{bytes.get(), static_cast<std::uint32_t>(length)};
  packet.len = packet.caplen;
  packet.linkType = linkType;
  const std::uint8_t middle = length >= 2 ? bytes[length / 2 - 1] : 0;
  const std::uint64_t value = pitchValue(packet, pitch, middle);
  WIRETUNE_FUZZ_CHECK(value == pitchValue(packet, pitch, middle));
  if (pitch == Pitch::kMiddle || pitch == Pitch::kLength) {
    WIRETUNE_FUZZ_CHECK(value == middle);
  }
  if (pitch == Pitch::kPort) WIRETUNE_FUZZ_CHECK(value <= 0xFFFF);
  if (pitch == Pitch::kPayload) WIRETUNE_FUZZ_CHECK(value <= 0xFF);
  static const ScaleNotes notes =
      scaleNotes(*scaleNamed("minor-pentatonic"), 9, NoteRange{45, 81});
  const int note = scaleStep(notes, value);
  WIRETUNE_FUZZ_CHECK(note >= 45 && note <= 81);
  return 0;
}
