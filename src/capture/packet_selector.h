// What a voice, or the capture filter, asks of a packet: a capture filter
// (pcap-filter(7)), and, of a packet an sFlow agent sampled, which agent and
// which interface. Compiled once into a PacketFilter that each packet is
// matched with: a voice's by the voice chooser (sonify/voice_chooser.h), the
// capture filter by an sFlow input.
#ifndef WIRETUNE_CAPTURE_PACKET_SELECTOR_H_
#define WIRETUNE_CAPTURE_PACKET_SELECTOR_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/capture_library.h"
#include "packet/sample_source.h"

namespace wiretune {

struct PacketSelector {
  std::string filter;  // empty: any packet
  // A sample by this agent; a packet captured here has none, and never
  // matches.
  std::optional<SampleAddress> agent;
  // A sample that came in or went out on the interface of this ifIndex.
  std::optional<std::uint32_t> interface;
};

// Compiles `selector` for packets of each of `linkTypes` (an input's packets
// may come in several, as an sFlow input's do): the filter it makes reads
// each packet's link type to choose the program. A filter that compiles for
// none of them is refused: null, with the library's reason (for the first);
// one that compiles for some matches nothing of the others (an "ip6" filter
// on IPv4 headers, "arp" on IP ones). Selecting only by filter for one link
// type, it is the library's own filter, which does not look at the packet's
// link type.
std::unique_ptr<PacketFilter> compileSelector(CaptureLibrary& library,
                                              const PacketSelector& selector,
                                              const std::vector<int>& linkTypes,
                                              std::string* error);

}  // namespace wiretune

#endif  // WIRETUNE_CAPTURE_PACKET_SELECTOR_H_
