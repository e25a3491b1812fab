// The record reader over a file given in pieces and failing reads. How its
// results compare with libpcap's on real files is in pcap_library_test.cc.
#include "capture/pcap/pcap_records.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "capture/capture_library.h"
#include "testing/pcap_file.h"

namespace wiretune {
namespace {

// A file in memory that hands out at most `piece` bytes per read, as a
// pipe-like or network file system may, and can be told to fail.
class PieceByPieceFile : public FileBytes {
 public:
  explicit PieceByPieceFile(std::string content)
      : content_(std::move(content)) {}

  std::size_t piece = 0;  // 0: as much as asked
  std::uint64_t failAt = UINT64_MAX;
  int failure = EIO;
  int interruptions = 0;  // reads that fail with EINTR first

  long readAt(std::uint64_t offset, std::uint8_t* into,
              std::size_t size) override {
    if (interruptions > 0) {
      --interruptions;
      errno = EINTR;
      return -1;
    }
    if (offset >= failAt) {
      errno = failure;
      return -1;
    }
    if (offset >= content_.size()) return 0;
    std::size_t count = std::min<std::size_t>(size, content_.size() - offset);
    if (piece != 0) count = std::min(count, piece);
    if (failAt - offset < count) count = failAt - offset;
    std::memcpy(into, content_.data() + offset, count);
    return static_cast<long>(count);
  }

 private:
  std::string content_;
};

struct Outcome {
  std::vector<std::string> packets;
  ReadResult end;
  std::string error;
};

Outcome readAll(FileBytes& file, const RecordFormat& format = {}) {
  PcapRecordReader reader(file, format);
  Outcome outcome;
  Record record;
  ReadResult result;
  while ((result = reader.next(record)) == ReadResult::kPacket) {
    outcome.packets.emplace_back(reinterpret_cast<const char*>(record.data),
                                 record.caplen);
  }
  outcome.end = result;
  outcome.error = reader.error();
  EXPECT_EQ(reader.next(record), result) << "an end is final";
  return outcome;
}

// Records of every size up to the largest, together several times the
// reader's buffer, so that records straddle every refill.
PcapFileBuilder manySizes(std::vector<std::string>& packets) {
  PcapFileBuilder builder;
  builder.snaplen = kLargestRecordData;
  for (std::uint32_t i = 0; i < 60; ++i) {
    const std::uint32_t size = i % 10 == 9 ? kLargestRecordData : i * 977;
    std::string data(size, '\0');
    for (std::uint32_t b = 0; b < size; ++b) {
      data[b] = static_cast<char>(b * 7 + i);
    }
    packets.push_back(data);
    builder.add(data);
  }
  return builder;
}

TEST(PcapRecordReaderTest, RecordsComeWholeHoweverTheFileIsRead) {
  std::vector<std::string> packets;
  const std::string file = manySizes(packets).bytes();
  for (std::size_t piece : {0, 1, 4093, 65536}) {
    PieceByPieceFile pieces(file);
    pieces.piece = piece;
    pieces.interruptions = 3;
    const Outcome outcome = readAll(pieces);
    EXPECT_EQ(outcome.end, ReadResult::kEnd) << piece << ": " << outcome.error;
    EXPECT_TRUE(outcome.packets == packets) << "pieces of " << piece;
  }
}

TEST(PcapRecordReaderTest, AFailedReadEndsWithItsReason) {
  const std::string file =
      PcapFileBuilder().add(std::string(100, 'a')).add("bcd").bytes();
  struct Case {
    std::uint64_t failAt;
    std::size_t packetsBefore;
  };
  for (const Case& c : {Case{24, 0},                    // first header
                        Case{24 + 16 + 50, 0},          // inside the first data
                        Case{24 + 16 + 100 + 3, 1}}) {  // second header
    PieceByPieceFile failing(file);
    failing.failAt = c.failAt;
    const Outcome outcome = readAll(failing);
    EXPECT_EQ(outcome.packets.size(), c.packetsBefore) << c.failAt;
    EXPECT_EQ(outcome.end, ReadResult::kError) << c.failAt;
    EXPECT_EQ(outcome.error, "error reading dump file: Input/output error")
        << c.failAt;
  }
}

}  // namespace
}  // namespace wiretune
