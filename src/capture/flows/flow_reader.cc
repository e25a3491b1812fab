// A datagram is walked twice by the same code, as sFlow's are: first to
// check it, changing nothing and calling nothing, then, when the check
// passed, to take its templates in and hand its records out. The check sees
// the templates the datagram itself defines, in a small table of its own
// (the overlay: where in the datagram each id was last defined or
// withdrawn), so that a data set after its template in the same message is
// checked against it, as the second walk will read it.
//
// Every read goes through `Bytes`, a range of the datagram that a length
// field can only narrow, which refuses to read outside itself.
#include "capture/flows/flow_reader.h"

#include <cstring>
#include <new>

#include "base/keyed_hash.h"

namespace wiretune {
namespace {

constexpr std::size_t kV5Header = 24;
constexpr std::size_t kV5Record = 48;
constexpr std::uint32_t kV5MostRecords = 30;
constexpr std::size_t kV9Header = 20;
constexpr std::size_t kIpfixHeader = 16;
constexpr std::size_t kSetHeader = 4;

constexpr std::uint16_t kV9Templates = 0;
constexpr std::uint16_t kV9Options = 1;
constexpr std::uint16_t kIpfixTemplates = 2;
constexpr std::uint16_t kIpfixOptions = 3;
constexpr std::uint16_t kFirstDataSet = 256;

// Seconds from NTP's epoch (1900) to the Unix one.
constexpr std::int64_t kNtpToUnixSeconds = 2208988800;
// The latest a clock's start may be told as (past the year 5000), so that
// times made from it stay far from overflowing.
constexpr std::uint64_t kLatestMillis = std::uint64_t{1} << 47;

// `size` bytes at `data`, read from the front.
class Bytes {
 public:
  Bytes(const std::uint8_t* data, std::size_t size)
      : at_(data), end_(data + size) {}

  std::size_t left() const { return static_cast<std::size_t>(end_ - at_); }
  bool has(std::size_t count) const { return count <= left(); }
  const std::uint8_t* position() const { return at_; }

  // The caller has asked `has` for these: a read past the end is a bug of
  // the walk's, and yields zeros rather than the bytes beyond.
  std::uint8_t u8() {
    if (!has(1)) return 0;
    return *at_++;
  }
  std::uint16_t u16() {
    if (!has(2)) {
      at_ = end_;
      return 0;
    }
    const std::uint16_t value =
        static_cast<std::uint16_t>(at_[0] << 8 | at_[1]);
    at_ += 2;
    return value;
  }
  std::uint32_t u32() {
    const std::uint32_t high = u16();
    return high << 16 | u16();
  }
  void skip(std::size_t count) { at_ += count < left() ? count : left(); }
  Bytes take(std::size_t count) {
    const Bytes part(at_, count < left() ? count : left());
    skip(count);
    return part;
  }

 private:
  const std::uint8_t* at_;
  const std::uint8_t* end_;
};

// A big-endian number of 1 to 8 bytes.
std::uint64_t unsignedAt(const std::uint8_t* at, std::size_t length) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < length; ++i) value = value << 8 | at[i];
  return value;
}

// The exporter's clocks, as a message's header gives them.
struct Clock {
  std::int64_t exportMicros = 0;
  bool uptime = false;  // v5 and v9: the header gives the uptime
  std::uint32_t uptimeMillis = 0;
  std::uint64_t systemInitMillis = 0;  // IPFIX, from options; 0: not told
};

std::int64_t ntpMicros(std::uint64_t ntp) {
  const std::int64_t seconds =
      static_cast<std::int64_t>(ntp >> 32) - kNtpToUnixSeconds;
  const std::int64_t fraction =
      static_cast<std::int64_t>(((ntp & 0xffffffffu) * 1000000) >> 32);
  return seconds * 1000000 + fraction;
}

// A record's times, gathered as its fields come, then made absolute.
struct Times {
  bool firstUptime = false, lastUptime = false;
  std::uint32_t firstUp = 0, lastUp = 0;
  bool first = false, last = false;
  std::int64_t firstMicros = 0, lastMicros = 0;

  void absolute(const Clock& clock, FlowRecord& record) const {
    std::int64_t start = firstMicros, end = lastMicros;
    bool haveStart = first, haveEnd = last;
    if (!haveStart && firstUptime) {
      start = fromUptime(clock, firstUp);
      haveStart = true;
    }
    if (!haveEnd && lastUptime) {
      end = fromUptime(clock, lastUp);
      haveEnd = true;
    }
    if (!haveStart && !haveEnd) start = end = clock.exportMicros;
    if (!haveStart) start = end;
    if (!haveEnd) end = start;
    record.firstMicros = start;
    record.lastMicros = end;
  }

