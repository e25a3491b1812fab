#include "sonify/pitch_keys.h"

#include "base/keyed_hash.h"
#include "packet/packet_fields.h"
#include "packet/packet_keys.h"

namespace wiretune {
namespace {

// The key of `kind` a packet gives, hashed; false when it gives none.
bool hashedKey(KeyKind kind, const PacketFields& fields, std::uint64_t* value) {
  PacketKey keys[kMaxKeysPerPacket];
  if (packetKeys(kind, fields, keys) == 0) return false;
  *value = keyedHash(keys[0].bytes, keys[0].size);
  return true;
}

}  // namespace

std::uint64_t pitchValue(const Packet& packet, Pitch pitch,
                         std::uint8_t middleByte) {
  if (pitch == Pitch::kMiddle || pitch == Pitch::kLength) return middleByte;
  PacketFields fields;
  readPacketFields(packet, &fields);
  if (pitch == Pitch::kPort) {
    if (!fields.hasPorts) return middleByte;
    // The service's: the lower of the two, a well-known port beside an
    // ephemeral one.
    return fields.sourcePort < fields.destinationPort ? fields.sourcePort
                                                      : fields.destinationPort;
  }
  if (pitch == Pitch::kPayload) {
    return fields.hasPayloadByte ? fields.payloadByte : middleByte;
  }
  // A conversation's key is the same either way, so a reply plays the
  // note of what it answers.
  const KeyKind kind = pitch == Pitch::kSource        ? KeyKind::kSource
                       : pitch == Pitch::kDestination ? KeyKind::kDestination
                                                      : KeyKind::kFlow;
  std::uint64_t value = 0;
  return hashedKey(kind, fields, &value) ? value : middleByte;
}

}  // namespace wiretune
