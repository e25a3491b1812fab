// NetFlow version 5, NetFlow version 9 and IPFIX (version 10) datagrams, as
// routers, firewalls, switches and host probes (softflowd, Open vSwitch,
// pmacct) export them to a collector over UDP: each record tells of one
// conversation (addresses, ports, protocol, TCP flags, packets, bytes, its
// first and last packet's times, the interfaces it came in and went out on)
// once it ended or was active for the exporter's active timeout.
//
// The reader is told each datagram's bytes and its sender's address (the
// exporter) and hands the caller each flow record, read by the datagram's
// version field:
//   v5     a 24-byte header (count, uptime, export time, flow sequence,
//          engine type and id, sampling) and `count` fixed 48-byte records
//   v9     a 20-byte header (count, uptime, export time, sequence of export
//          packets, source id) and flowsets: 0 templates, 1 options
//          templates, 256 and up data, read by the template of their id
//   IPFIX  a 16-byte header (length, export time, sequence of data records,
//          observation domain) and sets: 2 templates, 3 options templates,
//          256 and up data; fields may be of variable length (a length byte,
//          or 255 and two bytes) and may belong to an enterprise (a
//          4-byte enterprise number after the field's id, whose top bit is
//          set), and a template of no fields withdraws one
//
// Templates (flow_templates.h) are kept per exporter: its address and
// its source id (v9) or observation domain (IPFIX). A data set whose template
// has not arrived yet waits, its bytes copied, for kFlowWaitMicros of
// datagram time and for room among kFlowWaitingSets; when its template comes
// in time it is read then, otherwise it is counted unreadable. Options
// templates and their records are read past and counted; of their fields
// only those that say how to read the flows are kept: when the exporter's
// clock started (IPFIX, for records timed by uptime) and its sampling rate.
//
// The bytes come from any network, so this is a bounded reader of plain
// data: every length is checked against the end of the datagram before
// anything is read, and nothing is read past it. A datagram is taken whole
// or not at all: it is checked through first (its sets' framing, its
// templates, and the records of every data set whose template it can see),
// so that one cut short or lying about a length hands out nothing and
// changes no template, and is counted by what was wrong with it. Once an
// exporter's templates are held, reading allocates nothing: templates,
// exporters and waiting sets live in room reserved when the reader is made,
// each table bounded in size and keyed by keyedHash (base/keyed_hash.h),
// with bounded probing, so that no sender can make a table grow or a lookup
// slow.
#ifndef WIRETUNE_CAPTURE_FLOWS_FLOW_READER_H_
#define WIRETUNE_CAPTURE_FLOWS_FLOW_READER_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "capture/flows/flow_templates.h"
#include "packet/sample_source.h"

