// What an sFlow collector can tell of what it did not get, from the sequence
// numbers of what it got: each agent (address and sub-agent) numbers its
// datagrams, each of its sources (an interface, say) numbers its flow
// samples, and each source counts the samples it had to drop.
//
// Sequence numbers are followed per agent and per source, in arrival order:
//   ahead by 1       the next one
//   ahead by n > 1   n - 1 lost (lost on the way, or, for samples, also by
//                    the agent: a datagram lost carries samples with it)
//   the same         a duplicate, ignored
//   behind by up to kSflowLateWindow, with an uptime no later than the last
//                    one's: a late arrival while some are counted lost, which
//                    takes one back from the lost (so never below 0); else
//                    a duplicate, ignored
//   anything else    a reset: the agent restarted or renumbered, and
//                    numbering starts afresh, counting nothing lost; so is
//                    any number whose uptime is more than
//                    kSflowRestartMillis behind the last one's. A reset of
//                    an agent is one of all its sources too.
// "Ahead" and "behind" are modulo 2^32, so a number that wraps to 0 is the
// next one, and so are uptimes, which wrap after 49.7 days. An agent that
// restarts within kSflowRestartMillis of its start, having sent fewer than
// kSflowLateWindow datagrams, is not seen to: its first datagrams read as
// duplicates until its numbers pass the old ones: a reset uncounted (and
// perhaps losses just before it taken back as late), never a loss counted
// that was not.
//
// The drops field counts up; its increase between a source's samples is
// what the agent dropped. The packets an agent saw are estimated as the sum
// of its flow samples' sampling rates.
//
// Memory is fixed at construction: room for so many agents and sources,
// nothing allocated after. Agents and sources beyond it are not followed,
// and what they send is counted as untracked.
#ifndef WIRETUNE_CAPTURE_SFLOW_SFLOW_LOSSES_H_
#define WIRETUNE_CAPTURE_SFLOW_SFLOW_LOSSES_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "capture/sflow/sflow_reader.h"

namespace wiretune {

inline constexpr std::uint32_t kSflowLateWindow = 64;
inline constexpr std::uint32_t kSflowRestartMillis = 5000;

// One sequence of numbers, as followed.
struct SflowSequenceTally {
  std::uint64_t received = 0;
  std::uint64_t lost = 0;  // missing now: skipped, less those come late
  std::uint64_t late = 0;
  std::uint64_t duplicates = 0;
  std::uint64_t resets = 0;
};

struct SflowTally {
  SflowSequenceTally datagrams;
  SflowSequenceTally samples;          // flow samples
  std::uint64_t droppedSamples = 0;    // by the agent, as its drops say
  std::uint64_t estimatedPackets = 0;  // sum of sampling rates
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
  SflowLosses(std::size_t maxAgents, std::size_t maxSources);

  void datagram(const SflowDatagram& datagram) override;
  // After the datagram's own call.
  void flowSample(const SflowDatagram& datagram,
                  const SflowFlow& flow) override;

  // All agents followed together.
  const SflowTally& totals() const { return totals_; }
  // Each agent followed, in the order first seen.
  std::size_t agentCount() const { return agents_.size(); }
  const SflowAgentTally& agent(std::size_t index) const {
    return agents_[index].tally;
  }
  // Datagrams and flow samples of agents or sources there was no room for.
  std::uint64_t untrackedDatagrams() const { return untrackedDatagrams_; }
  std::uint64_t untrackedSamples() const { return untrackedSamples_; }

 private:
  struct Follower {
    bool started = false;
    std::uint32_t last = 0;        // the furthest ahead so far
    std::uint32_t lastUptime = 0;  // the latest so far
    std::uint64_t owed = 0;        // lost since the last reset, less late
  };
  struct Agent {
    SflowAgentTally tally;
    Follower datagrams;
    std::uint32_t restarts = 0;  // its sources start afresh after each
  };
  struct Source {
    std::uint32_t agent = 0;  // index in agents_
    std::uint32_t type = 0;
    std::uint32_t index = 0;
    std::uint32_t agentRestarts = 0;  // the agent's, when last seen
    Follower samples;
    std::uint32_t drops = 0;
  };
  enum class Step { kFirst, kAhead, kDuplicate, kLate, kReset };
  static constexpr std::uint32_t kNone = UINT32_MAX;

  static Step follow(Follower& follower, std::uint32_t sequence,
                     std::uint32_t uptime, SflowSequenceTally& tally,
                     SflowSequenceTally& totals);
  std::uint32_t findAgent(const SflowDatagram& datagram, bool add);
  std::uint32_t findSource(std::uint32_t agent, const SflowFlow& flow);

  std::vector<Agent> agents_;
  std::vector<Source> sources_;
  // Open-addressing tables of indices into agents_ and sources_, a power of
  // two at least twice as large, kNone where empty.
  std::vector<std::uint32_t> agentSlots_;
  std::vector<std::uint32_t> sourceSlots_;
  std::size_t maxAgents_;
  std::size_t maxSources_;
  std::uint32_t current_ = kNone;  // the last datagram's agent
  SflowTally totals_;
  std::uint64_t untrackedDatagrams_ = 0;
  std::uint64_t untrackedSamples_ = 0;
};

}  // namespace wiretune

#endif  // WIRETUNE_CAPTURE_SFLOW_SFLOW_LOSSES_H_
