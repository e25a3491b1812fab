#include "capture/sflow/sflow_losses.h"

#include <algorithm>
#include <cstring>

#include "base/keyed_hash.h"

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

// The bytes a table is keyed by, laid out without padding.
struct AgentKey {
  std::uint8_t address[16];
  std::uint32_t size;
  std::uint32_t subAgent;
};
struct SourceKey {
  std::uint32_t agent;
  std::uint32_t type;
  std::uint32_t index;
};

std::uint64_t agentHash(const SampleAddress& agent, std::uint32_t subAgent) {
  AgentKey key;
  std::memset(&key, 0, sizeof key);
  std::memcpy(key.address, agent.bytes,
              std::min<std::size_t>(agent.size, sizeof key.address));
  key.size = agent.size;
  key.subAgent = subAgent;
  return keyedHash(&key, sizeof key);
}

std::uint64_t sourceHash(std::uint32_t agent, const SflowFlow& flow) {
  const SourceKey key{agent, flow.sourceType, flow.sourceIndex};
  return keyedHash(&key, sizeof key);
}

bool sameAgent(const SflowAgentTally& tally, const SflowDatagram& datagram) {
  if (tally.subAgent != datagram.subAgent ||
      tally.agent.size != datagram.agent.size) {
    return false;
  }
  return std::equal(tally.agent.bytes, tally.agent.bytes + tally.agent.size,
                    datagram.agent.bytes);
}

enum class Uptime {
  kOn,        // the same or later
  kBack,      // a little earlier: sent before, come after
  kRestarted  // far earlier
};

// How an agent's uptime moved from `last`, in a datagram that arrived
// `elapsedMillis` before this one, to `now`.
Uptime uptimeStep(std::uint32_t last, std::uint32_t now,
                  std::uint64_t elapsedMillis) {
  if (now >= last) return Uptime::kOn;
  if (last - now <= kSflowRestartMillis) return Uptime::kBack;
  // Read forward modulo 2^32, as a count that wrapped would be.
  const std::uint32_t forward = now - last;
  if (forward <= elapsedMillis + kSflowRestartMillis) return Uptime::kOn;
  return Uptime::kRestarted;
}

// Counts `arrival` in an agent's `tally`, and what it changed there in
// everyone's `totals`, which so stay the agents' sum.
void add(SflowSequenceTally& tally, SflowSequenceTally& totals,
         const SequenceArrival& arrival) {
  const SflowSequenceTally before = tally;
  tally.add(arrival);
  totals.received += tally.received - before.received;
  totals.lost += tally.lost;
  totals.lost -= before.lost;
  totals.late += tally.late - before.late;
  totals.duplicates += tally.duplicates - before.duplicates;
  totals.resets += tally.resets - before.resets;
}

}  // namespace

SflowLosses::SflowLosses(std::size_t maxAgents, std::size_t maxSources,
                         std::size_t maxSourcesPerAgent)
    : agentSlots_(slotsFor(maxAgents), kNone),
      sourceSlots_(slotsFor(maxSources), kNone),
      maxAgents_(std::min<std::size_t>(maxAgents, kNone - 1)),
      maxSources_(std::min<std::size_t>(maxSources, kNone - 1)),
      maxSourcesPerAgent_(maxSourcesPerAgent == 0
                              ? maxSources_
                              : std::min(maxSourcesPerAgent, maxSources_)) {
  agents_.reserve(maxAgents_);
  sources_.reserve(maxSources_);
}

SequenceArrival SflowLosses::follow(Numbering& numbering,
                                    std::uint32_t sequence,
                                    std::uint32_t uptime) const {
  bool restarted = false;
  Uptime step = Uptime::kOn;
  SequenceFollower& follower = numbering.follower;
  if (follower.started()) {
    const std::int64_t elapsed = arrivalMicros_ - numbering.arrivalMicros;
    step = uptimeStep(
        numbering.uptime, uptime,
        elapsed > 0 ? static_cast<std::uint64_t>(elapsed) / 1000 : 0);
    // A number behind with a later uptime was sent after the furthest: the
    // agent numbers afresh.
    restarted = step == Uptime::kRestarted ||
                (step == Uptime::kOn && uptime != numbering.uptime &&
                 follower.behind(sequence));
  }
  const SequenceArrival arrival = follower.follow(sequence, restarted);
  // The clock at the furthest number, which only goes forward but at a
  // restart.
  const bool furthest = arrival.step == SequenceStep::kFirst ||
                        arrival.step == SequenceStep::kReset ||
                        arrival.step == SequenceStep::kNext ||
                        arrival.step == SequenceStep::kGap;
  if (furthest && step != Uptime::kBack) {
    numbering.uptime = uptime;
    numbering.arrivalMicros = arrivalMicros_;
  }
  return arrival;
}

