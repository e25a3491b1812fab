// Reads arbitrary packets on every link type the reader of a packet's ends
// knows (and any other) and checks its fields against their contract
// (packet_fields.h): addresses of 4 or 16 bytes, ports only of TCP and UDP
// and flags only of TCP; and every cut copy of the packet tells nothing the
// whole packet does not (a field it tells, the whole tells the same). Each
// packet is an exactly sized heap copy, so AddressSanitizer reports any read
// past its captured length. The keys of every kind made from the fields
// fit their bound, and their text is short, printable and cut safely; kept
// in a small table of what a voice has heard (one for the whole run, so
// that keys of many inputs fill it and make room again and again), each is
// known once seen, and the table never holds more than it may.
//
// Input layout: fuzz/packet_input.h's, so that the packet reader's seeds
// seed this one too.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz/check.h"
#include "fuzz/packet_input.h"
#include "packet/packet_fields.h"
#include "packet/packet_keys.h"
#include "packet/packet_text.h"
#include "sonify/seen_keys.h"

namespace wiretune {
namespace {

PacketFields readCopy(int linkType, const std::uint8_t* data,
                      std::uint32_t caplen, std::uint32_t len) {
  std::unique_ptr<std::uint8_t[]> packet(new std::uint8_t[caplen]);
  if (caplen > 0) std::memcpy(packet.get(), data, caplen);
  PacketFields fields;
  // Whatever a reused struct held before is not kept.
  std::memset(&fields, 0xa5, sizeof fields);
  readPacketFields(linkType, packet.get(), caplen, len, &fields);
  return fields;
}

void checkContract(const PacketFields& fields) {
  WIRETUNE_FUZZ_CHECK(fields.addressSize == 0 || fields.addressSize == 4 ||
                      fields.addressSize == 16);
  WIRETUNE_FUZZ_CHECK(
      !fields.hasPorts ||
      (fields.hasProtocol && (fields.protocol == 6 || fields.protocol == 17)));
  WIRETUNE_FUZZ_CHECK(!fields.hasTcpFlags ||
                      (fields.hasPorts && fields.protocol == 6));
  WIRETUNE_FUZZ_CHECK(fields.addressSize != 0 || !fields.hasProtocol);
}

bool same(const void* a, const void* b, std::size_t size) {
  return std::memcmp(a, b, size) == 0;
}

// What `cut` tells, `whole` tells the same.
void checkWithin(const PacketFields& cut, const PacketFields& whole) {
  if (cut.etherType != 0) WIRETUNE_FUZZ_CHECK(cut.etherType == whole.etherType);
  if (cut.addressSize != 0) {
    WIRETUNE_FUZZ_CHECK(cut.addressSize == whole.addressSize);
    WIRETUNE_FUZZ_CHECK(same(cut.source, whole.source, cut.addressSize));
    WIRETUNE_FUZZ_CHECK(
        same(cut.destination, whole.destination, cut.addressSize));
  }
  if (cut.hasProtocol) {
    WIRETUNE_FUZZ_CHECK(whole.hasProtocol && cut.protocol == whole.protocol);
  }
  if (cut.hasPorts) {
    WIRETUNE_FUZZ_CHECK(whole.hasPorts && cut.sourcePort == whole.sourcePort &&
                        cut.destinationPort == whole.destinationPort);
  }
  if (cut.hasTcpFlags) {
    WIRETUNE_FUZZ_CHECK(whole.hasTcpFlags && cut.tcpFlags == whole.tcpFlags);
  }
  if (cut.hasHardwareSource) {
    WIRETUNE_FUZZ_CHECK(
        whole.hasHardwareSource &&
        same(cut.hardwareSource, whole.hardwareSource, kHardwareAddressSize));
  }
  if (cut.hasHardwareDestination) {
    WIRETUNE_FUZZ_CHECK(whole.hasHardwareDestination &&
                        same(cut.hardwareDestination, whole.hardwareDestination,
                             kHardwareAddressSize));
  }
}

void checkKeys(const PacketFields& fields, std::int64_t micros) {
  static SeenKeys seen(16, 1000);
  for (int kind = 0; kind <= static_cast<int>(KeyKind::kFlow); ++kind) {
    PacketKey keys[kMaxKeysPerPacket];
    const int count = packetKeys(static_cast<KeyKind>(kind), fields, keys);
    WIRETUNE_FUZZ_CHECK(count >= 0 && count <= kMaxKeysPerPacket);
    for (int k = 0; k < count; ++k) {
      WIRETUNE_FUZZ_CHECK(keys[k].size > 1 &&
                          keys[k].size <= kMaxPacketKeySize);
      char text[kPacketKeyTextSize + 1];
      text[kPacketKeyTextSize] = '#';
      const std::size_t length =
          describePacketKey(keys[k], text, kPacketKeyTextSize);
      WIRETUNE_FUZZ_CHECK(length > 0 && length < kPacketKeyTextSize);
      WIRETUNE_FUZZ_CHECK(std::strlen(text) == length);
      for (std::size_t i = 0; i < length; ++i) {
        WIRETUNE_FUZZ_CHECK(text[i] >= 0x20 && text[i] <= 0x7e);
      }
      WIRETUNE_FUZZ_CHECK(text[kPacketKeyTextSize] == '#');
      seen.see(keys[k], micros);
      WIRETUNE_FUZZ_CHECK(!seen.see(keys[k], micros));
      WIRETUNE_FUZZ_CHECK(seen.size() <= seen.capacity());
      char small[9];
      WIRETUNE_FUZZ_CHECK(describePacketKey(keys[k], small, sizeof small) ==
                          (length < sizeof small ? length : sizeof small - 1));
    }
  }
}

void readInput(const std::uint8_t* data, std::size_t size) {
  FuzzPacket input;
  if (!readFuzzPacket(data, size, &input)) return;
  const PacketFields whole =
      readCopy(input.linkType, input.data, input.caplen, input.len);
  checkContract(whole);
  // Any time, also one before the last: the table takes them all.
  std::int64_t micros = 0;
  std::memcpy(&micros, input.data, input.caplen < 8 ? input.caplen : 8);
  checkKeys(whole, micros);
  // Every cut a snapshot length could make of a packet's headers.
  const std::uint32_t cuts = input.caplen < 160 ? input.caplen : 160;
  for (std::uint32_t cut = 0; cut < cuts; ++cut) {
    const PacketFields fields =
        readCopy(input.linkType, input.data, cut, input.len);
    checkContract(fields);
    checkWithin(fields, whole);
  }
}

}  // namespace
}  // namespace wiretune

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  wiretune::readInput(data, size);
  return 0;
}
