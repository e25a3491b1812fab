/*
 * Plays exported flow records as packets. read() hands a datagram to the flow reader, which calls
 * back start() with a message's numbers and record() with its records, and record() passes the
 * packets it makes to the caller's output. What those callbacks share, the output, the arrival
 * time and the count of packet slots used, is set by read() beforehand. Sequence state sits in an
 * array indexed like the flow reader's exporter table, and report() joins the two into the run's
 * lines; nothing here locks, so it must wait until reading has stopped. The table at the end ties
 * this to --flows.
 */
#include "capture/flows/flow_input.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "capture/datagram_input.h"
#include "capture/flows/flow_numbers.h"
#include "capture/flows/flow_packet.h"
#include "capture/flows/flow_reader.h"
#include "capture/packet_selector.h"
#include "capture/sequence_follower.h"
#include "packet/flow_text.h"
#include "packet/packet_text.h"

namespace wiretune {
namespace {

// The most records one datagram plays: real exporters send a few dozen
// (as many as fit a link's MTU); what is past that is counted, not played,
// so that the packets of one datagram have room made once.
constexpr std::size_t kMostRecords = 2048;

// The singular is for exactly 1, so none reads as a plural: "0 records", "1 record", "2 records".
std::string count(std::uint64_t number, const char* one, const char* many) {
  return std::to_string(number) + " " + (number == 1 ? one : many);
}

// What an exporter's numbers told.
struct Following {
  SequenceFollower follower;
  SequenceTally tally;
};

// Datagrams into packets: each read, its numbers followed for what was
// lost, a message that came twice left out, and each record's packet that
// the filter lets through handed on.
class FlowDatagrams : public DatagramReader, private FlowVisitor {
 public:
  // Members are initialised in the order they are declared, so reader_ must stay declared above
  // numbering_ and following_, whose sizes come from its limits. Both arrays are made once here,
  // which keeps read() from allocating packets.
  FlowDatagrams()
      : numbering_(reader_.templates().limits().exporters),
        following_(new Following[reader_.templates().limits().exporters]),
        made_(new FlowPacket[kMostRecords]) {}

  const char* datagrams() const override {
    return "NetFlow and IPFIX datagrams";
  }
  std::size_t mostPackets() const override { return kMostRecords; }
  // DatagramInput takes the front of this list as its link type, so it must never be empty; it is
  // static because callers get a reference. Type 1 is Ethernet, and setFilter() compiles -f for
  // the same list.
  const std::vector<int>& linkTypes() const override {
    static const std::vector<int> ethernet = {1};
    return ethernet;
  }

  bool setFilter(CaptureLibrary& library, const std::string& expression,
                 std::string* error) override {
    PacketSelector selector;
    selector.filter = expression;
    std::unique_ptr<PacketFilter> filter =
        compileSelector(library, selector, linkTypes(), error);
    // An expression that does not compile leaves the filter set before, if any, in force.
    if (!filter) return false;
    filter_ = std::move(filter);
    return true;
  }

  void read(const std::uint8_t* data, std::size_t size,
            const SampleAddress& sender, std::int64_t timeMicros,
            DatagramPackets& out) override {
    // record() needs the output and the time but gets neither from the flow reader, so they are
    // kept here before it is called. Setting the count back to zero reuses the slots of the
    // previous datagram, whose packets were promised to last no longer than it did.
    out_ = &out;
    timeMicros_ = timeMicros;
    made_count_ = 0;
    reader_.read(data, size, sender, timeMicros, *this);
  }

  CaptureHandle::Report report(const DatagramWay& way) const override {
    return {summary(way), losses()};
  }