std::uint32_t SflowLosses::findAgent(const SflowDatagram& datagram, bool add) {
  const std::size_t mask = agentSlots_.size() - 1;
  std::size_t slot = agentHash(datagram.agent, datagram.subAgent) & mask;
  for (std::size_t probe = 0;; ++probe, slot = (slot + 1) & mask) {
    if (probe == kSflowMostProbes) return kNone;
    ++probes_;
    const std::uint32_t index = agentSlots_[slot];
    if (index == kNone) break;
    if (sameAgent(agents_[index].tally, datagram)) return index;
  }
  if (!add) return kNone;
  if (agents_.size() == maxAgents_) {
    agentsFull_ = true;
    return kNone;
  }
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
  std::size_t slot = sourceHash(agent, flow) & mask;
  for (std::size_t probe = 0;; ++probe, slot = (slot + 1) & mask) {
    if (probe == kSflowMostProbes) return kNone;
    ++probes_;
    const std::uint32_t index = sourceSlots_[slot];
    if (index == kNone) break;
    const Source& source = sources_[index];
    if (source.agent == agent && source.type == flow.sourceType &&
        source.index == flow.sourceIndex) {
      return index;
    }
  }
  Agent& owner = agents_[agent];
  if (sources_.size() == maxSources_ || owner.sources == maxSourcesPerAgent_) {
    return kNone;
  }
  const auto index = static_cast<std::uint32_t>(sources_.size());
  sources_.emplace_back();
  Source& source = sources_.back();
  source.agent = agent;
  source.type = flow.sourceType;
  source.index = flow.sourceIndex;
  source.agentRestarts = owner.restarts;
  ++owner.sources;
  sourceSlots_[slot] = index;
  return index;
}

void SflowLosses::countDatagram(Agent& agent, const SequenceArrival& arrival) {
  add(agent.tally.tally.datagrams, totals_.datagrams, arrival);
  if (arrival.step == SequenceStep::kReset) {
    ++agent.restarts;
    // Its bad datagrams before are no gap of the new numbering.
    agent.unreadSamples = 0;
    agent.badCount = 0;
  }
}

bool SflowLosses::datagram(const SflowDatagram& datagram) {
  skipping_ = false;
  current_ = findAgent(datagram, true);
  if (current_ == kNone) {
    ++untrackedDatagrams_;
    return true;
  }
  Agent& agent = agents_[current_];
  const std::uint32_t furthest = agent.datagrams.follower.furthest();
  SequenceArrival arrival =
      follow(agent.datagrams, datagram.sequence, datagram.uptimeMillis);
  if (arrival.step == SequenceStep::kGap) {
    // The bad datagrams numbered within the gap came: not lost, and had, so
    // that none counts as late later.
    const std::uint32_t skipped = arrival.skipped;
    SequenceFollower& follower = agent.datagrams.follower;
    for (std::uint32_t i = 0; i < agent.badCount;) {
      const std::uint32_t number = agent.bad[i];
      const std::uint32_t ahead = number - furthest;
      if (ahead == 0 || ahead > skipped) {
        ++i;
        continue;
      }
      --arrival.skipped;
      if (follower.furthest() - number <= SequenceFollower::kWindow) {
        follower.follow(number);
      }
      agent.bad[i] = agent.bad[--agent.badCount];
    }
  }
  countDatagram(agent, arrival);
  skipping_ = !arrival.fresh();
  return !skipping_;
}