namespace wiretune {

// The ports exporters send to by convention (NetFlow's, and IPFIX's).
inline constexpr std::uint16_t kNetflowPort = 2055;
inline constexpr std::uint16_t kIpfixPort = 4739;

enum class FlowVersion : std::uint8_t {
  kNetflow5 = 5,
  kNetflow9 = 9,
  kIpfix = 10,
};

// "NetFlow v5", "NetFlow v9", "IPFIX".
const char* flowVersionText(FlowVersion version);

// An exporter's message, as its header tells it.
struct FlowMessage {
  FlowVersion version = FlowVersion::kNetflow5;
  SampleAddress exporter;
  // v9's source id, IPFIX's observation domain, v5's engine type << 8 |
  // engine id: what tells an exporter's processes apart, each numbering its
  // messages on its own.
  std::uint32_t domain = 0;
  // v5: flows before this message's; v9: export packets, this one
  // included; IPFIX: data records before this message's (some exporters
  // count this message's own too: see flow_losses.h).
  std::uint32_t sequence = 0;
  std::uint32_t exportSeconds = 0;
  std::uint32_t exportNanos = 0;   // v5 only
  std::uint32_t uptimeMillis = 0;  // v5 and v9: the exporter's clock
  // v5's header count, v9's (records of all kinds).
  std::uint32_t headerCount = 0;
  // Data records this message held, options records among them (IPFIX
  // numbers both): all of them read, or some sets could not be (their
  // template missing), when `recordsKnown` is false.
  std::uint32_t records = 0;
  std::uint32_t optionsRecords = 0;  // of `records`
  bool recordsKnown = true;
  // The reader's index of its exporter (FlowTemplates::exporter), the same
  // for all its messages; FlowTemplates::kNone when there was no room for
  // it.
  std::uint32_t exporterIndex = UINT32_MAX;
};

// One flow: one direction of one conversation, as far as its record tells.
struct FlowRecord {
  // 4 or 6 with the addresses of that IP; 0 when the record had none (a
  // flow of layer 2 frames, told by `etherType`).
  std::uint8_t ipVersion = 0;
  std::uint8_t protocol = 0;  // IP's protocol number
  std::uint8_t tos = 0;
  std::uint8_t tcpFlags = 0;  // every flag seen in the flow, ORed
  std::uint16_t sourcePort = 0;
  std::uint16_t destinationPort = 0;
  // ICMP's and ICMPv6's type and code, when `icmp` is set.
  bool icmp = false;
  std::uint8_t icmpType = 0;
  std::uint8_t icmpCode = 0;
  std::uint8_t source[16] = {};  // the first 4 bytes for IPv4
  std::uint8_t destination[16] = {};
  bool macs = false;  // the two MAC addresses were given
  std::uint8_t sourceMac[6] = {};
  std::uint8_t destinationMac[6] = {};
  std::uint16_t etherType = 0;  // 0: not given
  std::uint64_t packets = 0;
  std::uint64_t bytes = 0;  // IP's bytes, headers included
  std::uint32_t input = 0;  // ifIndex; 0: not known
  std::uint32_t output = 0;
  // The flow's first and last packet, in microseconds since the epoch, as
  // far as the exporter's clocks tell.
  std::int64_t firstMicros = 0;
  std::int64_t lastMicros = 0;
  // One packet in so many was sampled to make the flow (0 or 1: all).
  std::uint32_t samplingInterval = 0;
};

// What went wrong with a datagram that was not read.
enum class FlowFault : std::uint8_t {
  kShort,       // ends within its header
  kVersion,     // not 5, 9 or 10
  kLength,      // IPFIX: a message length past the datagram or short of
                // its header
  kCount,       // v5: no records, more than 30, or more than its bytes
  kSetLength,   // a set shorter than its own header, or past the end
  kSetId,       // a set id of none of its kinds (IPFIX 0, 1 and 4-255; v9
                // 2-255)
  kTemplate,    // a template cut short, of no fields where that means
                // nothing, or whose records would have no length
  kDataRecord,  // a record's variable-length field past the end of its set
  kTemplates,   // more template records in one message than a collector
                // takes (kFlowMessageTemplates)
};
inline constexpr std::size_t kFlowFaultKinds = 9;

// The most template records (withdrawals among them) one message may
// hold: real exporters send a few dozen.
inline constexpr std::size_t kFlowMessageTemplates = 1024;

// A few words for each fault, such as "set past the end".
const char* flowFaultText(FlowFault fault);

struct FlowCounts {
  std::uint64_t datagrams[3] = {};             // read: v5, v9, IPFIX
  std::uint64_t faults[kFlowFaultKinds] = {};  // not read, by FlowFault
  std::uint64_t records = 0;                   // flow records handed out
  // Flow records of messages the visitor left out (FlowVisitor::start).
  std::uint64_t recordsLeftOut = 0;
  std::uint64_t templates = 0;         // template records taken in
  std::uint64_t withdrawals = 0;       // IPFIX: templates withdrawn
  std::uint64_t optionsTemplates = 0;  // options template records
  std::uint64_t optionsRecords = 0;    // records of options data, read past
  // Templates refused: no room for them (the table or the exporter's
  // share full, or no room for more exporters), or more fields than a
  // template may have that the reader keeps.
  std::uint64_t templatesRefused = 0;
  std::uint64_t templatesTooLarge = 0;
  // Data sets whose template had not come: set aside to wait, read once it
  // came, and given up (it did not come in time, or room ran out).
  std::uint64_t setsWaiting = 0;
  std::uint64_t setsWaited = 0;
  std::uint64_t setsUnreadable = 0;
  // Records of layer 2 frames or other protocols with no IP addresses,
  // handed out with ipVersion 0.
  std::uint64_t recordsWithoutIp = 0;
  // Datagrams from exporters beyond those the reader has room for: v5 is
  // read all the same, v9 and IPFIX data cannot be.
  std::uint64_t untrackedDatagrams = 0;