 private:
  // Each message's numbers, before its records: a duplicate's are left
  // out. A rule of numbering learnt, or numbers read anew after a message
  // whose could not be known, start afresh without counting a restart.
  bool start(const FlowMessage& message) override {
    // An exporter without an index has no slot in following_, so its records play unfollowed: no
    // loss is counted for it and a repeated message is not noticed.
    if (message.exporterIndex == FlowTemplates::kNone) return true;
    const FlowNumbers numbers =
        numbering_.numbers(message, message.exporterIndex);
    // Without a known number the follower is left as it was, and the records still play.
    if (!numbers.known) return true;
    Following& following = following_[message.exporterIndex];
    SequenceArrival arrival =
        following.follower.follow(numbers.first, numbers.restart);
    // Only a reset that the numbering itself asked for is turned into an ordinary step, and this
    // must come before the tally sees it. A reset the follower finds by itself stays one.
    if (numbers.restart && arrival.step == SequenceStep::kReset) {
      arrival.step = SequenceStep::kNext;
    }
    following.tally.add(arrival);
    if (!arrival.fresh()) {
      ++duplicates_;
      return false;
    }
    // The first number was followed above, so the loop begins at 1. A message with first 100 and
    // count 3 follows 100, then 101 and 102; if the next one starts at 105, the gap is 103 and
    // 104. Without this loop a message's own later numbers would look missing.
    for (std::uint32_t i = 1; i < numbers.count; ++i) {
      following.tally.add(following.follower.follow(numbers.first + i));
    }
    return true;
  }

  void record(const FlowMessage& message, const FlowRecord& record) override {
    // The limit is on packets handed on, not on records seen, because a filtered record gives its
    // slot back. Of 3000 records with 1000 filtered out along the way, the other 2000 play and
    // none is counted as beyond. Once the slots are full, the rest are counted without asking the
    // filter.
    if (made_count_ == kMostRecords) {
      ++beyond_;
      return;
    }
    FlowPacket& made = made_[made_count_];
    made.make(message, record, timeMicros_);
    // The filter works on a finished packet, so the packet is built in its slot first. When it is
    // refused, the count stays put and the next record overwrites it; with no filter set,
    // everything passes.
    if (filter_ && !filter_->matches(made.packet)) {
      ++filtered_;
      return;
    }
    // The output gets a reference into this slot, so the slot must not be written again until the
    // next datagram.
    ++made_count_;
    out_->packet(made.packet);
  }

  // Losses, in what each version numbers: v5's and IPFIX's records, v9's
  // export packets.
  void lost(std::uint64_t* records, std::uint64_t* packets,
            std::uint64_t* resets) const {
    // Adds to what the pointers already hold, so callers start from zero. Index i means the same
    // exporter in the table and in following_. A v5 exporter that lost 12 and a v9 one that lost 3
    // give 12 records and 3 packets.
    const FlowTemplates& templates = reader_.templates();
    for (std::size_t i = 0; i < templates.exporterCount(); ++i) {
      const SequenceTally& tally = following_[i].tally;
      const bool v9 =
          templates.exporterAt(static_cast<std::uint32_t>(i)).version == 9;
      *(v9 ? packets : records) += tally.lost;
      *resets += tally.resets;
    }
  }