 private:
  // Uptime is milliseconds since the exporter's clock started: the header
  // gives the uptime at export (v5, v9); IPFIX gives the start in an
  // options record, and without it the flow's last packet is taken as
  // exported now.
  std::int64_t fromUptime(const Clock& clock, std::uint32_t up) const {
    if (clock.uptime) {
      const std::int32_t before =
          static_cast<std::int32_t>(clock.uptimeMillis - up);
      return clock.exportMicros - std::int64_t{before} * 1000;
    }
    if (clock.systemInitMillis != 0) {
      return static_cast<std::int64_t>(clock.systemInitMillis + up) * 1000;
    }
    const std::uint32_t anchor = lastUptime ? lastUp : up;
    const std::int32_t before = static_cast<std::int32_t>(anchor - up);
    return clock.exportMicros - std::int64_t{before} * 1000;
  }
};

// Where a field's value goes.
struct Fields {
  FlowRecord record;
  Times times;
  bool bytesDelta = false, packetsDelta = false;
  std::uint64_t bytesTotal = 0, packetsTotal = 0;
  bool haveSource4 = false, haveSource6 = false;
  bool haveSourceMac = false, haveDestinationMac = false;
  std::uint8_t ipVersion = 0;
  bool haveIcmpType = false;
  std::uint64_t systemInitMillis = 0;
  std::uint32_t sampling = 0;

  void take(FlowField field, const std::uint8_t* at, std::uint16_t length) {
    FlowRecord& r = record;
    switch (field) {
      case FlowField::kSkip:
        return;
      case FlowField::kBytes:
        r.bytes = unsignedAt(at, length);
        bytesDelta = true;
        return;
      case FlowField::kPackets:
        r.packets = unsignedAt(at, length);
        packetsDelta = true;
        return;
      case FlowField::kBytesTotal:
        bytesTotal = unsignedAt(at, length);
        return;
      case FlowField::kPacketsTotal:
        packetsTotal = unsignedAt(at, length);
        return;
      case FlowField::kProtocol:
        r.protocol = at[0];
        return;
      case FlowField::kTos:
        r.tos = at[0];
        return;
      case FlowField::kTcpFlags:
        // Two bytes in IPFIX: the low one holds the flags of TCP's header.
        r.tcpFlags = at[length - 1];
        return;
      case FlowField::kSourcePort:
        r.sourcePort = static_cast<std::uint16_t>(unsignedAt(at, 2));
        return;
      case FlowField::kDestinationPort:
        r.destinationPort = static_cast<std::uint16_t>(unsignedAt(at, 2));
        return;
      case FlowField::kSource4:
        std::memcpy(r.source, at, 4);
        haveSource4 = true;
        return;
      case FlowField::kDestination4:
        std::memcpy(r.destination, at, 4);
        return;
      case FlowField::kSource6:
        std::memcpy(r.source, at, 16);
        haveSource6 = true;
        return;
      case FlowField::kDestination6:
        std::memcpy(r.destination, at, 16);
        return;
      case FlowField::kInput:
        r.input = static_cast<std::uint32_t>(unsignedAt(at, length));
        return;
      case FlowField::kOutput:
        r.output = static_cast<std::uint32_t>(unsignedAt(at, length));
        return;
      case FlowField::kFirstUptime:
        times.firstUptime = true;
        times.firstUp = static_cast<std::uint32_t>(unsignedAt(at, 4));
        return;
      case FlowField::kLastUptime:
        times.lastUptime = true;
        times.lastUp = static_cast<std::uint32_t>(unsignedAt(at, 4));
        return;
      case FlowField::kStartSeconds:
        times.first = true;
        times.firstMicros =
            static_cast<std::int64_t>(unsignedAt(at, 4)) * 1000000;
        return;
      case FlowField::kEndSeconds:
        times.last = true;
        times.lastMicros =
            static_cast<std::int64_t>(unsignedAt(at, 4)) * 1000000;
        return;
      case FlowField::kStartMillis:
        times.first = true;
        times.firstMicros =
            static_cast<std::int64_t>(unsignedAt(at, 8) & 0x7fffffffffff) *
            1000;
        return;
      case FlowField::kEndMillis:
        times.last = true;
        times.lastMicros =
            static_cast<std::int64_t>(unsignedAt(at, 8) & 0x7fffffffffff) *
            1000;
        return;
      case FlowField::kStartNtp:
        times.first = true;
        times.firstMicros = ntpMicros(unsignedAt(at, 8));
        return;
      case FlowField::kEndNtp:
        times.last = true;
        times.lastMicros = ntpMicros(unsignedAt(at, 8));
        return;
      case FlowField::kStartDelta:
      case FlowField::kEndDelta:
        // Told relative to the export time, which the caller adds.
        (field == FlowField::kStartDelta ? times.first : times.last) = true;
        (field == FlowField::kStartDelta ? times.firstMicros
                                         : times.lastMicros) =
            -static_cast<std::int64_t>(unsignedAt(at, 4));
        deltas = true;
        return;
      case FlowField::kIcmpTypeCode:
        r.icmp = true;
        r.icmpType = at[0];
        r.icmpCode = at[1];
        return;
      case FlowField::kIcmpType:
        r.icmp = true;
        r.icmpType = at[0];
        haveIcmpType = true;
        return;
      case FlowField::kIcmpCode:
        r.icmp = true;
        r.icmpCode = at[0];
        return;
      case FlowField::kSourceMac:
        std::memcpy(r.sourceMac, at, 6);
        haveSourceMac = true;
        return;
      case FlowField::kDestinationMac:
        std::memcpy(r.destinationMac, at, 6);
        haveDestinationMac = true;
        return;
      case FlowField::kEtherType:
        r.etherType = static_cast<std::uint16_t>(unsignedAt(at, 2));
        return;
      case FlowField::kIpVersion:
        ipVersion = at[0];
        return;
      case FlowField::kSystemInit:
        systemInitMillis = unsignedAt(at, 8);
        if (systemInitMillis > kLatestMillis) systemInitMillis = 0;
        return;
      case FlowField::kSampling:
        sampling = static_cast<std::uint32_t>(unsignedAt(at, length));
        return;
    }
  }

