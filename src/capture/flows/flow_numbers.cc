/*
 * Turns a message's sequence number into a range, `first` and `count`, that chains with the
 * previous range when nothing was lost. NetFlow v5 and v9 take the range from the message alone;
 * IPFIX messages are compared with what the stream's last one foretells, which may settle the rule
 * or grow the offset. Streams are kept per exporter index but record totals per address, which is
 * how one domain learns what the others sent.
 */
#include "capture/flows/flow_numbers.h"

#include <cstring>

#include "base/keyed_hash.h"
#include "capture/flows/flow_reader.h"

namespace wiretune {
namespace {

constexpr std::size_t kProbes = 16;

}  // namespace

struct FlowNumbering::Stream {
  bool started = false;
  bool known = true;  // the last message's numbers were
  bool decided = false;
  Rule rule = Rule::kAsItsVersion;
  // Kept less `offset` under the version's rule, as sent under the other; the next forecast adds
  // the offset back.
  std::uint32_t lastSequence = 0;
  std::uint32_t lastRecords = 0;
  std::uint32_t lastFlows = 0;
  // What the exporter's other domains moved its numbers on by, so far
  // (Open vSwitch's): taken off each sequence number.
  std::uint32_t offset = 0;
  // The records its address had sent, in all its domains, after its last
  // message.
  std::uint64_t addressTotalAfter = 0;
};

struct FlowNumbering::Address {
  bool used = false;
  SampleAddress address;
  std::uint64_t total = 0;  // IPFIX data records, all domains
};

FlowNumbering::FlowNumbering(std::size_t exporters)
    : exporters_(exporters), streams_(new Stream[exporters]) {
  // At least two slots per exporter keep probes short, and a power of two lets a mask wrap them:
  // 20 exporters give 64 slots and a mask of 63.
  std::size_t slots = 16;
  while (slots < 2 * exporters) slots *= 2;
  addresses_.reset(new Address[slots]);
  addressMask_ = slots - 1;
}

FlowNumbering::~FlowNumbering() = default;

std::uint64_t* FlowNumbering::addressTotal(const SampleAddress& address) {
  std::uint8_t key[17];
  std::memcpy(key, address.bytes, 16);
  key[16] = address.size;
  std::size_t at = keyedHash(key, sizeof key) & addressMask_;
  for (std::size_t probe = 0; probe < kProbes; ++probe) {
    Address& slot = addresses_[at];
    if (!slot.used) {
      slot.used = true;
      slot.address = address;
      return &slot.total;
    }
    if (slot.address == address) return &slot.total;
    at = (at + 1) & addressMask_;
  }
  // All the probed slots belong to other addresses; the caller then counts no records from other
  // domains.
  return nullptr;
}

FlowNumbering::Rule FlowNumbering::rule(std::uint32_t exporter) const {
  return exporter < exporters_ ? streams_[exporter].rule : Rule::kAsItsVersion;
}

FlowNumbers FlowNumbering::numbers(const FlowMessage& message,
                                   std::uint32_t exporter) {
  FlowNumbers numbers;
  if (exporter >= exporters_) return numbers;
  Stream& stream = streams_[exporter];
  const bool firstMessage = !stream.started || !stream.known;
  numbers.restart = stream.started && !stream.known;
  stream.started = true;
  stream.known = message.recordsKnown;
  switch (message.version) {
    case FlowVersion::kNetflow5:
      numbers.known = true;
      numbers.first = message.sequence;
      numbers.count = message.records;
      return numbers;
    case FlowVersion::kNetflow9:
      // Its packets are numbered, whatever they hold.
      stream.known = true;
      numbers.known = true;
      numbers.first = message.sequence;
      numbers.count = 1;
      return numbers;
    case FlowVersion::kIpfix:
      break;
  }
  std::uint64_t* total = addressTotal(message.exporter);
  const std::uint64_t others =
      total != nullptr && !firstMessage ? *total - stream.addressTotalAfter : 0;
  const std::uint32_t flows = message.records - message.optionsRecords;
  if (!firstMessage && message.recordsKnown) {
    const std::uint32_t byIpfix =
        stream.lastSequence + stream.lastRecords + stream.offset;
    const std::uint32_t byOwnFlows = stream.lastSequence + flows;
    // The rules foretell different numbers only when the counts differ,
    // and only after a message of flows.
    if (!stream.decided && stream.lastFlows > 0 &&
        flows != stream.lastRecords) {
      // After 24 flows and an options record at sequence 24, 32 flows at 56 fit 24 + 32 and not 24
      // + 25 = 49. The earlier range ended at 49 but this one begins at 24, so the follower must
      // restart.
      if (message.sequence == byOwnFlows && message.sequence != byIpfix) {
        stream.rule = Rule::kThroughOwnFlows;
        stream.decided = true;
        numbers.restart = true;
      } else if (message.sequence == byIpfix) {
        stream.decided = true;
      }
    }
    // After 5 records at 100, with 3 sent meanwhile by other domains, sequence 108 is 105 + 3: the
    // offset grows by 3 and `first` becomes 105, which chains.
    if (stream.rule == Rule::kAsItsVersion && others > 0 &&
        message.sequence == byIpfix + static_cast<std::uint32_t>(others)) {
      stream.offset += static_cast<std::uint32_t>(others);
    }
  }
  numbers.known = message.recordsKnown;
  if (stream.rule == Rule::kThroughOwnFlows) {
    numbers.first = message.sequence - flows;
    numbers.count = flows;
  } else {
    numbers.first = message.sequence - stream.offset;
    numbers.count = message.records;
  }
  stream.lastSequence = stream.rule == Rule::kThroughOwnFlows
                            ? message.sequence
                            : message.sequence - stream.offset;
  stream.lastRecords = message.records;
  stream.lastFlows = flows;
  // This message's records go in before the snapshot, so the next difference leaves them out.
  if (total != nullptr) {
    *total += message.records;
    stream.addressTotalAfter = *total;
  }
  return numbers;
}

}  // namespace wiretune
