// Which numbers an exporter's message holds, as its sequence number tells
// them, for a follower of numbered items to tell what was lost: each
// version numbers something else, and some exporters part from their
// version's rule, which their own numbers show.
//
//   v5     flows: a message's `records` flows are numbered from `sequence`
//   v9     export packets: the message is number `sequence`
//   IPFIX  data records, options records among them, per observation
//          domain: a message's are numbered from `sequence`
//
// Two exporters of IPFIX number otherwise, and are learnt from their
// numbers, message by message:
//   - softflowd numbers a message by its flow records up to and including
//     its own (its options record not counted): 24, 56, 88 for messages of
//     24, 32 and 32 flows, where IPFIX's rule gives 0, 25, 57. Once two
//     messages in a row hold different counts, only one rule foretells the
//     second's number; when it is softflowd's, the exporter is read so from
//     then on (its first message read again by that rule: `restart`). A
//     collector that knows only IPFIX's rule sees a gap at every change of
//     the count: nfcapd's "sequence errors" where nothing was lost.
//   - Open vSwitch counts the records of all its domains together: a
//     domain's numbers move on by the records its other domains sent
//     meanwhile (its options record, in domain 0). A gap of exactly those
//     records is read as that, not as a loss.
// A message some of whose records could not be read (their template had
// not come) holds numbers that cannot be known: `known` is false, and the
// next message starts afresh.
//
// Plain data, fixed in size when made: room for so many exporters (the
// reader's indices) and addresses, keyed by keyedHash with bounded probing.
#ifndef WIRETUNE_CAPTURE_FLOWS_FLOW_NUMBERS_H_
#define WIRETUNE_CAPTURE_FLOWS_FLOW_NUMBERS_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "packet/sample_source.h"

namespace wiretune {

struct FlowMessage;  // flow_reader.h

struct FlowNumbers {
  bool known = false;
  std::uint32_t first = 0;  // the first number the message holds
  std::uint32_t count = 0;  // how many, from `first`
  // The exporter's numbers are read anew from this message on (a rule
  // learnt, or the message after one whose numbers were not known): a
  // follower starts afresh at `first`, neither a loss nor a restart of the
  // exporter's.
  bool restart = false;
};

class FlowNumbering {
 public:
  // Room for exporters 0 to `exporters` - 1 (the reader's indices), and as
  // many addresses.
  explicit FlowNumbering(std::size_t exporters);
  ~FlowNumbering();
  FlowNumbering(const FlowNumbering&) = delete;
  FlowNumbering& operator=(const FlowNumbering&) = delete;

  // The numbers of `message` (its records counted: as FlowVisitor::start
  // tells it), from the exporter of index `exporter`; called once per
  // message, in arrival order.
  FlowNumbers numbers(const FlowMessage& message, std::uint32_t exporter);

  // How the exporter of index `exporter` was found to number its messages:
  // as its version says, or (IPFIX) by its flows up to its own.
  enum class Rule : std::uint8_t { kAsItsVersion, kThroughOwnFlows };
  Rule rule(std::uint32_t exporter) const;

 private:
  struct Stream;
  struct Address;
  std::uint64_t* addressTotal(const SampleAddress& address);

  std::size_t exporters_;
  std::unique_ptr<Stream[]> streams_;
  std::unique_ptr<Address[]> addresses_;
  std::size_t addressMask_ = 0;
};

}  // namespace wiretune

#endif  // WIRETUNE_CAPTURE_FLOWS_FLOW_NUMBERS_H_