  bool deltas = false;  // some time was given before the export

  // The record as read, once every field is in.
  void finish(const Clock& clock) {
    FlowRecord& r = record;
    if (!bytesDelta) r.bytes = bytesTotal;
    if (!packetsDelta) r.packets = packetsTotal;
    if (deltas) {
      if (times.first) times.firstMicros += clock.exportMicros;
      if (times.last) times.lastMicros += clock.exportMicros;
    }
    times.absolute(clock, r);
    if (haveSource6 && ipVersion != 4) {
      r.ipVersion = 6;
    } else if (haveSource4 && ipVersion != 6) {
      r.ipVersion = 4;
    }
    r.macs = haveSourceMac && haveDestinationMac;
    // v5 and many v9 exporters give ICMP's type and code as the
    // destination port, type << 8 | code.
    if (!r.icmp && (r.protocol == 1 || r.protocol == 58) && r.ipVersion != 0) {
      r.icmp = true;
      r.icmpType = static_cast<std::uint8_t>(r.destinationPort >> 8);
      r.icmpCode = static_cast<std::uint8_t>(r.destinationPort);
    }
    if (r.icmp) r.sourcePort = r.destinationPort = 0;
    r.samplingInterval = sampling;
  }
};

// A data set's records, each read by `compiled`'s steps, counted in
// `count`. With `Deliver` false, only whether every record lies inside the
// set; with it true, each record is handed to `each`. Padding shorter than
// a record ends the set.
template <bool Deliver, typename Each>
bool readRecords(Bytes set, const FlowTemplate& compiled, const Clock& clock,
                 Each&& each, std::uint32_t* count) {
  for (; set.has(compiled.minLength); ++*count) {
    Fields fields;
    if (compiled.variable) {
      for (std::uint8_t i = 0; i < compiled.stepCount; ++i) {
        const FlowStep& step = compiled.steps[i];
        std::size_t length = step.length;
        if (length == kFlowVariableLength) {
          if (!set.has(1)) return false;
          length = set.u8();
          if (length == 255) {
            if (!set.has(2)) return false;
            length = set.u16();
          }
        }
        if (!set.has(length)) return false;
        if (Deliver) {
          fields.take(step.field, set.position(),
                      static_cast<std::uint16_t>(length));
        }
        set.skip(length);
      }
    } else {
      // The set has the record's bytes: its fields are read in place.
      const std::uint8_t* at = set.position();
      if (Deliver) {
        for (std::uint8_t i = 0; i < compiled.stepCount; ++i) {
          const FlowStep& step = compiled.steps[i];
          fields.take(step.field, at, step.length);
          at += step.length;
        }
      }
      set.skip(compiled.minLength);
    }
    if (Deliver) {
      fields.finish(clock);
      each(fields);
    }
  }
  return true;
}

}  // namespace

const char* flowVersionText(FlowVersion version) {
  switch (version) {
    case FlowVersion::kNetflow5:
      return "NetFlow v5";
    case FlowVersion::kNetflow9:
      return "NetFlow v9";
    case FlowVersion::kIpfix:
      return "IPFIX";
  }
  return "flows";
}

const char* flowFaultText(FlowFault fault) {
  switch (fault) {
    case FlowFault::kShort:
      return "datagram cut short";
    case FlowFault::kVersion:
      return "not NetFlow v5, v9 or IPFIX";
    case FlowFault::kLength:
      return "message length wrong";
    case FlowFault::kCount:
      return "record count wrong";
    case FlowFault::kSetLength:
      return "set past the end";
    case FlowFault::kSetId:
      return "unknown set id";
    case FlowFault::kTemplate:
      return "template malformed";
    case FlowFault::kDataRecord:
      return "record past its set";
    case FlowFault::kTemplates:
      return "too many templates";
  }
  return "unknown fault";
}

