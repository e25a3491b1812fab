// What a run says: the adapter list, how a capture ended, and the summary,
// each on its stream and in its words.
#include <cstdio>
#include <cstring>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "base/terminal_text.h"
#include "capture/datagram_socket.h"
#include "control/dialog.h"
#include "control/run.h"
#include "midi/message_stream.h"
#include "packet/packet_text.h"

namespace wiretune {
namespace {

bool startsWith(const std::string& text, const std::string& start) {
  return text.compare(0, start.size(), start) == 0;
}

// Why an adapter could not be opened, and, when it is for want of the
// right to capture, the two ways to get it.
std::string adapterOpenFailure(Run& run, const CaptureResult& result) {
  std::string text =
      "cannot capture on " + result.source + ": " + result.reason;
  if (result.permission) {
    text +=
        "; capturing needs root (give it up once the adapter is open with "
        "-Z USER) or the capture rights (sudo setcap "
        "cap_net_raw,cap_net_admin=eip " +
        run.platform.programPath + ")";
  }
  return text;
}

// Why the collector's port could not be had, and, when it is for want of
// the right to bind it, the two ways to get it.
std::string listenFailure(Run& run, const CaptureResult& result) {
  UdpEndpoint endpoint;
  std::string where = result.source;
  std::string ignored;
  if (parseUdpEndpoint(result.source, &endpoint, &ignored)) {
    where = describeUdpEndpoint(endpoint);
  }
  std::string text =
      "cannot listen for sFlow datagrams on " + where + ": " + result.reason;
  if (result.permission) {
    text +=
        "; a port below 1024 needs root (give it up once listening with -Z "
        "USER) or the right to bind it (sudo setcap "
        "cap_net_bind_service=eip " +
        run.platform.programPath + "), or use a port above 1023";
  }
  return text;
}

std::string millis(std::int64_t micros) {
  return std::to_string(micros / 1000) + " ms";
}

std::string count(std::uint64_t number, const char* one, const char* many) {
  return std::to_string(number) + " " + (number == 1 ? one : many);
}

std::string kibibytes(std::uint64_t bytes) {
  return std::to_string((bytes + 1023) / 1024) + " KiB";
}

std::string join(const std::vector<std::string>& parts) {
  std::string joined;
  for (const std::string& part : parts) {
    joined += (joined.empty() ? "" : ", ") + part;
  }
  return joined;
}

std::string agentText(const SflowAgentTally& agent) {
  SampleAddress address;
  std::memcpy(address.bytes, agent.agent.bytes, sizeof address.bytes);
  address.size = agent.agent.size;
  char text[kSampleAddressTextSize];
  formatSampleAddress(address, text, sizeof text);
  std::string name = text;
  if (agent.subAgent != 0) name += " sub " + std::to_string(agent.subAgent);
  return name;
}

// -v: what an sFlow input read, lost and could not read.
void summarizeSflow(Run& run, const SflowReport& report) {
  Console& console = run.console;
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
  reportOurs(console, read);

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
  reportOurs(console, lost);

  if (counts.faulty() > 0) {
    std::string bad =
        "sFlow: " + count(counts.faulty(), "bad datagram", "bad datagrams") +
        " skipped";
    if (report.totals.samplesInBad > 0) {
      bad += " (" + std::to_string(report.totals.samplesInBad) +
             " samples missing from their sources' numbers came in them)";
    }
    bad += ":";
    const char* separator = " ";
    for (std::size_t kind = 0; kind < kSflowFaultKinds; ++kind) {
      if (counts.faults[kind] == 0) continue;
      bad += separator + std::to_string(counts.faults[kind]) + " " +
             sflowFaultText(static_cast<SflowFault>(kind));
      separator = ", ";
    }
    reportOurs(console, bad);
  }
  const std::uint64_t unread =
      report.notUdp + report.fragments + report.cutShort;
  if (unread > 0) {
    reportOurs(console, count(unread, "record", "records") +
                            " of the capture held no whole UDP datagram: " +
                            std::to_string(report.notUdp) +
                            " of other protocols, " +
                            std::to_string(report.fragments) +
                            " fragments of datagrams never completed, " +
                            std::to_string(report.cutShort) +
                            " cut short by the capture's snapshot length");
  }
  if (report.fragmentsJoined > 0) {
    reportOurs(
        console,
        "sFlow: " + count(report.fragmentsJoined, "fragment", "fragments") +
            " of the capture joined into " +
            count(report.datagramsJoined, "datagram", "datagrams"));
  }
  if (report.untrackedDatagrams > 0 || report.untrackedSamples > 0) {
    reportOurs(console,
               "sFlow: " + std::to_string(report.untrackedDatagrams) +
                   " datagrams and " + std::to_string(report.untrackedSamples) +
                   " samples came from more agents or sources than are "
                   "followed; their losses are not counted");
  }
  // Each agent, up to a screenful.
  constexpr std::size_t kAgentsShown = 64;
  for (std::size_t i = 0; i < report.agents.size() && i < kAgentsShown; ++i) {
    const SflowAgentTally& agent = report.agents[i];
    const SflowTally& tally = agent.tally;
    reportOurs(
        console,
        "  agent " + agentText(agent) + ": " +
            count(tally.datagrams.received, "datagram", "datagrams") + ", " +
            count(tally.samples.received, "flow sample", "flow samples") +
            ", about " + std::to_string(tally.estimatedPackets) +
            " packets; lost " +
            count(tally.datagrams.lost, "datagram", "datagrams") +
            " on the way, " +
            count(tally.samples.lost + tally.droppedSamples, "sample",
                  "samples"));
  }
  if (report.agents.size() > kAgentsShown) {
    reportOurs(console,
               "  and " + std::to_string(report.agents.size() - kAgentsShown) +
                   " agents more");
  }
}

// A forget time as forget= takes it: "1h", "90s"; "0" for never.
std::string forgetText(std::int64_t micros) {
  const std::int64_t seconds = micros / 1000000;
  if (seconds == 0) return "0";
  for (const auto& [unit, name] :
       {std::pair{86400, "d"}, std::pair{3600, "h"}, std::pair{60, "m"}}) {
    if (seconds % unit == 0) return std::to_string(seconds / unit) + name;
  }
  return std::to_string(seconds) + "s";
}

// -v, under a voice that plays only what is new: the keys it heard as new,
// the first few with their times, and whether its table filled, so that a
// listener knows when "new" came to mean "not heard lately".
void summarizeNewKeys(Run& run, const NewKeys& gate) {
  const SeenKeys& table = gate.table();
  const std::string forget = forgetText(table.forgetMicros());
  std::string heard = "    new " + std::string(keyKindName(gate.kind())) +
                      ": " + count(gate.newKeys(), "key", "keys") +
                      " heard new";
  if (gate.newAgain() > 0) {
    heard += " (" + std::to_string(gate.newAgain()) +
             " of them again, unheard for longer than forget=" + forget + ")";
  }
  for (std::size_t i = 0; i < gate.firstCount(); ++i) {
    const NewKeys::Heard& first = gate.first(i);
    char key[kPacketKeyTextSize];
    describePacketKey(first.key, key, sizeof key);
    char time[kCaptureTimeSize];
    formatCaptureTime(first.timeMicros, time, sizeof time);
    heard += std::string(i == 0 ? "; first " : ", ") + key + " at " + time;
  }
  if (gate.newKeys() > gate.firstCount() && gate.firstCount() > 0) {
    heard += ", ...";
  }
  reportOurs(run.console, heard);
  if (table.madeRoom() == 0) return;
  reportOurs(run.console,
             "    its table of " + std::to_string(table.capacity()) +
                 " keys was full: " + count(table.madeRoom(), "key", "keys") +
                 " made room for others, " +
                 std::to_string(table.forgottenEarly()) +
                 " of them forgotten early (heard within forget=" + forget +
                 "), so that \"new\" there meant \"not heard lately\"");
}

}  // namespace

void reportOurs(Console& console, const std::string& text) {
  // Our lines repeat what the user gave (voices, filters, paths), which may
  // hold anything a file can; a message of several lines keeps them.
  console.err << "wiretune: " << terminalText(text, true) << '\n' << std::flush;
}

CaptureEnd listInterfaces(Run& run) {
  Console& console = run.console;
  console.out << kAdapterListHeading << std::flush;
  std::vector<AdapterInfo> adapters;
  CaptureResult result;
  if (!run.platform.capture.listAdapters(&adapters, &result.reason)) {
    result.end = CaptureEnd::kListFailed;
  } else {
    console.out << adapterListText(adapters);
    result.end =
        adapters.empty() ? CaptureEnd::kNoAdapters : CaptureEnd::kEnded;
  }
  tellCaptureEnd(run, result);
  return result.end;
}

void tellCaptureEnd(Run& run, const CaptureResult& result) {
  Console& console = run.console;
  switch (result.end) {
    case CaptureEnd::kEnded:
    case CaptureEnd::kInterrupted:
    case CaptureEnd::kOutOfRange:  // the dialog said so
      break;
    case CaptureEnd::kListFailed:
      console.err << "Error in pcap_findalldevs_ex: " << result.reason << '\n';
      break;
    case CaptureEnd::kNoAdapters:
      console.out << "\nNo interfaces found! Make sure WinPcap is installed.\n";
      break;
    case CaptureEnd::kNoAnswer:
      reportOurs(console, "the input ended before every setting was given");
      break;
    case CaptureEnd::kOpenFailed:
      if (run.options.input.kind == InputKind::kSflowCollector) {
        reportOurs(console, listenFailure(run, result));
      } else if (run.options.input.recorded()) {
        // A file is no adapter: say which, and why, as libpcap words it.
        reportOurs(console, startsWith(result.reason, result.source)
                                ? result.reason
                                : result.source + ": " + result.reason);
      } else {
        console.err << "\nError opening adapter\n";
        reportOurs(console, adapterOpenFailure(run, result));
      }
      break;
    case CaptureEnd::kUserRefused:
      reportOurs(console, result.reason);
      break;
    case CaptureEnd::kFilterRefused:
      if (result.filter >= 0) {
        const VoiceDefinition& voice = run.voices[result.filter];
        reportOurs(console, voice.origin + ": bad filter '" +
                                excerpt(voice.filter) + "': " + result.reason);
      } else {
        reportOurs(console, "invalid capture filter '" +
                                excerpt(run.options.filter) +
                                "': " + result.reason);
      }
      break;
    case CaptureEnd::kReadFailed:
      // The line of old on standard output, and one of ours on standard
      // error, where it is seen when standard output is a log of --show.
      console.out << "Error reading the packets: " << result.reason << '\n';
      console.out.flush();
      reportOurs(console,
                 "cannot read the packets of " +
                     (run.options.input.kind == InputKind::kStandardInput
                          ? std::string("standard input")
                          : result.source) +
                     ": " + result.reason);
      break;
  }
  console.out.flush();
  console.err.flush();
}

void tellListening(Run& run) {
  const Input& input = run.options.input;
  if (input.kind != InputKind::kSflowCollector || !run.opened) return;
  const SflowReport* report = run.opened->sflowReport();
  if (!report) return;
  UdpEndpoint endpoint;
  std::string where = input.name;
  std::string ignored;
  if (parseUdpEndpoint(input.name, &endpoint, &ignored)) {
    where = describeUdpEndpoint(endpoint);
  }
  std::string text =
      "listening for sFlow datagrams on " + where +
      "; the socket's receive buffer: " + kibibytes(report->receiveBufferBytes);
  if (report->receiveBufferBytes < report->askedBufferBytes) {
    text += " of the " + kibibytes(report->askedBufferBytes) +
            " asked for (the system's limit, net.core.rmem_max, which root "
            "may pass)";
  }
  reportOurs(run.console, text);
}

std::string sflowLossesText(const CaptureResult& result) {
  if (!result.sflow) return "";
  const SflowReport& report = *result.sflow;
  const std::uint64_t bad = report.counts.faulty();
  const std::uint64_t lost = report.totals.datagrams.lost;
  std::vector<std::string> parts;
  if (report.socketDrops > 0) {
    parts.push_back(count(report.socketDrops, "datagram", "datagrams") +
                    " dropped by this machine's receive buffer (-B gives it "
                    "more room)");
  }
  if (lost > 0 || report.samplesLost() > 0 || bad > 0 ||
      report.socketDrops > 0) {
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
  if (report.nothingRead()) {
    if (report.notUdp > 0) {
      parts.push_back(count(report.notUdp, "record", "records") +
                      " of other protocols");
    }
    return "sFlow: no datagram could be read" +
           (parts.empty() ? std::string() : ": ") + join(parts);
  }
  if (parts.empty()) return "";
  return "sFlow: " + join(parts);
}

std::uint64_t lost(Run& run, const CaptureResult& result) {
  return result.losses.kernel + result.losses.queue + run.player.skipped();
}

std::string lossesText(Run& run, const CaptureResult& result) {
  return "lost " + std::to_string(lost(run, result)) +
         " packets: " + std::to_string(result.losses.kernel) +
         " dropped by the kernel, " + std::to_string(result.losses.queue) +
         " by our queue, " + std::to_string(run.player.skipped()) +
         " skipped for lag";
}

void summarize(Run& run, const CaptureResult& result) {
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.1f",
                static_cast<double>(run.clock.nowMicros()) / 1e6);
  // Each count with one meaning, as the picture's: of the packets read,
  // those played, silenced (no voice matched them), skipped (too late) and,
  // where voices have a rate, folded into a voice's next note; the notes
  // the packets played, and the cue's apart.
  const PacketPlayer& player = run.player;
  const std::string folded =
      player.folded() > 0 ? ", " + std::to_string(player.folded()) + " folded"
                          : "";
  reportOurs(run.console,
             std::to_string(result.packets) +
                 " packets read: " + std::to_string(player.packets()) +
                 " played, " + std::to_string(player.silenced()) +
                 " silenced, " + std::to_string(player.skipped()) + " skipped" +
                 folded + "; " + std::to_string(player.notesPlayed()) +
                 " notes, and the cue's " + std::to_string(kStartupCueNotes) +
                 "; " + seconds + " s of music");
  if (run.options.input.live() || run.options.maxLagMs ||
      run.options.captureTiming) {
    reportOurs(run.console, lossesText(run, result) +
                                "; the worst lag of a "
                                "played packet: " +
                                millis(run.player.worstLagMicros()));
  }
  if (result.sflow) summarizeSflow(run, *result.sflow);
  // Each voice's share.
  const std::vector<VoicePart>& parts = run.player.parts();
  if (parts.size() < 2) return;
  for (const VoicePart& part : parts) {
    std::string text = "  " + excerpt(part.name) + " (" + part.soundName +
                       ", channel " + std::to_string(part.sound.channel + 1) +
                       "): " + std::to_string(part.packets) +
                       " packets played, " +
                       std::to_string(part.state.notesPlayed) + " notes";
    if (part.silenced > 0) {
      text += ", " + std::to_string(part.silenced) + " silenced";
    }
    if (part.skipped > 0) {
      text += ", " + std::to_string(part.skipped) + " skipped";
    }
    if (part.folded > 0) {
      text += ", " + std::to_string(part.folded) + " folded";
    }
    if (part.worstLagMicros > 0) {
      text += ", worst lag " + millis(part.worstLagMicros);
    }
    reportOurs(run.console, text);
    if (part.newKeys) summarizeNewKeys(run, *part.newKeys);
  }
}

}  // namespace wiretune
