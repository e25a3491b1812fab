// The records of a classic pcap file, read straight out of one buffer that
// the file is read into in large blocks: no copy of each packet and no
// library call per record, which is most of what reading a capture file
// costs. The file's header is left to libpcap, which also decides the record
// format, and each result, including every failure text, is the one libpcap
// gives for the same bytes.
#ifndef WIRETUNE_CAPTURE_PCAP_PCAP_RECORDS_H_
#define WIRETUNE_CAPTURE_PCAP_PCAP_RECORDS_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "capture/capture_library.h"

namespace wiretune {

// The most packet data libpcap accepts in a record for the link types read
// here (its MAXIMUM_SNAPLEN).
inline constexpr std::uint32_t kLargestRecordData = 262144;

// Where a record's header says how much of the packet it holds.
enum class LengthOrder {
  kCaptureFirst,  // version 2.4: captured length, then original length
  kEitherOrder,   // version 2.3: written both ways; the smaller is captured
  kOriginalFirst  // before 2.3
};

struct RecordFormat {
  bool swapped = false;  // written in the other byte order
  LengthOrder lengths = LengthOrder::kCaptureFirst;
  // The file's snapshot length as libpcap adjusted it (1 to INT_MAX); data
  // beyond it in a record is skipped.
  std::uint32_t snapshot = kLargestRecordData;
  // Time stamps in nanoseconds rather than microseconds.
  bool nanoseconds = false;
};

// The file the records come from.
class FileBytes {
 public:
  virtual ~FileBytes() = default;
  // Reads up to `size` bytes at `offset`: how many (0 only at the end of the
  // file), or -1 with errno set.
  virtual long readAt(std::uint64_t offset, std::uint8_t* into,
                      std::size_t size) = 0;
};

struct Record {
  const std::uint8_t* data = nullptr;
  std::uint32_t caplen = 0;
  std::uint32_t len = 0;
  // The time stamp as libpcap hands it on: seconds, and microseconds (a
  // file's nanoseconds are cut to microseconds, as libpcap does). Both are
  // signed, as libpcap reads them, whatever nonsense a file holds.
  std::int32_t seconds = 0;
  std::int32_t micros = 0;
};

class PcapRecordReader {
 public:
  // Offset of the first record: the file header's size.
  static constexpr std::uint64_t kFirstRecord = 24;

  PcapRecordReader(FileBytes& file, const RecordFormat& format);

  // kPacket with `record` pointing into the buffer until the next call, kEnd
  // after the last record, or kError (see error()); after an end or error,
  // the same again.
  ReadResult next(Record& record);
  const std::string& error() const { return error_; }

  // The file offset up to which records have been handed out.
  std::uint64_t position() const { return bufferOffset_ + start_; }

 private:
  // Makes `count` bytes from start_ on available in the buffer; false when
  // the file ends (or a read fails) first.
  bool fill(std::size_t count);
  ReadResult fail(std::string text);
  std::size_t available() const { return end_ - start_; }

  FileBytes& file_;
  const RecordFormat format_;
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::uint64_t bufferOffset_;  // file offset of buffer_[0]
  std::size_t start_ = 0;       // next record
  std::size_t end_ = 0;         // end of what was read
  int readErrno_ = 0;
  std::optional<ReadResult> finished_;  // once there is no more
  std::string error_;
};

}  // namespace wiretune

#endif  // WIRETUNE_CAPTURE_PCAP_PCAP_RECORDS_H_