struct FlowReader::Waiting {
  FlowMessage message;
  std::uint32_t exporter = 0;
  std::uint16_t templateId = 0;
  bool done = false;
  std::size_t offset = 0;  // in waitingBytes_
  std::size_t size = 0;
  std::int64_t arrivalMicros = 0;
};

// One walk over a datagram; see the file's comment.
class FlowReader::Walk {
 public:
  Walk(FlowReader& reader, bool deliver, FlowVisitor* visitor,
       const SampleAddress& exporter, std::int64_t arrivalMicros)
      : reader_(reader),
        templates_(*reader.templates_),
        counts_(reader.counts_),
        deliver_(deliver),
        visitor_(visitor),
        arrivalMicros_(arrivalMicros) {
    message_.exporter = exporter;
  }

  FlowFault fault() const { return fault_; }
  bool storedTemplates() const { return stored_; }
  // What the check found the message to hold, which the second walk tells
  // the visitor before its records.
  const FlowMessage& message() const { return message_; }
  void expect(const FlowMessage& checked) { expected_ = checked; }
  std::uint32_t exporter() const { return exporter_; }

  bool datagram(const std::uint8_t* data, std::size_t size) {
    Bytes bytes(data, size);
    if (!bytes.has(2)) return fail(FlowFault::kShort);
    switch (bytes.u16()) {
      case 5:
        return v5(bytes);
      case 9:
        return v9(bytes);
      case 10:
        return ipfix(bytes, size);
    }
    return fail(FlowFault::kVersion);
  }

 private:
  bool fail(FlowFault fault) {
    fault_ = fault;
    return false;
  }

  bool v5(Bytes bytes) {
    if (!bytes.has(kV5Header - 2)) return fail(FlowFault::kShort);
    FlowMessage& m = message_;
    m.version = FlowVersion::kNetflow5;
    m.headerCount = bytes.u16();
    m.uptimeMillis = bytes.u32();
    m.exportSeconds = bytes.u32();
    m.exportNanos = bytes.u32();
    m.sequence = bytes.u32();
    const std::uint8_t engineType = bytes.u8();
    const std::uint8_t engineId = bytes.u8();
    m.domain = std::uint32_t{engineType} << 8 | engineId;
    const std::uint32_t sampling = bytes.u16() & 0x3fffu;
    if (m.headerCount == 0 || m.headerCount > kV5MostRecords ||
        !bytes.has(m.headerCount * kV5Record)) {
      return fail(FlowFault::kCount);
    }
    m.records = m.headerCount;
    if (!deliver_) return true;
    ++counts_.datagrams[0];
    exporter_ = templates_.exporter(5, m.exporter, m.domain, true);
    if (exporter_ == FlowTemplates::kNone) ++counts_.untrackedDatagrams;
    m.exporterIndex = exporter_;
    take_ = visitor_->start(m);
    Clock clock;
    clock.exportMicros = std::int64_t{m.exportSeconds} * 1000000 +
                         (m.exportNanos % 1000000000) / 1000;
    clock.uptime = true;
    clock.uptimeMillis = m.uptimeMillis;
    for (std::uint32_t i = 0; i < m.headerCount; ++i) {
      Bytes r = bytes.take(kV5Record);
      Fields fields;
      FlowRecord& record = fields.record;
      record.ipVersion = 4;
      std::memcpy(record.source, r.position(), 4);
      std::memcpy(record.destination, r.position() + 4, 4);
      r.skip(12);  // and the next hop
      record.input = r.u16();
      record.output = r.u16();
      record.packets = r.u32();
      record.bytes = r.u32();
      fields.packetsDelta = fields.bytesDelta = true;
      fields.times.firstUptime = fields.times.lastUptime = true;
      fields.times.firstUp = r.u32();
      fields.times.lastUp = r.u32();
      record.sourcePort = r.u16();
      record.destinationPort = r.u16();
      r.skip(1);
      record.tcpFlags = r.u8();
      record.protocol = r.u8();
      record.tos = r.u8();
      fields.haveSource4 = true;
      fields.sampling = sampling;
      fields.finish(clock);
      hand(fields.record);
    }
    visitor_->message(m);
    return true;
  }

