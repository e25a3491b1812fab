// The flows inputs: wiretune as a collector of the flow records routers,
// firewalls, switches and host probes export (NetFlow v5, v9 and IPFIX
// datagrams, UDP), so that a network's conversations are heard from the
// devices that already watch them. Each record becomes a packet of its own
// (flow_packet.h): the headers of its conversation, the time its datagram
// arrived, its exporter as the agent and its interfaces (Packet::source),
// weighing as many packets as the flow had, with its bytes and times beside.
//
// The collector and the replay of a capture of its datagrams are the
// datagram inputs' (datagram_input.h): they share the sFlow collector's
// bind, -B, receive buffer, thread and queue. Each exporter (an address and
// a source id or observation domain) is followed for what was lost by the
// numbers its messages hold (flow_numbers.h, sequence_follower.h); a
// message that came twice plays once.
#ifndef WIRETUNE_CAPTURE_FLOWS_FLOW_INPUT_H_
#define WIRETUNE_CAPTURE_FLOWS_FLOW_INPUT_H_

#include "capture/input.h"

namespace wiretune {

// --flows: the collector on [ADDR:]PORT, and with -r a capture of its
// datagrams.
extern const InputKind kFlowsInput;

}  // namespace wiretune

#endif  // WIRETUNE_CAPTURE_FLOWS_FLOW_INPUT_H_
