#include "capture/sflow/sflow_losses.h"

#include <algorithm>

namespace wiretune {
namespace {

constexpr std::uint32_t kHalf = 0x80000000u;

// Slots for `count` entries: a power of two at least twice as many, so that
// probes stay short and one slot is always free.
std::size_t slotsFor(std::size_t count) {
  std::size_t slots = 2;
  while (slots < 2 * count) slots *= 2;
  return slots;
}

std::uint64_t mix(std::uint64_t hash, std::uint64_t value) {
  hash ^= value + 0x9e3779b97f4a7c15ull + (hash << 6) + (hash >> 2);
  return hash * 0xbf58476d1ce4e5b9ull;
}

std::uint64_t agentHash(const SampleAddress& agent, std::uint32_t subAgent) {
  std::uint64_t hash = mix(agent.size, subAgent);
  for (std::size_t i = 0; i < agent.size; ++i) hash = mix(hash, agent.bytes[i]);
  return hash ^ (hash >> 29);
}

bool sameAgent(const SflowAgentTally& tally, const SflowDatagram& datagram) {
  if (tally.subAgent != datagram.subAgent ||
      tally.agent.size != datagram.agent.size) {
    return false;
  }
  return std::equal(tally.agent.bytes, tally.agent.bytes + tally.agent.size,
                    datagram.agent.bytes);
}

}  // namespace

SflowLosses::SflowLosses(std::size_t maxAgents, std::size_t maxSources)
    : agentSlots_(slotsFor(maxAgents), kNone),
      sourceSlots_(slotsFor(maxSources), kNone),
      maxAgents_(std::min<std::size_t>(maxAgents, kNone - 1)),
      maxSources_(std::min<std::size_t>(maxSources, kNone - 1)) {
  agents_.reserve(maxAgents_);
  sources_.reserve(maxSources_);
}

// `tally` and `totals` are the agent's and everyone's count of the same.
SflowLosses::Step SflowLosses::follow(Follower& follower,
                                      std::uint32_t sequence,
                                      std::uint32_t uptime,
                                      SflowSequenceTally& tally,
                                      SflowSequenceTally& totals) {
  ++tally.received;
  ++totals.received;
  if (!follower.started) {
    follower = Follower{true, sequence, uptime, 0};
    return Step::kFirst;
  }
  const std::uint32_t ahead = sequence - follower.last;
  const std::uint32_t uptimeBehind = follower.lastUptime - uptime;
  // Uptimes wrap after 49.7 days, so they too are compared modulo 2^32.
  const bool uptimeBack = uptimeBehind != 0 && uptimeBehind < kHalf;
  const bool restarted = uptimeBack && uptimeBehind > kSflowRestartMillis;
  if (!restarted && ahead == 0) {
    ++tally.duplicates;
    ++totals.duplicates;
    return Step::kDuplicate;
  }
  if (!restarted && ahead < kHalf) {
    tally.lost += ahead - 1;
    totals.lost += ahead - 1;
    follower.owed += ahead - 1;
    follower.last = sequence;
    if (!uptimeBack) follower.lastUptime = uptime;
    return Step::kAhead;
  }
  const std::uint32_t behind = follower.last - sequence;
  if (!restarted && behind <= kSflowLateWindow &&
      (uptimeBack || uptimeBehind == 0)) {
    if (follower.owed == 0) {
      ++tally.duplicates;
      ++totals.duplicates;
      return Step::kDuplicate;
    }
    // Each of `owed` is in `tally.lost` and `totals.lost` too.
    --follower.owed;
    --tally.lost;
    --totals.lost;
    ++tally.late;
    ++totals.late;
    return Step::kLate;
  }
  ++tally.resets;
  ++totals.resets;
  follower = Follower{true, sequence, uptime, 0};
  return Step::kReset;
}

std::uint32_t SflowLosses::findAgent(const SflowDatagram& datagram, bool add) {
  const std::size_t mask = agentSlots_.size() - 1;
  std::size_t slot = agentHash(datagram.agent, datagram.subAgent) & mask;
  for (;; slot = (slot + 1) & mask) {
    const std::uint32_t index = agentSlots_[slot];
    if (index == kNone) break;
    if (sameAgent(agents_[index].tally, datagram)) return index;
  }
  if (!add || agents_.size() == maxAgents_) return kNone;
  const auto index = static_cast<std::uint32_t>(agents_.size());
  agents_.emplace_back();
  agents_.back().tally.agent = datagram.agent;
  agents_.back().tally.subAgent = datagram.subAgent;
  agentSlots_[slot] = index;
  return index;
}

std::uint32_t SflowLosses::findSource(std::uint32_t agent,
                                      const SflowFlow& flow) {
  const std::size_t mask = sourceSlots_.size() - 1;
  std::uint64_t hash = mix(mix(agent, flow.sourceType), flow.sourceIndex);
  std::size_t slot = (hash ^ (hash >> 29)) & mask;
  for (;; slot = (slot + 1) & mask) {
    const std::uint32_t index = sourceSlots_[slot];
    if (index == kNone) break;
    const Source& source = sources_[index];
    if (source.agent == agent && source.type == flow.sourceType &&
        source.index == flow.sourceIndex) {
      return index;
    }
  }
  if (sources_.size() == maxSources_) return kNone;
  const auto index = static_cast<std::uint32_t>(sources_.size());
  sources_.emplace_back();
  Source& source = sources_.back();
  source.agent = agent;
  source.type = flow.sourceType;
  source.index = flow.sourceIndex;
  source.agentRestarts = agents_[agent].restarts;
  sourceSlots_[slot] = index;
  return index;
}

void SflowLosses::datagram(const SflowDatagram& datagram) {
  current_ = findAgent(datagram, true);
  if (current_ == kNone) {
    ++untrackedDatagrams_;
    return;
  }
  Agent& agent = agents_[current_];
  const Step step =
      follow(agent.datagrams, datagram.sequence, datagram.uptimeMillis,
             agent.tally.tally.datagrams, totals_.datagrams);
  if (step == Step::kReset) ++agent.restarts;
}

void SflowLosses::flowSample(const SflowDatagram& datagram,
                             const SflowFlow& flow) {
  std::uint32_t agentIndex = current_;
  if (agentIndex == kNone || !sameAgent(agents_[agentIndex].tally, datagram)) {
    agentIndex = findAgent(datagram, false);
  }
  const std::uint32_t sourceIndex =
      agentIndex == kNone ? kNone : findSource(agentIndex, flow);
  if (sourceIndex == kNone) {
    ++untrackedSamples_;
    return;
  }
  Agent& agent = agents_[agentIndex];
  Source& source = sources_[sourceIndex];
  SflowTally& tally = agent.tally.tally;
  tally.estimatedPackets += flow.samplingRate;
  totals_.estimatedPackets += flow.samplingRate;
  if (source.agentRestarts != agent.restarts) {
    // The agent restarted since this source's last sample: so did its
    // numbering. Counted as a reset of the samples' sequence too.
    source.agentRestarts = agent.restarts;
    if (source.samples.started) {
      source.samples = Follower{};
      ++tally.samples.resets;
      ++totals_.samples.resets;
    }
  }
  const Step step = follow(source.samples, flow.sequence, datagram.uptimeMillis,
                           tally.samples, totals_.samples);
  if (step == Step::kAhead) {
    const std::uint32_t increase = flow.drops - source.drops;
    // A count that went down started afresh: nothing to add.
    if (increase < kHalf) {
      tally.droppedSamples += increase;
      totals_.droppedSamples += increase;
    }
    source.drops = flow.drops;
  } else if (step == Step::kFirst || step == Step::kReset) {
    source.drops = flow.drops;
  }
}

}  // namespace wiretune
