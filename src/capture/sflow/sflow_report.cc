/*
 * Turns the counts of a finished or running sFlow reading into English text. summarizeSflow gives
 * the full account as a list of lines, while sflowLossesText gives one line on what was lost or
 * could not be read, or an empty string. Both only read the SflowReport they are given and share
 * the small helpers for plurals. Parts whose number is 0 are mostly left out, so much of the code
 * decides which parts appear and which separators go between them.
 */
#include "capture/sflow/sflow_report.h"

#include <cstring>
#include <tuple>

#include "packet/packet_text.h"
#include "packet/sample_source.h"

namespace wiretune {
namespace {

// Only 1 takes the singular, so 0 gives "0 datagrams". The caller passes both forms, which lets it
// use phrases such as "bad datagram".
std::string count(std::uint64_t number, const char* one, const char* many) {
  return std::to_string(number) + " " + (number == 1 ? one : many);
}

std::string agentText(const SflowAgentTally& agent) {
  SampleAddress address;
  // Copies the full array whatever kind of address it holds, so the source must be at least as
  // long as the destination. The size set next tells the formatter how many of the bytes count.
  std::memcpy(address.bytes, agent.agent.bytes, sizeof address.bytes);
  address.size = agent.agent.size;
  char text[kSampleAddressTextSize];
  formatSampleAddress(address, text, sizeof text);
  std::string name = text;
  if (agent.subAgent != 0) name += " sub " + std::to_string(agent.subAgent);
  return name;
}

std::string join(const std::vector<std::string>& parts) {
  std::string joined;
  for (const std::string& part : parts) {
    // The separator goes in front of a part once there is text before it, so none is left over at
    // the end and an empty list gives an empty string.
    joined += (joined.empty() ? "" : ", ") + part;
  }
  return joined;
}

}  // namespace

// The first two lines, what was read and what was lost, are there even when their numbers are 0.
// The later ones come only when they have something to tell, so a caller cannot rely on a line's
// position after the second.
std::vector<std::string> summarizeSflow(const SflowReport& report) {
  std::vector<std::string> lines;
  const SflowCounts& counts = report.counts;
  // Past the most agents followed, the others are not counted one by one.
  const std::string agents =
      report.agentsFull
          ? "more than " + std::to_string(report.agents.size()) +
                " agents (the first " + std::to_string(report.agents.size()) +
                " followed, as many as there is room for)"
          : count(report.agents.size(), "agent", "agents");
  std::string read =
      "sFlow: " + count(counts.datagrams, "datagram", "datagrams") + " from " +
      agents + ": " + count(counts.flowSamples, "flow sample", "flow samples") +
      " (" + count(counts.packets, "packet header", "packet headers");
  if (counts.unsupportedHeaders > 0) {
    read += ", " + std::to_string(counts.unsupportedHeaders) +
            " of other protocols skipped";
  }
  if (report.filtered > 0) {
    read += ", " + std::to_string(report.filtered) + " left out by -f";
  }
  read += ")";
  // What is not a packet, read past.
  const char* separator = ", ";
  // The first number shown is joined by a comma and the later ones by "and", as in ", 2 counter
  // samples and 6 other flow records". A number of 0 is skipped before the separator changes, so
  // the comma goes to the first one that is shown.
  for (const auto& [number, one, many] :
       {std::tuple{counts.counterSamples, "counter sample", "counter samples"},
        std::tuple{counts.otherSamples, "other sample", "other samples"},
        std::tuple{counts.otherRecords, "other flow record",
                   "other flow records"}}) {
    if (number == 0) continue;
    read += separator + count(number, one, many);
    separator = " and ";
  }
  read += " read; about " + std::to_string(report.totals.estimatedPackets) +
          " packets in all, by the sampling rates";
  lines.push_back(read);

  std::string lost =
      "sFlow losses: " +
      count(report.totals.datagrams.lost, "datagram", "datagrams") +
      " lost on the way";
  // The socket's count is of every sender's datagrams, the agents' numbers
  // only of those followed: neither tells how many of the one are the other.
  if (report.live && report.socketDrops == 0) {
    lost += " (0 of them by this machine's socket buffer)";
  } else if (report.live) {
    lost += " or in this machine's socket buffer, which dropped " +
            count(report.socketDrops, "datagram", "datagrams") +
            " from any sender (-B gives it more room)";
  }
  lost += ", " + count(report.samplesLost(), "sample", "samples") +
          " lost by the agents (" + std::to_string(report.totals.samples.lost) +
          " missing from their numbers, " +
          std::to_string(report.totals.droppedSamples) +
          " they counted as dropped); " +
          std::to_string(report.totals.datagrams.late) + " late, " +
          std::to_string(report.totals.datagrams.duplicates) + " duplicated, " +
          count(report.totals.datagrams.resets, "restart", "restarts");
  lines.push_back(lost);

  if (counts.faulty() > 0) {
    std::string bad =
        "sFlow: " + count(counts.faulty(), "bad datagram", "bad datagrams") +
        " skipped";
    if (report.totals.samplesInBad > 0) {
      bad += " (" + std::to_string(report.totals.samplesInBad) +
             " samples missing from their sources' numbers came in them)";
    }
    bad += ":";
    // A separator of its own, hiding the one above: a space after the colon, then commas between
    // the faults.
    const char* separator = " ";
    // The index is the numeric value of the SflowFault, so kSflowFaultKinds has to grow with the
    // enum, or a new fault would have no slot and no text here.
    for (std::size_t kind = 0; kind < kSflowFaultKinds; ++kind) {
      if (counts.faults[kind] == 0) continue;
      bad += separator + std::to_string(counts.faults[kind]) + " " +
             sflowFaultText(static_cast<SflowFault>(kind));
      separator = ", ";
    }
    lines.push_back(bad);
  }
  const std::uint64_t unread =
      report.notUdp + report.fragments + report.cutShort;
  if (unread > 0) {
    lines.push_back(count(unread, "record", "records") +
                    " of the capture held no whole UDP datagram: " +
                    std::to_string(report.notUdp) + " of other protocols, " +
                    std::to_string(report.fragments) +
                    " fragments of datagrams never completed, " +
                    std::to_string(report.cutShort) +
                    " cut short by the capture's snapshot length");
  }
  if (report.fragmentsJoined > 0) {
    lines.push_back(
        "sFlow: " + count(report.fragmentsJoined, "fragment", "fragments") +
        " of the capture joined into " +
        count(report.datagramsJoined, "datagram", "datagrams"));
  }
  if (report.untrackedDatagrams > 0 || report.untrackedSamples > 0) {
    lines.push_back("sFlow: " + std::to_string(report.untrackedDatagrams) +
                    " datagrams and " +
                    std::to_string(report.untrackedSamples) +
                    " samples came from more agents or sources than are "
                    "followed; their losses are not counted");
  }
  // Each agent, up to a screenful.
  constexpr std::size_t kAgentsShown = 64;
  // Stops at 64 agents. With 70 followed, the line after the loop says that 6 more were left out.
  for (std::size_t i = 0; i < report.agents.size() && i < kAgentsShown; ++i) {
    const SflowAgentTally& agent = report.agents[i];
    const SflowTally& tally = agent.tally;
    lines.push_back(
        "  agent " + agentText(agent) + ": " +
        count(tally.datagrams.received, "datagram", "datagrams") + ", " +
        count(tally.samples.received, "flow sample", "flow samples") +
        ", about " + std::to_string(tally.estimatedPackets) +
        " packets; lost " +
        count(tally.datagrams.lost, "datagram", "datagrams") + " on the way, " +
        count(tally.samples.lost + tally.droppedSamples, "sample", "samples"));
  }
  if (report.agents.size() > kAgentsShown) {
    lines.push_back("  and " +
                    std::to_string(report.agents.size() - kAgentsShown) +
                    " agents more");
  }
  return lines;
}

std::string sflowLossesText(const SflowReport& report) {
  const std::uint64_t bad = report.counts.faulty();
  const std::uint64_t lost = report.totals.datagrams.lost;
  std::vector<std::string> parts;
  if (report.socketDrops > 0) {
    parts.push_back(count(report.socketDrops, "datagram", "datagrams") +
                    " dropped by this machine's receive buffer (-B gives it "
                    "more room)");
  }
  // When one of these numbers is above 0, all three parts are written, zeros included, so the
  // reader also sees where nothing was lost.
  if (lost > 0 || report.samplesLost() > 0 || bad > 0 ||
      report.socketDrops > 0) {
    // "There" points back to the receive buffer named in the part before, so that part must be
    // added first and under the same condition.
    parts.push_back(count(lost, "datagram", "datagrams") +
                    (report.socketDrops > 0 ? " lost on the way or there"
                                            : " lost on the way"));
    parts.push_back(count(report.samplesLost(), "sample", "samples") +
                    " lost by the agents");
    parts.push_back(count(bad, "bad datagram", "bad datagrams") + " skipped");
  }
  // A capture's records that held no datagram to read, when they held
  // sFlow's: pieces never completed, and datagrams the capture cut short
  // (tcpdump's -s).
  if (report.fragments > 0) {
    parts.push_back(count(report.fragments, "fragment", "fragments") +
                    " of datagrams never completed");
  }
  if (report.cutShort > 0) {
    parts.push_back(count(report.cutShort, "record", "records") +
                    " cut short by the capture's snapshot length (tcpdump "
                    "-s 0 keeps them whole)");
  }
  // Records of other protocols are mentioned only here, where they may explain why nothing was
  // read. This branch returns text even with no parts, and so comes before the test for an empty
  // list.
  if (report.nothingRead()) {
    if (report.notUdp > 0) {
      parts.push_back(count(report.notUdp, "record", "records") +
                      " of other protocols");
    }
    return "sFlow: no datagram could be read" +
           (parts.empty() ? std::string() : ": ") + join(parts);
  }
  // An empty string tells the caller that there is nothing to report.
  if (parts.empty()) return "";
  return "sFlow: " + join(parts);
}

}  // namespace wiretune
