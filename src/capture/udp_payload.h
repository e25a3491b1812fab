// The UDP payload of a captured packet: how a capture of sFlow datagrams
// (tcpdump's, of what agents sent a collector) gives the datagrams back.
//
// A plain reader of plain data, bounded by the captured bytes: every header
// is checked against them before it is read, and the payload it hands out
// lies inside them. What is read:
//   links     Ethernet (1), with 802.1Q/802.1ad tags; Linux cooked v1 (113)
//             and v2 (276); raw IP (12, 14, 101, 228, 229); BSD loopback
//             (0, the family in either byte order) and OpenBSD loop (108)
//   IPv4      any header length; a fragment is no whole datagram, but a
//             piece for UdpFragments to join to the others
//   IPv6      hop-by-hop, routing and destination options headers walked
//             (a few of them), and a fragment header: of a piece, or of an
//             atomic fragment, which fragments nothing
//   UDP       the payload its length field gives, which the IP lengths and
//             the captured bytes must hold
//
// Agents whose datagrams outgrow the path's MTU (a few large headers, say)
// send them in IP fragments, and a capture holds the pieces: UdpFragments
// puts them back together, within bounds of its own (below).
#ifndef WIRETUNE_CAPTURE_UDP_PAYLOAD_H_
#define WIRETUNE_CAPTURE_UDP_PAYLOAD_H_

#include <cstddef>
#include <cstdint>

#include "packet/sample_source.h"

namespace wiretune {

enum class UdpRead : std::uint8_t {
  kDatagram,  // `payload` and `size` hold it
  kNotUdp,    // another protocol, a link type not read, or headers cut
              // short or malformed
  kFragment,  // a piece of a fragmented datagram: not whole
  kCutShort,  // a UDP datagram the capture kept only part of
};

// A piece of a fragmented UDP datagram (UdpRead::kFragment): what joins it
// to the other pieces.
struct IpFragment {
  // Which datagram it belongs to: for IPv4 the addresses, the protocol and
  // the identification (11 bytes); for IPv6 the addresses and the
  // identification (36).
  std::uint8_t key[36] = {};
  std::uint8_t keySize = 0;
  std::uint32_t offset = 0;  // of its bytes in the datagram's IP payload
  bool more = false;         // more pieces follow it
  // Its bytes as captured, and whether the capture kept all of them.
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  bool whole = false;
};

struct UdpPayload {
  const std::uint8_t* payload = nullptr;
  std::size_t size = 0;
  std::uint16_t destinationPort = 0;
  // Who sent it: the IP header's source (of every piece, for a datagram
  // joined from fragments).
  SampleAddress source;
  IpFragment fragment;  // kFragment: the piece
};

// Finds the UDP payload in the `caplen` bytes at `data`, a packet of
// `linkType` (pcap_datalink's numbers).
UdpRead readUdpPayload(int linkType, const std::uint8_t* data,
                       std::uint32_t caplen, UdpPayload* out);

// The pieces of fragmented UDP datagrams in a capture, put back together,
// in any order and repeated or not. Bounded whatever the capture holds: at
// most kInFlight datagrams wait for their pieces at once (a newer one takes
// the oldest's room), each at most kLargest bytes, each given up when
// kTimeoutMicros of capture time have passed since its first piece came.
// All its room is taken at construction; nothing is allocated after.
class UdpFragments {
 public:
  static constexpr std::size_t kInFlight = 4;
  static constexpr std::size_t kLargest = 65535;  // IP payload bytes
  static constexpr std::int64_t kTimeoutMicros = 30000000;

  UdpFragments();
  ~UdpFragments();
  UdpFragments(const UdpFragments&) = delete;
  UdpFragments& operator=(const UdpFragments&) = delete;

  // Adds a piece captured at `timeMicros`. kDatagram when it completed its
  // datagram, whose payload `out` then holds (until the next call);
  // kFragment when it waits for the rest; kCutShort for a piece the capture
  // did not keep whole; kNotUdp when the pieces make no UDP datagram
  // (overlapping ends, past kLargest, a UDP length they do not hold).
  UdpRead add(const IpFragment& fragment, std::int64_t timeMicros,
              UdpPayload* out);

  // Datagrams completed, and the pieces they were made of.
  std::uint64_t joined() const { return joined_; }
  std::uint64_t piecesJoined() const { return piecesJoined_; }
  // Pieces of datagrams never completed: given up so far, or waiting still.
  std::uint64_t piecesUnread() const;

 private:
  struct Slot;
  Slot* find(const IpFragment& fragment, std::int64_t timeMicros);
  void giveUp(Slot& slot);

  Slot* slots_;
  std::uint64_t joined_ = 0;
  std::uint64_t piecesJoined_ = 0;
  std::uint64_t piecesGivenUp_ = 0;
};

}  // namespace wiretune

#endif  // WIRETUNE_CAPTURE_UDP_PAYLOAD_H_
