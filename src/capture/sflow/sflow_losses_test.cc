// What the loss tracker makes of sequences of datagrams and samples: gaps,
// wrap-around, late and repeated arrivals, restarts, drops, and running out
// of room.
#include "capture/sflow/sflow_losses.h"

#include <gtest/gtest.h>

#include <vector>

namespace wiretune {
namespace {

SflowDatagram datagramOf(std::uint32_t sequence, std::uint32_t uptime,
                         std::uint8_t agent = 1, std::uint32_t subAgent = 0) {
  SflowDatagram datagram;
  datagram.agent.size = 4;
  datagram.agent.bytes[0] = 192;
  datagram.agent.bytes[3] = agent;
  datagram.subAgent = subAgent;
  datagram.sequence = sequence;
  datagram.uptimeMillis = uptime;
  return datagram;
}

struct Arrival {
  std::uint32_t sequence;
  std::uint32_t uptime;
  std::int64_t arrivedMillis = 0;  // by the collector's clock
};

struct Expected {
  std::uint64_t lost, late, duplicates, resets;
};

// The same cases serve the datagrams' numbers and a source's samples'.
struct SequenceCase {
  const char* name;
  std::vector<Arrival> arrivals;
  Expected expected;
};

const std::vector<SequenceCase>& sequenceCases() {
  static const std::vector<SequenceCase> cases = {
      {"in order", {{1, 0}, {2, 0}, {3, 1000}}, {0, 0, 0, 0}},
      {"a gap", {{1, 0}, {2, 0}, {5, 1000}}, {2, 0, 0, 0}},
      {"two gaps", {{10, 0}, {12, 0}, {20, 1000}}, {8, 0, 0, 0}},
      {"wrap-around",
       {{0xfffffffe, 0}, {0xffffffff, 0}, {0, 1000}, {1, 1000}},
       {0, 0, 0, 0}},
      {"a gap across the wrap", {{0xfffffffe, 0}, {1, 1000}}, {2, 0, 0, 0}},
      {"reordered by one", {{1, 0}, {3, 10}, {2, 5}, {4, 20}}, {0, 1, 0, 0}},
      {"reordered by one, same uptime",
       {{1, 1000}, {3, 1000}, {2, 1000}, {4, 1000}},
       {0, 1, 0, 0}},
      {"late into a longer gap", {{1, 0}, {5, 40}, {3, 20}}, {2, 1, 0, 0}},
      {"late twice the same", {{1, 0}, {3, 10}, {2, 5}, {2, 5}}, {0, 1, 1, 0}},
      {"duplicate", {{1, 0}, {2, 0}, {2, 0}, {3, 0}}, {0, 0, 1, 0}},
      {"old duplicate, nothing lost, never negative",
       {{1, 0}, {2, 1}, {3, 2}, {2, 1}, {4, 3}},
       {0, 0, 1, 0}},
      {"restart: uptime back",
       {{500, 600000}, {1, 300}, {2, 1300}},
       {0, 0, 0, 1}},
      {"restart: uptime back, sequence ahead",
       {{5, 600000}, {20, 300}, {21, 1300}},
       {0, 0, 0, 1}},
      {"restart: uptime back, sequence just behind a gap",
       {{1, 600000}, {5, 601000}, {2, 300}, {3, 1300}},
       {3, 0, 0, 1}},
      {"restart with losses before it",
       {{500, 600000}, {510, 601000}, {1, 300}, {3, 1300}},
       {10, 0, 0, 1}},
      {"renumbered: far back, uptime on",
       {{5000, 1000}, {1, 2000}, {2, 3000}},
       {0, 0, 0, 1}},
      {"behind with a later uptime: the loss before stays",
       {{1, 0}, {3, 1000}, {2, 2000}},
       {1, 0, 0, 1}},
      {"behind past the late window",
       {{1, 0}, {100, 1000}, {30, 900}},
       {98, 0, 0, 1}},
      {"uptime wraps, no restart",
       {{7, 0xffffff00}, {8, 0x100}, {9, 0x500}},
       {0, 0, 0, 0}},
      {"uptime a little back, sequence on",
       {{1, 10000}, {2, 9000}, {3, 11000}},
       {0, 0, 0, 0}},
      // Up more than 24.8 days (half the uptime's range) and past 2^31
      // datagrams, then restarted: numbering from 1 is not 1.29 billion
      // lost, nor is any restart whatever its uptime and numbers.
      {"restart after 24.8 days and 2^31 datagrams",
       {{3000000000u, 0x80000000u + 3600000, 0},
        {1, 1000, 5000},
        {2, 2000, 6000}},
       {0, 0, 0, 1}},
      {"restart after 45 days, numbers ahead modulo 2^32",
       {{4000000000u, 0xf0000000u, 0}, {1, 500, 60000}},
       {0, 0, 0, 1}},
      {"uptime wraps with a minute between datagrams",
       {{7, 0xffffffffu - 29999, 0}, {8, 30000, 60000}, {10, 31000, 61000}},
       {1, 0, 0, 0}},
      {"a repeat does not hide a loss",
       {{1, 0}, {2, 0}, {3, 0}, {5, 0}, {6, 0}, {3, 0}},
       {1, 0, 1, 0}},
  };
  return cases;
}

void expectTally(const SflowSequenceTally& tally, const SequenceCase& c,
                 const char* what) {
  EXPECT_EQ(tally.received, c.arrivals.size()) << what << ": " << c.name;
  EXPECT_EQ(tally.lost, c.expected.lost) << what << ": " << c.name;
  EXPECT_EQ(tally.late, c.expected.late) << what << ": " << c.name;
  EXPECT_EQ(tally.duplicates, c.expected.duplicates) << what << ": " << c.name;
  EXPECT_EQ(tally.resets, c.expected.resets) << what << ": " << c.name;
}

TEST(SflowLossesTest, FollowsDatagramSequenceNumbers) {
  for (const SequenceCase& c : sequenceCases()) {
    SflowLosses losses(4, 4);
    for (const Arrival& arrival : c.arrivals) {
      losses.arrived(arrival.arrivedMillis * 1000);
      losses.datagram(datagramOf(arrival.sequence, arrival.uptime));
    }
    expectTally(losses.totals().datagrams, c, "datagrams");
    ASSERT_EQ(losses.agentCount(), 1u);
    expectTally(losses.agent(0).tally.datagrams, c, "the agent's datagrams");
  }
}

TEST(SflowLossesTest, FollowsSampleSequenceNumbers) {
  for (const SequenceCase& c : sequenceCases()) {
    SflowLosses losses(4, 4);
    // One datagram per sample, numbered in order: only the samples' numbers
    // tell of losses. A restart shows in the uptimes alone.
    std::uint32_t datagram = 0;
    for (const Arrival& arrival : c.arrivals) {
      const SflowDatagram header = datagramOf(++datagram, arrival.uptime);
      SflowFlow flow;
      flow.sequence = arrival.sequence;
      flow.sourceIndex = 7;
      losses.arrived(arrival.arrivedMillis * 1000);
      losses.datagram(header);
      losses.flowSample(header, flow);
    }
    expectTally(losses.totals().samples, c, "samples");
  }
}

struct Sample {
  std::uint8_t agent;
  std::uint32_t datagram;
  std::uint32_t uptime;
  std::uint32_t source;
  std::uint32_t sequence;
  std::uint32_t drops;
  std::uint32_t rate;
};

TEST(SflowLossesTest, CountsPerSourceAndPerAgent) {
  struct Counted {
    std::uint64_t lost, dropped, resets;
  };
  struct Case {
    const char* name;
    std::vector<Sample> samples;
    Counted expected;
    std::vector<std::uint64_t> estimatedPerAgent;
  };
  const Case cases[] = {
      {"two sources interleaved",
       {{1, 1, 0, 3, 1, 0, 100},
        {1, 1, 0, 4, 1, 0, 100},
        {1, 2, 0, 3, 2, 0, 100},
        {1, 2, 0, 4, 2, 0, 100}},
       {0, 0, 0},
       {400}},
      {"a gap in one source only",
       {{1, 1, 0, 3, 1, 0, 10},
        {1, 1, 0, 4, 1, 0, 10},
        {1, 2, 0, 3, 5, 0, 10},
        {1, 2, 0, 4, 2, 0, 10}},
       {3, 0, 0},
       {40}},
      {"drops count up",
       {{1, 1, 0, 3, 1, 2, 1}, {1, 2, 0, 3, 2, 2, 1}, {1, 3, 0, 3, 3, 9, 1}},
       {0, 7, 0},
       {3}},
      {"drops wrap",
       {{1, 1, 0, 3, 1, 0xfffffffe, 1}, {1, 2, 0, 3, 2, 3, 1}},
       {0, 5, 0},
       {2}},
      {"drops going down start afresh",
       {{1, 1, 0, 3, 1, 50, 1}, {1, 2, 0, 3, 2, 10, 1}, {1, 3, 0, 3, 3, 12, 1}},
       {0, 2, 0},
       {3}},
      {"a late sample's drops are not counted",
       {{1, 1, 0, 3, 1, 0, 1}, {1, 3, 20, 3, 3, 8, 1}, {1, 2, 10, 3, 2, 5, 1}},
       {0, 8, 0},
       {3}},
      {"an agent's restart restarts its sources",
       {{1, 100, 900000, 3, 77, 40, 1},
        {1, 1, 1000, 3, 1, 0, 1},
        {1, 2, 2000, 3, 2, 1, 1}},
       {0, 1, 1},
       {3}},
      {"two agents",
       {{1, 1, 0, 3, 1, 0, 8},
        {2, 1, 0, 3, 9, 0, 16},
        {1, 2, 0, 3, 2, 0, 8},
        {2, 2, 0, 3, 10, 0, 16}},
       {0, 0, 0},
       {16, 32}},
  };
  for (const Case& c : cases) {
    SflowLosses losses(4, 8);
    const Sample* previous = nullptr;
    for (const Sample& s : c.samples) {
      const SflowDatagram datagram = datagramOf(s.datagram, s.uptime, s.agent);
      SflowFlow flow;
      flow.sourceIndex = s.source;
      flow.sequence = s.sequence;
      flow.drops = s.drops;
      flow.samplingRate = s.rate;
      // Samples of one datagram follow its one call, as the reader makes it.
      if (!previous || previous->agent != s.agent ||
          previous->datagram != s.datagram) {
        losses.datagram(datagram);
      }
      previous = &s;
      losses.flowSample(datagram, flow);
    }
    const SflowTally& totals = losses.totals();
    EXPECT_EQ(totals.samples.received, c.samples.size()) << c.name;
    EXPECT_EQ(totals.samples.lost, c.expected.lost) << c.name;
    EXPECT_EQ(totals.droppedSamples, c.expected.dropped) << c.name;
    EXPECT_EQ(totals.samples.resets, c.expected.resets) << c.name;
    ASSERT_EQ(losses.agentCount(), c.estimatedPerAgent.size()) << c.name;
    std::uint64_t estimated = 0;
    for (std::size_t i = 0; i < losses.agentCount(); ++i) {
      EXPECT_EQ(losses.agent(i).tally.estimatedPackets, c.estimatedPerAgent[i])
          << c.name << ", agent " << i;
      estimated += c.estimatedPerAgent[i];
    }
    EXPECT_EQ(totals.estimatedPackets, estimated) << c.name;
  }
}

TEST(SflowLossesTest, SubAgentsAreAgentsOfTheirOwn) {
  SflowLosses losses(4, 4);
  losses.datagram(datagramOf(1, 0, 1, 0));
  losses.datagram(datagramOf(1, 0, 1, 1));
  losses.datagram(datagramOf(2, 0, 1, 0));
  losses.datagram(datagramOf(2, 0, 1, 1));
  ASSERT_EQ(losses.agentCount(), 2u);
  EXPECT_EQ(losses.agent(1).subAgent, 1u);
  EXPECT_EQ(losses.totals().datagrams.lost, 0u);
}

TEST(SflowLossesTest, OnlyAsManyAsThereIsRoomFor) {
  SflowLosses losses(2, 3);
  SflowFlow flow;
  for (std::uint8_t agent = 1; agent <= 3; ++agent) {
    const SflowDatagram datagram = datagramOf(1, 0, agent);
    losses.datagram(datagram);
    for (std::uint32_t source = 0; source < 2; ++source) {
      flow.sourceIndex = source;
      losses.flowSample(datagram, flow);
    }
  }
  EXPECT_EQ(losses.agentCount(), 2u);
  EXPECT_EQ(losses.untrackedDatagrams(), 1u);
  // The third agent's two, and the second's second source.
  EXPECT_EQ(losses.untrackedSamples(), 3u);
  EXPECT_EQ(losses.totals().samples.received, 3u);

  // No room at all: nothing followed, nothing broken.
  SflowLosses none(0, 0);
  none.datagram(datagramOf(1, 0));
  none.flowSample(datagramOf(1, 0), flow);
  EXPECT_EQ(none.agentCount(), 0u);
  EXPECT_EQ(none.untrackedDatagrams(), 1u);
  EXPECT_EQ(none.untrackedSamples(), 1u);
}

// A datagram that came twice is read once: its second copy is told as a
// duplicate, for its samples to be left out, and they count nothing again.
TEST(SflowLossesTest, ADuplicatedDatagramCountsOnce) {
  SflowLosses losses(4, 4);
  SflowFlow flow;
  flow.sourceIndex = 3;
  flow.samplingRate = 100;
  std::vector<bool> fresh;
  for (std::uint32_t sequence : {1, 2, 2, 3, 1}) {
    const SflowDatagram datagram = datagramOf(sequence, sequence * 1000);
    const bool read = losses.datagram(datagram);
    fresh.push_back(read);
    flow.sequence = sequence;
    if (read) losses.flowSample(datagram, flow);
  }
  EXPECT_EQ(fresh, (std::vector<bool>{true, true, false, true, false}));
  const SflowTally& totals = losses.totals();
  EXPECT_EQ(totals.datagrams.duplicates, 2u);
  EXPECT_EQ(totals.datagrams.lost, 0u);
  EXPECT_EQ(totals.samples.received, 3u);
  EXPECT_EQ(totals.samples.duplicates, 0u);
  EXPECT_EQ(totals.estimatedPackets, 300u);
}

// A datagram that arrived bad (its own fields read, a fault after them) was
// not lost on the way, nor were the samples it held lost by the agent: they
// are told as bad. A good copy of its number is still read, and a loss
// beside it is still a loss.
TEST(SflowLossesTest, ABadDatagramIsNotLost) {
  struct Arrival {
    std::uint32_t sequence;
    // A good one's samples from source 3, by their numbers; or a bad one's
    // count of samples.
    std::vector<std::uint32_t> samples;
    std::uint32_t badSamples = 0;
  };
  struct Counted {
    std::uint64_t lost, bad, samplesLost, samplesInBad;
  };
  struct Case {
    const char* name;
    std::vector<Arrival> arrivals;
    Counted expected;
  };
  const Case cases[] = {
      {"between good ones", {{1, {1}}, {2, {}, 1}, {3, {3}}}, {0, 1, 0, 1}},
      {"holding two samples", {{1, {1}}, {2, {}, 2}, {3, {4}}}, {0, 1, 0, 2}},
      {"two in a row",
       {{1, {1}}, {2, {}, 1}, {3, {}, 1}, {4, {4}}},
       {0, 2, 0, 2}},
      {"its good copy comes after it",
       {{1, {1}}, {2, {}, 1}, {2, {2}}, {3, {3}}},
       {0, 1, 0, 0}},
      {"late, after its gap was counted",
       {{1, {1}}, {3, {3}}, {2, {}, 1}},
       {0, 1, 0, 1}},
      {"beside a datagram lost",
       {{1, {1}}, {2, {}, 1}, {4, {4}}},
       {1, 1, 1, 1}},
  };
  for (const Case& c : cases) {
    SflowLosses losses(4, 4);
    std::uint64_t read = 0;
    for (const Arrival& arrival : c.arrivals) {
      SflowDatagram datagram = datagramOf(arrival.sequence, 1000);
      if (arrival.badSamples > 0) {
        datagram.sampleCount = arrival.badSamples;
        losses.badDatagram(datagram, SflowFault::kRecordLength);
        continue;
      }
      if (!losses.datagram(datagram)) continue;
      ++read;
      for (std::uint32_t sample : arrival.samples) {
        SflowFlow flow;
        flow.sourceIndex = 3;
        flow.sequence = sample;
        losses.flowSample(datagram, flow);
      }
    }
    const SflowTally& totals = losses.totals();
    EXPECT_EQ(totals.datagrams.lost, c.expected.lost) << c.name;
    EXPECT_EQ(totals.datagrams.received, read) << c.name;
    EXPECT_EQ(totals.badDatagrams, c.expected.bad) << c.name;
    EXPECT_EQ(totals.samples.lost, c.expected.samplesLost) << c.name;
    EXPECT_EQ(totals.samplesInBad, c.expected.samplesInBad) << c.name;
    ASSERT_EQ(losses.agentCount(), 1u) << c.name;
    EXPECT_EQ(losses.agent(0).tally.badDatagrams, c.expected.bad) << c.name;
    EXPECT_EQ(losses.agent(0).tally.samples.lost, c.expected.samplesLost)
        << c.name;
  }
}

// The hash this table had, a fixed and public one: what a sender could aim
// its ids at to make every one land in one stretch of slots.
std::uint64_t publicMix(std::uint64_t hash, std::uint64_t value) {
  hash ^= value + 0x9e3779b97f4a7c15ull + (hash << 6) + (hash >> 2);
  return hash * 0xbf58476d1ce4e5b9ull;
}

// Ids a sender could choose to collide in a table of `slots` under that
// hash: `count` of them, every one landing in its first 16 slots.
std::vector<std::uint32_t> craftedIds(std::size_t count, std::size_t slots,
                                      bool agents) {
  std::vector<std::uint32_t> ids;
  for (std::uint32_t id = 1; ids.size() < count; ++id) {
    std::uint64_t hash;
    if (agents) {
      // The agent 192.0.2.1, its sub-agent the id.
      hash = publicMix(4, id);
      for (std::uint8_t byte : {192, 0, 2, 1}) hash = publicMix(hash, byte);
    } else {
      // A source of the first agent, of type 0.
      hash = publicMix(publicMix(0, 0), id);
    }
    if (((hash ^ (hash >> 29)) & (slots - 1)) < 16) ids.push_back(id);
  }
  return ids;
}

// Whatever ids a sender chooses, a sample costs about what an ordinary one
// does: the crafted ids take a few times the slots that ordinary ones take
// at most (they took hundreds of times as many under the public hash).
TEST(SflowLossesTest, CraftedIdsCostWhatOrdinaryOnesDo) {
  constexpr std::size_t kIds = 2000;
  constexpr std::size_t kRounds = 5;
  // Lookups for each id's datagram and sample, `kRounds` times over.
  const auto probesFor = [](const std::vector<std::uint32_t>& ids,
                            bool agents) {
    SflowLosses losses(4096, 4096);
    std::uint32_t sequence = 0;
    for (std::size_t round = 0; round < kRounds; ++round) {
      for (std::uint32_t id : ids) {
        SflowDatagram datagram = datagramOf(++sequence, 1000, 1);
        SflowFlow flow;
        flow.sourceIndex = agents ? 3 : id;
        flow.sequence = static_cast<std::uint32_t>(round + 1);
        if (agents) {
          datagram.subAgent = id;
          datagram.sequence = static_cast<std::uint32_t>(round + 1);
        }
        losses.datagram(datagram);
        losses.flowSample(datagram, flow);
      }
    }
    EXPECT_EQ(losses.untrackedSamples(), 0u);
    EXPECT_EQ(losses.totals().samples.lost, 0u);
    return losses.probes();
  };
  for (bool agents : {false, true}) {
    std::vector<std::uint32_t> ordinary;
    for (std::uint32_t id = 1; id <= kIds; ++id) ordinary.push_back(id);
    // Each table has room for 4,096: slots for 8,192.
    const std::uint64_t crafted =
        probesFor(craftedIds(kIds, 8192, agents), agents);
    const std::uint64_t usual = probesFor(ordinary, agents);
    const char* what = agents ? "sub-agents" : "sources";
    // Two lookups a sample at the least.
    EXPECT_GE(usual, 2 * kIds * kRounds) << what;
    EXPECT_LE(crafted, 3 * usual) << what << ": " << crafted << " vs " << usual;
  }
}

// Past the room for agents, their samples still count in the packets
// estimated, and the tracker says that agents were left out; one agent's
// sources beyond its own share are untracked, leaving room for others.
TEST(SflowLossesTest, WhatLiesPastTheBoundsIsCountedAndSaid) {
  SflowLosses losses(2, 8, 3);
  SflowFlow flow;
  flow.samplingRate = 10;
  EXPECT_FALSE(losses.agentsFull());
  for (std::uint8_t agent = 1; agent <= 5; ++agent) {
    const SflowDatagram datagram = datagramOf(1, 0, agent);
    losses.datagram(datagram);
    for (std::uint32_t source = 0; source < 4; ++source) {
      flow.sourceIndex = source;
      losses.flowSample(datagram, flow);
    }
  }
  EXPECT_TRUE(losses.agentsFull());
  EXPECT_EQ(losses.agentCount(), 2u);
  EXPECT_EQ(losses.untrackedDatagrams(), 3u);
  // Three agents' four samples, and the fourth source of each of the two.
  EXPECT_EQ(losses.untrackedSamples(), 3u * 4 + 2);
  EXPECT_EQ(losses.untrackedPackets(), 3u * 4 * 10);
  EXPECT_EQ(losses.totals().estimatedPackets, 5u * 4 * 10);
  EXPECT_EQ(losses.agent(0).tally.estimatedPackets, 4u * 10);
  EXPECT_EQ(losses.totals().samples.received, 2u * 3);
}

}  // namespace
}  // namespace wiretune