  bool v9(Bytes bytes) {
    if (!bytes.has(kV9Header - 2)) return fail(FlowFault::kShort);
    FlowMessage& m = message_;
    m.version = FlowVersion::kNetflow9;
    m.headerCount = bytes.u16();
    m.uptimeMillis = bytes.u32();
    m.exportSeconds = bytes.u32();
    m.sequence = bytes.u32();
    m.domain = bytes.u32();
    clock_.exportMicros = std::int64_t{m.exportSeconds} * 1000000;
    clock_.uptime = true;
    clock_.uptimeMillis = m.uptimeMillis;
    if (!begin(9)) return false;
    // Flowsets to the end of the datagram; fewer bytes than a flowset's
    // header after the last are padding.
    while (bytes.has(kSetHeader)) {
      const std::uint16_t id = bytes.u16();
      const std::uint16_t length = bytes.u16();
      if (length < kSetHeader || !bytes.has(length - kSetHeader)) {
        return fail(FlowFault::kSetLength);
      }
      Bytes set = bytes.take(length - kSetHeader);
      bool ok = true;
      if (id == kV9Templates) {
        ok = templateSet(set, false, false);
      } else if (id == kV9Options) {
        ok = v9OptionsSet(set);
      } else if (id >= kFirstDataSet) {
        ok = dataSet(set, id);
      } else {
        return fail(FlowFault::kSetId);
      }
      if (!ok) return false;
    }
    return end();
  }

  bool ipfix(Bytes bytes, std::size_t size) {
    if (!bytes.has(kIpfixHeader - 2)) return fail(FlowFault::kShort);
    FlowMessage& m = message_;
    m.version = FlowVersion::kIpfix;
    const std::uint16_t length = bytes.u16();
    m.exportSeconds = bytes.u32();
    m.sequence = bytes.u32();
    m.domain = bytes.u32();
    // Bytes past the message's length are not the message's.
    if (length < kIpfixHeader || length > size) return fail(FlowFault::kLength);
    bytes = bytes.take(length - kIpfixHeader);
    clock_.exportMicros = std::int64_t{m.exportSeconds} * 1000000;
    if (!begin(10)) return false;
    while (bytes.left() != 0) {
      if (!bytes.has(kSetHeader)) return fail(FlowFault::kSetLength);
      const std::uint16_t id = bytes.u16();
      const std::uint16_t setLength = bytes.u16();
      if (setLength < kSetHeader || !bytes.has(setLength - kSetHeader)) {
        return fail(FlowFault::kSetLength);
      }
      Bytes set = bytes.take(setLength - kSetHeader);
      bool ok = true;
      if (id == kIpfixTemplates) {
        ok = templateSet(set, true, false);
      } else if (id == kIpfixOptions) {
        ok = templateSet(set, true, true);
      } else if (id >= kFirstDataSet) {
        ok = dataSet(set, id);
      } else {
        return fail(FlowFault::kSetId);
      }
      if (!ok) return false;
    }
    return end();
  }

  // The exporter, once the header is read: held (and added) when
  // delivering, only looked up when checking.
  bool begin(std::uint8_t version) {
    exporter_ = templates_.exporter(version, message_.exporter, message_.domain,
                                    deliver_);
    if (exporter_ != FlowTemplates::kNone) {
      clock_.systemInitMillis =
          templates_.exporterAt(exporter_).systemInitMillis;
    }
    if (!deliver_) {
      if (++reader_.overlayGeneration_ == 0) {
        for (std::size_t i = 0; i < kOverlaySlots; ++i) {
          reader_.overlaySlots_[i] = OverlaySlot{};
        }
        reader_.overlayGeneration_ = 1;
      }
      overlayCount_ = 0;
      return true;
    }
    ++counts_.datagrams[version == 9 ? 1 : 2];
    if (exporter_ == FlowTemplates::kNone) ++counts_.untrackedDatagrams;
    message_.exporterIndex = exporter_;
    FlowMessage told = message_;
    told.records = expected_.records;
    told.optionsRecords = expected_.optionsRecords;
    told.recordsKnown = expected_.recordsKnown;
    take_ = visitor_->start(told);
    return true;
  }

  bool end() {
    if (deliver_) visitor_->message(message_);
    return true;
  }

  void hand(const FlowRecord& record) {
    if (!take_) {
      ++counts_.recordsLeftOut;
      return;
    }
    ++counts_.records;
    if (record.ipVersion == 0) ++counts_.recordsWithoutIp;
    if (exporter_ != FlowTemplates::kNone) {
      FlowExporter& held = templates_.exporterAt(exporter_);
      ++held.records;
      held.packets += record.packets;
      held.bytes += record.bytes;
    }
    visitor_->record(message_, record);
  }

