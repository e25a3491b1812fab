// Reads arbitrary bytes as sFlow datagrams, one after another into the same
// counts and loss tracker, and checks each reading against the reader's
// contract (sflow_reader.h): a datagram is read whole or not at all (a bad
// one shows no more than its own fields), every packet's header lies inside
// the datagram, the visitor's calls match the counts; and the tracker's
// tallies against its own (sflow_losses.h): every datagram and flow sample
// read is followed or counted untracked, a duplicate's samples are not
// read, the agents' tallies add up to the totals, and nothing is counted
// below zero. Each datagram is an exactly sized heap copy, so
// AddressSanitizer reports any read past its end. The tracker has room for
// few agents and sources, so that running out of it is reached too.
//
// Input layout: datagrams, each after its length (fuzz/datagram_input.h).
#include <cstddef>
#include <cstdint>
#include <memory>

#include "capture/sflow/sflow_losses.h"
#include "capture/sflow/sflow_reader.h"
#include "fuzz/check.h"
#include "fuzz/datagram_input.h"
#include "packet/packet_text.h"

namespace wiretune {
namespace {

// Checks each call against the datagram being read and passes it on.
class CheckingVisitor : public SflowVisitor {
 public:
  CheckingVisitor(SflowLosses& losses, const std::uint8_t* data,
                  std::size_t size)
      : losses_(losses), data_(data), size_(size) {}

  std::uint64_t datagrams = 0;
  std::uint64_t flows = 0;
  std::uint64_t packets = 0;
  std::uint64_t bad = 0;  // told of their own fields
  bool fresh = true;      // not a duplicate: its samples are read

  bool datagram(const SflowDatagram& datagram) override {
    WIRETUNE_FUZZ_CHECK(datagrams == 0 && flows == 0 && packets == 0);
    WIRETUNE_FUZZ_CHECK(datagram.agent.size == 4 || datagram.agent.size == 16);
    // Each sample takes 8 bytes at least.
    WIRETUNE_FUZZ_CHECK(datagram.sampleCount <= size_ / 8);
    char text[kSampleAddressTextSize];
    const std::size_t length =
        formatSampleAddress(datagram.agent, text, sizeof text);
    WIRETUNE_FUZZ_CHECK(length > 0 && length < sizeof text);
    WIRETUNE_FUZZ_CHECK(std::strlen(text) == length);
    ++datagrams;
    sampleCount_ = datagram.sampleCount;
    fresh = losses_.datagram(datagram);
    return fresh;
  }
  void badDatagram(const SflowDatagram& datagram, SflowFault fault) override {
    WIRETUNE_FUZZ_CHECK(datagrams + flows + packets + bad == 0);
    WIRETUNE_FUZZ_CHECK(datagram.agent.size == 4 || datagram.agent.size == 16);
    WIRETUNE_FUZZ_CHECK(datagram.sampleCount <= size_ / 8);
    WIRETUNE_FUZZ_CHECK(fault != SflowFault::kShort &&
                        fault != SflowFault::kVersion &&
                        fault != SflowFault::kAddressType);
    ++bad;
    losses_.badDatagram(datagram, fault);
  }
  void flowSample(const SflowDatagram& datagram,
                  const SflowFlow& flow) override {
    WIRETUNE_FUZZ_CHECK(datagrams == 1 && fresh);
    WIRETUNE_FUZZ_CHECK(++flows <= sampleCount_);
    WIRETUNE_FUZZ_CHECK(flow.expanded || flow.sourceType < 256);
    WIRETUNE_FUZZ_CHECK(flow.recordCount <= size_ / 8);
    losses_.flowSample(datagram, flow);
  }
  void packet(const SflowSample& sample) override {
    WIRETUNE_FUZZ_CHECK(flows > 0);
    const SflowPacket& packet = sample.packet;
    WIRETUNE_FUZZ_CHECK(packet.linkType ==
                        sflowLinkType(packet.headerProtocol));
    WIRETUNE_FUZZ_CHECK(packet.linkType != 0);
    WIRETUNE_FUZZ_CHECK(packet.header >= data_);
    WIRETUNE_FUZZ_CHECK(packet.headerLength <= size_);
    WIRETUNE_FUZZ_CHECK(packet.header + packet.headerLength <= data_ + size_);
    WIRETUNE_FUZZ_CHECK(packet.wireLength() >= packet.headerLength);
    // Read every byte, so that the sanitizer sees any that are not there.
    std::uint64_t sum = 0;
    for (std::uint32_t i = 0; i < packet.headerLength; ++i) {
      sum += packet.header[i];
    }
    WIRETUNE_FUZZ_CHECK(sum <= 255u * std::uint64_t{packet.headerLength});
    ++packets;
  }

