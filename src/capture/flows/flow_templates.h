// The templates of NetFlow v9 and IPFIX exporters, and the exporters
// themselves: what a collector must hold to read their data sets.
//
// A template (id 256 and up) lists a data record's fields, each an element
// id and a length (IPFIX: 65535 for a field of variable length, whose
// length comes first in each record; an element id with its top bit set is
// an enterprise's, its 4-byte enterprise number after it). Each template is
// compiled once, when it arrives, into the few steps that read its records:
// the fields a flow is made of are read into a FlowRecord, the rest skipped
// (runs of fixed-length ones as one step), so that reading a record costs a
// step per field it keeps.
//
// An exporter is an address and a domain (v9's source id, IPFIX's
// observation domain; v5's engine): its templates are its own, and so are
// its clock and sampling rate as its options records tell them. Both tables
// are fixed in size when made, keyed by keyedHash with linear probing of at
// most kFlowTemplateProbes slots, so that whatever senders send, nothing
// grows and no lookup walks far: a template or an exporter there is no room
// for is refused (and counted by the reader), and each exporter may hold at
// most its share of the templates.
#ifndef WIRETUNE_CAPTURE_FLOWS_FLOW_TEMPLATES_H_
#define WIRETUNE_CAPTURE_FLOWS_FLOW_TEMPLATES_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "packet/sample_source.h"

namespace wiretune {

// What a template step does with its field's bytes.
enum class FlowField : std::uint8_t {
  kSkip,
  kBytes,            // octetDeltaCount (1)
  kPackets,          // packetDeltaCount (2)
  kBytesTotal,       // octetTotalCount (85): when no delta is given
  kPacketsTotal,     // packetTotalCount (86)
  kProtocol,         // protocolIdentifier (4)
  kTos,              // ipClassOfService (5)
  kTcpFlags,         // tcpControlBits (6)
  kSourcePort,       // sourceTransportPort (7)
  kDestinationPort,  // destinationTransportPort (11)
  kSource4,          // sourceIPv4Address (8)
  kDestination4,     // destinationIPv4Address (12)
  kSource6,          // sourceIPv6Address (27)
  kDestination6,     // destinationIPv6Address (28)
  kInput,            // ingressInterface (10)
  kOutput,           // egressInterface (14)
  kFirstUptime,      // flowStartSysUpTime (22), milliseconds of uptime
  kLastUptime,       // flowEndSysUpTime (21)
  kStartSeconds,     // flowStartSeconds (150)
  kEndSeconds,       // flowEndSeconds (151)
  kStartMillis,      // flowStartMilliseconds (152)
  kEndMillis,        // flowEndMilliseconds (153)
  kStartNtp,         // flowStartMicroseconds, -Nanoseconds (154, 156): NTP
  kEndNtp,           // flowEndMicroseconds, -Nanoseconds (155, 157)
  kStartDelta,       // flowStartDeltaMicroseconds (158), before the export
  kEndDelta,         // flowEndDeltaMicroseconds (159)
  kIcmpTypeCode,     // icmpTypeCodeIPv4, -IPv6 (32, 139): type << 8 | code
  kIcmpType,         // icmpTypeIPv4, -IPv6 (176, 178)
  kIcmpCode,         // icmpCodeIPv4, -IPv6 (177, 179)
  kSourceMac,        // sourceMacAddress (56)
  kDestinationMac,   // destinationMacAddress (80)
  kEtherType,        // ethernetType (256)
  kIpVersion,        // ipVersion (60)
  kSystemInit,       // systemInitTimeMilliseconds (160), options
  kSampling,         // samplingInterval (34), samplingPacketInterval (305)
};

// A field's length that says it is of variable length (IPFIX).
inline constexpr std::uint16_t kFlowVariableLength = 65535;

struct FlowStep {
  FlowField field = FlowField::kSkip;
  std::uint16_t length = 0;  // bytes, or kFlowVariableLength
};

// The most steps a compiled template may take, and the most fields a
// template may list, that the reader keeps: real ones have a few dozen
// fields, of which a flow keeps twenty at most.
inline constexpr std::size_t kFlowTemplateSteps = 48;
inline constexpr std::size_t kFlowTemplateFields = 512;

struct FlowTemplate {
  std::uint16_t id = 0;
  bool options = false;   // options data: read past, but for the exporter's
  bool variable = false;  // some field is of variable length
  std::uint8_t stepCount = 0;
  // The fewest bytes a record takes: its fixed fields, and a length byte
  // for each variable one. Never 0: a template of records of no length is
  // refused.
  std::uint32_t minLength = 0;
  FlowStep steps[kFlowTemplateSteps];
};

enum class FlowCompile : std::uint8_t {
  kCompiled,
  kCutShort,  // its fields run past the bytes given
  kEmpty,     // its records would have no length
  kTooLarge,  // more fields or steps than a template may have
};

// Compiles the `fieldCount` fields listed at `fields` (each an element id
// and a length, 4 bytes, and with IPFIX's enterprise bit an enterprise
// number, 4 more), within `size` bytes, into `out`. `ipfix` says whether
// the enterprise bit and variable lengths are IPFIX's (v9 has neither). The
// first `scopeCount` fields (an options template's scope) are skipped
// whatever they are: v9 numbers its scopes as other elements. `used` gets
// the bytes the list took, also when it is too large to compile.
FlowCompile compileFlowTemplate(const std::uint8_t* fields, std::size_t size,
                                std::uint32_t fieldCount,
                                std::uint32_t scopeCount, bool ipfix,
                                FlowTemplate* out, std::size_t* used);

struct FlowTemplateLimits {
  std::size_t exporters = 1024;
  std::size_t templates = 4096;
  // The most templates one exporter may hold: Open vSwitch defines about
  // 250 per observation domain.
  std::size_t perExporter = 1024;
};

inline constexpr std::size_t kFlowTemplateProbes = 16;

// An exporter, as held.
struct FlowExporter {
  std::uint8_t version = 0;  // 5, 9 or 10: each numbers its own
  SampleAddress address;
  std::uint32_t domain = 0;
  std::uint32_t templates = 0;  // held now
  // The exporter's clock's start, from an options record (IPFIX's
  // systemInitTimeMilliseconds), which times records by uptime; 0: not
  // told.
  std::uint64_t systemInitMillis = 0;
  // One packet in so many is sampled, as its options records tell; 0: not
  // told.
  std::uint32_t samplingInterval = 0;
  // What it sent that was read.
  std::uint64_t records = 0;
  std::uint64_t packets = 0;
  std::uint64_t bytes = 0;
};

class FlowTemplates {
 public:
  explicit FlowTemplates(const FlowTemplateLimits& limits = {});
  ~FlowTemplates();
  FlowTemplates(const FlowTemplates&) = delete;
  FlowTemplates& operator=(const FlowTemplates&) = delete;

