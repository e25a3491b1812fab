// A queue of records of bytes between one writer and one reader on two
// threads, neither of which ever waits on the other or makes a system call:
// the walk writes records as they happen, a thread of an output's own reads
// them when it looks. Its room is set aside, and touched, when it is made.
//
// A record is its length (4 bytes, in this machine's order) and its bytes,
// rounded up to a multiple of four, so records stay aligned. A record never
// wraps: when the next one does not fit before the ring's end, a wrap mark
// there sends the reader back to the start, and the record is written
// straight into the ring and read straight from it. Positions count bytes
// from the start and never wrap themselves; a position's place in the ring
// is its remainder by the ring's size, a power of two.
//
// The writer publishes how far it has written in `written_`, the reader how
// far it has read (and so freed) in `read_`; each keeps the other's last
// published position and looks again only when short of room. A record
// that finds no room is not written: the writer counts it and goes on.
#ifndef WIRETUNE_OUTPUT_RECORD_RING_H_
#define WIRETUNE_OUTPUT_RECORD_RING_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

namespace wiretune {

class RecordRing {
 public:
  // `bytes` must be a power of two, at least four times the largest record.
  explicit RecordRing(std::size_t bytes)
      : size_(bytes),
        mask_(bytes - 1),
        ring_(std::make_unique<std::uint8_t[]>(bytes)) {}
  RecordRing(const RecordRing&) = delete;
  RecordRing& operator=(const RecordRing&) = delete;

  // The writer's side. Where to write a record of at most `size` bytes, or
  // null when there is no room for it (then it is counted as dropped).
  std::uint8_t* reserve(std::size_t size) {
    const std::uint64_t record = recordBytes(size);
    const std::uint64_t left = size_ - (writeAt_ & mask_);
    const std::uint64_t start = left < record ? writeAt_ + left : writeAt_;
    if (start + record - readSeen_ > size_) {
      // The acquire pairs with the reader's release: it has finished
      // reading the bytes about to be written over.
      readSeen_ = read_.load(std::memory_order_acquire);
      if (start + record - readSeen_ > size_) {
        dropped_.store(dropped_.load(std::memory_order_relaxed) + 1,
                       std::memory_order_relaxed);
        return nullptr;
      }
    }
    reserved_ = start;
    return ring_.get() + (start & mask_) + kLengthBytes;
  }
  // Publishes the record of `size` bytes written where reserve() said.
  void commit(std::size_t size) {
    std::uint8_t* ring = ring_.get();
    if (reserved_ != writeAt_) {
      std::memcpy(ring + (writeAt_ & mask_), &kWrapMark, kLengthBytes);
    }
    const auto length = static_cast<std::uint32_t>(size);
    std::memcpy(ring + (reserved_ & mask_), &length, kLengthBytes);
    writeAt_ = reserved_ + recordBytes(size);
    written_.store(writeAt_, std::memory_order_release);
  }
  // Records the writer found no room for.
  std::uint64_t dropped() const {
    return dropped_.load(std::memory_order_relaxed);
  }

  // The reader's side: calls `take(std::string_view record)` for every
  // record published so far, in order, then frees their room. Returns how
  // many it took.
  template <typename Take>
  std::uint64_t drain(Take take) {
    const std::uint64_t written = written_.load(std::memory_order_acquire);
    std::uint64_t taken = 0;
    const std::uint8_t* ring = ring_.get();
    while (readAt_ != written) {
      const std::uint64_t place = readAt_ & mask_;
      std::uint32_t length;
      std::memcpy(&length, ring + place, kLengthBytes);
      if (length == kWrapMark) {
        readAt_ += size_ - place;
        continue;
      }
      take(std::string_view(
          reinterpret_cast<const char*>(ring + place + kLengthBytes), length));
      readAt_ += recordBytes(length);
      ++taken;
    }
    read_.store(readAt_, std::memory_order_release);
    return taken;
  }

 private:
  static constexpr std::size_t kLengthBytes = sizeof(std::uint32_t);
  // A length no record has: the next record is at the start of the ring.
  static constexpr std::uint32_t kWrapMark = 0xFFFFFFFF;
  static constexpr std::uint64_t recordBytes(std::uint64_t length) {
    return kLengthBytes + ((length + 3) & ~std::uint64_t{3});
  }

  const std::uint64_t size_;
  const std::uint64_t mask_;
  // Value-initialized, so that its pages are the process's before the
  // writer first writes there.
  const std::unique_ptr<std::uint8_t[]> ring_;

  // The writer's own.
  std::uint64_t writeAt_ = 0;
  std::uint64_t reserved_ = 0;
  std::uint64_t readSeen_ = 0;
  // The reader's own.
  std::uint64_t readAt_ = 0;

  // Each published position on a cache line of its own, so that a write by
  // one side does not take from the other the line it reads.
  alignas(64) std::atomic<std::uint64_t> written_{0};
  alignas(64) std::atomic<std::uint64_t> read_{0};
  alignas(64) std::atomic<std::uint64_t> dropped_{0};
};

}  // namespace wiretune

#endif  // WIRETUNE_OUTPUT_RECORD_RING_H_