  // A template set (v9's 0, IPFIX's 2 and 3): template records, each an
  // id, a field count (and for options a scope count) and the fields.
  bool templateSet(Bytes set, bool ipfix, bool options) {
    const std::size_t head = options ? 6 : 4;
    while (set.has(head)) {
      const std::uint8_t* record = set.position();
      const std::uint16_t id = set.u16();
      const std::uint16_t fieldCount = set.u16();
      const std::uint16_t scopeCount = options ? set.u16() : 0;
      // Zeros where a record would start are padding.
      if (id == 0 && fieldCount == 0) break;
      if (ipfix && fieldCount == 0) {
        if (!withdrawal(id, options)) return false;
        continue;
      }
      if (id < kFirstDataSet || fieldCount == 0 || scopeCount > fieldCount ||
          (ipfix && options && scopeCount == 0)) {
        return fail(FlowFault::kTemplate);
      }
      if (!definition(set, record, id, fieldCount, scopeCount, ipfix,
                      options)) {
        return false;
      }
    }
    return true;
  }

  // A v9 options template set: each record an id, the scope's and the
  // options' lengths in bytes, their fields, and padding to 4 bytes.
  bool v9OptionsSet(Bytes set) {
    const std::uint8_t* start = set.position();
    while (set.has(6)) {
      const std::uint8_t* record = set.position();
      const std::uint16_t id = set.u16();
      const std::uint16_t scopeLength = set.u16();
      const std::uint16_t optionLength = set.u16();
      if (id < kFirstDataSet) break;  // padding
      if (scopeLength % 4 != 0 || optionLength % 4 != 0 ||
          scopeLength + optionLength == 0) {
        return fail(FlowFault::kTemplate);
      }
      if (!definition(set, record, id, (scopeLength + optionLength) / 4u,
                      scopeLength / 4u, false, true)) {
        return false;
      }
      const std::size_t used = static_cast<std::size_t>(set.position() - start);
      set.skip((4 - used % 4) % 4);
    }
    return true;
  }

  bool withdrawal(std::uint16_t id, bool options) {
    // Set ids 2 and 3 withdraw all templates, or all options templates.
    const bool all = id == (options ? kIpfixOptions : kIpfixTemplates);
    if (!all && id < kFirstDataSet) return fail(FlowFault::kTemplate);
    if (!deliver_) {
      if (all) {
        (options ? withdrewOptions_ : withdrewTemplates_) = true;
        return true;
      }
      return overlay(id, Definition{});
    }
    if (exporter_ == FlowTemplates::kNone) return true;
    if (all) {
      counts_.withdrawals += templates_.withdrawAll(exporter_, options);
    } else if (templates_.withdraw(exporter_, id)) {
      ++counts_.withdrawals;
    }
    return true;
  }

  // A template record's fields, after its head: compiled, and held when
  // delivering, noted in the overlay when checking.
  bool definition(Bytes& set, const std::uint8_t* record, std::uint16_t id,
                  std::uint32_t fieldCount, std::uint32_t scopeCount,
                  bool ipfix, bool options) {
    FlowTemplate& compiled = reader_.scratch_;
    std::size_t used = 0;
    const FlowCompile result =
        compileFlowTemplate(set.position(), set.left(), fieldCount, scopeCount,
                            ipfix, &compiled, &used);
    if (result == FlowCompile::kCutShort || result == FlowCompile::kEmpty) {
      return fail(FlowFault::kTemplate);
    }
    const std::size_t head = static_cast<std::size_t>(set.position() - record);
    set.skip(used);
    compiled.id = id;
    compiled.options = options;
    if (!deliver_) {
      return overlay(
          id, Definition{result == FlowCompile::kCompiled ? record : nullptr,
                         head, fieldCount, scopeCount, ipfix, options});
    }
    ++(options ? counts_.optionsTemplates : counts_.templates);
    if (result == FlowCompile::kTooLarge) {
      ++counts_.templatesTooLarge;
      // Its data cannot be read: no older definition may read it instead.
      if (exporter_ != FlowTemplates::kNone) templates_.withdraw(exporter_, id);
      return true;
    }
    if (exporter_ == FlowTemplates::kNone ||
        !templates_.store(exporter_, compiled)) {
      ++counts_.templatesRefused;
      if (exporter_ != FlowTemplates::kNone) templates_.withdraw(exporter_, id);
      return true;
    }
    stored_ = true;
    return true;
  }

  // Notes, while checking, that this message defines (or, with no record,
  // withdraws or cannot hold) the template `id`.
  bool overlay(std::uint16_t id, const Definition& defined) {
    std::size_t at;
    if (findOverlay(id, &at)) {
      reader_.overlay_[reader_.overlaySlots_[at].entry] = defined;
      return true;
    }
    if (overlayCount_ == kFlowMessageTemplates) {
      return fail(FlowFault::kTemplates);
    }
    reader_.overlaySlots_[at] = {reader_.overlayGeneration_, id,
                                 static_cast<std::uint16_t>(overlayCount_)};
    reader_.overlay_[overlayCount_++] = defined;
    return true;
  }

