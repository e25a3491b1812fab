/*
 * Builds one packet filter from an optional agent, an optional interface and a filter expression.
 * compileSelector compiles the expression once for each link type and hands the programs to a
 * Selection, which checks the agent, then the interface, then runs the program for the packet's
 * own link type. With neither agent nor interface and a single link type, the library's filter is
 * returned directly.
 */
#include "capture/packet_selector.h"

#include <utility>

namespace wiretune {
namespace {

class Selection : public PacketFilter {
 public:
  Selection(const PacketSelector& selector,
            std::vector<std::pair<int, std::unique_ptr<PacketFilter>>> filters,
            bool anyPacket)
      : agent_(selector.agent),
        interface_(selector.interface),
        filters_(std::move(filters)),
        anyPacket_(anyPacket) {}

  bool matches(const Packet& packet) const override {
    if (agent_ && (!packet.source || packet.source->agent != *agent_)) {
      return false;
    }
    // Either direction will do: 43 selects packets that entered or left by interface 43. A packet
    // without a source cannot match.
    if (interface_ &&
        (!packet.source || !(packet.source->input.is(*interface_) ||
                             packet.source->output.is(*interface_)))) {
      return false;
    }
    if (anyPacket_) return true;
    for (const auto& [linkType, filter] : filters_) {
      // A null program rejects its link type's packets.
      if (linkType == packet.linkType) return filter && filter->matches(packet);
    }
    return false;
  }

 private:
  std::optional<SampleAddress> agent_;
  std::optional<std::uint32_t> interface_;
  // For each link type, its program; null where the filter cannot apply.
  std::vector<std::pair<int, std::unique_ptr<PacketFilter>>> filters_;
  bool anyPacket_;
};

}  // namespace

std::unique_ptr<PacketFilter> compileSelector(CaptureLibrary& library,
                                              const PacketSelector& selector,
                                              const std::vector<int>& linkTypes,
                                              std::string* error) {
  const bool bySource = selector.agent || selector.interface;
  if (!bySource && linkTypes.size() == 1) {
    return library.compileFilter(selector.filter, linkTypes.front(), error);
  }
  std::vector<std::pair<int, std::unique_ptr<PacketFilter>>> filters;
  // Without an expression nothing is compiled, and packets of any link type pass once agent and
  // interface agree.
  const bool anyPacket = selector.filter.empty();
  if (!anyPacket) {
    std::string first;
    bool compiled = false;
    for (const int linkType : linkTypes) {
      std::string reason;
      std::unique_ptr<PacketFilter> filter =
          library.compileFilter(selector.filter, linkType, &reason);
      if (filter) {
        compiled = true;
      } else if (first.empty()) {
        first = reason;
      }
      // Failures are kept as null; one link type that compiles is enough, and otherwise the first
      // reason given is reported.
      filters.emplace_back(linkType, std::move(filter));
    }
    if (!compiled) {
      *error = first;
      return nullptr;
    }
  }
  return std::make_unique<Selection>(selector, std::move(filters), anyPacket);
}

}  // namespace wiretune