  std::vector<std::string> summary(const DatagramWay& way) const {
    std::vector<std::string> lines;
    const FlowCounts& counts = reader_.counts();
    const FlowTemplates& templates = reader_.templates();
    std::uint64_t packets = 0, bytes = 0;
    // The totals of packets and bytes are summed from the exporters held in the table.
    for (std::size_t i = 0; i < templates.exporterCount(); ++i) {
      const FlowExporter& e =
          templates.exporterAt(static_cast<std::uint32_t>(i));
      packets += e.packets;
      bytes += e.bytes;
    }
    char size[32];
    formatFlowBytes(bytes, size, sizeof size);
    std::string read =
        "flows: " + count(counts.read(), "datagram", "datagrams") + " (v5 " +
        std::to_string(counts.datagrams[0]) + ", v9 " +
        std::to_string(counts.datagrams[1]) + ", IPFIX " +
        std::to_string(counts.datagrams[2]) + ") from " +
        count(templates.exporterCount(), "exporter", "exporters") + ": " +
        count(counts.records, "record", "records") + " of " +
        std::to_string(packets) + " packets and " + size;
    if (filtered_ > 0) {
      read += ", " + std::to_string(filtered_) + " left out by -f";
    }
    if (beyond_ > 0) {
      read +=
          ", " + std::to_string(beyond_) + " past the most a datagram plays";
    }
    read += "; " + count(templates.held(), "template", "templates") +
            " held (" + std::to_string(counts.templates) + " received, " +
            std::to_string(counts.withdrawals) + " withdrawn, " +
            std::to_string(counts.templatesRefused + counts.templatesTooLarge) +
            " refused), " +
            count(counts.optionsRecords, "options record", "options records") +
            " read past";
    lines.push_back(read);
    if (counts.setsWaiting > 0 || counts.setsUnreadable > 0) {
      lines.push_back(
          "flows: " + count(counts.setsWaiting, "data set", "data sets") +
          " came before their templates: " + std::to_string(counts.setsWaited) +
          " read once they came, " + std::to_string(counts.setsUnreadable) +
          " unreadable");
    }
    std::uint64_t records = 0, exportPackets = 0, resets = 0;
    lost(&records, &exportPackets, &resets);
    std::string losses =
        "flows losses: " + count(records, "flow", "flows") + " and " +
        count(exportPackets, "export packet", "export packets") +
        " lost on the way";
    // Only the collector has a socket that can drop datagrams, so a replay leaves this clause out.
    if (way.live) {
      losses += " (" + std::to_string(way.socketDrops) +
                " datagrams of them dropped by this machine's socket buffer)";
    }
    losses += "; " + count(duplicates_, "duplicate", "duplicates") +
              " left out, " + count(resets, "restart", "restarts");
    lines.push_back(losses);
    if (counts.faulty() > 0) {
      std::string bad =
          "flows: " + count(counts.faulty(), "bad datagram", "bad datagrams") +
          " skipped:";
      // The first kind printed follows a space and later ones a comma; kinds with no faults are
      // passed over before the separator changes, so none leaves a stray comma.
      const char* separator = " ";
      for (std::size_t kind = 0; kind < kFlowFaultKinds; ++kind) {
        if (counts.faults[kind] == 0) continue;
        bad += separator + std::to_string(counts.faults[kind]) + " " +
               flowFaultText(static_cast<FlowFault>(kind));
        separator = ", ";
      }
      lines.push_back(bad);
    }
    const std::uint64_t unread = way.notUdp + way.fragments + way.cutShort;
    if (unread > 0) {
      lines.push_back(count(unread, "record", "records") +
                      " of the capture held no whole UDP datagram: " +
                      std::to_string(way.notUdp) + " of other protocols, " +
                      std::to_string(way.fragments) + " fragments, " +
                      std::to_string(way.cutShort) + " cut short");
    }
    if (counts.untrackedDatagrams > 0) {
      lines.push_back("flows: " + std::to_string(counts.untrackedDatagrams) +
                      " datagrams came from more exporters than are held; "
                      "their templates and losses are not kept");
    }
    // Bounds the listing, not the totals above: with 70 exporters, 64 get a line and the last line
    // says 6 more.
    constexpr std::size_t kExportersShown = 64;
    for (std::size_t i = 0;
         i < templates.exporterCount() && i < kExportersShown; ++i) {
      const FlowExporter& e =
          templates.exporterAt(static_cast<std::uint32_t>(i));
      char address[kSampleAddressTextSize];
      formatSampleAddress(e.address, address, sizeof address);
      char exporterBytes[32];
      formatFlowBytes(e.bytes, exporterBytes, sizeof exporterBytes);
      const SequenceTally& tally = following_[i].tally;
      lines.push_back(
          std::string("  exporter ") + address + " (" +
          flowVersionText(static_cast<FlowVersion>(e.version)) +
          (e.domain != 0 ? ", domain " + std::to_string(e.domain) : "") +
          "): " + count(e.records, "record", "records") + " of " +
          std::to_string(e.packets) + " packets and " + exporterBytes + ", " +
          count(e.templates, "template", "templates") + " held; lost " +
          std::to_string(tally.lost) +
          (e.version == 9 ? " export packets" : " flows"));
    }
    if (templates.exporterCount() > kExportersShown) {
      lines.push_back(
          "  and " +
          std::to_string(templates.exporterCount() - kExportersShown) +
          " exporters more");
    }
    return lines;
  }