  static constexpr std::uint32_t kNone = UINT32_MAX;

  // The exporter's index, adding it when `add` and there is room; kNone
  // when it is not held (or there is no room).
  std::uint32_t exporter(std::uint8_t version, const SampleAddress& address,
                         std::uint32_t domain, bool add);
  FlowExporter& exporterAt(std::uint32_t index) { return exporters_[index]; }
  const FlowExporter& exporterAt(std::uint32_t index) const {
    return exporters_[index];
  }
  std::size_t exporterCount() const { return exporterCount_; }

  // The exporter's template of `id`; null when it holds none.
  const FlowTemplate* find(std::uint32_t exporter, std::uint16_t id) const;
  // Holds `compiled` as the exporter's template of its id, in place of any
  // it held; false when there is no room for it.
  bool store(std::uint32_t exporter, const FlowTemplate& compiled);
  // Lets the exporter's template of `id` go; false when it held none.
  bool withdraw(std::uint32_t exporter, std::uint16_t id);
  // Lets all the exporter's templates go, or all its options templates;
  // returns how many.
  std::size_t withdrawAll(std::uint32_t exporter, bool options);

  std::size_t held() const { return held_; }
  const FlowTemplateLimits& limits() const { return limits_; }

 private:
  struct Slot;
  std::size_t slotOf(std::uint32_t exporter, std::uint16_t id,
                     bool* found) const;

  FlowTemplateLimits limits_;
  std::unique_ptr<FlowExporter[]> exporters_;
  std::size_t exporterCount_ = 0;
  std::unique_ptr<std::uint32_t[]> exporterSlots_;  // indices, kNone: empty
  std::size_t exporterMask_ = 0;
  std::unique_ptr<Slot[]> slots_;
  std::size_t slotMask_ = 0;
  std::size_t held_ = 0;
};

}  // namespace wiretune

#endif  // WIRETUNE_CAPTURE_FLOWS_FLOW_TEMPLATES_H_
