// A flow record's packet as one line of text, for --show: where the record
// came from, when its flow was, and the conversation it stands for.
//
//   192.0.2.1 domain 123 if 3>7 14:02:08.100-14:02:11.200
//   10.0.0.1.51724 > 10.0.0.9.443: TCP [S.PF], 37 packets, 48.2 KB, 3.1 s
//
// (one line). The exporter, its source id or observation domain when not 0,
// the interfaces the flow came in and went out on (0: not told), the
// sampling rate when the exporter sampled ("1:100"), the local times of its
// first and last packet, then the conversation as its packet's headers
// (capture/flows/flow_packet.h) tell it: the two ends, with ports for TCP
// and UDP, and TCP's flags in the order a connection shows them (S SYN, .
// ACK, P PUSH, U URG, F FIN, R RST, E ECE, W CWR), or ICMP's message, or the
// protocol's number; a flow of frames of another ethertype by its MAC
// addresses. Then its packets, its bytes (in B, KB, MB, GB or TB, powers of
// 1000) and how long it lasted, first packet to last.
//
// A plain writer of plain data, as packet_text.h's: it reads only the
// `caplen` bytes of the packet's headers, writes into the caller's buffer,
// cut to fit it and always NUL-terminated (unless the buffer has no room at
// all), and allocates nothing.
#ifndef WIRETUNE_PACKET_FLOW_TEXT_H_
#define WIRETUNE_PACKET_FLOW_TEXT_H_

#include <cstddef>
#include <cstdint>

#include "packet/packet.h"

namespace wiretune {

// Room for any line describeFlowRecord writes but the most contrived
// (which is cut).
inline constexpr std::size_t kFlowTextSize = 256;

// Writes what the flow record `packet` stands for into `out`: its source
// (which must be a flow's, SampleSource::flow.present) and its headers.
// Returns the characters written, without the NUL.
std::size_t describeFlowRecord(const Packet& packet, char* out,
                               std::size_t size);

// "558 B", "48.2 KB", "1.3 GB": `bytes` in the largest unit that leaves a
// whole part, with a tenth.
std::size_t formatFlowBytes(std::uint64_t bytes, char* out, std::size_t size);

}  // namespace wiretune

#endif  // WIRETUNE_PACKET_FLOW_TEXT_H_