void SflowLosses::badDatagram(const SflowDatagram& datagram,
                              SflowFault /*fault*/) {
  // Its samples are not read, so the next datagram's may not be this
  // agent's: nothing is remembered of it as the current one.
  current_ = kNone;
  skipping_ = false;
  const std::uint32_t index = findAgent(datagram, true);
  if (index == kNone) return;
  Agent& agent = agents_[index];
  ++agent.tally.tally.badDatagrams;
  ++totals_.badDatagrams;
  agent.unreadSamples += datagram.sampleCount;
  // Its number is not trusted as far as a good datagram's: one of the same
  // number that comes whole later is still read. Behind the furthest, it
  // gives back a loss counted already; ahead, it is remembered for the gap
  // the next good datagram opens.
  SequenceFollower& follower = agent.datagrams.follower;
  if (follower.behind(datagram.sequence)) {
    SflowTally& tally = agent.tally.tally;
    if (follower.follow(datagram.sequence).step != SequenceStep::kLate ||
        tally.datagrams.lost == 0) {
      return;
    }
    // Counted lost, and its samples too, in the gaps they left.
    --tally.datagrams.lost;
    --totals_.datagrams.lost;
    const std::uint64_t unread =
        std::min<std::uint64_t>(agent.unreadSamples, tally.samples.lost);
    agent.unreadSamples -= unread;
    tally.samples.lost -= unread;
    totals_.samples.lost -= unread;
    tally.samplesInBad += unread;
    totals_.samplesInBad += unread;
    return;
  }
  if (agent.badCount == kBadRemembered) {
    // The oldest makes room.
    std::copy(agent.bad + 1, agent.bad + kBadRemembered, agent.bad);
    --agent.badCount;
  }
  agent.bad[agent.badCount++] = datagram.sequence;
}

void SflowLosses::flowSample(const SflowDatagram& datagram,
                             const SflowFlow& flow) {
  if (skipping_) return;
  std::uint32_t agentIndex = current_;
  if (agentIndex == kNone || !sameAgent(agents_[agentIndex].tally, datagram)) {
    agentIndex = findAgent(datagram, false);
  }
  totals_.estimatedPackets += flow.samplingRate;
  const std::uint32_t sourceIndex =
      agentIndex == kNone ? kNone : findSource(agentIndex, flow);
  if (agentIndex != kNone) {
    agents_[agentIndex].tally.tally.estimatedPackets += flow.samplingRate;
  }
  if (sourceIndex == kNone) {
    ++untrackedSamples_;
    if (agentIndex == kNone) untrackedPackets_ += flow.samplingRate;
    return;
  }
  Agent& agent = agents_[agentIndex];
  Source& source = sources_[sourceIndex];
  SflowTally& tally = agent.tally.tally;
  if (source.agentRestarts != agent.restarts) {
    // The agent restarted since this source's last sample: so did its
    // numbering. Counted as a reset of the samples' sequence too.
    source.agentRestarts = agent.restarts;
    if (source.samples.follower.started()) {
      source.samples = Numbering{};
      ++tally.samples.resets;
      ++totals_.samples.resets;
    }
  }
  SequenceArrival arrival =
      follow(source.samples, flow.sequence, datagram.uptimeMillis);
  if (arrival.step == SequenceStep::kGap && agent.unreadSamples > 0) {
    // As many of the gap as the agent's bad datagrams held came in them.
    const auto unread = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(arrival.skipped, agent.unreadSamples));
    agent.unreadSamples -= unread;
    tally.samplesInBad += unread;
    totals_.samplesInBad += unread;
    arrival.skipped -= unread;
  }
  add(tally.samples, totals_.samples, arrival);
  if (arrival.step == SequenceStep::kNext ||
      arrival.step == SequenceStep::kGap) {
    const std::uint32_t increase = flow.drops - source.drops;
    // A count that went down started afresh: nothing to add.
    if (increase < kHalf) {
      tally.droppedSamples += increase;
      totals_.droppedSamples += increase;
    }
    source.drops = flow.drops;
  } else if (arrival.step == SequenceStep::kFirst ||
             arrival.step == SequenceStep::kReset) {
    source.drops = flow.drops;
  }
}

}  // namespace wiretune