  // An empty string means there is no loss to tell. Duplicates, restarts and records left out by
  // -f do not count as losses here; resets is filled only because lost() wants somewhere to put
  // it.
  std::string losses() const {
    std::uint64_t records = 0, exportPackets = 0, resets = 0;
    lost(&records, &exportPackets, &resets);
    const FlowCounts& counts = reader_.counts();
    const std::uint64_t bad = counts.faulty();
    if (records == 0 && exportPackets == 0 && bad == 0 &&
        counts.setsUnreadable == 0) {
      return "";
    }
    std::string text = "flows: " + count(records, "flow", "flows") + " and " +
                       count(exportPackets, "export packet", "export packets") +
                       " lost on the way, ";
    if (counts.setsUnreadable > 0) {
      text += count(counts.setsUnreadable, "data set", "data sets") +
              " unreadable without their templates, ";
    }
    return text + count(bad, "bad datagram", "bad datagrams") + " skipped";
  }

  FlowReader reader_;
  FlowNumbering numbering_;
  // One entry for each exporter the reader's limits allow, indexed by a message's exporterIndex.
  std::unique_ptr<Following[]> following_;
  std::unique_ptr<PacketFilter> filter_;
  std::unique_ptr<FlowPacket[]> made_;
  std::size_t made_count_ = 0;
  // Points at the caller's output and is good only during read().
  DatagramPackets* out_ = nullptr;
  std::int64_t timeMicros_ = 0;
  // These three counts run over the whole input, unlike made_count_, which starts again with each
  // datagram.
  std::uint64_t filtered_ = 0;
  std::uint64_t beyond_ = 0;
  std::uint64_t duplicates_ = 0;
};

std::unique_ptr<CaptureHandle> openCollector(const InputSeams& seams,
                                             const std::string& endpoint,
                                             std::uint64_t bufferBytes,
                                             OpenFailure* failure) {
  return openDatagramCollector(seams.sockets, seams.library, endpoint,
                               bufferBytes, std::make_unique<FlowDatagrams>(),
                               failure);
}

std::unique_ptr<CaptureHandle> openRecording(const InputSeams& seams,
                                             const std::string& path,
                                             OpenFailure* failure) {
  return openDatagramRecording(seams.library, path,
                               std::make_unique<FlowDatagrams>(), failure);
}

// No reader is at hand when opening has failed, so the words datagrams() returns are written out
// again here; keep the two alike.
std::string whyNotListening(const std::string& endpoint,
                            const OpenFailure& failure,
                            const std::string& programPath) {
  return collectorOpenFailure("NetFlow and IPFIX datagrams", endpoint, failure,
                              programPath);
}

std::string title(const std::string& endpoint) {
  return "flows on " + endpoint;
}

}  // namespace

// The values are matched to InputKind's fields by position, so their order matters. The extern
// declaration in the header gives this constant external linkage, and through it the functions
// above, private to this file, can be called from elsewhere.
const InputKind kFlowsInput = {
    "--flows",
    "[ADDR:]PORT",
    "hear the NetFlow v5, v9 and IPFIX records that routers, firewalls and "
    "probes export to this port (2055, 9995 or 4739 by convention; ADDR an "
    "IPv4 address or an IPv6 one in brackets, every address without it), "
    "each record a note; with -r and no value, read a capture of their "
    "datagrams",
    openCollector,
    openRecording,
    true,   // bound before anything plays
    false,  // never chosen from a list
    true,   // records say where they were seen: exporter and interfaces
    whyNotListening,
    title,
    "exporters' datagrams",
    "exporters send to 2055, 9995 or 4739",
    "NetFlow and IPFIX datagrams",
};

}  // namespace wiretune
