// Both tables are open addressing over a power of two of slots, at least
// twice the entries they may hold, probed linearly from a keyed hash for at
// most kFlowTemplateProbes slots. Exporters are never let go (as sFlow's
// agents are not): what comes from one there is no room for is counted by
// the reader. Templates are: a withdrawn one leaves a tombstone that a later
// one takes, so probing never passes more than its bound.
#include "capture/flows/flow_templates.h"

#include <cstring>

#include "base/keyed_hash.h"

namespace wiretune {
namespace {

// Gives at least 16 slots and at least two per entry: a count of 5 gives 16, 1024 gives 2048. A
// power of two lets a mask replace a division, and the minimum equals kFlowTemplateProbes, so one
// walk never visits the same slot twice.
std::size_t powerOfTwoAbove(std::size_t count) {
  std::size_t size = 16;
  while (size < 2 * count) size *= 2;
  return size;
}

// Reads big-endian, as the network sends it: bytes 0x01 0x02 give 258.
std::uint16_t read16(const std::uint8_t* at) {
  return static_cast<std::uint16_t>(at[0] << 8 | at[1]);
}

// What a field of element `element` (IANA's numbers, which v9's types share
// below 128) and `length` bytes is read as. A length that cannot hold the
// element is skipped, never read short.
FlowField fieldFor(std::uint16_t element, std::uint16_t length) {
  // Counters may be sent in fewer bytes than their full 8, so any width from 1 to 8 is taken,
  // while addresses and ports must have their exact size.
  const bool counter = length >= 1 && length <= 8;
  switch (element) {
    case 1:
      return counter ? FlowField::kBytes : FlowField::kSkip;
    case 2:
      return counter ? FlowField::kPackets : FlowField::kSkip;
    case 85:
      return counter ? FlowField::kBytesTotal : FlowField::kSkip;
    case 86:
      return counter ? FlowField::kPacketsTotal : FlowField::kSkip;
    case 4:
      return length == 1 ? FlowField::kProtocol : FlowField::kSkip;
    case 5:
      return length == 1 ? FlowField::kTos : FlowField::kSkip;
    // The flags may be sent as the single classic byte or as the full 16-bit field.
    case 6:
      return length == 1 || length == 2 ? FlowField::kTcpFlags
                                        : FlowField::kSkip;
    case 7:
      return length == 2 ? FlowField::kSourcePort : FlowField::kSkip;
    case 11:
      return length == 2 ? FlowField::kDestinationPort : FlowField::kSkip;
    case 8:
      return length == 4 ? FlowField::kSource4 : FlowField::kSkip;
    case 12:
      return length == 4 ? FlowField::kDestination4 : FlowField::kSkip;
    case 27:
      return length == 16 ? FlowField::kSource6 : FlowField::kSkip;
    case 28:
      return length == 16 ? FlowField::kDestination6 : FlowField::kSkip;
    case 10:
      return length >= 1 && length <= 4 ? FlowField::kInput : FlowField::kSkip;
    case 14:
      return length >= 1 && length <= 4 ? FlowField::kOutput : FlowField::kSkip;
    case 22:
      return length == 4 ? FlowField::kFirstUptime : FlowField::kSkip;
    case 21:
      return length == 4 ? FlowField::kLastUptime : FlowField::kSkip;
    case 150:
      return length == 4 ? FlowField::kStartSeconds : FlowField::kSkip;
    case 151:
      return length == 4 ? FlowField::kEndSeconds : FlowField::kSkip;
    case 152:
      return length == 8 ? FlowField::kStartMillis : FlowField::kSkip;
    case 153:
      return length == 8 ? FlowField::kEndMillis : FlowField::kSkip;
    case 154:
    case 156:
      return length == 8 ? FlowField::kStartNtp : FlowField::kSkip;
    case 155:
    case 157:
      return length == 8 ? FlowField::kEndNtp : FlowField::kSkip;
    case 158:
      return length == 4 ? FlowField::kStartDelta : FlowField::kSkip;
    case 159:
      return length == 4 ? FlowField::kEndDelta : FlowField::kSkip;
    case 32:
    case 139:
      return length == 2 ? FlowField::kIcmpTypeCode : FlowField::kSkip;
    case 176:
    case 178:
      return length == 1 ? FlowField::kIcmpType : FlowField::kSkip;
    case 177:
    case 179:
      return length == 1 ? FlowField::kIcmpCode : FlowField::kSkip;
    case 56:
      return length == 6 ? FlowField::kSourceMac : FlowField::kSkip;
    case 80:
      return length == 6 ? FlowField::kDestinationMac : FlowField::kSkip;
    case 256:
      return length == 2 ? FlowField::kEtherType : FlowField::kSkip;
    case 60:
      return length == 1 ? FlowField::kIpVersion : FlowField::kSkip;
    case 160:
      return length == 8 ? FlowField::kSystemInit : FlowField::kSkip;
    case 34:
    case 305:
      return length >= 1 && length <= 4 ? FlowField::kSampling
                                        : FlowField::kSkip;
  }
  return FlowField::kSkip;
}

}  // namespace

FlowCompile compileFlowTemplate(const std::uint8_t* fields, std::size_t size,
                                std::uint32_t fieldCount,
                                std::uint32_t scopeCount, bool ipfix,
                                FlowTemplate* out, std::size_t* used) {
  // The list's length first, so that one too large to compile can be
  // skipped whole.
  std::size_t length = 0;
  // This pass only measures. length never exceeds size, so the subtractions cannot wrap. An
  // ordinary field takes 4 bytes and an enterprise one 8, so one of each sets used to 12.
  for (std::uint32_t i = 0; i < fieldCount; ++i) {
    if (size - length < 4) return FlowCompile::kCutShort;
    const bool enterprise = ipfix && (fields[length] & 0x80) != 0;
    length += 4;
    if (enterprise) {
      if (size - length < 4) return FlowCompile::kCutShort;
      length += 4;
    }
  }
  *used = length;
  if (fieldCount > kFlowTemplateFields) return FlowCompile::kTooLarge;
  FlowTemplate& compiled = *out;
  // The id is left to the caller, and store() files the template under it. From here on a refusal
  // leaves out partly written, so it is usable only after kCompiled.
  compiled.options = false;
  compiled.variable = false;
  compiled.stepCount = 0;
  std::uint64_t minLength = 0;
  std::size_t at = 0;
  // No bounds are checked here: the first pass walked the same fields by the same enterprise rule
  // and found them all within size.
  for (std::uint32_t i = 0; i < fieldCount; ++i) {
    const std::uint16_t element = read16(fields + at);
    const std::uint16_t length = read16(fields + at + 2);
    at += 4;
    const bool enterprise = ipfix && (element & 0x8000) != 0;
    if (enterprise) at += 4;
    const bool variable = ipfix && length == kFlowVariableLength;
    // An enterprise's elements are its own: none of them is read.
    const FlowField field = enterprise || variable || i < scopeCount
                                ? FlowField::kSkip
                                : fieldFor(element, length);
    // A variable field counts 1 for its shortest length prefix: fixed fields of 4 and 2 bytes with
    // one variable field give 7.
    minLength += variable ? 1 : length;
    compiled.variable = compiled.variable || variable;
    FlowStep* last = compiled.stepCount > 0
                         ? &compiled.steps[compiled.stepCount - 1]
                         : nullptr;
    // Runs of skipped fixed fields are one step, up to a step's length.
    if (field == FlowField::kSkip && !variable && last != nullptr &&
        last->field == FlowField::kSkip &&
        last->length != kFlowVariableLength &&
        std::uint32_t{last->length} + length < kFlowVariableLength) {
      // Skipped fields of 8 and 12 bytes become one step of 20. The sum stays below 65535, since a
      // merged step of that length would read as a variable one.
      last->length = static_cast<std::uint16_t>(last->length + length);
      continue;
    }
    // A skipped field of no length with no run to join needs no step. Kept fields never get here
    // with length 0, because fieldFor() turns those into skips.
    if (field == FlowField::kSkip && !variable && length == 0) continue;
    // Checked before the write, so steps is never overrun. The limit is on steps after merging, so
    // a template with far more than 48 fields still fits if most are skipped in runs.
    if (compiled.stepCount == kFlowTemplateSteps) return FlowCompile::kTooLarge;
    compiled.steps[compiled.stepCount++] = {
        field, variable ? kFlowVariableLength : length};
  }
  // Reached with no fields at all, or with only fixed fields of length 0.
  if (minLength == 0) return FlowCompile::kEmpty;
  // No record of a datagram can be longer; a template that says otherwise
  // reads no record, which is what it would read anyway.
  compiled.minLength = minLength > UINT32_MAX
                           ? UINT32_MAX
                           : static_cast<std::uint32_t>(minLength);
  return FlowCompile::kCompiled;
}

// One place in the template table, with the compiled template held inside it, so storing one
// allocates nothing. The other members mean something only while state is kUsed.
struct FlowTemplates::Slot {
  // kEmpty ends a walk; kGone does not, but may be filled again.
  enum State : std::uint8_t { kEmpty, kUsed, kGone };
  State state = kEmpty;
  std::uint16_t id = 0;
  std::uint32_t exporter = 0;
  FlowTemplate compiled;
};

FlowTemplates::FlowTemplates(const FlowTemplateLimits& limits)
    : limits_(limits) {
  exporters_.reset(new FlowExporter[limits_.exporters]);
  const std::size_t exporterSlots = powerOfTwoAbove(limits_.exporters);
  exporterSlots_.reset(new std::uint32_t[exporterSlots]);
  // The array comes uninitialized from new, so every entry must be set before the first lookup.
  // Template slots need no such loop, as their member initializers make them kEmpty.
  for (std::size_t i = 0; i < exporterSlots; ++i) exporterSlots_[i] = kNone;
  exporterMask_ = exporterSlots - 1;
  const std::size_t slots = powerOfTwoAbove(limits_.templates);
  slots_.reset(new Slot[slots]);
  slotMask_ = slots - 1;
}

// Defined here because destroying the slot array needs the complete Slot, which the header only
// declares.
FlowTemplates::~FlowTemplates() = default;

std::uint32_t FlowTemplates::exporter(std::uint8_t version,
                                      const SampleAddress& address,
                                      std::uint32_t domain, bool add) {
  struct Key {
    std::uint8_t bytes[16];
    std::uint32_t domain;
    std::uint8_t size;
    std::uint8_t version;
  } key{};
  std::memcpy(key.bytes, address.bytes, sizeof key.bytes);
  key.domain = domain;
  key.size = address.size;
  key.version = version;
  std::size_t at = keyedHash(&key, sizeof key) & exporterMask_;
  for (std::size_t probe = 0; probe < kFlowTemplateProbes; ++probe) {
    const std::uint32_t index = exporterSlots_[at];
    // Exporters are never removed, so an unused slot proves this one is not held further along,
    // and it is also where a new one goes.
    if (index == kNone) {
      if (!add || exporterCount_ == limits_.exporters) return kNone;
      FlowExporter& added = exporters_[exporterCount_];
      added = FlowExporter{};
      added.version = version;
      added.address = address;
      added.domain = domain;
      // The slot stores an index into exporters_, which fills in order of arrival from 0. Template
      // slots store that index too, so it must never change for a held exporter.
      exporterSlots_[at] = static_cast<std::uint32_t>(exporterCount_);
      return static_cast<std::uint32_t>(exporterCount_++);
    }
    const FlowExporter& held = exporters_[index];
    if (held.version == version && held.domain == domain &&
        held.address == address) {
      return index;
    }
    // The mask wraps the walk: with 2048 slots, 2047 is followed by 0.
    at = (at + 1) & exporterMask_;
  }
  // All the slots allowed to this key belong to others, so it is refused even if the table has
  // room elsewhere.
  return kNone;
}

// With found set, returns the slot holding the template. Otherwise returns the first slot on the
// walk that a new one could take, or SIZE_MAX when all those probed are in use.
std::size_t FlowTemplates::slotOf(std::uint32_t exporter, std::uint16_t id,
                                  bool* found) const {
  const std::uint32_t key[2] = {exporter, id};
  std::size_t at = keyedHash(key, sizeof key) & slotMask_;
  std::size_t free = SIZE_MAX;
  for (std::size_t probe = 0; probe < kFlowTemplateProbes; ++probe) {
    const Slot& slot = slots_[at];
    if (slot.state == Slot::kUsed && slot.exporter == exporter &&
        slot.id == id) {
      *found = true;
      return at;
    }
    // The first free slot is remembered but the walk goes on, since the template may lie beyond a
    // tombstone. Taking the tombstone at once could store the same id twice. For used, gone, used,
    // empty, the answer is the second slot.
    if (slot.state != Slot::kUsed && free == SIZE_MAX) free = at;
    if (slot.state == Slot::kEmpty) break;
    at = (at + 1) & slotMask_;
  }
  *found = false;
  return free;
}

const FlowTemplate* FlowTemplates::find(std::uint32_t exporter,
                                        std::uint16_t id) const {
  // Saves the hash and the walk while no template is held.
  if (held_ == 0) return nullptr;
  bool found = false;
  const std::size_t at = slotOf(exporter, id, &found);
  // The pointer leads into the table itself, so a later store() can change what it points to.
  return found ? &slots_[at].compiled : nullptr;
}

bool FlowTemplates::store(std::uint32_t exporter,
                          const FlowTemplate& compiled) {
  bool found = false;
  const std::size_t at = slotOf(exporter, compiled.id, &found);
  if (at == SIZE_MAX) return false;
  FlowExporter& owner = exporters_[exporter];
  // Replacing a template changes no count, so an exporter at its limit can still redefine the ones
  // it holds. With the default limits, four exporters at their full share of 1024 fill the table's
  // 4096.
  if (!found) {
    if (held_ == limits_.templates || owner.templates == limits_.perExporter) {
      return false;
    }
    ++held_;
    ++owner.templates;
  }
  Slot& slot = slots_[at];
  slot.state = Slot::kUsed;
  slot.exporter = exporter;
  slot.id = compiled.id;
  slot.compiled = compiled;
  return true;
}

bool FlowTemplates::withdraw(std::uint32_t exporter, std::uint16_t id) {
  bool found = false;
  const std::size_t at = slotOf(exporter, id, &found);
  if (!found) return false;
  // Marked gone rather than empty: if another template was pushed from this slot to the next, an
  // empty slot here would end its walk early and hide it.
  slots_[at].state = Slot::kGone;
  --held_;
  --exporters_[exporter].templates;
  return true;
}

// Each call takes one kind: options templates when options is true, the others when it is false.
std::size_t FlowTemplates::withdrawAll(std::uint32_t exporter, bool options) {
  std::size_t count = 0;
  // Slots are placed by hash, so an exporter's templates can be anywhere and the table is scanned
  // from end to end. The scan stops early once the exporter holds none; if it still holds the
  // other kind, it runs to slotMask_, the last index.
  for (std::size_t at = 0; at <= slotMask_ && exporters_[exporter].templates;
       ++at) {
    Slot& slot = slots_[at];
    if (slot.state != Slot::kUsed || slot.exporter != exporter ||
        slot.compiled.options != options) {
      continue;
    }
    slot.state = Slot::kGone;
    // Both counts drop with each slot released, as in withdraw(): store() checks its limits
    // against them, and the loop's own condition reads the exporter's.
    --held_;
    --exporters_[exporter].templates;
    ++count;
  }
  return count;
}

}  // namespace wiretune
