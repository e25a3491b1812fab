// Reads arbitrary packets as the records of a capture of sFlow datagrams are
// read (-r FILE --sflow) and checks the UDP payload reader against its
// contract (udp_payload.h): a payload lies inside the captured bytes and is
// as long as its UDP header says; each payload found is then read as an
// sFlow datagram, as the replay does. Each packet is an exactly sized heap
// copy, so AddressSanitizer reports any read past its captured length.
//
// Input layout:
//   byte 0     one of the link types the reader knows (modulo their count)
//   the rest   the captured bytes
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "capture/sflow/sflow_reader.h"
#include "capture/udp_payload.h"
#include "fuzz/check.h"

namespace wiretune {
namespace {

// New ones go at the end, so that the seeds keep theirs.
constexpr int kLinkTypes[] = {1, 113, 276, 12, 14, 101, 228, 229, 0, 108, 105};

class PacketVisitor : public SflowVisitor {
 public:
  PacketVisitor(const std::uint8_t* data, std::size_t size)
      : data_(data), size_(size) {}
  void packet(const SflowSample& sample) override {
    WIRETUNE_FUZZ_CHECK(sample.packet.header >= data_);
    WIRETUNE_FUZZ_CHECK(sample.packet.header + sample.packet.headerLength <=
                        data_ + size_);
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
};

void readInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return;
  constexpr std::size_t kKnown = sizeof kLinkTypes / sizeof kLinkTypes[0];
  const int linkType = kLinkTypes[data[0] % kKnown];
  const auto caplen = static_cast<std::uint32_t>(size - 1);
  std::unique_ptr<std::uint8_t[]> packet(new std::uint8_t[caplen]);
  if (caplen > 0) std::memcpy(packet.get(), data + 1, caplen);

  UdpPayload udp;
  const UdpRead read = readUdpPayload(linkType, packet.get(), caplen, &udp);
  if (read != UdpRead::kDatagram) return;
  WIRETUNE_FUZZ_CHECK(udp.payload >= packet.get());
  WIRETUNE_FUZZ_CHECK(udp.payload + udp.size <= packet.get() + caplen);
  // Its length field, just before the checksum, says how long it is.
  const std::uint8_t* header = udp.payload - 8;
  WIRETUNE_FUZZ_CHECK(header >= packet.get());
  WIRETUNE_FUZZ_CHECK(std::size_t(header[4] << 8 | header[5]) == udp.size + 8);
  WIRETUNE_FUZZ_CHECK(udp.destinationPort == (header[2] << 8 | header[3]));

  PacketVisitor visitor(udp.payload, udp.size);
  SflowCounts counts;
  readSflowDatagram(udp.payload, udp.size, visitor, counts);
  WIRETUNE_FUZZ_CHECK(counts.datagrams + counts.faulty() == 1);
}

}  // namespace
}  // namespace wiretune

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  wiretune::readInput(data, size);
  return 0;
}
