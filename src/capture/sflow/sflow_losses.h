// What an sFlow collector can tell of what it did not get, from the sequence
// numbers of what it got: each agent (address and sub-agent) numbers its
// datagrams, each of its sources (an interface, say) numbers its flow
// samples, and each source counts the samples it had to drop.
//
// Each sequence is followed in arrival order by a SequenceFollower
// (sequence_follower.h: gaps lost, duplicates told from late arrivals in a
// window of the last 64 numbers, numbering started afresh), told by the
// agent's uptime when the agent restarted:
//   - an uptime more than kSflowRestartMillis behind the one at the
//     sequence's furthest number is a restart, whatever the uptime and the
//     numbers (an agent up 25 days that restarts is not 1.3 billion
//     datagrams lost), unless the count of milliseconds wrapped (it does
//     after 49.7 days): a step forward modulo 2^32 no longer than the time
//     between the two datagrams' arrivals here, and kSflowRestartMillis
//     more, is a wrap;
//   - a number behind the furthest that comes with a later uptime than the
//     furthest's renumbered: a restart too;
//   - an uptime a little behind is a datagram sent earlier that came later.
// A restart of an agent is one of all its sources too. So an agent that
// restarts within kSflowRestartMillis of its last datagram is not seen to:
// its first numbers read as duplicates (their samples left out) until they
// pass the old ones: a reset uncounted, never a loss counted that was not.
//
// A duplicated datagram is told as one, and datagram() returns false for
// it, so that its samples are neither counted nor played again. A datagram
// that arrived but was bad (a fault past its own fields, badDatagram) was
// not lost, though its samples could not be read: the gap its number opens
// (among the last few bad ones of its agent) is not counted lost, nor are
// the gaps its samples leave in their sources' numbers, up to as many as it
// held: those are counted as samples in bad datagrams. A good datagram of
// the same number is still read.
//
// The drops field counts up; its increase between a source's samples is
// what the agent dropped. The packets an agent saw are estimated as the sum
// of its flow samples' sampling rates, every one, followed or not.
//
// Memory is fixed at construction: room for so many agents, sources and
// sources of any one agent (so that one agent's flood of source ids leaves
// room for the others), nothing allocated after. Agents and sources beyond
// it are not followed, and what they send is counted as untracked.
//
// Whoever can reach the collector chooses the agent addresses and source
// ids, so the tables are keyed by a hash they cannot aim at (keyedHash,
// under a secret drawn per run) and each lookup looks at kSflowMostProbes
// slots at most: crafted ids cost what ordinary ones do, and the rare id
// that finds no slot within reach is untracked.
#ifndef WIRETUNE_CAPTURE_SFLOW_SFLOW_LOSSES_H_
#define WIRETUNE_CAPTURE_SFLOW_SFLOW_LOSSES_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "capture/sequence_follower.h"
#include "capture/sflow/sflow_reader.h"

namespace wiretune {

inline constexpr std::uint32_t kSflowLateWindow = SequenceFollower::kWindow;
inline constexpr std::uint32_t kSflowRestartMillis = 5000;
inline constexpr std::size_t kSflowMostProbes = 32;

// One sequence of numbers, as followed.
using SflowSequenceTally = SequenceTally;

struct SflowTally {
  SflowSequenceTally datagrams;        // read; the bad ones apart
  SflowSequenceTally samples;          // flow samples
  std::uint64_t droppedSamples = 0;    // by the agent, as its drops say
  std::uint64_t estimatedPackets = 0;  // sum of sampling rates
  std::uint64_t badDatagrams = 0;      // followed by their numbers, unread
  // Gaps in the sources' numbers that bad datagrams account for: samples
  // that came, unread, rather than lost.
  std::uint64_t samplesInBad = 0;
};

struct SflowAgentTally {
  SampleAddress agent;
  std::uint32_t subAgent = 0;
  SflowTally tally;
};

// Plain data, fed in arrival order as the reader hands it out: it is a
// visitor, so that readSflowDatagram can feed it directly, and a caller's
// own visitor can pass its calls on.
class SflowLosses : public SflowVisitor {
 public:
  // `maxSourcesPerAgent` 0: as many as `maxSources`.
  SflowLosses(std::size_t maxAgents, std::size_t maxSources,
              std::size_t maxSourcesPerAgent = 0);

