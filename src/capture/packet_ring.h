// A queue of packets from one thread to another, in one block of memory
// reserved when it is made: the thread that drains the kernel's buffer
// copies each packet in once, and the player's thread reads it in place.
// Live capture needs it: the kernel's buffer is emptied as packets come,
// and a burst that comes while a note plays (which holds up the player's
// reads for its pause) waits here, where each packet takes its own size,
// rather than filling the kernel's buffer.
//
// One producer and one consumer; neither ever blocks the other. A packet
// that finds no room is refused (the producer counts it as dropped). A
// packet's link type and weight travel with it, and so does where an agent
// sampled it (Packet::source), copied in beside its bytes.
#ifndef WIRETUNE_CAPTURE_PACKET_RING_H_
#define WIRETUNE_CAPTURE_PACKET_RING_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "packet/packet.h"

namespace wiretune {

class PacketRing {
 public:
  // What make() could not have.
  struct Shortage {
    bool room = false;  // the memory for the packets
    int error = 0;      // otherwise: errno of making the wake-up event
  };

  // A ring with `bytes` of room, rounded up to a multiple of 8; at least one
  // packet of the largest size must fit. The room may be gigabytes, which a
  // machine may not have: null then, or when the consumer's wake-up event
  // cannot be made, with `shortage` saying which. Never throws, so that the
  // caller can tell the user why and release what it holds.
  static std::unique_ptr<PacketRing> make(std::size_t bytes,
                                          Shortage& shortage);
  ~PacketRing();
  PacketRing(const PacketRing&) = delete;
  PacketRing& operator=(const PacketRing&) = delete;

  // Producer: copies the packet in, with its source if it has one; false
  // when there is no room for it.
  bool push(const Packet& packet);
  // Producer: wakes the consumer if it waits, once a batch of packets is in
  // (or to see that no more will come): a system call per batch, not per
  // packet.
  void wake();

  // Consumer: lets the packet it last read go, and reads the oldest one,
  // valid (its bytes and its source) until the next call; false when the
  // queue is empty.
  bool pop(Packet& packet);
  // Consumer: waits until a packet may be there, `milliseconds` at most or
  // until a signal arrives; false when it came back empty-handed.
  bool wait(int milliseconds);

 private:
  PacketRing(std::size_t capacity, std::unique_ptr<std::uint8_t[]> bytes,
             int event);
  std::size_t entryBytes(std::uint32_t caplen, bool sourced) const;

  std::size_t capacity_;
  std::unique_ptr<std::uint8_t[]> bytes_;
  // Running byte counts; their difference is what the queue holds.
  std::atomic<std::uint64_t> written_{0};
  std::atomic<std::uint64_t> read_{0};
  std::uint64_t held_ = 0;  // the entry the consumer reads, not yet let go
  std::atomic<bool> waiting_{false};
  int event_;  // eventfd the consumer sleeps on
};

}  // namespace wiretune

#endif  // WIRETUNE_CAPTURE_PACKET_RING_H_