  // The overlay's slot for `id`: its own when true, else a free one.
  bool findOverlay(std::uint16_t id, std::size_t* at) const {
    std::size_t slot = keyedHash(&id, sizeof id) & (kOverlaySlots - 1);
    // The table is twice the entries it may hold, and its keys are at most
    // 65536: a full probe would find a free slot before the end.
    for (;;) {
      const OverlaySlot& entry = reader_.overlaySlots_[slot];
      if (entry.generation != reader_.overlayGeneration_) {
        *at = slot;
        return false;
      }
      if (entry.id == id) {
        *at = slot;
        return true;
      }
      slot = (slot + 1) & (kOverlaySlots - 1);
    }
  }

  // The template a data set of `id` is read with, as the second walk will
  // see it: while checking, this message's own definition first; null when
  // there is none.
  const FlowTemplate* templateFor(std::uint16_t id) {
    if (!deliver_) {
      std::size_t at;
      if (findOverlay(id, &at)) {
        const Definition& defined =
            reader_.overlay_[reader_.overlaySlots_[at].entry];
        if (defined.record == nullptr) return nullptr;
        FlowTemplate& compiled = reader_.scratch_;
        std::size_t used = 0;
        compileFlowTemplate(defined.record + defined.head, SIZE_MAX / 2,
                            defined.fieldCount, defined.scopeCount,
                            defined.ipfix, &compiled, &used);
        compiled.options = defined.options;
        return &compiled;
      }
    }
    if (exporter_ == FlowTemplates::kNone) return nullptr;
    const FlowTemplate* held = templates_.find(exporter_, id);
    if (held != nullptr && !deliver_ &&
        (held->options ? withdrewOptions_ : withdrewTemplates_)) {
      return nullptr;
    }
    return held;
  }

  bool dataSet(Bytes set, std::uint16_t id) {
    const FlowTemplate* compiled = templateFor(id);
    if (compiled == nullptr) {
      if (set.left() == 0) return true;
      message_.recordsKnown = false;
      // A message left out has nothing to wait for.
      if (!deliver_ || !take_) return true;
      if (exporter_ != FlowTemplates::kNone &&
          reader_.wait(message_, exporter_, id, set.position(), set.left(),
                       arrivalMicros_)) {
        ++counts_.setsWaiting;
      } else {
        ++counts_.setsUnreadable;
      }
      return true;
    }
    if (!deliver_) {
      std::uint32_t count = 0;
      if (!readRecords<false>(
              set, *compiled, clock_, [](Fields&) {}, &count)) {
        return fail(FlowFault::kDataRecord);
      }
      message_.records += count;
      if (compiled->options) message_.optionsRecords += count;
      return true;
    }
    read(set, *compiled);
    return true;
  }

 public:
  // The records of a set known to lie inside it, handed out.
  void read(Bytes set, const FlowTemplate& compiled) {
    std::uint32_t count = 0;
    readRecords<true>(
        set, compiled, clock_,
        [this, &compiled](Fields& fields) {
          ++message_.records;
          if (compiled.options) {
            ++message_.optionsRecords;
            ++counts_.optionsRecords;
            if (exporter_ != FlowTemplates::kNone) {
              FlowExporter& held = templates_.exporterAt(exporter_);
              if (fields.systemInitMillis != 0) {
                held.systemInitMillis = fields.systemInitMillis;
                clock_.systemInitMillis = fields.systemInitMillis;
              }
              if (fields.sampling != 0) held.samplingInterval = fields.sampling;
            }
            return;
          }
          if (fields.record.samplingInterval == 0 &&
              exporter_ != FlowTemplates::kNone) {
            fields.record.samplingInterval =
                templates_.exporterAt(exporter_).samplingInterval;
          }
          hand(fields.record);
        },
        &count);
  }

  // For a set that waited: the message it came in, and its clock.
  void resume(const FlowMessage& message, std::uint32_t exporter) {
    message_ = message;
    exporter_ = exporter;
    clock_ = Clock{};
    clock_.exportMicros = std::int64_t{message.exportSeconds} * 1000000;
    clock_.uptime = message.version == FlowVersion::kNetflow9;
    clock_.uptimeMillis = message.uptimeMillis;
    clock_.systemInitMillis = templates_.exporterAt(exporter).systemInitMillis;
  }
  bool check(Bytes set, const FlowTemplate& compiled) {
    std::uint32_t count = 0;
    return readRecords<false>(
        set, compiled, clock_, [](Fields&) {}, &count);
  }

 private:
  FlowReader& reader_;
  FlowTemplates& templates_;
  FlowCounts& counts_;
  bool deliver_;
  FlowVisitor* visitor_;
  std::int64_t arrivalMicros_;
  FlowMessage message_;
  FlowMessage expected_;
  bool take_ = true;  // the visitor takes this message's records
  Clock clock_;
  std::uint32_t exporter_ = FlowTemplates::kNone;
  std::size_t overlayCount_ = 0;
  bool withdrewTemplates_ = false;
  bool withdrewOptions_ = false;
  bool stored_ = false;
  FlowFault fault_ = FlowFault::kShort;
};

