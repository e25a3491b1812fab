#include "sonify/new_keys.h"

#include "packet/packet_fields.h"

namespace wiretune {

NewKeys::NewKeys(const NewKeysSettings& settings)
    : kind_(settings.kind), seen_(settings.remember, settings.forgetMicros) {}

bool NewKeys::takes(const Packet& packet) {
  PacketFields fields;
  readPacketFields(packet, &fields);
  PacketKey keys[kMaxKeysPerPacket];
  const int count = packetKeys(kind_, fields, keys);
  bool taken = false;
  // Every key is seen, the second end's too when the first is new: each is
  // known from now on.
  for (int i = 0; i < count; ++i) {
    bool again = false;
    if (!seen_.see(keys[i], packet.timeMicros, &again)) continue;
    ++newKeys_;
    newAgain_ += again;
    if (firstCount_ < kFirstKept) {
      first_[firstCount_++] = {keys[i], packet.timeMicros};
    }
    if (!taken) lastNew_ = keys[i];
    taken = true;
  }
  return taken;
}

}  // namespace wiretune