  // When the next datagram arrived, in microseconds (the collector's clock,
  // or a capture's record time): before each datagram, where it is known.
  void arrived(std::int64_t timeMicros) { arrivalMicros_ = timeMicros; }

  // False for a duplicate, whose samples are to be left out.
  bool datagram(const SflowDatagram& datagram) override;
  // After the datagram's own call.
  void flowSample(const SflowDatagram& datagram,
                  const SflowFlow& flow) override;
  void badDatagram(const SflowDatagram& datagram, SflowFault fault) override;

  // All agents together, untracked ones' estimated packets too.
  const SflowTally& totals() const { return totals_; }
  // Each agent followed, in the order first seen.
  std::size_t agentCount() const { return agents_.size(); }
  const SflowAgentTally& agent(std::size_t index) const {
    return agents_[index].tally;
  }
  // Datagrams and flow samples of agents or sources there was no room for.
  std::uint64_t untrackedDatagrams() const { return untrackedDatagrams_; }
  std::uint64_t untrackedSamples() const { return untrackedSamples_; }
  // The packets those samples stand for (in the totals' estimate too).
  std::uint64_t untrackedPackets() const { return untrackedPackets_; }
  // Whether an agent came that there was no room to follow.
  bool agentsFull() const { return agentsFull_; }
  // Slots looked at by every lookup so far: the work the tables did.
  std::uint64_t probes() const { return probes_; }

 private:
  static constexpr std::uint32_t kBadRemembered = 8;
  // A sequence, and the agent's clock at its furthest number.
  struct Numbering {
    SequenceFollower follower;
    std::uint32_t uptime = 0;
    std::int64_t arrivalMicros = 0;
  };
  struct Agent {
    SflowAgentTally tally;
    Numbering datagrams;
    std::uint32_t restarts = 0;  // its sources start afresh after each
    std::uint32_t sources = 0;
    std::uint64_t unreadSamples = 0;  // in bad datagrams, not yet in a gap
    // The numbers of its last bad datagrams ahead of the furthest, for the
    // gap they would open.
    std::uint32_t bad[kBadRemembered] = {};
    std::uint32_t badCount = 0;
  };
  struct Source {
    std::uint32_t agent = 0;  // index in agents_
    std::uint32_t type = 0;
    std::uint32_t index = 0;
    std::uint32_t agentRestarts = 0;  // the agent's, when last seen
    Numbering samples;
    std::uint32_t drops = 0;
  };
  static constexpr std::uint32_t kNone = UINT32_MAX;

  SequenceArrival follow(Numbering& numbering, std::uint32_t sequence,
                         std::uint32_t uptime) const;
  std::uint32_t findAgent(const SflowDatagram& datagram, bool add);
  std::uint32_t findSource(std::uint32_t agent, const SflowFlow& flow);
  void countDatagram(Agent& agent, const SequenceArrival& arrival);

  std::vector<Agent> agents_;
  std::vector<Source> sources_;
  // Open-addressing tables of indices into agents_ and sources_, a power of
  // two at least twice as large, kNone where empty.
  std::vector<std::uint32_t> agentSlots_;
  std::vector<std::uint32_t> sourceSlots_;
  std::size_t maxAgents_;
  std::size_t maxSources_;
  std::size_t maxSourcesPerAgent_;
  std::uint32_t current_ = kNone;  // the last datagram's agent
  bool skipping_ = false;          // the last datagram was a duplicate
  std::int64_t arrivalMicros_ = 0;
  SflowTally totals_;
  std::uint64_t untrackedDatagrams_ = 0;
  std::uint64_t untrackedSamples_ = 0;
  std::uint64_t untrackedPackets_ = 0;
  bool agentsFull_ = false;
  std::uint64_t probes_ = 0;
};

}  // namespace wiretune

#endif  // WIRETUNE_CAPTURE_SFLOW_SFLOW_LOSSES_H_
