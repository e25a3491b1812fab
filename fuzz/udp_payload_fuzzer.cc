// Reads arbitrary packets as the records of a capture of sFlow datagrams are
// read (-r FILE --sflow) and checks the UDP payload reader against its
// contract (udp_payload.h): a payload lies inside the captured bytes and is
// as long as its UDP header says; pieces of fragmented datagrams are joined
// within the reassembler's bounds into datagrams that hold what their UDP
// header says, every piece counted joined, unread or refused; and each
// payload found is then read as an sFlow datagram, as the replay does. Each
// packet is an exactly sized heap copy, so AddressSanitizer reports any read
// past its captured length.
//
// Input layout:
//   byte 0     one of the link types the reader knows (modulo their count)
//   the rest   packets, each: its length in 2 bytes, big-endian (past the
//              end of the input: what is left), the seconds of capture time
//              since the one before in 1 byte, and its captured bytes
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

// A payload found, at `payload` and `size` bytes long, after its UDP
// header: read as a datagram.
void readPayload(const UdpPayload& udp) {
  const std::uint8_t* header = udp.payload - 8;
  WIRETUNE_FUZZ_CHECK(std::size_t(header[4] << 8 | header[5]) == udp.size + 8);
  WIRETUNE_FUZZ_CHECK(udp.destinationPort == (header[2] << 8 | header[3]));
  PacketVisitor visitor(udp.payload, udp.size);
  SflowCounts counts;
  readSflowDatagram(udp.payload, udp.size, visitor, counts);
  WIRETUNE_FUZZ_CHECK(counts.datagrams + counts.faulty() == 1);
}

void readInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return;
  constexpr std::size_t kKnown = sizeof kLinkTypes / sizeof kLinkTypes[0];
  const int linkType = kLinkTypes[data[0] % kKnown];
  UdpFragments fragments;
  std::uint64_t pieces = 0;
  std::uint64_t refused = 0;  // pieces that made no datagram, or cut short
  std::int64_t timeMicros = 0;
  std::size_t at = 1;
  while (at + 3 <= size) {
    std::size_t length = std::size_t{data[at]} << 8 | data[at + 1];
    timeMicros += std::int64_t{data[at + 2]} * 1000000;
    at += 3;
    if (length > size - at) length = size - at;
    const auto caplen = static_cast<std::uint32_t>(length);
    std::unique_ptr<std::uint8_t[]> packet(new std::uint8_t[caplen]);
    if (caplen > 0) std::memcpy(packet.get(), data + at, caplen);
    at += length;

    UdpPayload udp;
    UdpRead read = readUdpPayload(linkType, packet.get(), caplen, &udp);
    if (read == UdpRead::kFragment) {
      const IpFragment& piece = udp.fragment;
      WIRETUNE_FUZZ_CHECK(piece.keySize == 11 || piece.keySize == 36);
      WIRETUNE_FUZZ_CHECK(piece.size == 0 || piece.data >= packet.get());
      WIRETUNE_FUZZ_CHECK(piece.data + piece.size <= packet.get() + caplen);
      ++pieces;
      read = fragments.add(piece, timeMicros, &udp);
      if (read == UdpRead::kCutShort) ++refused;
      if (read == UdpRead::kDatagram) {
        WIRETUNE_FUZZ_CHECK(udp.size + 8 <= UdpFragments::kLargest);
        readPayload(udp);
      }
      continue;
    }
    if (read != UdpRead::kDatagram) continue;
    WIRETUNE_FUZZ_CHECK(udp.payload >= packet.get());
    WIRETUNE_FUZZ_CHECK(udp.payload + udp.size <= packet.get() + caplen);
    WIRETUNE_FUZZ_CHECK(udp.payload - 8 >= packet.get());
    readPayload(udp);
  }
  // Every piece is joined into a datagram, waits or was given up, or was
  // refused as cut short.
  WIRETUNE_FUZZ_CHECK(fragments.joined() <= fragments.piecesJoined());
  WIRETUNE_FUZZ_CHECK(
      fragments.piecesJoined() + fragments.piecesUnread() + refused == pieces);
}

}  // namespace
}  // namespace wiretune

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  wiretune::readInput(data, size);
  return 0;
}
