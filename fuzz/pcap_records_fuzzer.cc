// Reads arbitrary bytes as the records of a classic pcap file, in every
// format the reader knows, the file handed over in pieces of arbitrary
// sizes, and checks each record against the reader's contract
// (pcap_records.h): its bytes lie within what was read, its captured length
// within the snapshot and the largest record; the end or the failure, once
// met, stays. The bytes are an exactly sized heap copy, so AddressSanitizer
// reports any read past the file.
//
// Input layout:
//   byte 0      bit 0 swapped, bits 1-2 the length order, bit 3 nanoseconds
//   bytes 1-2   the snapshot length (0 stands for the largest), big-endian
//   byte 3      the most bytes one read returns (0: as many as asked)
//   the rest    the records, from the file's first record on
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "capture/pcap/pcap_records.h"
#include "fuzz/check.h"

namespace wiretune {
namespace {

class PiecewiseBytes : public FileBytes {
 public:
  PiecewiseBytes(const std::uint8_t* bytes, std::size_t size, std::size_t piece)
      : copy_(new std::uint8_t[size]), size_(size), piece_(piece) {
    std::memcpy(copy_.get(), bytes, size);
  }
  long readAt(std::uint64_t offset, std::uint8_t* into,
              std::size_t size) override {
    // The file's records start after its 24-byte header.
    const std::uint64_t at = offset - PcapRecordReader::kFirstRecord;
    if (at >= size_) return 0;
    std::size_t count = std::min<std::size_t>(size, size_ - at);
    if (piece_ != 0) count = std::min(count, piece_);
    std::memcpy(into, copy_.get() + at, count);
    return static_cast<long>(count);
  }
  const std::uint8_t* begin() const { return copy_.get(); }

 private:
  std::unique_ptr<std::uint8_t[]> copy_;
  std::size_t size_;
  std::size_t piece_;
};

void readInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return;
  RecordFormat format;
  format.swapped = data[0] & 1;
  const LengthOrder orders[] = {
      LengthOrder::kCaptureFirst, LengthOrder::kEitherOrder,
      LengthOrder::kOriginalFirst, LengthOrder::kCaptureFirst};
  format.lengths = orders[(data[0] >> 1) & 3];
  format.nanoseconds = data[0] & 8;
  const std::uint32_t snapshot = (data[1] << 8) | data[2];
  format.snapshot = snapshot == 0 ? kLargestRecordData : snapshot;
  PiecewiseBytes file(data + 4, size - 4, data[3]);
  PcapRecordReader reader(file, format);
  Record record;
  ReadResult result;
  std::size_t records = 0;
  while ((result = reader.next(record)) == ReadResult::kPacket) {
    WIRETUNE_FUZZ_CHECK(record.caplen <= format.snapshot);
    WIRETUNE_FUZZ_CHECK(record.caplen <= kLargestRecordData);
    // Read every byte, so that the sanitizer sees any that are not there.
    volatile std::uint8_t sum = 0;
    for (std::uint32_t i = 0; i < record.caplen; ++i) sum += record.data[i];
    WIRETUNE_FUZZ_CHECK(++records <= size);
  }
  WIRETUNE_FUZZ_CHECK(
      result == ReadResult::kEnd ||
      (result == ReadResult::kError && !reader.error().empty()));
  WIRETUNE_FUZZ_CHECK(reader.next(record) == result);
}

}  // namespace
}  // namespace wiretune

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  wiretune::readInput(data, size);
  return 0;
}
