// The sFlow inputs: wiretune as a collector of what switches, routers and
// hosts sample (sFlow v5 datagrams, UDP), so that one run hears a whole
// network. Each flow sample's packet header becomes a packet of its own, as
// if it had been captured here: its header bytes with the link type of the
// header's protocol, the frame's length, the time its datagram arrived, and
// where it was seen (Packet::source: agent, interfaces, sampling), weighing
// as many packets as its sampling rate.
//
//   the collector  listens on a UDP port (--sflow [ADDR:]PORT); a thread of
//                  its own reads the socket as datagrams arrive, reads them
//                  (sflow_reader.h) and queues their packets for the player
//   the replay     a capture of sFlow datagrams (-r FILE --sflow; tcpdump's,
//                  say) read from its first record to its last
//
// (the datagram inputs of datagram_input.h, with the sFlow reader here).
// Both follow every agent's sequence numbers for what was lost
// (sflow_losses.h), count what they could not read, and allocate nothing per
// datagram or sample. A capture filter applies to the sampled packets, each
// by its own link type (there is no libpcap handle to install it on).
#ifndef WIRETUNE_CAPTURE_SFLOW_SFLOW_INPUT_H_
#define WIRETUNE_CAPTURE_SFLOW_SFLOW_INPUT_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "capture/capture_library.h"
#include "capture/datagram_input.h"
#include "capture/datagram_socket.h"
#include "capture/input.h"
#include "capture/sflow/sflow_losses.h"
#include "capture/sflow/sflow_reader.h"

namespace wiretune {

// The sFlow inputs' row of the input table: --sflow.
extern const InputKind kSflowInput;

inline Input sflowCollectorInput(const std::string& endpoint) {
  return Input{&kSflowInput, endpoint, false};
}
inline Input sflowRecordingInput(const std::string& path) {
  return Input{&kSflowInput, path, true};
}

// The link types a sample's header may have: voices' filters are compiled
// for each.
const std::vector<int>& sflowLinkTypes();

// What an sFlow input read and could not read, once it is done, and what
// the way its datagrams came told (DatagramWay: the collector's socket, or
// the records of a capture that held none).
struct SflowReport : DatagramWay {
  SflowCounts counts;  // datagrams read, bad ones by kind, samples, records
  SflowTally totals;   // all agents' losses and estimated packets
  std::vector<SflowAgentTally> agents;  // each agent followed, first first
  // Datagrams and flow samples of agents or sources beyond those followed,
  // and whether agents came beyond the most that are (so `agents` holds
  // that many, and more sent).
  std::uint64_t untrackedDatagrams = 0;
  std::uint64_t untrackedSamples = 0;
  bool agentsFull = false;
  // Samples the capture filter left out.
  std::uint64_t filtered = 0;

  // Samples the agents lost, as their numbers and drops tell: gaps in each
  // source's numbering (which also open where a datagram was lost on the
  // way) and what they counted as dropped.
  std::uint64_t samplesLost() const {
    return totals.samples.lost + totals.droppedSamples;
  }

  // A replay whose records held not one datagram to read, though they held
  // something: a capture cut too short, say, or of other traffic.
  bool nothingRead() const {
    return !live && counts.datagrams == 0 &&
           counts.faulty() + notUdp + fragments + cutShort > 0;
  }
};

// Listens on `endpoint` ([ADDR:]PORT) for sFlow datagrams, through
// `seams.sockets` (bound at once, so that root can be given up right after),
// with a receive buffer of `bufferBytes` (0: the default), and a queue twice
// that size for the samples waiting their turn. Null, with why, on failure.
std::unique_ptr<DatagramInput> openSflowCollector(const InputSeams& seams,
                                                  const std::string& endpoint,
                                                  std::uint64_t bufferBytes,
                                                  OpenFailure* failure);

// Reads the capture file at `path` ("-": standard input), which
// `seams.library` opens, as sFlow datagrams. Null, with why, on failure.
std::unique_ptr<DatagramInput> openSflowRecording(const InputSeams& seams,
                                                  const std::string& path,
                                                  OpenFailure* failure);

// What an input that the sFlow row opened (openSflowCollector,
// openSflowRecording) read and could not read; asked, like its losses, once
// the reading is over.
SflowReport sflowReport(CaptureHandle& input);

}  // namespace wiretune

#endif  // WIRETUNE_CAPTURE_SFLOW_SFLOW_INPUT_H_
