#include "capture/packet_ring.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include "packet/sample_source.h"

namespace wiretune {
namespace {

// Each entry: this header, the packet's source if it has one, its bytes,
// padding to 8.
struct EntryHeader {
  std::uint32_t caplen;
  std::uint32_t len;
  std::int64_t timeMicros;
  std::uint32_t weight;
  std::int16_t linkType;  // pcap's link types are below 2^15
  std::uint16_t sourced;  // a SampleSource follows
};
static_assert(sizeof(EntryHeader) == 24);

// In place of a header: the rest of the block is unused, the next entry is
// at its start.
constexpr std::uint32_t kWrap = 0xFFFFFFFF;

// The mask is as wide as the size: a 32-bit one would clear the high bits
// of rooms from 4 GiB up.
constexpr std::size_t roundUp(std::size_t bytes) {
  return (bytes + 7) & ~std::size_t{7};
}
static_assert(roundUp((std::size_t{1} << 32) + 1) ==
              (std::size_t{1} << 32) + 8);

}  // namespace

std::unique_ptr<PacketRing> PacketRing::make(std::size_t bytes,
                                             Shortage& shortage) {
  shortage = Shortage{};
  const int event = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (event < 0) {
    shortage.error = errno;
    return nullptr;
  }
  // A size that rounding would carry past the largest is no room either.
  const bool possible = bytes <= SIZE_MAX - 7;
  const std::size_t capacity = possible ? roundUp(bytes) : 0;
  std::unique_ptr<std::uint8_t[]> room(
      possible ? new (std::nothrow) std::uint8_t[capacity] : nullptr);
  std::unique_ptr<PacketRing> ring(
      room ? new (std::nothrow) PacketRing(capacity, std::move(room), event)
           : nullptr);
  if (!ring) {
    ::close(event);
    shortage.room = true;
  }
  return ring;
}

PacketRing::PacketRing(std::size_t capacity,
                       std::unique_ptr<std::uint8_t[]> bytes, int event)
    : capacity_(capacity), bytes_(std::move(bytes)), event_(event) {}

PacketRing::~PacketRing() { ::close(event_); }

constexpr std::size_t kSourceBytes = roundUp(sizeof(SampleSource));

std::size_t PacketRing::entryBytes(std::uint32_t caplen, bool sourced) const {
  return sizeof(EntryHeader) + (sourced ? kSourceBytes : 0) + roundUp(caplen);
}

bool PacketRing::push(const Packet& packet) {
  const bool sourced = packet.source != nullptr;
  const std::size_t need = entryBytes(packet.caplen, sourced);
  const std::uint64_t written = written_.load(std::memory_order_relaxed);
  const std::uint64_t read = read_.load(std::memory_order_acquire);
  std::size_t at = static_cast<std::size_t>(written % capacity_);
  // An entry never wraps: the rest of the block is skipped instead.
  const std::size_t skip = at + need > capacity_ ? capacity_ - at : 0;
  if (written + skip + need - read > capacity_) return false;
  if (skip > 0) {
    const std::uint32_t wrap = kWrap;
    std::memcpy(bytes_.get() + at, &wrap, sizeof wrap);
    at = 0;
  }
  const EntryHeader header{packet.caplen,
                           packet.len,
                           packet.timeMicros,
                           packet.weight,
                           static_cast<std::int16_t>(packet.linkType),
                           sourced};
  std::uint8_t* entry = bytes_.get() + at;
  std::memcpy(entry, &header, sizeof header);
  entry += sizeof header;
  if (sourced) {
    std::memcpy(entry, packet.source, sizeof(SampleSource));
    entry += kSourceBytes;
  }
  std::memcpy(entry, packet.data, packet.caplen);
  written_.store(written + skip + need, std::memory_order_seq_cst);
  return true;
}

void PacketRing::wake() {
  // Only a consumer that said it sleeps needs the system call; with
  // sequentially consistent order on both sides, one that is about to sleep
  // either sees the new packet or is seen waiting.
  if (!waiting_.load(std::memory_order_seq_cst)) return;
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t done = ::write(event_, &one, sizeof one);
}

bool PacketRing::pop(Packet& packet) {
  std::uint64_t read = read_.load(std::memory_order_relaxed) + held_;
  held_ = 0;
  read_.store(read, std::memory_order_release);
  for (;;) {
    if (read == written_.load(std::memory_order_acquire)) return false;
    const std::size_t at = static_cast<std::size_t>(read % capacity_);
    EntryHeader header;
    std::memcpy(&header.caplen, bytes_.get() + at, sizeof header.caplen);
    if (header.caplen == kWrap) {
      read += capacity_ - at;
      read_.store(read, std::memory_order_release);
      continue;
    }
    std::memcpy(&header, bytes_.get() + at, sizeof header);
    const std::uint8_t* entry = bytes_.get() + at + sizeof header;
    packet.source = nullptr;
    if (header.sourced) {
      // Entries start at multiples of 8, which suits the source's fields.
      packet.source = reinterpret_cast<const SampleSource*>(entry);
      entry += kSourceBytes;
    }
    packet.data = entry;
    packet.caplen = header.caplen;
    packet.len = header.len;
    packet.timeMicros = header.timeMicros;
    packet.weight = header.weight;
    packet.linkType = header.linkType;
    held_ = entryBytes(header.caplen, header.sourced != 0);
    return true;
  }
}

bool PacketRing::wait(int milliseconds) {
  waiting_.store(true, std::memory_order_seq_cst);
  const std::uint64_t unread = read_.load(std::memory_order_relaxed) + held_;
  bool ready = written_.load(std::memory_order_seq_cst) != unread;
  if (!ready) {
    pollfd event = {event_, POLLIN, 0};
    ready = ::poll(&event, 1, milliseconds) > 0;
  }
  waiting_.store(false, std::memory_order_relaxed);
  std::uint64_t drained;
  [[maybe_unused]] const ssize_t done =
      ::read(event_, &drained, sizeof drained);
  return ready;
}

}  // namespace wiretune
