#include "capture/pcap/pcap_records.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace wiretune {
namespace {

constexpr std::size_t kRecordHeaderBytes = 16;

// Each read asks for whatever room the buffer has left. The buffer holds the
// largest record with room to spare, so that reads stay large, and no more:
// reads of this size already cost no more per byte than cat's, and the
// buffer is part of the program's memory for the whole run.
constexpr std::size_t kBufferBytes = std::size_t{384} << 10;
static_assert(kBufferBytes >= kRecordHeaderBytes + kLargestRecordData);

std::uint32_t field(const std::uint8_t* at, bool swapped) {
  std::uint32_t value;
  std::memcpy(&value, at, sizeof value);
  return swapped ? __builtin_bswap32(value) : value;
}

template <typename... Values>
std::string formatted(const char* format, Values... values) {
  char text[160];
  std::snprintf(text, sizeof text, format, values...);
  return text;
}

}  // namespace

PcapRecordReader::PcapRecordReader(FileBytes& file, const RecordFormat& format)
    : file_(file),
      format_(format),
      buffer_(new std::uint8_t[kBufferBytes]),
      bufferOffset_(kFirstRecord) {}

ReadResult PcapRecordReader::next(Record& record) {
  if (finished_) return *finished_;
  if (!fill(kRecordHeaderBytes)) {
    if (readErrno_ != 0) return fail("");
    if (available() == 0) {
      finished_ = ReadResult::kEnd;
      return *finished_;
    }
    return fail(formatted(
        "truncated dump file; tried to read %zu header bytes, only got %zu",
        kRecordHeaderBytes, available()));
  }
  const std::uint8_t* header = buffer_.get() + start_;
  std::uint32_t caplen = field(header + 8, format_.swapped);
  std::uint32_t len = field(header + 12, format_.swapped);
  // Read now: filling the rest of the record may move the buffer's bytes.
  const std::uint32_t seconds = field(header, format_.swapped);
  const std::uint32_t fraction = field(header + 4, format_.swapped);
  if (format_.lengths == LengthOrder::kOriginalFirst ||
      (format_.lengths == LengthOrder::kEitherOrder && caplen > len)) {
    std::swap(caplen, len);
  }

  const std::uint32_t snapshot = format_.snapshot;
  if (caplen > kLargestRecordData) {
    return fail(caplen > snapshot
                    ? formatted("invalid packet capture length %u, bigger than "
                                "snaplen of %d",
                                caplen, static_cast<int>(snapshot))
                    : formatted("invalid packet capture length %u, bigger than "
                                "maximum of %u",
                                caplen, kLargestRecordData));
  }
  if (!fill(kRecordHeaderBytes + caplen)) {
    if (readErrno_ != 0) return fail("");
    const std::size_t got = available() - kRecordHeaderBytes;
    // Data beyond the snapshot length is read in a second step, whose
    // message counts the whole record.
    if (caplen > snapshot && got < snapshot) {
      return fail(formatted(
          "truncated dump file; tried to read %d captured bytes, only got %zu",
          static_cast<int>(snapshot), got));
    }
    return fail(formatted(
        "truncated dump file; tried to read %u captured bytes, only got %zu",
        caplen, got));
  }
  record.data = buffer_.get() + start_ + kRecordHeaderBytes;
  record.caplen = caplen > snapshot ? snapshot : caplen;
  record.len = len;
  record.seconds = static_cast<std::int32_t>(seconds);
  record.micros = static_cast<std::int32_t>(fraction);
  if (format_.nanoseconds) record.micros /= 1000;
  start_ += kRecordHeaderBytes + caplen;
  return ReadResult::kPacket;
}

bool PcapRecordReader::fill(std::size_t count) {
  if (available() >= count) return true;
  if (start_ + count > kBufferBytes) {
    // What is left of the buffer goes to its front; less than one record.
    std::memmove(buffer_.get(), buffer_.get() + start_, available());
    bufferOffset_ += start_;
    end_ -= start_;
    start_ = 0;
  }
  while (available() < count) {
    const long got = file_.readAt(bufferOffset_ + end_, buffer_.get() + end_,
                                  kBufferBytes - end_);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) readErrno_ = errno;
    if (got <= 0) return false;
    end_ += static_cast<std::size_t>(got);
  }
  return true;
}

// `text` empty: the failed read's reason.
ReadResult PcapRecordReader::fail(std::string text) {
  error_ = text.empty() ? std::string("error reading dump file: ") +
                              std::strerror(readErrno_)
                        : std::move(text);
  finished_ = ReadResult::kError;
  return *finished_;
}

}  // namespace wiretune