FlowReader::FlowReader(const FlowTemplateLimits& limits)
    : templates_(std::make_unique<FlowTemplates>(limits)),
      waiting_(new Waiting[kFlowWaitingSets]),
      waitingBytes_(new std::uint8_t[kFlowWaitingBytes]),
      overlay_(new Definition[kFlowMessageTemplates]),
      overlaySlots_(new OverlaySlot[kOverlaySlots]()) {}

FlowReader::~FlowReader() = default;

bool FlowReader::read(const std::uint8_t* data, std::size_t size,
                      const SampleAddress& exporter, std::int64_t arrivalMicros,
                      FlowVisitor& visitor) {
  expireWaiting(arrivalMicros);
  Walk check(*this, false, nullptr, exporter, arrivalMicros);
  if (!check.datagram(data, size)) {
    ++counts_[check.fault()];
    return false;
  }
  Walk deliver(*this, true, &visitor, exporter, arrivalMicros);
  deliver.expect(check.message());
  deliver.datagram(data, size);
  if (deliver.storedTemplates() && waitingCount_ != 0) {
    readWaiting(deliver.exporter(), visitor);
  }
  return true;
}

void FlowReader::expireWaiting(std::int64_t nowMicros) {
  while (waitingCount_ != 0) {
    Waiting& oldest = waiting_[waitingFirst_];
    if (!oldest.done) {
      // A clock that went back (a replay's records out of order) counts
      // as no time passed.
      if (nowMicros - oldest.arrivalMicros < kFlowWaitMicros) break;
      ++counts_.setsUnreadable;
    }
    dropOldest();
  }
}

void FlowReader::dropOldest() {
  waitingFirst_ = (waitingFirst_ + 1) % kFlowWaitingSets;
  if (--waitingCount_ == 0) {
    waitingFirst_ = 0;
    waitingStart_ = waitingEnd_ = 0;
  } else {
    waitingStart_ = waiting_[waitingFirst_].offset;
  }
}

bool FlowReader::wait(const FlowMessage& message, std::uint32_t exporter,
                      std::uint16_t templateId, const std::uint8_t* set,
                      std::size_t size, std::int64_t arrivalMicros) {
  if (size > kFlowWaitingBytes / 4) return false;
  // The bytes go after the newest set's, or from the start when the end has
  // no room and the oldest's are further on; the oldest make room.
  std::size_t offset = 0;
  for (;;) {
    if (waitingCount_ == 0) {
      waitingStart_ = waitingEnd_ = 0;
      offset = 0;
      break;
    }
    if (waitingCount_ < kFlowWaitingSets) {
      if (waitingEnd_ >= waitingStart_) {
        if (kFlowWaitingBytes - waitingEnd_ >= size) {
          offset = waitingEnd_;
          break;
        }
        if (waitingStart_ > size) {
          offset = 0;
          break;
        }
      } else if (waitingStart_ - waitingEnd_ > size) {
        offset = waitingEnd_;
        break;
      }
    }
    if (!waiting_[waitingFirst_].done) ++counts_.setsUnreadable;
    dropOldest();
  }
  Waiting& entry = waiting_[(waitingFirst_ + waitingCount_) % kFlowWaitingSets];
  entry.message = message;
  entry.exporter = exporter;
  entry.templateId = templateId;
  entry.done = false;
  entry.offset = offset;
  entry.size = size;
  entry.arrivalMicros = arrivalMicros;
  if (size > 0) std::memcpy(waitingBytes_.get() + offset, set, size);
  waitingEnd_ = offset + size;
  if (waitingCount_++ == 0) waitingStart_ = offset;
  return true;
}

void FlowReader::readWaiting(std::uint32_t exporter, FlowVisitor& visitor) {
  for (std::size_t i = 0; i < waitingCount_; ++i) {
    Waiting& entry = waiting_[(waitingFirst_ + i) % kFlowWaitingSets];
    if (entry.done || entry.exporter != exporter) continue;
    const FlowTemplate* compiled = templates_->find(exporter, entry.templateId);
    if (compiled == nullptr) continue;
    entry.done = true;
    Walk walk(*this, true, &visitor, entry.message.exporter,
              entry.arrivalMicros);
    walk.resume(entry.message, exporter);
    const Bytes set(waitingBytes_.get() + entry.offset, entry.size);
    // Its template came after it: its records are checked now, before any
    // is handed out.
    if (!walk.check(set, *compiled)) {
      ++counts_.setsUnreadable;
      continue;
    }
    ++counts_.setsWaited;
    walk.read(set, *compiled);
  }
  while (waitingCount_ != 0 && waiting_[waitingFirst_].done) dropOldest();
}

}  // namespace wiretune