  std::uint64_t read() const {
    return datagrams[0] + datagrams[1] + datagrams[2];
  }
  std::uint64_t faulty() const {
    std::uint64_t sum = 0;
    for (std::uint64_t count : faults) sum += count;
    return sum;
  }
  std::uint64_t& operator[](FlowFault fault) {
    return faults[static_cast<std::size_t>(fault)];
  }
  std::uint64_t operator[](FlowFault fault) const {
    return faults[static_cast<std::size_t>(fault)];
  }
};

// What a datagram's contents are handed to, in the order they come. The
// references last for the call.
class FlowVisitor {
 public:
  virtual ~FlowVisitor() = default;
  // Each message, before its records, with the data records it holds as
  // the check counted them (`records`, `optionsRecords`; `recordsKnown`
  // false where a set's template was missing). False leaves its records
  // out (a duplicate, say: they were played once), though its templates
  // and options are still taken in.
  virtual bool start(const FlowMessage& /*message*/) { return true; }
  // Each flow record; records of a set that waited for its template come
  // with the message they arrived in.
  virtual void record(const FlowMessage& /*message*/,
                      const FlowRecord& /*record*/) {}
  // Each message read, after its records, when their count is known.
  virtual void message(const FlowMessage& /*message*/) {}
};

// How long a data set waits for its template, in the time of the datagrams
// that arrive, and how many sets and bytes may wait at once.
inline constexpr std::int64_t kFlowWaitMicros = 10'000'000;
inline constexpr std::size_t kFlowWaitingSets = 256;
inline constexpr std::size_t kFlowWaitingBytes = std::size_t{1} << 20;

class FlowReader {
 public:
  // Room for `limits`' templates and exporters, reserved now.
  explicit FlowReader(const FlowTemplateLimits& limits = {});
  ~FlowReader();
  FlowReader(const FlowReader&) = delete;
  FlowReader& operator=(const FlowReader&) = delete;

  // Reads the `size` bytes at `data`, one datagram (a UDP payload) that
  // `exporter` sent and that arrived at `arrivalMicros` (which times the
  // wait of data sets for their templates), into `visitor`. Returns true
  // when the datagram was read; false, with the fault counted, when it was
  // not, and then the visitor has seen none of it (though sets that waited
  // may have been given up).
  bool read(const std::uint8_t* data, std::size_t size,
            const SampleAddress& exporter, std::int64_t arrivalMicros,
            FlowVisitor& visitor);

  const FlowCounts& counts() const { return counts_; }
  const FlowTemplates& templates() const { return *templates_; }

 private:
  class Walk;
  struct Waiting;
  // Where, in the datagram being checked, a template id was last defined
  // (null `record`: withdrawn, or one that cannot be held).
  struct Definition {
    const std::uint8_t* record = nullptr;
    std::size_t head = 0;  // the bytes before its fields
    std::uint32_t fieldCount = 0;
    std::uint32_t scopeCount = 0;
    bool ipfix = false;
    bool options = false;
  };
  struct OverlaySlot {
    std::uint32_t generation = 0;  // the message it belongs to
    std::uint16_t id = 0;
    std::uint16_t entry = 0;
  };
  static constexpr std::size_t kOverlaySlots = 2 * kFlowMessageTemplates;

  void expireWaiting(std::int64_t nowMicros);
  void dropOldest();
  bool wait(const FlowMessage& message, std::uint32_t exporter,
            std::uint16_t templateId, const std::uint8_t* set, std::size_t size,
            std::int64_t arrivalMicros);
  void readWaiting(std::uint32_t exporter, FlowVisitor& visitor);

  std::unique_ptr<FlowTemplates> templates_;
  FlowCounts counts_;
  // Sets waiting for their template, oldest first: entries in a ring, their
  // bytes in an arena used from the front, both reserved now.
  std::unique_ptr<Waiting[]> waiting_;
  std::size_t waitingFirst_ = 0;
  std::size_t waitingCount_ = 0;
  std::unique_ptr<std::uint8_t[]> waitingBytes_;
  std::size_t waitingStart_ = 0;  // the oldest waiting set's bytes
  std::size_t waitingEnd_ = 0;    // where the next set's bytes go
  // The check's table of the templates a message defines, by id; a new
  // generation for each message empties it.
  std::unique_ptr<Definition[]> overlay_;
  std::unique_ptr<OverlaySlot[]> overlaySlots_;
  std::uint32_t overlayGeneration_ = 0;
  FlowTemplate scratch_;  // a template being compiled
};

}  // namespace wiretune

#endif  // WIRETUNE_CAPTURE_FLOWS_FLOW_READER_H_