 private:
  SflowLosses& losses_;
  const std::uint8_t* data_;
  std::size_t size_;
  std::uint32_t sampleCount_ = 0;
};

void addUp(SflowTally& sum, const SflowTally& tally) {
  for (auto [into, from] : {std::pair{&sum.datagrams, &tally.datagrams},
                            std::pair{&sum.samples, &tally.samples}}) {
    into->received += from->received;
    into->lost += from->lost;
    into->late += from->late;
    into->duplicates += from->duplicates;
    into->resets += from->resets;
  }
  sum.droppedSamples += tally.droppedSamples;
  sum.estimatedPackets += tally.estimatedPackets;
  sum.badDatagrams += tally.badDatagrams;
  sum.samplesInBad += tally.samplesInBad;
}

void checkSequence(const SflowSequenceTally& sum,
                   const SflowSequenceTally& totals) {
  WIRETUNE_FUZZ_CHECK(sum.received == totals.received);
  WIRETUNE_FUZZ_CHECK(sum.lost == totals.lost);
  WIRETUNE_FUZZ_CHECK(sum.late == totals.late);
  WIRETUNE_FUZZ_CHECK(sum.duplicates == totals.duplicates);
  WIRETUNE_FUZZ_CHECK(sum.resets == totals.resets);
  // A gap is under 2^31; a count taken below zero would wrap beyond that.
  WIRETUNE_FUZZ_CHECK(totals.lost <=
                      (std::uint64_t{1} << 31) * totals.received);
  WIRETUNE_FUZZ_CHECK(totals.late + totals.duplicates + totals.resets <=
                      totals.received);
}

void readInput(const std::uint8_t* data, std::size_t size) {
  SflowCounts counts;
  SflowLosses losses(3, 5);
  std::uint64_t read = 0;
  std::uint64_t rejected = 0;
  std::uint64_t known = 0;  // rejected, their own fields told
  FuzzDatagrams datagrams(data, size);
  std::unique_ptr<std::uint8_t[]> datagram;
  std::size_t length = 0;
  while (datagrams.next(&datagram, &length)) {
    const SflowCounts before = counts;
    CheckingVisitor visitor(losses, datagram.get(), length);
    const bool ok = readSflowDatagram(datagram.get(), length, visitor, counts);
    if (ok) {
      ++read;
      WIRETUNE_FUZZ_CHECK(visitor.datagrams == 1);
      WIRETUNE_FUZZ_CHECK(counts.faulty() == before.faulty());
    } else {
      ++rejected;
      WIRETUNE_FUZZ_CHECK(visitor.datagrams + visitor.flows + visitor.packets ==
                          0);
      WIRETUNE_FUZZ_CHECK(counts.faulty() == before.faulty() + 1);
      known += visitor.bad;
    }
    WIRETUNE_FUZZ_CHECK(counts.flowSamples - before.flowSamples ==
                        visitor.flows);
    WIRETUNE_FUZZ_CHECK(counts.packets - before.packets == visitor.packets);
  }
  WIRETUNE_FUZZ_CHECK(counts.datagrams == read);
  WIRETUNE_FUZZ_CHECK(counts.faulty() == rejected);

  const SflowTally& totals = losses.totals();
  WIRETUNE_FUZZ_CHECK(totals.datagrams.received + losses.untrackedDatagrams() ==
                      counts.datagrams);
  // A bad datagram is counted by its agent's, where it has room.
  WIRETUNE_FUZZ_CHECK(totals.badDatagrams <= known);
  WIRETUNE_FUZZ_CHECK(totals.samples.received + losses.untrackedSamples() ==
                      counts.flowSamples);
  WIRETUNE_FUZZ_CHECK(losses.agentCount() <= 3);
  SflowTally sum;
  for (std::size_t i = 0; i < losses.agentCount(); ++i) {
    addUp(sum, losses.agent(i).tally);
  }
  checkSequence(sum.datagrams, totals.datagrams);
  checkSequence(sum.samples, totals.samples);
  WIRETUNE_FUZZ_CHECK(sum.droppedSamples == totals.droppedSamples);
  WIRETUNE_FUZZ_CHECK(sum.estimatedPackets + losses.untrackedPackets() ==
                      totals.estimatedPackets);
  WIRETUNE_FUZZ_CHECK(sum.badDatagrams == totals.badDatagrams);
  WIRETUNE_FUZZ_CHECK(sum.samplesInBad == totals.samplesInBad);
}

}  // namespace
}  // namespace wiretune

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  wiretune::readInput(data, size);
  return 0;
}
